#pragma once

#include "EngineFigures.h"

// Figures of fontvane-batch, run as a program over workbooks it makes, beside
// a plain openpyxl script applying the same rule to the same xlsx files.
std::vector<BenchFigure> batchFigures();
