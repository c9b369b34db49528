#include "ooxml/StyleSheet.h"

#include "ooxml/PackageError.h"
#include "ooxml/TagText.h"
#include "ooxml/XmlStream.h"

#include <QLocale>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace ooxml {

namespace {

int intAttribute(const char* value, int fallback)
{
    if (!value)
        return fallback;
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    return end != value && number >= 0 && number <= 0x7FFFFFFF ? int(number) : fallback;
}

bool trueAttribute(const char* value)
{
    return value && (std::string_view(value) == "1" || std::string_view(value) == "true");
}

} // namespace

class StyleSheet::Reader : public XmlStream
{
public:
    Reader(StyleSheet& sheet)
        : XmlStream(sheet.m_partName)
        , m_sheet(sheet)
    {
    }

    std::map<int, QString> codes;

private:
    void onStart(std::string_view ns, std::string_view local, const char** attributes) override
    {
        const bool main = ns == ns::main;
        const int depth = int(m_path.size());
        m_path.push_back(main ? std::string(local) : std::string());
        m_lastStartEnd = offset() + length();
        if (!main)
            return;
        if (depth == 0) {
            if (local != "styleSheet")
                throw PackageError(QStringLiteral("the styles part %1 is not a style sheet").arg(partName()));
            return;
        }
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
        const std::string& parent = m_path[size_t(depth - 1)];
        if (depth == 2 && parent == "fonts" && local == "font") {
            m_sheet.m_fonts.push_back(Font{here, {}});
        } else if (depth == 3 && parent == "font" && m_path[1] == "fonts") {
            m_sheet.m_fonts.back().children.push_back(ChildSpan{QByteArray(local.data(), int(local.size())), offset(), 0});
        } else if (depth == 2 && parent == "cellXfs" && local == "xf") {
            CellFormat format;
            format.element = here;
            format.numberFormat = intAttribute(attribute(attributes, "numFmtId"), 0);
            format.font = intAttribute(attribute(attributes, "fontId"), 0);
            format.quotePrefix = trueAttribute(attribute(attributes, "quotePrefix"));
            m_sheet.m_cellFormats.push_back(format);
        } else if (depth == 2 && parent == "numFmts" && local == "numFmt") {
            const char* id = attribute(attributes, "numFmtId");
            const char* code = attribute(attributes, "formatCode");
            if (id && code)
                codes[intAttribute(id, -1)] = QString::fromUtf8(code);
        } else if (depth == 2 && parent == "dxfs" && local == "dxf") {
            m_sheet.m_dxfNumberFormats.push_back(false);
        } else if (depth == 3 && parent == "dxf" && local == "numFmt" && m_path[1] == "dxfs") {
            m_sheet.m_dxfNumberFormats.back() = true;
        }
    }

    void onEnd(std::string_view, std::string_view) override
    {
        const qint64 end = length() ? offset() + length() : m_lastStartEnd;
        const size_t depth = m_path.size() - 1;
        const std::string local = m_path.back();
        m_path.pop_back();
        if (depth == 1 && local == "fonts")
            m_sheet.m_fontsElement.end = end;
        else if (depth == 1 && local == "cellXfs")
            m_sheet.m_cellFormatsElement.end = end;
        else if (depth == 2 && local == "font" && m_path[1] == "fonts")
            m_sheet.m_fonts.back().element.end = end;
        else if (depth == 3 && m_path[2] == "font" && m_path[1] == "fonts")
            m_sheet.m_fonts.back().children.back().end = end;
        else if (depth == 2 && local == "xf" && m_path[1] == "cellXfs")
            m_sheet.m_cellFormats.back().element.end = end;
    }

    StyleSheet& m_sheet;
    std::vector<std::string> m_path; // local names of main-namespace elements, "" for others
    qint64 m_lastStartEnd = 0;
};

StyleSheet::StyleSheet(QByteArray text, QString partName)
    : m_text(std::move(text))
    , m_partName(std::move(partName))
{
    Reader reader(*this);
    reader.parse(m_text.constData(), m_text.size(), true);
    for (CellFormat& format : m_cellFormats) {
        const int id = format.numberFormat;
        if (m_numberFormats.count(id))
            continue;
        const auto code = reader.codes.find(id);
        m_numberFormats.emplace(id, code != reader.codes.end() ? NumberFormat::fromCode(code->second)
                                                               : NumberFormat::builtIn(id));
    }
}

const NumberFormat& StyleSheet::numberFormat(int cellFormat) const
{
    if (cellFormat < 0 || size_t(cellFormat) >= m_cellFormats.size())
        return m_general;
    return m_numberFormats.at(m_cellFormats[size_t(cellFormat)].numberFormat);
}

bool StyleSheet::quotePrefix(int cellFormat) const
{
    return cellFormat >= 0 && size_t(cellFormat) < m_cellFormats.size() && m_cellFormats[size_t(cellFormat)].quotePrefix;
}

