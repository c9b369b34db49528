#pragma once

#include "engine/CellRect.h"

#include <QtGlobal>

#include <optional>
#include <vector>

namespace engine {

// Groups cells into rectangles so that one call can cover many cells, and
// combines sets of cells given as rectangles without visiting their cells.
class CellRuns
{
public:
    // Runs of horizontally adjacent cells, one row high, in the order given.
    // The cells are expected row by row, as nonBlankCells() returns them.
    static std::vector<CellRect> rowRuns(const std::vector<CellPosition>& cells);

    enum class Operation { Union, Intersection, Difference };
    // The cells of (union of a) op (union of b) as disjoint rectangles, ordered
    // by first row, then first column; rows with the same column spans share a
    // rectangle. Costs in proportion to the rectangles, not their cells.
    static std::vector<CellRect> combine(const std::vector<CellRect>& a, const std::vector<CellRect>& b,
                                         Operation operation);
    // The first cell in row-major order of disjoint rectangles; none when empty.
    static std::optional<CellPosition> firstCell(const std::vector<CellRect>& rects);
    // The rectangles without one cell that is a top-left corner of one of them.
    static std::vector<CellRect> withoutCorner(const std::vector<CellRect>& rects, const CellPosition& corner);
    // Every cell of the rectangles, row by row.
    static std::vector<CellPosition> cells(const std::vector<CellRect>& rects);
    // Number of cells of disjoint rectangles.
    static qint64 cellCount(const std::vector<CellRect>& rects);
};

} // namespace engine
