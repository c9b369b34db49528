#include "batch/CountingWorkbook.h"

class CountingWorkbook::Sheet : public engine::Worksheet
{
public:
    Sheet(std::shared_ptr<engine::Worksheet> sheet, QSet<quint64>& cells)
        : m_sheet(std::move(sheet))
        , m_cells(cells)
    {
    }

    QString name() override { return m_sheet->name(); }
    engine::CellRect usedRange() override { return m_sheet->usedRange(); }
    QString cellText(int row, int column) override { return m_sheet->cellText(row, column); }
    void setCellFontName(int row, int column, const QString& name) override
    {
        m_sheet->setCellFontName(row, column, name);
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
    std::vector<engine::CellPosition> nonBlankCells(const engine::CellRect& rect) override
    {
        return m_sheet->nonBlankCells(rect);
    }
    void setFontName(const std::vector<engine::CellPosition>& cells, const QString& name) override
    {
        m_sheet->setFontName(cells, name);
        count(cells);
    }
    void setFontSize(const std::vector<engine::CellPosition>& cells, const QString& sizeText) override
    {
        m_sheet->setFontSize(cells, sizeText);
        count(cells);
    }
    void setFontColor(const std::vector<engine::CellPosition>& cells, quint32 color) override
    {
        m_sheet->setFontColor(cells, color);
        count(cells);
    }
    void setFont(const std::vector<engine::CellPosition>& cells, const engine::FontAttributes& font) override
    {
        m_sheet->setFont(cells, font);
        count(cells);
    }

private:
    void count(int row, int column) { m_cells.insert((quint64(quint32(row)) << 32) | quint32(column)); }
    void count(const std::vector<engine::CellPosition>& cells)
    {
        for (const engine::CellPosition& cell : cells)
            count(cell.row, cell.column);
    }

    std::shared_ptr<engine::Worksheet> m_sheet;
    QSet<quint64>& m_cells;
};

CountingWorkbook::CountingWorkbook(std::shared_ptr<engine::Workbook> workbook)
    : m_workbook(std::move(workbook))
{
}

std::shared_ptr<engine::Worksheet> CountingWorkbook::wrap(std::shared_ptr<engine::Worksheet> sheet)
{
    QSet<quint64>& cells = m_cells[sheet->name()];
    return std::make_shared<Sheet>(std::move(sheet), cells);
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
    return wrap(m_workbook->activeSheet());
}

bool CountingWorkbook::isModified()
{
    return m_workbook->isModified();
}

qint64 CountingWorkbook::changedCells() const
{
    qint64 total = 0;
    for (const auto& sheet : m_cells)
        total += sheet.second.size();
    return total;
}