bool StyleSheet::dxfSetsNumberFormat(int dxf) const
{
    return dxf >= 0 && size_t(dxf) < m_dxfNumberFormats.size() && m_dxfNumberFormats[size_t(dxf)];
}

QByteArray StyleSheet::edited(const std::vector<int>& changed, const FontEdit& edit, std::map<int, int>& newIndex) const
{
    if (!m_hasFonts || !m_hasCellFormats)
        throw PackageError(QStringLiteral("the styles part %1 has no %2")
                               .arg(m_partName, m_hasFonts ? QStringLiteral("cell formats") : QStringLiteral("fonts")));
    auto slice = [&](const Element& e) { return m_text.mid(int(e.start), int(e.end - e.start)); };

    std::vector<QByteArray> newFonts;
    std::map<QByteArray, int> fontIndex;
    std::vector<QByteArray> newFormats;
    std::map<QByteArray, int> formatIndex;
    for (int old : changed) {
        if (old < 0 || size_t(old) >= m_cellFormats.size())
            throw PackageError(QStringLiteral("a cell names the cell format %1, which %2 does not have")
                                   .arg(old)
                                   .arg(m_partName));
        const CellFormat& format = m_cellFormats[size_t(old)];
        if (format.font < 0 || size_t(format.font) >= m_fonts.size())
            throw PackageError(QStringLiteral("the cell format %1 names the font %2, which %3 does not have")
                                   .arg(old)
                                   .arg(format.font)
                                   .arg(m_partName));
        const Font& font = m_fonts[size_t(format.font)];
        const QByteArray fontText = rewriteFont(slice(font.element), font.element.start,
                                                font.element.startTagLength, font.children, edit,
                                                FontElement::CellFont);
        auto knownFont = fontIndex.find(fontText);
        if (knownFont == fontIndex.end()) {
            knownFont = fontIndex.emplace(fontText, int(m_fonts.size() + newFonts.size())).first;
            newFonts.push_back(fontText);
        }
        QByteArray formatText = slice(format.element);
        const int tagLength = int(format.element.startTagLength);
        QByteArray tag = formatText.left(tagLength);
        tag = TagText::setAttribute(tag, "fontId", QByteArray::number(knownFont->second));
        tag = TagText::setAttribute(tag, "applyFont", "1");
        formatText = tag + formatText.mid(tagLength);
        auto knownFormat = formatIndex.find(formatText);
        if (knownFormat == formatIndex.end()) {
            knownFormat = formatIndex.emplace(formatText, int(m_cellFormats.size() + newFormats.size())).first;
            newFormats.push_back(formatText);
        }
        newIndex[old] = knownFormat->second;
    }

    const QLocale english(QLocale::English);
    const size_t fonts = m_fonts.size() + newFonts.size();
    if (fonts > size_t(mostFonts))
        throw PackageError(QStringLiteral("it would need %1 fonts, more than the %2 a workbook can hold")
                               .arg(english.toString(qulonglong(fonts)), english.toString(mostFonts)));
    const size_t formats = m_cellFormats.size() + newFormats.size();
    if (formats > size_t(mostCellFormats))
        throw PackageError(QStringLiteral("it would need %1 cell formats, more than the %2 a workbook can hold")
                               .arg(english.toString(qulonglong(formats)), english.toString(mostCellFormats)));

    // Appends elements to a list element and sets its count.
    auto extendList = [&](const Element& list, const std::vector<QByteArray>& added, size_t total,
                          std::vector<std::pair<Element, QByteArray>>& splices) {
        QByteArray tag = m_text.mid(int(list.start), int(list.startTagLength));
        const bool empty = TagText::isEmptyElement(tag);
        if (TagText::hasAttribute(tag, "count"))
            tag = TagText::setAttribute(tag, "count", QByteArray::number(qulonglong(total)));
        QByteArray joined;
        for (const QByteArray& a : added)
            joined += a;
        if (empty) {
            int close = tag.size() - 2;
            while (close > 0 && tag[close] != '/')
                --close;
            const QByteArray open = tag.left(close) + '>';
            splices.push_back({list, open + joined + "</" + TagText::qualifiedName(tag) + '>'});
            return;
        }
        splices.push_back({Element{list.start, 0, list.start + list.startTagLength}, tag});
        const qint64 endTagStart = m_text.lastIndexOf("</", int(list.end - 1));
        splices.push_back({Element{endTagStart, 0, endTagStart}, joined});
    };
    std::vector<std::pair<Element, QByteArray>> splices;
    extendList(m_fontsElement, newFonts, fonts, splices);
    extendList(m_cellFormatsElement, newFormats, formats, splices);
    std::sort(splices.begin(), splices.end(),
              [](const auto& a, const auto& b) { return a.first.start < b.first.start; });
    QByteArray out;
    out.reserve(m_text.size() + 256 * int(newFonts.size() + newFormats.size()));
    qint64 done = 0;
    for (const auto& [where, text] : splices) {
        out += m_text.mid(int(done), int(where.start - done));
        out += text;
        done = where.end;
    }
    out += m_text.mid(int(done));
    return out;
}

} // namespace ooxml
