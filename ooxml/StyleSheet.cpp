/*
 * Reads a workbook's styles part and keeps it as its original bytes, plus the byte offsets of the
 * parts an edit touches. A Reader subclass of XmlStream walks the part once and fills this
 * object's font list, cell format list and differential number formats, each font and xf with its
 * span and its StyleMeaning. When the fonts or cellXfs list is absent, the constructor writes
 * default lists into the text and parses it again. Edit then maps old cell format indices to found
 * or added ones, deduplicating by meaning. Its text() splices the added font and xf elements into
 * the kept bytes.
 */
#include "ooxml/StyleSheet.h"

#include "ooxml/PackageError.h"
#include "ooxml/TagText.h"
#include "ooxml/XmlStream.h"

#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>

namespace ooxml {

namespace {

// Parses a decimal attribute. It gives fallback on null, on no leading digits, and on values below
// 0 or above 0x7FFFFFFF. strtol stops at the first non-digit, so "12abc" gives 12 and "-3" gives
// fallback.
int intAttribute(const char* value, int fallback)
{
    if (!value)
        return fallback;
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    return end != value && number >= 0 && number <= 0x7FFFFFFF ? int(number) : fallback;
}

// Only the exact strings "1" and "true" count; "TRUE", "0" and a missing attribute are false.
bool trueAttribute(const char* value)
{
    return value && (std::string_view(value) == "1" || std::string_view(value) == "true");
}

} // namespace

// Collects what the sheet needs during one parse. It writes straight into the StyleSheet's vectors
// and flags, so those must be empty before parse is called.
class StyleSheet::Reader : public XmlStream
{
public:
    // The part name goes to XmlStream, and partName() then uses it in this reader's error
    // messages.
    Reader(StyleSheet& sheet)
        : XmlStream(sheet.m_partName)
        , m_sheet(sheet)
    {
        requireUtf8();
    }

