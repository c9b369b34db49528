#pragma once

#include <QString>

#include <optional>

namespace engine::calc {

// The sheet a binary Excel workbook (.xls, BIFF5 or BIFF8 in a compound file)
// opens on, as its WINDOW1 record marks it. The office applies that mark only
// when a window first shows the document, so a hidden load reports the first
// sheet; this reads the mark from the file instead. Reads the few parts of the
// file it needs, never the whole file.
class XlsActiveSheet
{
public:
    // The index of the marked sheet, counted from 0; none for a file that is
    // not such a workbook, is damaged or encrypted, or marks nothing.
    static std::optional<int> read(const QString& path);
};

} // namespace engine::calc
