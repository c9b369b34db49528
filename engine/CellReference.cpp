/*
 * Parses user-typed A1 references into an optional sheet name and a `CellRect`, and formats a
 * rectangle back as an absolute "Sheet.$B$2:$D$5" reference. `parse` first splits off a quoted or
 * unquoted sheet name. It then parses one or two corners with `parseCorner`, rejects mixed
 * whole-row and whole-column forms, and widens whole rows or columns to the sheet limits.
 * `columnName` is the inverse of `columnNumber`.
 */
#include "engine/CellReference.h"

#include <QRegularExpression>

namespace engine {

namespace {

// Base-26 without zero, e.g. "AB" is 1*26 + 2 = 28. Returns 0 once the value exceeds `maxColumns`,
// so at most three letters can never overflow.
int columnNumber(const QString& letters)
{
    long long n = 0;
    for (QChar c : letters) {
        n = n * 26 + (c.toUpper().unicode() - 'A' + 1);
        if (n > CellReference::maxColumns)
            return 0;
    }
    return int(n);
}

int rowNumber(const QString& digits)
{
    bool ok = false;
    const long long n = digits.toLongLong(&ok);
    // Returns 0 for text that does not parse or lies outside 1..`maxRows`, e.g. "0".
    return ok && n >= 1 && n <= CellReference::maxRows ? int(n) : 0;
}

struct Corner
{
    int row = 0; // 0: not given
    int column = 0;
};

std::optional<Corner> parseCorner(const QString& text)
{
    // Both parts are optional, so the pattern also matches "", "$" and "$C"; the empty-text check
    // and the zero checks below reject what should not stand as a corner.
    static const QRegularExpression cell(QStringLiteral("^\\$?([A-Za-z]{1,3})?\\$?([0-9]{1,7})?$"));
    const auto m = cell.match(text);
    if (!m.hasMatch() || text.isEmpty())
        return std::nullopt;
    Corner corner;
    if (m.hasCaptured(1) && !m.captured(1).isEmpty()) {
        corner.column = columnNumber(m.captured(1));
        if (corner.column == 0)
            return std::nullopt;
    }
    if (m.hasCaptured(2) && !m.captured(2).isEmpty()) {
        corner.row = rowNumber(m.captured(2));
        if (corner.row == 0)
            return std::nullopt;
    }
    // Rejects text that matched with neither part, such as "$".
    if (corner.row == 0 && corner.column == 0)
        return std::nullopt;
    return corner;
}

} // namespace

std::optional<CellReference::Parsed> CellReference::parse(const QString& input)
{
    QString text = input.trimmed();
    Parsed parsed;
    // Drops a "$" written before a quoted sheet name, so "$'My sheet'.B2" reads like "'My
    // sheet'.B2".
    if (text.startsWith(QLatin1Char('$')) && text.size() > 1 && text.at(1) == QLatin1Char('\''))
        text.remove(0, 1);
    if (text.startsWith(QLatin1Char('\''))) {
        // Quoted sheet name; '' stands for one quote.
        int i = 1;
        QString name;
        for (; i < text.size(); ++i) {
            if (text.at(i) == QLatin1Char('\'')) {
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\'')) {
                    name += QLatin1Char('\'');
                    ++i;
                    continue;
                }
                break;
            }
            name += text.at(i);
        }
        // The closing quote must be followed by "." or "!" and the name must be non-empty. For
        // "'My sheet'!B2" the loop stops at index 9, and the rest "B2" starts at index 11.
        if (i + 1 >= text.size() || (text.at(i + 1) != QLatin1Char('.') && text.at(i + 1) != QLatin1Char('!'))
            || name.isEmpty())
            return std::nullopt;
        parsed.sheetName = name;
        text = text.mid(i + 2);
    } else {
        // The later of "." and "!" separates the sheet, so "a.b!C1" gives sheet "a.b"; a separator
        // at index 0 means no sheet name and is rejected.
        const int separator = std::max(text.lastIndexOf(QLatin1Char('.')), text.lastIndexOf(QLatin1Char('!')));
        if (separator == 0)
            return std::nullopt;
        if (separator > 0) {
            parsed.sheetName = text.left(separator);
            if (parsed.sheetName.startsWith(QLatin1Char('$')))
                parsed.sheetName.remove(0, 1);
            text = text.mid(separator + 1);
        }
    }

    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() > 2)
        return std::nullopt;
    const auto first = parseCorner(parts.at(0));
    // A single corner is used as both ends, so "B2" becomes a one-cell rectangle.
    const auto second = parts.size() == 2 ? parseCorner(parts.at(1)) : first;
    if (!first || !second)
        return std::nullopt;
    const bool firstWhole = first->row == 0 || first->column == 0;
    const bool secondWhole = second->row == 0 || second->column == 0;
    if (parts.size() == 1 && firstWhole)
        return std::nullopt; // "C" or "3" alone is not a reference
    if (firstWhole != secondWhole)
        return std::nullopt;
    // Both ends must be whole columns or both whole rows; "C:E" passes, while "C:3" mixes a column
    // with a row.
    if (firstWhole && ((first->row == 0) != (second->row == 0)))
        return std::nullopt; // "C:3"

    int row1 = first->row, row2 = second->row, column1 = first->column, column2 = second->column;
    // Whole columns span every row, e.g. "C:E" gives rows 1..1048576 and columns 3..5.
    if (first->row == 0) { // whole columns
        row1 = 1;
        row2 = maxRows;
    }
    if (first->column == 0) { // whole rows
        column1 = 1;
        column2 = maxColumns;
    }
    // `min` and `abs` accept reversed corners: "D5:B2" gives first row 2 with 4 rows and first
    // column 2 with 3 columns.
    parsed.rect.firstRow = std::min(row1, row2);
    parsed.rect.rowCount = std::abs(row2 - row1) + 1;
    parsed.rect.firstColumn = std::min(column1, column2);
    parsed.rect.columnCount = std::abs(column2 - column1) + 1;
    return parsed;
}

// Inverse of `columnNumber`: 28 gives (27 % 26) = 1, so "B", then 27 / 26 = 1 gives "A", for "AB".
// A column of 0 or less yields an empty string.
QString CellReference::columnName(int column)
{
    QString name;
    while (column > 0) {
        const int digit = (column - 1) % 26;
        name.prepend(QChar('A' + digit));
        column = (column - 1) / 26;
    }
    return name;
}

QString CellReference::format(const QString& sheetName, const CellRect& rect)
{
    static const QRegularExpression plainName(QStringLiteral("^[\\w]+$"));
    QString sheet = sheetName;
    // Names of word characters only stay bare; any other name is quoted, with each quote doubled,
    // as `parse` expects.
    if (!plainName.match(sheet).hasMatch())
        sheet = QLatin1Char('\'') + QString(sheet).replace(QLatin1String("'"), QLatin1String("''")) + QLatin1Char('\'');
    auto corner = [](int row, int column) { return QStringLiteral("$%1$%2").arg(columnName(column)).arg(row); };
    QString text = sheet + QLatin1Char('.') + corner(rect.firstRow, rect.firstColumn);
    // A one-cell rectangle prints one corner; any wider or taller one prints both, e.g.
    // "Sheet1.$B$2:$D$5".
    if (rect.rowCount > 1 || rect.columnCount > 1)
        text += QLatin1Char(':') + corner(rect.lastRow(), rect.lastColumn());
    return text;
}

} // namespace engine
