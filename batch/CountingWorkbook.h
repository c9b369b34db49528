#pragma once

#include "engine/Spreadsheet.h"

#include <QSet>

#include <map>
#include <memory>

// A workbook that passes every call on and counts the cells that are given a
// font, so that a run can report them without walking the cells itself.
class CountingWorkbook : public engine::Workbook
{
public:
    explicit CountingWorkbook(std::shared_ptr<engine::Workbook> workbook);

    std::vector<std::shared_ptr<engine::Worksheet>> worksheets() override;
    std::shared_ptr<engine::Worksheet> activeSheet() override;
    bool isModified() override;

    // Distinct cells given any font attribute through this workbook, over
    // every walk of its sheets.
    qint64 changedCells() const;

private:
    class Sheet;
    std::shared_ptr<engine::Worksheet> wrap(std::shared_ptr<engine::Worksheet> sheet);

    std::shared_ptr<engine::Workbook> m_workbook;
    // By sheet name: a later walk gets new sheet objects for the same sheets.
    std::map<QString, QSet<quint64>> m_cells;
};
