#pragma once

#include "ooxml/FontEdit.h"
#include "ooxml/NumberFormat.h"
#include "ooxml/StyleMeaning.h"

#include <QByteArray>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace ooxml {

// A binary workbook's styles part: the cell formats' number formats, which
// conditional formats set a number format, and the edit that appends fonts
// and cell formats inside their lists.
class XlsbStyles
{
public:
    // The format's limits on the lists' counts.
    static constexpr int mostFonts = 0xFFD3;
    static constexpr int mostCellFormats = 0xFF96;

    // Reads the part; throws PackageError when it is not one.
    XlsbStyles(QByteArray part, QString partName);

    int cellFormatCount() const { return int(m_cellFormats.size()); }
    int fontCount() const { return int(m_fonts.size()); }
    const NumberFormat& numberFormat(int cellFormat) const;
    // The number format a conditional format's differential format sets; none if it sets none.
    const NumberFormat* dxfNumberFormat(int dxf) const;

    // What a font or cell format record says, apart from the bytes that do
    // not change the look: reserved and unused bits and bytes, a colour's
    // "RGB is valid" bit and the RGB cached beside a theme or indexed colour,
    // a colour's alpha. Family and character set count (the application
    // falls back on them when the named font is missing), as for .xlsx.
    static StyleMeaning::Properties fontMeaning(const QByteArray& body, const QString& partName);
    static StyleMeaning::Properties formatMeaning(const QByteArray& body);

    // New fonts and cell formats for the cells and runs that change: each old
    // one maps to a copy taking the edit, unless it says the edit already; a
    // copy that means the same as a font or cell format the part has is that
    // one, so a second run adds nothing.
    class Edit
    {
    public:
        Edit(const XlsbStyles& styles, const FontEdit& edit);
        // The cell format for cells of the old one.
        int newFormat(int old);
        // The font for a run on the old font.
        int newFont(int old);
        // Whether the old font says the edit already (nothing is added).
        bool keepsFont(int old) const;
        // Whether anything was added.
        bool adds() const { return !m_newFonts.empty() || !m_newFormats.empty(); }
        // The part with the new records; throws PackageError beyond the limits.
        QByteArray part() const;

    private:
        QByteArray editedFont(int old) const;

        const XlsbStyles& m_styles;
        FontEdit m_edit;
        std::map<int, int> m_formatOf;
        std::map<int, int> m_fontOf;
        mutable std::map<int, bool> m_keeps; // whether each old font says the edit already
        std::vector<QByteArray> m_newFonts;
        std::vector<QByteArray> m_newFormats;
        std::map<StyleMeaning::Properties, int> m_fontIndex; // every font, the first of equal ones
        std::map<StyleMeaning::Properties, int> m_formatIndex;
    };

private:
    struct CellFormat
    {
        QByteArray body;
        int numberFormat = 0;
    };

    QByteArray m_part;
    QString m_partName;
    std::vector<QByteArray> m_fonts;
    std::vector<CellFormat> m_cellFormats;
    std::map<int, NumberFormat> m_numberFormats;
    std::vector<std::optional<NumberFormat>> m_dxfNumberFormats;
    // Where the lists' counts and ends are.
    qint64 m_fontsCount = -1;
    qint64 m_fontsEnd = -1;
    qint64 m_formatsCount = -1;
    qint64 m_formatsEnd = -1;
    NumberFormat m_general;
};

} // namespace ooxml
