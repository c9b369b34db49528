/*
 * Decides whether a cell's value shows text. It checks the view's zero display first, then areas
 * where an icon set or data bar hides numbers, then the cell's own number format. It returns
 * unknown where a conditional format may stop, reveal or change that result. SheetConditions
 * gathers those areas from sqref strings through Rules::addTo, and covers tests a cell against an
 * area list.
 */
#include "ooxml/CellDisplay.h"

#include <QStringList>

namespace ooxml {

namespace {

// The sheet's largest row and column: limits on parsing, and the edge an open-ended reference
// reaches.
constexpr qint64 mostRows = 1048576;
constexpr qint64 mostColumns = 16384;

} // namespace

// Letters in base 26 with no zero digit: 28 gives (27 % 26) = 1, "B", then 27 / 26 = 1 gives "A",
// so "AB"; 0 or less gives an empty name.
QString columnName(qint64 column)
{
    QString name;
    while (column > 0) {
        const qint64 digit = (column - 1) % 26;
        name.prepend(QChar(char('A' + digit)));
        column = (column - 1) / 26;
    }
    return name;
}

// Inclusive bounds over every area; an empty list covers nothing.
bool SheetConditions::covers(const std::vector<Area>& areas, qint64 row, qint64 column)
{
    for (const Area& a : areas) {
        if (row >= a.firstRow && row <= a.lastRow && column >= a.firstColumn && column <= a.lastColumn)
            return true;
    }
    return false;
}

// Parts are split on spaces, '$' is dropped, and a colon splits the two corners.
std::vector<SheetConditions::Area> SheetConditions::areas(const QString& sqref)
{
    // A corner without a row or column reaches the sheet's edge.
    auto corner = [](const QString& text, bool last, qint64& row, qint64& column) {
        column = 0;
        row = 0;
        int i = 0;
        // Each loop stops once its value passes the limit, so an overlong reference stops just
        // past it; "XFD" is 24·676 + 6·26 + 4 = 16384.
        for (; i < text.size() && text[i].isLetter() && column <= mostColumns; ++i)
            column = column * 26 + (text[i].toUpper().unicode() - 'A' + 1);
        for (; i < text.size() && text[i].isDigit() && row <= mostRows; ++i)
            row = row * 10 + text[i].digitValue();
        // "A:C" spans rows 1 to 1048576, and "3:5" spans columns 1 to 16384.
        if (column == 0)
            column = last ? mostColumns : 1;
        if (row == 0)
            row = last ? mostRows : 1;
    };
    std::vector<Area> result;
    for (const QString& part : sqref.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString plain = QString(part).remove(QLatin1Char('$'));
        const int colon = plain.indexOf(QLatin1Char(':'));
        Area area;
        corner(colon < 0 ? plain : plain.left(colon), false, area.firstRow, area.firstColumn);
        // A single cell is an area of one.
        if (colon < 0) {
            area.lastRow = area.firstRow;
            area.lastColumn = area.firstColumn;
        } else {
            corner(plain.mid(colon + 1), true, area.lastRow, area.lastColumn);
        }
        result.push_back(area);
    }
    return result;
}

// A format that shows every value can only show what the cell's own format
// hides; any other may hide it.
void SheetConditions::Rules::numberFormat(const NumberFormat* format)
{
    if (!format)
        return;
    if (format->showsEveryValue())
        mayReveal = true;
    else
        mayHide = true;
}

// The same areas go onto each list whose flag is set; mayHide feeds mayChange.
void SheetConditions::Rules::addTo(SheetConditions& conditions, const std::vector<Area>& over) const
{
    auto add = [&](std::vector<Area>& to) { to.insert(to.end(), over.begin(), over.end()); };
    if (hideValues)
        add(conditions.valuesHidden);
    if (mayReveal)
        add(conditions.mayReveal);
    if (mayStop)
        add(conditions.mayStop);
    if (mayHide)
        add(conditions.mayChange);
}

// An icon set or data bar that shows no value leaves a number only its icon
// or bar, unless a rule before it may stop it.
Display CellDisplay::underConditions(const Sheet& sheet, qint64 row, qint64 column, bool& decided)
{
    // Decided only inside valuesHidden; there a number shows nothing, or unknown when a rule that
    // may stop covers it too.
    decided = sheet.conditions && SheetConditions::covers(sheet.conditions->valuesHidden, row, column);
    if (!decided)
        return Display::yes();
    if (SheetConditions::covers(sheet.conditions->mayStop, row, column))
        return Display::unknown(
            QStringLiteral("a number under an icon set or data bar that hides values, and a rule that may stop it"));
    return Display::no();
}

Display CellDisplay::ownFormat(Display own, const Sheet& sheet, qint64 row, qint64 column, bool* byFormat)
{
    // Only a value the own format hides can be revealed; a shown value is returned unchanged.
    const bool hidden = own.shows == Display::Shows::No;
    if (byFormat)
        *byFormat = hidden;
    if (hidden && sheet.conditions && SheetConditions::covers(sheet.conditions->mayReveal, row, column))
        return Display::unknown(QStringLiteral("a conditional format that can show what the cell's format hides"));
    return own;
}

Display CellDisplay::number(double value, const NumberFormat& format, const Sheet& sheet, qint64 row, qint64 column,
                            bool* byFormat)
{
    // Cleared first, so the early returns leave it false.
    if (byFormat)
        *byFormat = false;
    // The view's zero display hides zeros whatever their format says.
    if (value == 0 && !sheet.zerosShown)
        return Display::no();
    bool decided = false;
    const Display conditional = underConditions(sheet, row, column, decided);
    if (decided)
        return conditional;
    // Neither rule above applied, so the cell's own format decides, weighed against any format
    // that may reveal it.
    return ownFormat(format.number(value), sheet, row, column, byFormat);
}

Display CellDisplay::date(const NumberFormat& format, const Sheet& sheet, qint64 row, qint64 column)
{
    // Icon sets and data bars apply as to a number, but the zero display is not checked, since the
    // value is not read.
    bool decided = false;
    const Display conditional = underConditions(sheet, row, column, decided);
    if (decided)
        return conditional;
    return format.anyNumber();
}

Display CellDisplay::text(bool hasText, const NumberFormat& format, const Sheet& sheet, qint64 row, qint64 column,
                          bool* byFormat)
{
    if (byFormat)
        *byFormat = false;
    // Text is not checked against icon sets or data bars, only against its own format and what may
    // reveal it.
    if (!hasText)
        return Display::no();
    return ownFormat(format.text(), sheet, row, column, byFormat);
}

Display CellDisplay::boolean(const NumberFormat& format)
{
    return format.boolean();
}

bool CellDisplay::mayChange(const Sheet& sheet, qint64 row, qint64 column)
{
    return sheet.conditions && SheetConditions::covers(sheet.conditions->mayChange, row, column);
}

Display CellDisplay::changedByCondition()
{
    return Display::unknown(QStringLiteral("a conditional format that can change what the cell shows"));
}

} // namespace ooxml
