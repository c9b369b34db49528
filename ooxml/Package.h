#pragma once

#include <QString>

#include <vector>

namespace ooxml {

class ZipPackage;

// A workbook package as its relationships describe it: the workbook part,
// its sheets in tab order, the styles and shared-strings parts; the parts are
// XML or, in a binary workbook, records.
struct WorkbookPackage
{
    enum class SheetKind { Worksheet, Chart, Dialog, Macro, Other };
    struct Sheet
    {
        QString name;
        SheetKind kind = SheetKind::Other;
        qint64 member = -1;
    };

    QString workbookPart;
    bool binary = false; // a binary workbook (.xlsb): its parts are records
    std::vector<Sheet> sheets;
    int activeTab = 0;
    qint64 styles = -1;
    qint64 sharedStrings = -1;

    // Follows the relationships from the package root; throws PackageError
    // for a package that is not a Transitional workbook or whose
    // relationships are missing or name missing parts.
    static WorkbookPackage read(const ZipPackage& package);

    // The sheets holding cells (macro sheets too, though no scope changes
    // them) that are not among scanned: their cells may still use strings
    // the edit changes.
    std::vector<size_t> cellSheetsBesides(const std::vector<size_t>& scanned) const;
};

// The part a relationship's target names, seen from the part holding the
// relationship ("" for the package root).
QString resolvePartName(const QString& sourcePart, const QString& target);
// The relationships part of a part.
QString relationshipsPartName(const QString& sourcePart);

} // namespace ooxml
