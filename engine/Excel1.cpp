#include "engine/Excel1.h"

#include "engine/CellRuns.h"

#include <vector>

using engine::CellPosition;
using engine::CellRect;
using engine::CellRuns;
using engine::Worksheet;

namespace {

// The attributes a mode sets; none for no mode.
engine::FontAttributes attributesOf(const FontChange& change)
{
    const bool all = change.mode == ChangeMode::All;
    engine::FontAttributes font;
    if (all || change.mode == ChangeMode::NameOnly)
        font.name = change.fontName;
    if (all || change.mode == ChangeMode::SizeOnly)
        font.sizeText = change.fontSize;
    if (all || change.mode == ChangeMode::ColorOnly)
        font.color = change.color;
    return font;
}

// Same outcome as visiting every cell of rect row by row and setting the mode's
// attributes one by one (name, size, colour) on each cell with displayed text.
// Every refusal our back-ends make (protected sheet, bad size, bad colour) holds
// for any cell, so the per-cell calls on the first non-blank cell meet it exactly
// where the cell walk would, and the bulk calls for the rest then cannot be refused.
// The cells arrive in pieces in row-major order, each changed as it comes, so
// nothing here grows with the sheet.
void changeCells(Worksheet& sheet, const CellRect& rect, const FontChange& change)
{
    const engine::FontAttributes font = attributesOf(change);
    const bool changes = font.name || font.sizeText || font.color;
    bool firstDone = false;
    sheet.nonBlankRanges(rect, [&](const std::vector<CellRect>& piece) {
        if (!changes)
            return;
        if (firstDone) {
            sheet.setFont(piece, font);
            return;
        }
        const std::optional<CellPosition> first = CellRuns::firstCell(piece);
        if (!first)
            return;
        if (font.name)
            sheet.setCellFontName(first->row, first->column, *font.name);
        if (font.sizeText)
            sheet.setCellFontSize(first->row, first->column, *font.sizeText);
        if (font.color)
            sheet.setCellFontColor(first->row, first->column, *font.color);
        firstDone = true;
        const std::vector<CellRect> rest = CellRuns::withoutCorner(piece, *first);
        if (!rest.empty())
            sheet.setFont(rest, font);
    });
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
