#pragma once

#include "engine/Spreadsheet.h"

#include <vector>

namespace engine {

// Groups cells into rectangles so that one call can cover many cells.
class CellRuns
{
public:
    // Runs of horizontally adjacent cells, one row high, in the order given.
    // The cells are expected row by row, as nonBlankCells() returns them.
    static std::vector<CellRect> rowRuns(const std::vector<CellPosition>& cells);
};

} // namespace engine
