#include "engine/CellRuns.h"

namespace engine {

std::vector<CellRect> CellRuns::rowRuns(const std::vector<CellPosition>& cells)
{
    std::vector<CellRect> runs;
    for (const CellPosition& cell : cells) {
        if (!runs.empty()) {
            CellRect& last = runs.back();
            if (last.firstRow == cell.row && last.lastColumn() + 1 == cell.column) {
                ++last.columnCount;
                continue;
            }
        }
        runs.push_back(CellRect{cell.row, cell.column, 1, 1});
    }
    return runs;
}

} // namespace engine
