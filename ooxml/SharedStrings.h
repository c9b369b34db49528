#pragma once

#include "ooxml/FontEdit.h"

#include <QString>

#include <functional>
#include <utility>
#include <vector>

class QIODevice;

namespace ooxml {

class ZipPackage;

// The shared-strings part: which strings are empty, which have runs with fonts
// of their own, and which of those the changed and unchanged cells use. A
// string with runs used by changed cells takes the new font in its runs; one
// used by unchanged cells as well is copied first, and the changed cells point
// at the copy.
class SharedStrings
{
public:
    // EditChanges: the edit changes what a run's font says.
    enum Flag : quint8 { Empty = 1, Rich = 2, UsedByChanged = 4, UsedByUnchanged = 8, EditChanges = 16 };

    // A byte per string is kept, so their number is bounded.
    static constexpr qint64 mostStrings = qint64(64) << 20;

    SharedStrings() = default;
    // Reads the part's strings (streamed; only a byte per string is kept),
    // telling those whose runs the edit changes.
    SharedStrings(const ZipPackage& package, qint64 member, const FontEdit& edit, const std::function<void()>& check);

    bool exists() const { return m_member >= 0; }
    qint64 member() const { return m_member; }
    qint64 count() const { return qint64(m_flags.size()); }
    bool anyRich() const { return m_anyRich; }
    quint8 flags(qint64 index) const { return m_flags[size_t(index)]; }
    void mark(qint64 index, Flag flag) { m_flags[size_t(index)] |= flag; }
    // The next string of a part read elsewhere (the binary format's), by its
    // Empty and Rich flags.
    void append(qint64 member, quint8 flags);

    // After every cell is counted: numbers the copies. Whether the part
    // changes: a string with runs the edit changes used by changed cells.
    bool plan();
    // The copy a changed cell's string moves to, or -1.
    qint64 copyOf(qint64 index) const;

    // Writes the edited part to out.
    void write(const ZipPackage& package, QIODevice& out, const FontEdit& edit,
               const std::function<void()>& check) const;

private:
    class Reader;
    class Writer;

    qint64 m_member = -1;
    QString m_partName;
    std::vector<quint8> m_flags;
    bool m_anyRich = false;
    std::vector<std::pair<qint64, qint64>> m_copies; // string, its copy; by string
    qint64 m_copyCount = 0;
    bool m_changes = false;
};

} // namespace ooxml
