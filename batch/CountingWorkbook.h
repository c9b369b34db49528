#pragma once

#include "engine/Spreadsheet.h"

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

    // The cells given a font through this workbook: per sheet, those of its
    // largest walk (a second walk in another mode changes the same cells).
    qint64 changedCells() const;

private:
    class Sheet;
    std::shared_ptr<engine::Worksheet> wrap(std::shared_ptr<engine::Worksheet> sheet);

    std::shared_ptr<engine::Workbook> m_workbook;
    // By sheet name: a later walk gets new sheet objects for the same sheets.
    std::map<QString, qint64> m_cells;
};
