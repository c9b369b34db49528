/*
 * Reads and rewrites the shared-strings part, each in one streamed pass. Reader turns parser
 * events into callbacks for each item. The constructor's subclass keeps one flag byte per <si>,
 * and plan() numbers copies of rich strings that both changed and unchanged cells use. write()'s
 * subclass then passes the original bytes through a SpliceWriter, editing runs in place or
 * gathering edited copies to insert after the last item. plan() must run before copyOf() or
 * write(), since both read the copies it numbers.
 */
#include "ooxml/SharedStrings.h"

#include "ooxml/PackageError.h"
#include "ooxml/SpliceWriter.h"
#include "ooxml/StringItem.h"
#include "ooxml/TagText.h"
#include "ooxml/XmlStream.h"
#include "ooxml/ZipPackage.h"

#include <QIODevice>

#include <algorithm>

namespace ooxml {

namespace {
// The most bytes held at once, 64 MiB. It bounds both the original bytes the splice writer keeps
// for one element and the edited copies gathered before they are inserted.
constexpr qint64 mostHeld = qint64(64) << 20;
}

// Walks the part's string items; the writer's edits hook in through the virtuals.
class SharedStrings::Reader : public XmlStream
{
public:
    explicit Reader(QString partName)
        : XmlStream(std::move(partName))
    {
        requireUtf8();
    }

protected:
    virtual void rootStarted(const char**) { }
    virtual void itemStarted() { }
    virtual void itemEnded(qint64, const StringItem&) { }
    // The first child of the root that is not a string item (its extLst).
    virtual void tailStarted() { }
    virtual void rootEnded() { }

    // m_items counts the items that have ended. It is raised after itemEnded, so inside that call
    // it is the 0-based index of the item that is ending.
    qint64 m_itemStart = 0;
    qint64 m_items = 0;

private:
    void onStart(std::string_view ns, std::string_view local, const char** attributes) override
    {
        const bool main = isMain(ns);
        ++m_depth;
        m_lastStartEnd = offset() + length();
        if (m_depth == 1) {
            if (!main || local != "sst")
                throw PackageError(QStringLiteral("the part %1 holds no shared strings").arg(partName()));
            rootStarted(attributes);
        } else if (m_depth == 2) {
            // Only main-namespace <si> children of the root are items. The first child of any
            // other kind calls tailStarted; later ones call nothing.
            m_inItem = main && local == "si";
            if (m_inItem) {
                m_itemStart = offset();
                m_item.clear();
                itemStarted();
            } else if (!m_sawTail) {
                m_sawTail = true;
                tailStarted();
            }
        } else if (m_inItem) {
            // Deeper elements are followed only inside an item; those under other root children
            // are ignored.
            m_item.start(main, local, offset(), length(), attributes);
        }
    }

    void onEnd(std::string_view, std::string_view) override
    {
        // A self-closing element gives an end event of zero length, so its end is taken as the end
        // of the start tag that onStart recorded.
        const qint64 end = length() ? offset() + length() : m_lastStartEnd;
        if (m_depth == 1) {
            // This is the start of the </sst> tag, where copies go when no child follows the
            // items.
            m_rootEnd = offset();
            rootEnded();
        } else if (m_depth == 2 && m_inItem) {
            itemEnded(end, m_item);
            ++m_items;
            m_inItem = false;
        } else if (m_inItem) {
            m_item.end(end);
        }
        --m_depth;
    }

    void onText(const char*, int length) override
    {
        if (m_inItem)
            m_item.text(length);
    }

