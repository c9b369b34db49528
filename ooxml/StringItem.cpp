/*
 * Classifies the elements under one string item as the parser reports them. A stack of kinds
 * mirrors the open elements, so end() knows what closed. The spans and font meaning of each run's
 * properties are gathered along the way, and edited() later splices rewritten properties into the
 * item's bytes.
 */
#include "ooxml/StringItem.h"

#include "ooxml/PackageError.h"

#include <algorithm>

namespace ooxml {

void StringItem::clear()
{
    m_stack.clear();
    m_hasText = false;
    m_runProperties.clear();
}

void StringItem::start(bool main, std::string_view local, qint64 offset, qint64 length, const char** attributes)
{
    const size_t depth = m_stack.size();
    const Kind parent = depth ? m_stack.back() : Kind::Other;
    Kind kind = Kind::Other;
    if (main) {
        // Only direct <t> children and <t> inside a run are text. A <t> within rPh is Other, so
        // phonetic text alone leaves an item counted as empty.
        if (depth == 0 && local == "r")
            kind = Kind::Run;
        else if (depth == 0 && local == "t")
            kind = Kind::Text;
        else if (depth == 0 && local == "rPh")
            kind = Kind::Phonetic;
        else if (parent == Kind::Run && local == "rPr")
            kind = Kind::Properties;
        else if (parent == Kind::Run && local == "t")
            kind = Kind::Text;
        else if (parent == Kind::Properties)
            kind = Kind::PropertyChild;
    }
    if (kind == Kind::Properties) {
        // A cell holds at most 32,767 characters, so no more runs.
        if (m_runProperties.size() >= 32767)
            throw PackageError(QStringLiteral("a text has more runs than a cell can hold"));
        // The run's end is filled in by end() when </rPr> arrives.
        m_runProperties.push_back(RunProperties{offset, length, 0, {}, {}});
    } else if (kind == Kind::PropertyChild) {
        m_runProperties.back().children.push_back(ChildSpan{QByteArray(local.data(), int(local.size())), offset, 0});
        m_runProperties.back().meaning.take(local, attributes);
    }
    // Every start pushes a kind, unknown ones too, so each end pops its own.
    m_stack.push_back(kind);
}

void StringItem::end(qint64 endOffset)
{
    const Kind kind = m_stack.back();
    m_stack.pop_back();
    if (kind == Kind::Properties)
        m_runProperties.back().end = endOffset;
    else if (kind == Kind::PropertyChild)
        m_runProperties.back().children.back().end = endOffset;
}

void StringItem::text(int length)
{
    if (length > 0 && !m_stack.empty() && m_stack.back() == Kind::Text)
        m_hasText = true;
}

QByteArray StringItem::edited(const QByteArray& raw, qint64 base, const FontEdit& edit) const
{
    QByteArray out;
    qint64 done = base;
    for (const RunProperties& properties : m_runProperties) {
        // Offsets are absolute and raw starts at base. Example: with base 1000 and one rPr at
        // [1010, 1050), raw[0,10) is copied, raw[10,50) is rewritten, and the rest from 50 is
        // copied.
        out += raw.mid(int(done - base), int(properties.start - done));
        out += rewriteFont(raw.mid(int(properties.start - base), int(properties.end - properties.start)),
                           properties.start, properties.startTagLength, properties.children, edit,
                           FontElement::RunProperties);
        done = properties.end;
    }
    out += raw.mid(int(done - base));
    return out;
}

bool StringItem::editChanges(const FontEdit& edit) const
{
    return std::any_of(m_runProperties.begin(), m_runProperties.end(),
                       [&](const RunProperties& run) { return run.meaning.edited(edit) != run.meaning; });
}

} // namespace ooxml
