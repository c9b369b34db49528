#pragma once

#include "engine/FontChange.h"
#include "engine/Spreadsheet.h"

// Font application by scope. The first failure ends the procedure and reaches
// the caller; cells changed before it stay changed.
namespace Excel1 {

void ChangeWorkbook(engine::Workbook& workbook, const FontChange& change);
void ChangeActiveSheet(engine::Workbook& workbook, const FontChange& change);
void ChangeBlock(const engine::Block& block, const FontChange& change);

} // namespace Excel1
