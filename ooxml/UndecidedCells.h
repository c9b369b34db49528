#pragma once

#include "ooxml/CellTextAsker.h"
#include "ooxml/NumberFormat.h"

#include <QHash>
#include <QString>

#include <vector>

namespace ooxml {

// The file alone cannot tell whether a cell shows anything.
struct Undecided
{
    QString reason; // "Sheet1!B3: a formula without a cached value"
};

// The cells of a workbook the file cannot decide, asked of a CellTextAsker
// in one call: a first reading collects them, a second decides them by the
// answers.
class UndecidedCells
{
public:
    // More cells than this and the workbook is left to the office whole: the
    // cells, their reasons and the answers are held in memory until the
    // edit ends (about 100 bytes a cell), and a workbook whose cells mostly
    // need the office is one the office's own path does as well.
    static constexpr qint64 mostAsked = 100000;

    // A cell the file does not decide. Collecting: notes it, and it counts as
    // showing nothing for now; past the bound, throws Undecided. Answered:
    // the answer; a cell that was not asked throws Undecided.
    Display decide(const QString& sheet, qint64 row, qint64 column, const QString& where, const QString& why);

    bool collecting() const { return !m_answered; }
    bool empty() const { return m_cells.empty(); }
    qint64 count() const { return qint64(m_cells.size()); }
    const std::vector<AskedCell>& cells() const { return m_cells; }
    // The answers, one per cell in order; throws Undecided when they do not fit.
    void answer(const std::vector<bool>& shows);
    // The cells asked, a few by name for each reason: "Sheet1!B3, Sheet1!B4
    // and 10 more: a formula without a cached value".
    QString summary() const;

private:
    struct Entry
    {
        size_t index = 0; // into m_cells
        bool shows = false;
    };

    std::vector<AskedCell> m_cells;
    std::vector<QString> m_where;
    std::vector<QString> m_why;
    QHash<QString, QHash<qint64, Entry>> m_bySheet;
    bool m_answered = false;
};

} // namespace ooxml
