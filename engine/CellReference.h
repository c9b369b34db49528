#pragma once

#include "engine/Spreadsheet.h"

#include <QString>

#include <optional>

namespace engine {

// A1-style cell references as a user types them: "B2", "$B$2:$D$5", "C:C",
// "3:5", optionally after a sheet name and "." or "!" ("Sheet2.B2:C3",
// "'My sheet'!B2").
class CellReference
{
public:
    static constexpr int maxRows = 1048576;
    static constexpr int maxColumns = 16384;

    struct Parsed
    {
        QString sheetName; // empty when the reference names no sheet
        CellRect rect;
    };

    static std::optional<Parsed> parse(const QString& text);
    // "Sheet1.$B$2:$D$5", "Sheet1.$B$2" for one cell.
    static QString format(const QString& sheetName, const CellRect& rect);
    static QString columnName(int column);
};

} // namespace engine