    int m_depth = 0;
    bool m_inItem = false;
    bool m_sawTail = false;
    StringItem m_item;
    qint64 m_lastStartEnd = 0;

protected:
    qint64 m_rootEnd = 0;
};

SharedStrings::SharedStrings(const ZipPackage& package, qint64 member, const FontEdit& edit,
                             const std::function<void()>& check)
    : m_member(member)
    , m_partName(package.name(member))
{
    class Scan : public Reader
    {
    public:
        Scan(QString name, SharedStrings& strings, const FontEdit& edit)
            : Reader(std::move(name))
            , m_strings(strings)
            , m_edit(edit)
        {
        }

    private:
        void itemEnded(qint64, const StringItem& item) override
        {
            // Cells set the UsedBy flags later through mark(). Here only Empty (no text in a text
            // element), Rich (any run properties) and EditChanges (the edit alters at least one
            // run's font) are set.
            quint8 flags = item.hasText() ? 0 : Empty;
            if (!item.runProperties().empty()) {
                flags |= Rich;
                if (item.editChanges(m_edit))
                    flags |= EditChanges;
                m_strings.m_anyRich = true;
            }
            // The size is checked before the push, so the vector never holds more than mostStrings
            // entries.
            if (qint64(m_strings.m_flags.size()) >= mostStrings)
                throw PackageError(
                    QStringLiteral("the part %1 holds more than %2 strings").arg(partName()).arg(mostStrings));
            m_strings.m_flags.push_back(flags);
        }
        SharedStrings& m_strings;
        const FontEdit& m_edit;
    } scan(m_partName, *this, edit);
    package.stream(
        member, [&](const char* data, qint64 size) { scan.parse(data, size, false); }, check);
    // The final empty call ends the parse, so the root's end event and any last events still
    // arrive.
    scan.parse("", 0, true);
}

void SharedStrings::append(qint64 member, quint8 flags)
{
    if (qint64(m_flags.size()) >= mostStrings)
        throw PackageError(QStringLiteral("the workbook has more than %1 shared strings").arg(mostStrings));
    // Each call keeps the member it is given, so the last call decides which member write() reads.
    m_member = member;
    m_flags.push_back(flags);
    m_anyRich = m_anyRich || (flags & Rich);
}

bool SharedStrings::plan()
{
    m_changes = false;
    m_copyCount = 0;
    m_copies.clear();
    // Copies are numbered after the existing strings, in string order, which also keeps m_copies
    // sorted for copyOf. Example: with 10 strings where 3 and 7 qualify and are also used by
    // unchanged cells, 3 becomes 10 and 7 becomes 11. A qualifying string used only by changed
    // cells gets no copy and is edited in place.
    for (size_t i = 0; i < m_flags.size(); ++i) {
        const quint8 f = m_flags[i];
        if (!(f & Rich) || !(f & UsedByChanged) || !(f & EditChanges))
            continue;
        m_changes = true;
        if (f & UsedByUnchanged)
            m_copies.emplace_back(qint64(i), qint64(m_flags.size()) + m_copyCount++);
    }
    return m_changes;
}

qint64 SharedStrings::copyOf(qint64 index) const
{
    // The -1 sorts before any real copy number, so lower_bound lands on the pair for index when it
    // exists, or else on the next larger string.
    const auto found = std::lower_bound(m_copies.begin(), m_copies.end(), std::make_pair(index, qint64(-1)));
    return found != m_copies.end() && found->first == index ? found->second : -1;
}

void SharedStrings::write(const ZipPackage& package, QIODevice& out, const FontEdit& edit,
                          const std::function<void()>& check) const
{
    class Edit : public Reader
    {
    public:
        Edit(QString name, const SharedStrings& strings, SpliceWriter& writer, const FontEdit& edit)
            : Reader(std::move(name))
            , m_strings(strings)
            , m_writer(writer)
            , m_edit(edit)
        {
        }

    private:
        void rootStarted(const char** attributes) override
        {
            // uniqueCount rises by the number of copies; a root tag without that attribute is left
            // as it stands.
            if (!m_strings.m_copyCount || !attribute(attributes, "uniqueCount"))
                return;
            const QByteArray tag = m_writer.slice(offset(), offset() + length());
            m_writer.replace(
                offset(), offset() + length(),
                TagText::setAttribute(tag, "uniqueCount",
                                      QByteArray::number(qint64(m_strings.m_flags.size()) + m_strings.m_copyCount)));
            // Flushing past the root tag releases its bytes, so the slice taken above is no longer
            // needed.
            m_writer.flushTo(offset() + length());
        }
        // Everything before the item is written out, so the writer holds little more than the
        // current item's bytes.
        void itemStarted() override { m_writer.flushTo(m_itemStart); }
        void itemEnded(qint64 end, const StringItem& item) override
        {
            const qint64 index = m_items;
            if (index < qint64(m_strings.m_flags.size())) {
                const quint8 f = m_strings.m_flags[size_t(index)];
                if ((f & Rich) && (f & UsedByChanged) && (f & EditChanges)) {
                    const QByteArray raw = m_writer.slice(m_itemStart, end);
                    const QByteArray edited = item.edited(raw, m_itemStart, m_edit);
                    // A string that has a copy keeps its original bytes here, and its edited form
                    // is saved to become a new item. Otherwise the item is rewritten where it
                    // stands.
                    if (m_strings.copyOf(index) >= 0) {
                        m_copies += edited;
                        if (m_copies.size() > mostHeld)
                            throw PackageError(
                                QStringLiteral("the copies of strings of %1 are larger than a workbook part can hold")
                                    .arg(partName()));
                    } else
                        m_writer.replace(m_itemStart, end, edited);
                }
            }
            // Every item is flushed through its end whether edited or not, so held() stays near
            // one item's size.
            m_writer.flushTo(end);
        }
        // The copies go after the last string item, before what the part's
        // schema puts after them.
        void tailStarted() override
        {
            if (m_copies.isEmpty())
                return;
            // The copies are inserted as an empty range at the start of the first non-item child.
            // They are in string order, which matches the numbers plan() gave.
            m_writer.replace(offset(), offset(), m_copies);
            m_copies.clear();
        }
        void rootEnded() override
        {
            // With no child after the items, the copies go just before </sst>.
            if (!m_copies.isEmpty())
                m_writer.replace(m_rootEnd, m_rootEnd, m_copies);
        }

        const SharedStrings& m_strings;
        SpliceWriter& m_writer;
        const FontEdit& m_edit;
        QByteArray m_copies;
    };
    SpliceWriter writer(out);
    Edit editor(m_partName, *this, writer, edit);
    package.stream(
        m_member,
        [&](const char* data, qint64 size) {
        // Bytes are appended before they are parsed because the callbacks slice and replace bytes
        // of the chunk being parsed.
        writer.append(data, size);
        editor.parse(data, size, false);
        // Since each item is flushed as it ends, the bytes still held bound the size of a single
        // element, not of the part.
        if (writer.held() > mostHeld)
            throw PackageError(
                QStringLiteral("a string of %1 is larger than a workbook part can hold").arg(m_partName));
        },
        check);
    editor.parse("", 0, true);
    writer.finish();
}

} // namespace ooxml
