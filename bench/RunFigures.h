#pragma once

#include "EngineFigures.h"

// Whole "Start Changing" runs through the main window, against opening the
// same files in instances with no change.
std::vector<BenchFigure> runFigures();
