#include "engine/Spreadsheet.h"

#include "engine/CellRuns.h"

namespace engine {

std::vector<CellPosition> Worksheet::nonBlankCells(const CellRect& rect)
{
    std::vector<CellPosition> result;
    // Pieces come top to bottom, so their cells follow each other row by row.
    nonBlankRanges(rect, [&](const std::vector<CellRect>& piece) {
        const std::vector<CellPosition> cells = CellRuns::cells(piece);
        result.insert(result.end(), cells.begin(), cells.end());
    });
    return result;
}

} // namespace engine
