/*
 * Plain value types for a rectangle of cells and a single cell, both counted from 1. The last row
 * or column is derived as first plus count minus 1. For example, `firstRow` 3 with `rowCount` 4
 * gives `lastRow()` 6, and `rowNumber(1)` is always `firstRow`.
 */
#pragma once

namespace engine {

// A rectangle of cells; rows and columns count from 1.
struct CellRect
{
    int firstRow = 1;
    int firstColumn = 1;
    int rowCount = 1;
    int columnCount = 1;

    // Range.Row / Range.Column
    int row() const { return firstRow; }
    int column() const { return firstColumn; }
    // Rows(n).Row / Columns(n).Column
    int rowNumber(int n) const { return firstRow + n - 1; }
    int columnNumber(int n) const { return firstColumn + n - 1; }
    int lastRow() const { return rowNumber(rowCount); }
    int lastColumn() const { return columnNumber(columnCount); }

    bool operator==(const CellRect& o) const
    {
        return firstRow == o.firstRow && firstColumn == o.firstColumn && rowCount == o.rowCount
            && columnCount == o.columnCount;
    }
};

struct CellPosition
{
    int row = 1;
    int column = 1;
    bool operator==(const CellPosition& o) const { return row == o.row && column == o.column; }
};

} // namespace engine
