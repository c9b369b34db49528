#pragma once

#include "engine/FontChange.h"
#include "engine/Spreadsheet.h"

// The cell-by-cell walk the fast walks must match: visit every cell of the
// rectangle row by row, read its displayed text, and set the mode's attributes
// one by one on each cell whose text is not empty. For tests and the benchmark.
namespace Excel1Reference {

void ChangeWorkbook(engine::Workbook& workbook, const FontChange& change);
void ChangeActiveSheet(engine::Workbook& workbook, const FontChange& change);
void ChangeBlock(const engine::Block& block, const FontChange& change);

} // namespace Excel1Reference
