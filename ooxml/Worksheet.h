#pragma once

#include "ooxml/CellDisplay.h"
#include "ooxml/FontEdit.h"
#include "ooxml/StyleSheet.h"
#include "ooxml/UndecidedCells.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QIODevice;

namespace ooxml {

class SharedStrings;
class ZipPackage;

// A cell scope's verdict on one worksheet.
struct SheetScan
{
    qint64 changedCells = 0;
    // Of those, cells whose font the edit changes (given the edit when scanned).
    qint64 differingCells = 0;
    QString firstChanged; // "B3"
    bool isProtected = false;
    // Conditional formats that change cells came after the cells: the part
    // written along is void, and written anew with these known.
    bool rescan = false;
    std::shared_ptr<const SheetConditions> conditions;
};

// The passes over one worksheet part, streamed: a cell changes when its
// displayed text is not empty, decided from the cell, its format and the
// shared strings exactly as the window's rule does.
class Worksheet
{
public:
    Worksheet(const ZipPackage& package, qint64 member, QString sheetName, const StyleSheet& styles,
              SharedStrings& strings, const std::function<void()>& check, UndecidedCells* undecided = nullptr);

    // Decides every cell and marks the shared strings that changed and
    // unchanged cells use; throws Undecided, or with undecided, leaves the
    // cells the file does not decide to it. With styles and edit, also
    // counts the cells the edit changes; with out as well, writes the edited
    // part there, as write() does, when no shared string needs a copy; when
    // the result says rescan, what it wrote is void and the sheet needs
    // scan() and write() with the result's conditions. Without out, a sheet
    // whose conditions came late is read again knowing them.
    SheetScan scan(QIODevice* out = nullptr, StyleSheet::Edit* styles = nullptr, const FontEdit* edit = nullptr);
    // Marks the shared strings with runs that this sheet's cells use, none
    // of which change.
    void markUnchangedReferences();
    // Writes the part with the changed cells pointing at their new cell
    // formats (and shared-string copies), and their inline runs in the new font.
    void write(QIODevice& out, StyleSheet::Edit& styles, const FontEdit& edit,
               std::shared_ptr<const SheetConditions> conditions = {});

    // "Sheet1!B3" with the sheet name quoted where a formula would quote it.
    static QString cellReference(const QString& sheetName, const QString& cell);

private:
    class Pass;

    const ZipPackage& m_package;
    qint64 m_member;
    QString m_sheetName;
    const StyleSheet& m_styles;
    SharedStrings& m_strings;
    std::function<void()> m_check;
    UndecidedCells* m_undecided; // none: an undecided cell throws Undecided
    std::shared_ptr<const SheetConditions> m_conditions;
};

} // namespace ooxml
