/*
 * Reads a binary workbook's styles part record by record, keeping each font and cell format body
 * in list order, where the two lists' count fields and end records sit, and the number format each
 * cell format and each differential format names. Number formats are resolved after the walk, from
 * the part's own Fmt codes or from built-in ids. Edit works from this state: it keys every font
 * and cell format by its StyleMeaning, maps an old index either to an equal existing one or to a
 * new copy numbered after the part's own, and part() splices the new records and counts into the
 * original bytes.
 */
#include "ooxml/XlsbStyles.h"

#include "ooxml/PackageError.h"
#include "ooxml/XlsbRecords.h"

#include <QLocale>

#include <algorithm>
#include <cmath>
#include <tuple>

namespace ooxml {

namespace {

// BrtFont: dyHeight, grbit, bls, sss, uls, bFamily, bCharSet, unused,
// brtColor (8 bytes), bFontScheme, then the name.
constexpr int fontHeight = 0;
// Offsets in the body: the colour's eight bytes run from 12 up to 20, where bFontScheme sits, and
// the name's XLWideString starts at 21.
constexpr int fontColor = 12;
constexpr int fontScheme = 20;
constexpr int fontName = 21;
// BrtXF: ixfeParent, iFmt, iFont, iFill, ixBorder, trot, indent, then flags.
constexpr int xfSize = 16;
// iFmt and iFont are two-byte fields at 2 and 4; the flag word is at 14, and a body shorter than
// xfSize is refused.
constexpr int xfFormat = 2;
constexpr int xfFont = 4;
constexpr int xfAttributes = 14; // xfGrbitAtr; bit 1: the font is the style's
// XFProp types of a differential format's number format: its code, its id.
constexpr quint16 dxfFormatCode = 0x26;
// Only these two property types are read from a Dxf; every other property is stepped over by its
// size.
constexpr quint16 dxfFormatId = 0x29;

} // namespace

XlsbStyles::XlsbStyles(QByteArray part, QString partName)
    : m_part(std::move(part))
    , m_partName(std::move(partName))
{
    // Which list the walk is inside: a Font, Xf or Dxf record counts only between its own Begin
    // and End records, so one of the same type elsewhere is skipped.
    enum class List { None, Fonts, Formats, Dxfs };
    List list = List::None;
    // Fmt codes by id, gathered from anywhere in the part; a later Fmt with the same id replaces
    // an earlier one.
    std::map<int, QString> codes;
    // Each differential format that sets a number format: by code, or by id (code -1).
    std::vector<std::tuple<size_t, int, QString>> dxfFormats;
    xlsb::Record r;
    // Each record's end is the next one's start; readRecord returns false at the end of the bytes
    // and throws for a record that runs past them.
    for (qint64 at = 0; xlsb::readRecord(m_part.constData(), m_part.size(), at, r, m_partName); at = r.end()) {
        const xlsb::Body body(m_part.constData() + r.body, r.size, r.type, m_partName);
        switch (r.type) {
        case xlsb::type::BeginFonts:
            // The count is a four-byte field at the start of the body; its place is kept rather
            // than its value, because part() writes a new count over those four bytes.
            body.need(0, 4);
            list = List::Fonts;
            m_fontsCount = r.body;
            break;
        case xlsb::type::EndFonts:
            // Only the first EndFonts inside the list is kept: new font records go in just before
            // it, so they become the list's last entries.
            if (list == List::Fonts && m_fontsEnd < 0)
                m_fontsEnd = r.start;
            list = List::None;
            break;
        case xlsb::type::BeginCellXfs:
            body.need(0, 4);
            list = List::Formats;
            m_formatsCount = r.body;
            break;
        case xlsb::type::EndCellXfs:
            if (list == List::Formats && m_formatsEnd < 0)
                m_formatsEnd = r.start;
            list = List::None;
            break;
        case xlsb::type::BeginDxfs:
            list = List::Dxfs;
            break;
        case xlsb::type::EndDxfs:
            list = List::None;
            break;
        case xlsb::type::Font:
            if (list == List::Fonts) {
                // Checks that the name lies inside the body before the body is kept, since
                // fontMeaning and editedFont read the name later.
                body.wideStringEnd(fontName);
                m_fonts.emplace_back(body.data(), int(body.size()));
            }
            break;
        case xlsb::type::Xf:
            if (list == List::Formats) {
                body.need(0, xfSize);
                CellFormat format;
                // The whole body is kept for formatMeaning and for copying in Edit; only iFmt is
                // read now.
                format.body = QByteArray(body.data(), int(body.size()));
                format.numberFormat = body.u16(xfFormat);
                m_cellFormats.push_back(format);
            }
            break;
        case xlsb::type::Fmt:
            // An Fmt record is the two-byte id, then the code string at 2.
            codes[body.u16(0)] = body.wideString(2);
            break;
        case xlsb::type::Dxf: {
            // A flags word, then XFProps: reserved, cprops, the properties.
            if (list != List::Dxfs)
                break;
            // cprops, the properties' count; they start at 6, each a two-byte type, a two-byte
            // size that counts its own four-byte head, then the data.
            const int count = body.u16(4);
            std::optional<int> id;
            std::optional<QString> code;
            qint64 p = 6;
            for (int i = 0; i < count; ++i) {
                const quint16 propType = body.u16(p);
                const quint16 propSize = body.u16(p + 2);
                // A size under 4 would not move p past the property's head, so the next turn would
                // read the same bytes again.
                if (propSize < 4)
                    throw PackageError(QStringLiteral("a differential format in %1 has a property of %2 bytes")
                                           .arg(m_partName)
                                           .arg(propSize));
                body.need(p, propSize);
                // A number format by its code, or by its id.
                if (propType == dxfFormatCode) {
                    // A code that is not one string filling its property is
                    // not read: it may hide anything.
                    const qint64 length = propSize - 4;
                    // Example: a code of 3 characters fills 4 + 6 = 10 bytes, so propSize is 14
                    // and the count read at p + 4 must be 3; anything else is taken as ";;;".
                    const bool whole = length >= 4 && 4 + 2 * qint64(body.u32(p + 4)) == length;
                    // A Body over just this property's data, so the string read cannot reach past
                    // the property.
                    code = whole ? xlsb::Body(body.data() + p + 4, length, r.type, m_partName).wideString(0)
                                 : QStringLiteral(";;;");
                } else if (propType == dxfFormatId) {
                    id = body.u16(p + 4);
                }
                p += propSize;
            }
            // One entry per Dxf record in the list, empty when it sets no number format, so an
            // index from a conditional format picks the same record.
            m_dxfNumberFormats.emplace_back();
            if (code || id)
                dxfFormats.emplace_back(m_dxfNumberFormats.size() - 1, code ? -1 : *id, code.value_or(QString()));
            break;
        }
        default:
            break;
        }
    }
    // Without both a count field and an end record an edit would have nowhere to put records, so
    // the part is refused.
    if (m_fontsCount < 0 || m_fontsEnd < 0)
        throw PackageError(QStringLiteral("the styles part %1 has no list of fonts").arg(m_partName));
    if (m_formatsCount < 0 || m_formatsEnd < 0 || m_cellFormats.empty())
        throw PackageError(QStringLiteral("the styles part %1 has no list of cell formats").arg(m_partName));
    // A code from an Fmt record wins over the built-in meaning of the same id.
    auto formatOf = [&](int id) {
        const auto code = codes.find(id);
        return code != codes.end() ? NumberFormat::fromCode(code->second) : NumberFormat::builtIn(id);
    };
    // Resolved only after the walk, so an Fmt record that comes after the Dxfs still counts.
    for (const auto& [dxf, id, code] : dxfFormats)
        m_dxfNumberFormats[dxf] = id < 0 ? NumberFormat::fromCode(code) : formatOf(id);
    // One NumberFormat per distinct id, so numberFormat() can look up every cell format with at().
    for (const CellFormat& format : m_cellFormats) {
        const int id = format.numberFormat;
        if (m_numberFormats.count(id))
            continue;
        m_numberFormats.emplace(id, formatOf(id));
    }
}

const NumberFormat& XlsbStyles::numberFormat(int cellFormat) const
{
    // Any index outside the list, negative ones included, reads as m_general.
    if (cellFormat < 0 || size_t(cellFormat) >= m_cellFormats.size())
        return m_general;
    // at() finds every id here, because the constructor added one for each cell format.
    return m_numberFormats.at(m_cellFormats[size_t(cellFormat)].numberFormat);
}

const NumberFormat* XlsbStyles::dxfNumberFormat(int dxf) const
{
    // Null for an index outside the list and for a Dxf that sets no number format.
    if (dxf < 0 || size_t(dxf) >= m_dxfNumberFormats.size() || !m_dxfNumberFormats[size_t(dxf)])
        return nullptr;
    return &*m_dxfNumberFormats[size_t(dxf)];
}

StyleMeaning::Properties XlsbStyles::fontMeaning(const QByteArray& font, const QString& partName)
{
    const xlsb::Body body(font.constData(), font.size(), xlsb::type::Font, partName);
    StyleMeaning::Properties meaning;
    // Printed with 15 significant digits, so the same height always gives the same text in the
    // key.
    auto number = [](double value) { return StyleMeaning::number(QByteArray::number(value, 'g', 15).toStdString()); };
    // dyHeight is in twentieths of a point: 220 gives sz 11.
    meaning.set("sz", number(body.u16(fontHeight) / 20.0));
    // grbit: bit 0 and 2 are reserved or unused.
    const quint16 grbit = body.u16(2);
    // Each set bit becomes its key with "1"; bit 1 is italic.
    const std::pair<int, const char*> bits[]
        = {{1, "i"}, {3, "strike"}, {4, "outline"}, {5, "shadow"}, {6, "condense"}, {7, "extend"}};
    for (const auto& [bit, key] : bits) {
        if (grbit & (1u << bit))
            meaning.set(key, "1");
    }
    const quint16 weight = body.u16(4);
    // bls 700 is plain bold and 400 plain normal, so neither gives a weight key; any other value
    // is kept by its number.
    if (weight == 700)
        meaning.set("b", "1");
    else if (weight != 400)
        meaning.set("weight", std::to_string(weight));
    const quint16 script = body.u16(6);
    // sss 1 is superscript and 2 subscript; any other non-zero value is kept as its number.
    if (script == 1)
        meaning.set("vertAlign", "superscript");
    else if (script != 0)
        meaning.set("vertAlign", script == 2 ? "subscript" : std::to_string(script));
    if (const quint8 underline = body.u8(8))
        meaning.set("u", std::to_string(underline));
    if (const quint8 family = body.u8(9))
        meaning.set("family", std::to_string(family));
    // The character set always goes into the key, even when it is 0, while underline, family and
    // scheme count only when non-zero.
    meaning.set("charset", std::to_string(body.u8(10)));
    // BrtColor: the type above the valid-RGB bit, an index, a tint, then RGBA.
    const quint8 colorType = body.u8(fontColor) >> 1;
    std::string color = "type=" + std::to_string(colorType) + ';';
    // Types 1 and 3 add their index and type 2 its three RGB bytes as hex; any other type adds
    // only its type and tint, and the alpha byte at fontColor + 7 is never read.
    if (colorType == 1 || colorType == 3)
        color += "index=" + std::to_string(body.u8(fontColor + 1)) + ';';
    else if (colorType == 2)
        color += "rgb=" + QByteArray(font.constData() + fontColor + 4, 3).toHex().toUpper().toStdString() + ';';
    // The tint is read as signed; a zero tint adds nothing.
    if (const qint16 tint = qint16(body.u16(fontColor + 2)))
        color += "tint=" + std::to_string(tint) + ';';
    meaning.set("color", color);
    if (const quint8 scheme = body.u8(fontScheme))
        meaning.set("scheme", std::to_string(scheme));
    meaning.set("name", body.wideString(fontName).toStdString());
    return meaning;
}

StyleMeaning::Properties XlsbStyles::formatMeaning(const QByteArray& format)
{
    StyleMeaning::Properties meaning;
    // Every field up to the flags; of the last word, xfGrbitAtr's six bits
    // (the rest is reserved).
    meaning.set("fields", format.left(xfAttributes).toHex().toStdString());
    // Only the low six bits of byte 14 count; its top two bits and byte 15 are left out.
    meaning.set("applies", std::to_string(quint8(format.at(xfAttributes)) & 0x3F));
    return meaning;
}

XlsbStyles::Edit::Edit(const XlsbStyles& styles, const FontEdit& edit)
    : m_styles(styles)
    , m_edit(edit)
{
    // The first of equal ones, as a cell would be given it.
    for (size_t i = styles.m_fonts.size(); i-- > 0;)
        m_fontIndex[fontMeaning(styles.m_fonts[i], styles.m_partName)] = int(i);
    for (size_t i = styles.m_cellFormats.size(); i-- > 0;)
        m_formatIndex[formatMeaning(styles.m_cellFormats[i].body)] = int(i);
}

QByteArray XlsbStyles::Edit::editedFont(int old) const
{
    if (old < 0 || size_t(old) >= m_styles.m_fonts.size())
        throw PackageError(
            QStringLiteral("a cell format or text run names the font %1, which the workbook does not have").arg(old));
    const QByteArray& original = m_styles.m_fonts[size_t(old)];
    QByteArray font = original;
    if (m_edit.size) {
        // Points to twips, clamped to 20..0x1FFF: a size of 11.5 gives 230.
        const long twips = std::lround(*m_edit.size * 20);
        xlsb::putLittleEndian(font, fontHeight, quint16(std::clamp(twips, 20L, 0x1FFFL)), 2);
    }
    if (m_edit.color) {
        const quint32 rgb = *m_edit.color;
        // 0x05 shifted right by one is type 2, which fontMeaning reads as rgb=, and its low bit is
        // the valid-RGB bit; the index and tint are zeroed, the RGB goes low byte first into bytes
        // 4 to 6, and the alpha is 0xFF.
        const char color[8]
            = {0x05, 0, 0, 0, char(rgb & 0xFF), char((rgb >> 8) & 0xFF), char((rgb >> 16) & 0xFF), char(0xFF)};
        font.replace(fontColor, 8, color, 8);
    }
    if (m_edit.name) {
        // A name of its own is no longer the theme's.
        font[fontScheme] = 0;
        // The new name as an XLWideString: a four-byte character count, then two bytes per UTF-16
        // unit.
        QByteArray name(4 + 2 * m_edit.name->size(), Qt::Uninitialized);
        xlsb::putLittleEndian(name, 0, quint32(m_edit.name->size()), 4);
        for (int i = 0; i < m_edit.name->size(); ++i)
            xlsb::putLittleEndian(name, 4 + 2 * i, m_edit.name->at(i).unicode(), 2);
        // The old name's length is measured on original: the size and colour edits above replace
        // bytes in place, so the name still starts at fontName in font.
        const xlsb::Body body(original.constData(), original.size(), xlsb::type::Font, m_styles.m_partName);
        // The whole old string is replaced, so the body grows or shrinks to fit the new name.
        font.replace(fontName, int(body.wideStringEnd(fontName) - fontName), name);
    }
    return font;
}

bool XlsbStyles::Edit::keepsFont(int old) const
{
    const auto known = m_keeps.find(old);
    if (known != m_keeps.end())
        return known->second;
    // A font keeps the edit when its edited copy means the same as the font itself, for example a
    // size edit of 11 on a font already 220 twips high.
    const bool keeps = fontMeaning(editedFont(old), m_styles.m_partName)
        == fontMeaning(m_styles.m_fonts[size_t(old)], m_styles.m_partName);
    m_keeps.emplace(old, keeps);
    return keeps;
}

int XlsbStyles::Edit::newFont(int old)
{
    const auto known = m_fontOf.find(old);
    if (known != m_fontOf.end())
        return known->second;
    const QByteArray font = editedFont(old);
    const StyleMeaning::Properties meaning = fontMeaning(font, m_styles.m_partName);
    // An old font whose edited copy means the same is used as it is.
    int index = old;
    if (meaning != fontMeaning(m_styles.m_fonts[size_t(old)], m_styles.m_partName)) {
        // A new font is numbered after the part's fonts and the earlier additions; if an equal
        // font already exists, in the part or added before, emplace finds it and that index is
        // used.
        const auto [place, added] = m_fontIndex.emplace(meaning, m_styles.fontCount() + int(m_newFonts.size()));
        if (added)
            m_newFonts.push_back(font);
        index = place->second;
    }
    // Cached, so later runs on the same old font get the same index without building the copy
    // again.
    m_fontOf[old] = index;
    return index;
}

int XlsbStyles::Edit::newFormat(int old)
{
    const auto known = m_formatOf.find(old);
    if (known != m_formatOf.end())
        return known->second;
    if (old < 0 || size_t(old) >= m_styles.m_cellFormats.size())
        throw PackageError(
            QStringLiteral("a cell names the cell format %1, which the workbook does not have").arg(old));
    const QByteArray& original = m_styles.m_cellFormats[size_t(old)].body;
    QByteArray format = original;
    const xlsb::Body body(format.constData(), format.size(), xlsb::type::Xf, m_styles.m_partName);
    // The font is swapped for the edited one before comparing, so the format is copied only when
    // its font or its flag changes.
    xlsb::putLittleEndian(format, xfFont, quint16(newFont(body.u16(xfFont))), 2);
    // Clears bit 1 (0x02), the bit the flag's comment names as the font being the style's, so the
    // copy counts its own font.
    format[xfAttributes] = char(quint8(format[xfAttributes]) & ~0x02);
    const StyleMeaning::Properties meaning = formatMeaning(format);
    int index = old;
    // A copy that means the same as the original leaves cells on the old format.
    if (meaning != formatMeaning(original)) {
        // Numbered after the part's cell formats and earlier additions, or the index of an equal
        // format that already exists.
        const auto [place, added]
            = m_formatIndex.emplace(meaning, m_styles.cellFormatCount() + int(m_newFormats.size()));
        if (added)
            m_newFormats.push_back(format);
        index = place->second;
    }
    m_formatOf[old] = index;
    return index;
}

QByteArray XlsbStyles::Edit::part() const
{
    // The English locale groups the digits of the counts in the message.
    const QLocale english(QLocale::English);
    // The counts include the additions, since the checks cover the part as it will be written.
    const size_t fonts = m_styles.m_fonts.size() + m_newFonts.size();
    if (fonts > size_t(mostFonts))
        throw PackageError(QStringLiteral("the edit needs %1 fonts, more than the %2 a workbook can have")
                               .arg(english.toString(qulonglong(fonts)), english.toString(mostFonts)));
    const size_t formats = m_styles.m_cellFormats.size() + m_newFormats.size();
    if (formats > size_t(mostCellFormats))
        throw PackageError(QStringLiteral("the edit needs %1 cell formats, more than the %2 a workbook can have")
                               .arg(english.toString(qulonglong(formats)), english.toString(mostCellFormats)));
    QByteArray fontRecords;
    for (const QByteArray& font : m_newFonts)
        fontRecords += xlsb::record(xlsb::type::Font, font);
    QByteArray formatRecords;
    for (const QByteArray& format : m_newFormats)
        formatRecords += xlsb::record(xlsb::type::Xf, format);
    // Spliced from the back, so the places before stay where they were.
    struct Splice
    {
        qint64 at;
        qint64 length;
        QByteArray bytes;
    };
    // Four-byte counts written over the old ones leave every record's length unchanged.
    QByteArray fontsCount(4, 0), formatsCount(4, 0);
    xlsb::putLittleEndian(fontsCount, 0, quint32(fonts), 4);
    xlsb::putLittleEndian(formatsCount, 0, quint32(formats), 4);
    // The two counts replace four bytes at the Begin records' bodies; the added records go in at
    // the End records' headers, replacing nothing, so they land last in each list, at the indexes
    // newFont and newFormat gave out.
    std::vector<Splice> splices{{m_styles.m_fontsCount, 4, fontsCount},
                                {m_styles.m_fontsEnd, 0, fontRecords},
                                {m_styles.m_formatsCount, 4, formatsCount},
                                {m_styles.m_formatsEnd, 0, formatRecords}};
    // Example: with the fonts' count at 200 and the formats' end at 900, the formats' records go
    // in first, so 200 still points at the fonts' count.
    std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) { return a.at > b.at; });
    QByteArray part = m_styles.m_part;
    for (const Splice& splice : splices)
        part.replace(int(splice.at), int(splice.length), splice.bytes);
    return part;
}

} // namespace ooxml
