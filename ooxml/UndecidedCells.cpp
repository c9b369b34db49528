/*
 * Records cells whose display cannot be decided locally, so they can be asked about. Before
 * answer(), decide notes each new cell and returns no. After answer(), it returns the given answer
 * and throws for any cell not noted. summary groups the noted cells by reason.
 */
#include "ooxml/UndecidedCells.h"

#include <QStringList>

#include <map>

namespace ooxml {

namespace {

constexpr qint64 mostColumns = 16384;
constexpr int namedPerReason = 3;

// Unique while column is at most 16384; for example, row 2, column 3 gives 32773.
qint64 keyOf(qint64 row, qint64 column)
{
    return row * (mostColumns + 1) + column;
}

} // namespace

Display UndecidedCells::decide(const QString& sheet, qint64 row, qint64 column, const QString& where,
                               const QString& why)
{
    QHash<qint64, Entry>& cells = m_bySheet[sheet];
    const qint64 key = keyOf(row, column);
    const auto known = cells.constFind(key);
    if (m_answered) {
        if (known == cells.constEnd())
            throw Undecided{where + QStringLiteral(": ") + why};
        return known->shows ? Display::yes() : Display::no();
    }
    // A sheet read again meets its cells again.
    if (known != cells.constEnd())
        return Display::no();
    if (count() >= mostAsked)
        throw Undecided{where + QStringLiteral(": ") + why
                        + QStringLiteral(", and more than %1 such cells in the workbook").arg(mostAsked)};
    // index is the cell's position in m_cells, which answer() uses to read its entry in shows.
    cells.insert(key, Entry{m_cells.size(), false});
    m_cells.push_back(AskedCell{sheet, row, column});
    m_where.push_back(where);
    m_why.push_back(why);
    return Display::no();
}

// shows must have one entry per noted cell, in the order decide noted them.
void UndecidedCells::answer(const std::vector<bool>& shows)
{
    if (shows.size() != m_cells.size())
        throw Undecided{QStringLiteral("the office told what %1 of %2 cells show").arg(shows.size()).arg(count())};
    for (auto sheet = m_bySheet.begin(); sheet != m_bySheet.end(); ++sheet)
        for (auto cell = sheet->begin(); cell != sheet->end(); ++cell)
            cell->shows = shows[cell->index];
    m_answered = true;
}

// With four cells for one reason, this gives "A1, A2, A3 and 1 more: why". With two, it gives "A1
// and A2: why".
QString UndecidedCells::summary() const
{
    // Reasons in the order their first cell came.
    std::map<size_t, QString> order;
    QHash<QString, std::vector<size_t>> byWhy;
    for (size_t i = 0; i < m_cells.size(); ++i) {
        std::vector<size_t>& same = byWhy[m_why[i]];
        if (same.empty())
            order.emplace(i, m_why[i]);
        same.push_back(i);
    }
    QStringList parts;
    for (const auto& first : order) {
        const std::vector<size_t>& same = byWhy[first.second];
        QStringList named;
        for (size_t i = 0; i < same.size() && i < size_t(namedPerReason); ++i)
            named << m_where[same[i]];
        QString cells;
        if (same.size() > size_t(namedPerReason))
            cells = named.join(QStringLiteral(", ")) + QStringLiteral(" and %1 more").arg(same.size() - namedPerReason);
        else if (named.size() > 1)
            cells = named.mid(0, named.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + named.last();
        else
            cells = named.join(QString());
        parts << cells + QStringLiteral(": ") + first.second;
    }
    return parts.join(QStringLiteral("; "));
}

} // namespace ooxml
