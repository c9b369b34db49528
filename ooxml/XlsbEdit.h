#pragma once

#include "ooxml/NativeEdit.h"
#include "ooxml/Package.h"
#include "ooxml/Worksheet.h"

#include <QIODevice>

#include <functional>
#include <vector>

namespace ooxml {

class ZipPackage;

// The font edit of a binary workbook (.xlsb), on the package the native edit
// has opened. A changed cell's record differs only in its style index, and a
// shared string's only in its runs' fonts, so every changed worksheet part
// keeps its length; the styles part gets the new fonts and cell formats
// inside their lists.
class XlsbEdit
{
public:
    // Asked for each part that changes; fill writes it and says whether to keep it.
    using NewPart = std::function<void(qint64 member, const std::function<bool(QIODevice&)>& fill)>;
    // Told each sheet with cells to change, before anything is written; may throw.
    using SheetChanges = std::function<void(const WorkbookPackage::Sheet& sheet, const SheetScan& scan)>;

    XlsbEdit(const ZipPackage& package, const WorkbookPackage& workbook, const FontEdit& edit,
             const std::function<void()>& check, UndecidedCells* undecided = nullptr);

    // Decides the cells of the sheets in scope (indexes into workbook.sheets)
    // and, when any change, gives their parts to newPart. Collecting the
    // cells undecided, it only reads.
    EditOutcome run(const std::vector<size_t>& inScope, const SheetChanges& sheetChanges, const NewPart& newPart);

private:
    const ZipPackage& m_package;
    const WorkbookPackage& m_workbook;
    FontEdit m_edit;
    std::function<void()> m_check;
    UndecidedCells* m_undecided;
};

} // namespace ooxml
