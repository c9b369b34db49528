#include "engine/Excel1.h"

#include <vector>

using engine::CellPosition;
using engine::CellRect;
using engine::Worksheet;

namespace {

enum class Attribute { Name, Size, Color };

std::vector<Attribute> attributesOf(ChangeMode mode)
{
    switch (mode) {
    case ChangeMode::All:
        return {Attribute::Name, Attribute::Size, Attribute::Color};
    case ChangeMode::NameOnly:
        return {Attribute::Name};
    case ChangeMode::SizeOnly:
        return {Attribute::Size};
    case ChangeMode::ColorOnly:
        return {Attribute::Color};
    case ChangeMode::None:
        break;
    }
    return {};
}

void setOnCell(Worksheet& sheet, const CellPosition& cell, Attribute attribute, const FontChange& change)
{
    switch (attribute) {
    case Attribute::Name:
        sheet.setCellFontName(cell.row, cell.column, change.fontName);
        break;
    case Attribute::Size:
        sheet.setCellFontSize(cell.row, cell.column, change.fontSize);
        break;
    case Attribute::Color:
        sheet.setCellFontColor(cell.row, cell.column, change.color);
        break;
    }
}

// Same outcome as visiting every cell of rect row by row and setting the mode's
// attributes one by one on each cell with displayed text. Every refusal our
// back-ends make (protected sheet, bad size, bad colour) holds for any cell, so
// the per-cell calls on the first non-blank cell meet it exactly where the
// cell walk would, and the bulk calls for the rest then cannot be refused.
void changeCells(Worksheet& sheet, const CellRect& rect, const FontChange& change)
{
    const std::vector<CellPosition> cells = sheet.nonBlankCells(rect);
    const std::vector<Attribute> attributes = attributesOf(change.mode);
    if (cells.empty() || attributes.empty())
        return;
    for (Attribute attribute : attributes)
        setOnCell(sheet, cells.front(), attribute, change);
    if (cells.size() == 1)
        return;
    const std::vector<CellPosition> rest(cells.begin() + 1, cells.end());
    engine::FontAttributes font;
    for (Attribute attribute : attributes) {
        switch (attribute) {
        case Attribute::Name:
            font.name = change.fontName;
            break;
        case Attribute::Size:
            font.sizeText = change.fontSize;
            break;
        case Attribute::Color:
            font.color = change.color;
            break;
        }
    }
    sheet.setFont(rest, font);
}

// Rows 1..last row of the used range, columns 1..last column.
void changeSheet(Worksheet& sheet, const FontChange& change)
{
    const CellRect used = sheet.usedRange();
    changeCells(sheet, CellRect{1, 1, used.lastRow(), used.lastColumn()}, change);
}

} // namespace

namespace Excel1 {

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
    changeCells(*block.worksheet, block.rect, change);
}

} // namespace Excel1