    // numFmt ids to their format codes, as declared in numFmts. An id that does not parse is
    // stored under -1, and a repeated id keeps the last code.
    std::map<int, QString> codes;
    // The root's start tag, where its end tag starts (-1: an empty element),
    // and where each of its children starts, with the child's local name.
    Element root;
    qint64 rootEndTag = -1;
    std::vector<std::pair<std::string, qint64>> rootChildren;

private:
    // depth is taken before the push, so the root is depth 0 and its children depth 1.
    // m_lastStartEnd keeps this start tag's end for onEnd, which needs it when the element turns
    // out to be empty.
    void onStart(std::string_view ns, std::string_view local, const char** attributes) override
    {
        const bool main = isMain(ns);
        const int depth = int(m_path.size());
        m_path.push_back(main ? std::string(local) : std::string());
        m_lastStartEnd = offset() + length();
        // The root is checked before anything else is recorded, so a wrong root throws before any
        // list is touched.
        if (depth == 0) {
            if (ns.substr(0, ns::strictPrefix.size()) == ns::strictPrefix)
                throw PackageError(QStringLiteral("it is saved as Strict Open XML, which this edit does not take"));
            if (!main || local != "styleSheet")
                throw PackageError(QStringLiteral("the styles part %1 is not a style sheet").arg(partName()));
            // The root's end is never filled in; only rootEndTag records where its end tag begins.
            root = Element{offset(), length(), 0};
            return;
        }
        // Foreign children are listed with an empty name, which ranks -1 in styleSheetRank.
        // withDefaultLists therefore never inserts before them because of their rank.
        if (depth == 1)
            rootChildren.emplace_back(main ? std::string(local) : std::string(), offset());
        if (!main) {
            // What another namespace adds to a font or format is not known here.
            if (depth == 3 && m_path[2] == "font" && m_path[1] == "fonts")
                m_sheet.m_fonts.back().meaning.takeUnknown(local, offset());
            else if (depth == 3 && m_path[2] == "xf" && m_path[1] == "cellXfs")
                m_sheet.m_cellFormats.back().meaning.takeUnknown(local, offset());
            return;
        }
        // end stays 0 here and is filled in by onEnd for the elements that keep it.
        const Element here{offset(), length(), 0};
        if (depth == 1) {
            if (local == "fonts") {
                m_sheet.m_fontsElement = here;
                m_sheet.m_hasFonts = true;
            } else if (local == "cellXfs") {
                m_sheet.m_cellFormatsElement = here;
                m_sheet.m_hasCellFormats = true;
            }
            return;
        }
        // For the depth-3 cases m_path[1] is also checked, so a font or xf is only taken inside
        // the fonts or cellXfs list. Every back() below relies on the matching depth-2 element
        // having been pushed before its children.
        const std::string& parent = m_path[size_t(depth - 1)];
        if (depth == 2 && parent == "fonts" && local == "font") {
            m_sheet.m_fonts.push_back(Font{here, {}, {}});
        } else if (depth == 3 && parent == "font" && m_path[1] == "fonts") {
            Font& font = m_sheet.m_fonts.back();
            // The child's end is set in onEnd, through children.back(), when this same child
            // closes.
            font.children.push_back(ChildSpan{QByteArray(local.data(), int(local.size())), offset(), 0});
            // extLst is recorded as unknown rather than parsed as a font property.
            if (local == "extLst")
                font.meaning.takeUnknown(local, offset());
            else
                font.meaning.take(local, attributes);
        } else if (depth == 2 && parent == "cellXfs" && local == "xf") {
            CellFormat format;
            format.element = here;
            // A missing or unparseable numFmtId or fontId becomes 0. For example, fontId="x"
            // points at font 0.
            format.numberFormat = intAttribute(attribute(attributes, "numFmtId"), 0);
            format.font = intAttribute(attribute(attributes, "fontId"), 0);
            format.quotePrefix = trueAttribute(attribute(attributes, "quotePrefix"));
            format.meaning.takeAttributes(attributes);
            m_sheet.m_cellFormats.push_back(format);
        } else if (depth == 3 && parent == "xf" && m_path[1] == "cellXfs") {
            // Only alignment and protection are read as known children; any other main-namespace
            // child is kept as unknown in the format's meaning.
            if (local == "alignment" || local == "protection")
                m_sheet.m_cellFormats.back().meaning.takeChild(local, attributes);
            else
                m_sheet.m_cellFormats.back().meaning.takeUnknown(local, offset());
        } else if (depth == 2 && parent == "numFmts" && local == "numFmt") {
            const char* id = attribute(attributes, "numFmtId");
            const char* code = attribute(attributes, "formatCode");
            if (id && code)
                codes[intAttribute(id, -1)] = QString::fromUtf8(code);
        } else if (depth == 2 && parent == "dxfs" && local == "dxf") {
            // Every dxf gets an entry, empty until a numFmt fills it, so the vector's positions
            // match dxf indices even for dxfs without a number format.
            m_sheet.m_dxfNumberFormats.emplace_back();
        } else if (depth == 3 && parent == "dxf" && local == "numFmt" && m_path[1] == "dxfs") {
            m_sheet.m_dxfNumberFormats.back()
                = NumberFormat::fromAttributes(attribute(attributes, "numFmtId"), attribute(attributes, "formatCode"));
        }
    }

    // length() is 0 when the end comes from an empty-element tag. In that case the element ends
    // where its start tag did, as saved by the last onStart, because nothing can come between the
    // two.
    void onEnd(std::string_view, std::string_view) override
    {
        const qint64 end = length() ? offset() + length() : m_lastStartEnd;
        const size_t depth = m_path.size() - 1;
        if (depth == 0 && length())
            rootEndTag = offset();
        // Copied before pop_back; the checks below use the parent path that remains.
        const std::string local = m_path.back();
        m_path.pop_back();
        if (depth == 1 && local == "fonts")
            m_sheet.m_fontsElement.end = end;
        else if (depth == 1 && local == "cellXfs")
            m_sheet.m_cellFormatsElement.end = end;
        else if (depth == 2 && local == "font" && m_path[1] == "fonts")
            m_sheet.m_fonts.back().element.end = end;
        else if (depth == 3 && !local.empty() && m_path[2] == "font" && m_path[1] == "fonts")
            m_sheet.m_fonts.back().children.back().end = end;
        else if (depth == 2 && local == "xf" && m_path[1] == "cellXfs")
            m_sheet.m_cellFormats.back().element.end = end;
    }

