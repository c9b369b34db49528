#pragma once

#include "ooxml/FontEdit.h"
#include "ooxml/FontXml.h"
#include "ooxml/NumberFormat.h"
#include "ooxml/StyleMeaning.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace ooxml {

// A workbook's styles part: what decides whether a cell's value shows (its
// number format, quote prefix, the conditional formats' number formats), and
// the edit that adds one cell format with a new font per changed format.
class StyleSheet
{
public:
    static constexpr int mostCellFormats = 64000;
    static constexpr int mostFonts = 64000;

    StyleSheet() = default;
    // Reads the part; throws PackageError when it is not one.
    StyleSheet(QByteArray text, QString partName);

    bool hasPart() const { return !m_partName.isEmpty(); }
    int cellFormatCount() const { return int(m_cellFormats.size()); }
    const NumberFormat& numberFormat(int cellFormat) const;
    bool quotePrefix(int cellFormat) const;
    // The number format a differential format sets, if it sets one.
    const NumberFormat* dxfNumberFormat(int dxf) const;

    // The cell formats of an edit: for each old one used by changed cells,
    // one on the old font after the edit. A font or format that already
    // means that is used as it is, the old one first; only what no font or
    // format says yet is added, once.
    class Edit
    {
    public:
        Edit(const StyleSheet& sheet, const FontEdit& edit);
        // The format for cells of the old one, found or made on first use;
        // old itself when it already has the edit's font.
        int newFormat(int old);
        // Whether any format or font was added.
        bool adds() const { return !m_newFonts.empty() || !m_newFormats.empty(); }
        // The part with the new fonts and formats; throws PackageError
        // beyond the format's limits.
        QByteArray text() const;

    private:
        const StyleSheet& m_sheet;
        FontEdit m_edit;
        std::map<int, int> m_newIndex;
        std::vector<QByteArray> m_newFonts;
        std::map<StyleMeaning::Font, int> m_fontIndex; // every font, the first of equal ones
        std::vector<QByteArray> m_newFormats;
        std::map<StyleMeaning::CellFormat, int> m_formatIndex; // every format, the first of equal ones
    };

private:
    struct Element
    {
        qint64 start = 0;
        qint64 startTagLength = 0;
        qint64 end = 0;
    };
    struct Font
    {
        Element element;
        std::vector<ChildSpan> children;
        StyleMeaning::Font meaning;
    };
    struct CellFormat
    {
        Element element;
        int numberFormat = 0;
        int font = 0;
        bool quotePrefix = false;
        StyleMeaning::CellFormat meaning;
    };
    class Reader;
    // The part's text with a default font list and cell format list where it has none.
    QByteArray withDefaultLists(const Reader& reader) const;

    QByteArray m_text;
    QString m_partName;
    std::map<int, NumberFormat> m_numberFormats; // by id, those the part defines or uses
    std::vector<Font> m_fonts;
    std::vector<CellFormat> m_cellFormats;
    std::vector<std::optional<NumberFormat>> m_dxfNumberFormats;
    Element m_fontsElement;
    bool m_hasFonts = false;
    Element m_cellFormatsElement;
    bool m_hasCellFormats = false;
    NumberFormat m_general;
};

} // namespace ooxml
