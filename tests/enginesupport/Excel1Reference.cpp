/*
 * Applies a FontChange cell by cell through the Worksheet setters. The three public walks differ
 * only in the rectangle they hand to changeRect, which visits each cell row by row and passes it
 * to changeCell.
 */
#include "Excel1Reference.h"

using engine::CellRect;
using engine::Worksheet;

namespace {

void changeCell(Worksheet& sheet, int row, int column, const FontChange& change)
{
    // A cell whose displayed text is empty is left as it is, whatever the mode.
    if (sheet.cellText(row, column).isEmpty())
        return;
    switch (change.mode) {
    case ChangeMode::All:
        sheet.setCellFontName(row, column, change.fontName);
        sheet.setCellFontSize(row, column, change.fontSize);
        sheet.setCellFontColor(row, column, change.color);
        break;
    case ChangeMode::NameOnly:
        sheet.setCellFontName(row, column, change.fontName);
        break;
    case ChangeMode::SizeOnly:
        sheet.setCellFontSize(row, column, change.fontSize);
        break;
    case ChangeMode::ColorOnly:
        sheet.setCellFontColor(row, column, change.color);
        break;
    case ChangeMode::None:
        break;
    }
}

void changeRect(Worksheet& sheet, const CellRect& rect, const FontChange& change)
{
    // Indices within the rectangle start at 1 and are turned into sheet row and column numbers by
    // the rect.
    for (long long r = 1; r <= rect.rowCount; ++r)
        for (long long c = 1; c <= rect.columnCount; ++c)
            changeCell(sheet, rect.rowNumber(int(r)), rect.columnNumber(int(c)), change);
}

void changeSheet(Worksheet& sheet, const FontChange& change)
{
    const CellRect used = sheet.usedRange();
    // The walk starts at row 1, column 1 and ends at the used range's last cell. Empty rows and
    // columns before the used range are visited too, and changeCell skips their cells.
    changeRect(sheet, CellRect{1, 1, used.lastRow(), used.lastColumn()}, change);
}

} // namespace

namespace Excel1Reference {

void ChangeWorkbook(engine::Workbook& workbook, const FontChange& change)
{
    for (const auto& sheet : workbook.worksheets())
        changeSheet(*sheet, change);
}

void ChangeActiveSheet(engine::Workbook& workbook, const FontChange& change)
{
    changeSheet(*workbook.activeSheet(), change);
}

void ChangeBlock(const engine::Block& block, const FontChange& change)
{
    changeRect(*block.worksheet, block.rect, change);
}

} // namespace Excel1Reference