    StyleSheet& m_sheet;
    std::vector<std::string> m_path; // local names of main-namespace elements, "" for others
    // End offset of the most recent start tag, for empty elements in onEnd.
    qint64 m_lastStartEnd = 0;
};

namespace {

// The children of a style sheet in their schema's order.
const char* const styleSheetOrder[] = {"numFmts",    "fonts", "fills",       "borders", "cellStyleXfs", "cellXfs",
                                       "cellStyles", "dxfs",  "tableStyles", "colors",  "extLst"};

// Position of a root child in styleSheetOrder, for example 1 for "fonts" and 5 for "cellXfs". Any
// other name, including "" for foreign elements, gives -1.
int styleSheetRank(const std::string& local)
{
    for (int i = 0; i < int(std::size(styleSheetOrder)); ++i) {
        if (local == styleSheetOrder[i])
            return i;
    }
    return -1;
}

} // namespace

StyleSheet::StyleSheet(QByteArray text, QString partName)
    : m_text(std::move(text))
    , m_partName(std::move(partName))
{
    // Held in an optional so a fresh Reader can be emplaced for the second parse. The codes read
    // afterwards then come from the reader that saw the final text.
    std::optional<Reader> reader;
    reader.emplace(*this);
    reader->parse(m_text.constData(), m_text.size(), true);
    if (!m_hasFonts || !m_hasCellFormats) {
        // A part without fonts or cell formats means the defaults: one font,
        // one format on it. Both are written out, where the schema puts them,
        // so an edit has something to add to.
        m_text = withDefaultLists(*reader);
        // The second parse pushes every element again, so the first parse's lists and flags are
        // cleared to avoid duplicates.
        m_fonts.clear();
        m_cellFormats.clear();
        m_dxfNumberFormats.clear();
        m_hasFonts = m_hasCellFormats = false;
        reader.emplace(*this);
        reader->parse(m_text.constData(), m_text.size(), true);
    }
    // Only ids that some xf uses get an entry, which is what numberFormat's at() relies on. For
    // example, numFmtId="164" with a numFmt 164 uses fromCode; numFmtId="14" without one uses
    // builtIn(14).
    for (CellFormat& format : m_cellFormats) {
        const int id = format.numberFormat;
        if (m_numberFormats.count(id))
            continue;
        const auto code = reader->codes.find(id);
        m_numberFormats.emplace(
            id, code != reader->codes.end() ? NumberFormat::fromCode(code->second) : NumberFormat::builtIn(id));
    }
}

// Ranks are added in ascending order (fonts 1, then cellXfs 5). Each insertion point is the first
// child ranked higher, so the second point is never before the first and done only moves forward.
QByteArray StyleSheet::withDefaultLists(const Reader& reader) const
{
    const QByteArray rootTag = m_text.mid(int(reader.root.start), int(reader.root.startTagLength));
    // New elements take the root's namespace prefix, so they land in the same namespace as a
    // prefixed root.
    const QByteArray p = TagText::prefix(rootTag);
    std::vector<std::pair<int, QByteArray>> missing;
    if (!m_hasFonts)
        missing.emplace_back(styleSheetRank("fonts"),
                             '<' + p + "fonts count=\"1\"><" + p + "font><" + p + "sz val=\"11\"/><" + p
                                 + "name val=\"Calibri\"/></" + p + "font></" + p + "fonts>");
    if (!m_hasCellFormats)
        missing.emplace_back(styleSheetRank("cellXfs"),
                             '<' + p + "cellXfs count=\"1\"><" + p + "xf numFmtId=\"0\" fontId=\"0\"/></" + p
                                 + "cellXfs>");
    // Rewrites an empty-element root as an open tag, the lists and an end tag. For example,
    // <x:styleSheet xmlns:x="…"/> becomes <x:styleSheet xmlns:x="…"> followed by the lists and
    // </x:styleSheet>.
    if (reader.rootEndTag < 0) {
        // <styleSheet/>: opened, and closed after what is added.
        int close = rootTag.size() - 2;
        while (close > 0 && rootTag[close] != '/')
            --close;
        QByteArray out = m_text.left(int(reader.root.start)) + rootTag.left(close) + '>';
        for (const auto& added : missing)
            out += added.second;
        return out + "</" + TagText::qualifiedName(rootTag) + '>'
            + m_text.mid(int(reader.root.start + reader.root.startTagLength));
    }
    QByteArray out;
    qint64 done = 0;
    // With children numFmts, fills and cellXfs, a missing fonts (rank 1) goes before fills (rank
    // 2). A missing cellXfs with nothing ranked above 5 goes just before the root's end tag.
    for (const auto& [rank, element] : missing) {
        // Before the first child the schema puts after it, else at the end.
        qint64 at = reader.rootEndTag;
        for (const auto& [local, start] : reader.rootChildren) {
            if (styleSheetRank(local) > rank) {
                at = start;
                break;
            }
        }
        out += m_text.mid(int(done), int(at - done)) + element;
        done = at;
    }
    out += m_text.mid(int(done));
    return out;
}

// Out-of-range indices give m_general. at() cannot miss, because the constructor added every
// format's id.
const NumberFormat& StyleSheet::numberFormat(int cellFormat) const
{
    if (cellFormat < 0 || size_t(cellFormat) >= m_cellFormats.size())
        return m_general;
    return m_numberFormats.at(m_cellFormats[size_t(cellFormat)].numberFormat);
}

// false for any index outside the cell format list.
bool StyleSheet::quotePrefix(int cellFormat) const
{
    return cellFormat >= 0 && size_t(cellFormat) < m_cellFormats.size()
        && m_cellFormats[size_t(cellFormat)].quotePrefix;
}

// nullptr both for an index out of range and for a dxf without a numFmt.
const NumberFormat* StyleSheet::dxfNumberFormat(int dxf) const
{
    if (dxf < 0 || size_t(dxf) >= m_dxfNumberFormats.size() || !m_dxfNumberFormats[size_t(dxf)])
        return nullptr;
    return &*m_dxfNumberFormats[size_t(dxf)];
}

// emplace leaves an existing key alone, so among equal meanings the lowest index is the one kept.
StyleSheet::Edit::Edit(const StyleSheet& sheet, const FontEdit& edit)
    : m_sheet(sheet)
    , m_edit(edit)
{
    for (size_t i = 0; i < sheet.m_fonts.size(); ++i)
        m_fontIndex.emplace(sheet.m_fonts[i].meaning, int(i));
    for (size_t i = 0; i < sheet.m_cellFormats.size(); ++i)
        m_formatIndex.emplace(sheet.m_cellFormats[i].meaning, int(i));
}

// The result is cached per old index, so repeated calls for the same format add nothing more.
int StyleSheet::Edit::newFormat(int old)
{
    const auto known = m_newIndex.find(old);
    if (known != m_newIndex.end())
        return known->second;
    const StyleSheet& s = m_sheet;
    if (!s.hasPart())
        throw PackageError(QStringLiteral("it has no styles part"));
    if (!s.m_hasFonts || !s.m_hasCellFormats)
        throw PackageError(
            QStringLiteral("the styles part %1 has no %2")
                .arg(s.m_partName, s.m_hasFonts ? QStringLiteral("cell formats") : QStringLiteral("fonts")));
    if (old < 0 || size_t(old) >= s.m_cellFormats.size())
        throw PackageError(
            QStringLiteral("a cell names the cell format %1, which %2 does not have").arg(old).arg(s.m_partName));
    const CellFormat& format = s.m_cellFormats[size_t(old)];
    if (format.font < 0 || size_t(format.font) >= s.m_fonts.size())
        throw PackageError(QStringLiteral("the cell format %1 names the font %2, which %3 does not have")
                               .arg(old)
                               .arg(format.font)
                               .arg(s.m_partName));
    // The element's whole bytes, from its start tag to the end of its end tag.
    auto slice = [&](const Element& e) { return s.m_text.mid(int(e.start), int(e.end - e.start)); };
    const Font& font = s.m_fonts[size_t(format.font)];
    const StyleMeaning::Font fontMeaning = font.meaning.edited(m_edit);
    int fontIndex = format.font;
    // When the edit leaves the font's meaning unchanged, the format keeps its font and, below, its
    // own index.
    if (fontMeaning != font.meaning) {
        auto known = m_fontIndex.find(fontMeaning);
        if (known == m_fontIndex.end()) {
            // A new font's index follows the existing ones and the fonts already added. For
            // example, with 3 fonts and none added yet, it gets 3.
            known = m_fontIndex.emplace(fontMeaning, int(s.m_fonts.size() + m_newFonts.size())).first;
            m_newFonts.push_back(rewriteFont(slice(font.element), font.element.start, font.element.startTagLength,
                                             font.children, m_edit, FontElement::CellFont));
        }
        fontIndex = known->second;
    }
    const StyleMeaning::CellFormat formatMeaning = format.meaning.withFont(fontIndex);
    int formatIndex = old;
    if (formatMeaning != format.meaning) {
        auto known = m_formatIndex.find(formatMeaning);
        if (known == m_formatIndex.end()) {
            // The added xf copies the old one's bytes, with fontId and applyFont set on its start
            // tag and its children kept. For example, with 10 formats and one added, it gets 11.
            known = m_formatIndex.emplace(formatMeaning, int(s.m_cellFormats.size() + m_newFormats.size())).first;
            QByteArray formatText = slice(format.element);
            const int tagLength = int(format.element.startTagLength);
            QByteArray tag = formatText.left(tagLength);
            tag = TagText::setAttribute(tag, "fontId", QByteArray::number(fontIndex));
            tag = TagText::setAttribute(tag, "applyFont", "1");
            m_newFormats.push_back(tag + formatText.mid(tagLength));
        }
        formatIndex = known->second;
    }
    m_newIndex.emplace(old, formatIndex);
    return formatIndex;
}

// The limits are checked first, so nothing is built for a part that would be too large. The
// English locale groups digits, as in "64,000".
QByteArray StyleSheet::Edit::text() const
{
    const StyleSheet& s = m_sheet;
    const QByteArray& text = s.m_text;
    const QLocale english(QLocale::English);
    const size_t fonts = s.m_fonts.size() + m_newFonts.size();
    if (fonts > size_t(mostFonts))
        throw PackageError(QStringLiteral("it would need %1 fonts, more than the %2 a workbook can hold")
                               .arg(english.toString(qulonglong(fonts)), english.toString(mostFonts)));
    const size_t formats = s.m_cellFormats.size() + m_newFormats.size();
    if (formats > size_t(mostCellFormats))
        throw PackageError(QStringLiteral("it would need %1 cell formats, more than the %2 a workbook can hold")
                               .arg(english.toString(qulonglong(formats)), english.toString(mostCellFormats)));

    // Appends elements to a list element and sets its count.
    std::vector<std::pair<Element, QByteArray>> splices;
    // count is updated only where the list tag already has one.
    auto extendList = [&](const Element& list, const std::vector<QByteArray>& added, size_t total) {
        QByteArray tag = text.mid(int(list.start), int(list.startTagLength));
        if (TagText::hasAttribute(tag, "count"))
            tag = TagText::setAttribute(tag, "count", QByteArray::number(qulonglong(total)));
        QByteArray joined;
        for (const QByteArray& a : added)
            joined += a;
        // An empty list element is replaced whole: its recorded end is the end of its start tag.
        if (TagText::isEmptyElement(tag)) {
            int close = tag.size() - 2;
            while (close > 0 && tag[close] != '/')
                --close;
            splices.push_back({list, tag.left(close) + '>' + joined + "</" + TagText::qualifiedName(tag) + '>'});
            return;
        }
        // Otherwise there are two splices: the start tag is replaced (for the count), and the new
        // elements are inserted, zero-width, where the list's end tag begins.
        splices.push_back({Element{list.start, 0, list.start + list.startTagLength}, tag});
        // Searching back from the list's last byte finds its own end tag.
        const qint64 endTagStart = text.lastIndexOf("</", int(list.end - 1));
        splices.push_back({Element{endTagStart, 0, endTagStart}, joined});
    };
    extendList(s.m_fontsElement, m_newFonts, fonts);
    extendList(s.m_cellFormatsElement, m_newFormats, formats);
    // The two lists may appear in either order in the text, and the copy loop needs splices in
    // ascending start order.
    std::sort(splices.begin(), splices.end(),
              [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
    QByteArray out;
    // 256 bytes per added element is only a capacity estimate; the output grows past it if needed.
    out.reserve(text.size() + 256 * int(m_newFonts.size() + m_newFormats.size()));
    qint64 done = 0;
    // Each splice copies the untouched bytes up to its start, then its piece, and resumes at its
    // end. The spans do not overlap.
    for (const auto& [where, piece] : splices) {
        out += text.mid(int(done), int(where.start - done));
        out += piece;
        done = where.end;
    }
    out += text.mid(int(done));
    return out;
}

} // namespace ooxml
