/*
 * Wraps a workbook so that every sheet it hands out counts the cells it gives a font, while
 * passing each call on to the real sheet. Single-cell setters count a cell once per walk through a
 * set of (row, column) pairs, and bulk setters add the cells of their ranges as
 * CellRuns::cellCount gives them. Every wrapper of a sheet holds a reference to that sheet's entry
 * in m_cells, keyed by name, and raises it to its own walk's total when that is larger.
 * changedCells then sums these per-sheet maxima.
 */
#include "batch/CountingWorkbook.h"

#include "engine/CellRuns.h"

#include <algorithm>
#include <set>
#include <utility>

// One walk over one sheet. The walk gives the first cell its attributes one
// by one and every other cell once, through a bulk call per piece: so the
// cells of a walk are the distinct single cells plus the cells of the ranges,
// counted without holding a cell.
class CountingWorkbook::Sheet : public engine::Worksheet
{
public:
    Sheet(std::shared_ptr<engine::Worksheet> sheet, qint64& largestWalk)
        : m_sheet(std::move(sheet))
        , m_largestWalk(largestWalk)
    {
    }

    QString name() override { return m_sheet->name(); }
    engine::CellRect usedRange() override { return m_sheet->usedRange(); }
    QString cellText(int row, int column) override { return m_sheet->cellText(row, column); }
    void setCellFontName(int row, int column, const QString& name) override
    {
        m_sheet->setCellFontName(row, column, name);
        // Counted only after the real setter returns, so a setter that throws adds nothing.
        count(row, column);
    }
    void setCellFontSize(int row, int column, const QString& sizeText) override
    {
        m_sheet->setCellFontSize(row, column, sizeText);
        count(row, column);
    }
    void setCellFontColor(int row, int column, quint32 color) override
    {
        m_sheet->setCellFontColor(row, column, color);
        count(row, column);
    }
    engine::CellFont cellFont(int row, int column) override { return m_sheet->cellFont(row, column); }
    // Only reads the sheet, so it passes on without counting.
    void nonBlankRanges(const engine::CellRect& rect, const Piece& piece) override
    {
        m_sheet->nonBlankRanges(rect, piece);
    }
    void setFontName(const std::vector<engine::CellRect>& ranges, const QString& name) override
    {
        m_sheet->setFontName(ranges, name);
        count(ranges);
    }
    void setFontSize(const std::vector<engine::CellRect>& ranges, const QString& sizeText) override
    {
        m_sheet->setFontSize(ranges, sizeText);
        count(ranges);
    }
    void setFontColor(const std::vector<engine::CellRect>& ranges, quint32 color) override
    {
        m_sheet->setFontColor(ranges, color);
        count(ranges);
    }
    void setFont(const std::vector<engine::CellRect>& ranges, const engine::FontAttributes& font) override
    {
        m_sheet->setFont(ranges, font);
        count(ranges);
    }

private:
    void count(int row, int column)
    {
        // Setting the name, size and colour of cell (2, 3) counts 1: the second and third inserts
        // find the pair already there and return false.
        if (m_single.insert({row, column}).second)
            add(1);
    }
    // Ranges are added as given, without being checked against m_single or against each other.
    void count(const std::vector<engine::CellRect>& ranges) { add(engine::CellRuns::cellCount(ranges)); }
    void add(qint64 cells)
    {
        m_walk += cells;
        // Each wrapper starts its walk at 0. If a first walk reaches 40 cells and a second walk in
        // another mode also reaches 40, the entry stays 40, not 80.
        m_largestWalk = std::max(m_largestWalk, m_walk);
    }

    std::shared_ptr<engine::Worksheet> m_sheet;
    // Every walk of a sheet changes the same cells: a sheet counts its largest walk.
    qint64& m_largestWalk;
    qint64 m_walk = 0;
    std::set<std::pair<int, int>> m_single;
};

CountingWorkbook::CountingWorkbook(std::shared_ptr<engine::Workbook> workbook)
    : m_workbook(std::move(workbook))
{
}

std::shared_ptr<engine::Worksheet> CountingWorkbook::wrap(std::shared_ptr<engine::Worksheet> sheet)
{
    // operator[] adds a zero entry for a name not seen before; the reference stays valid as later
    // names are inserted, since std::map does not move its nodes.
    qint64& largestWalk = m_cells[sheet->name()];
    // Every call makes a fresh Sheet with an empty walk, even for a sheet wrapped before.
    return std::make_shared<Sheet>(std::move(sheet), largestWalk);
}

std::vector<std::shared_ptr<engine::Worksheet>> CountingWorkbook::worksheets()
{
    std::vector<std::shared_ptr<engine::Worksheet>> result;
    for (auto& sheet : m_workbook->worksheets())
        result.push_back(wrap(std::move(sheet)));
    return result;
}

std::shared_ptr<engine::Worksheet> CountingWorkbook::activeSheet()
{
    // Shares the counter by name with the same sheet got through worksheets(), so walking it both
    // ways still counts the larger walk once.
    return wrap(m_workbook->activeSheet());
}

bool CountingWorkbook::isModified()
{
    return m_workbook->isModified();
}

qint64 CountingWorkbook::changedCells() const
{
    qint64 total = 0;
    // Sheets that were wrapped but never given a font add 0.
    for (const auto& sheet : m_cells)
        total += sheet.second;
    return total;
}
