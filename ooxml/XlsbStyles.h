#pragma once

#include "ooxml/FontEdit.h"
#include "ooxml/NumberFormat.h"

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

    // New fonts and cell formats for the cells and runs that change: each old
    // one maps to a copy taking the edit, and a copy equal to a font or cell
    // format the part has already is that one, so a second run adds nothing.
    class Edit
    {
    public:
        Edit(const XlsbStyles& styles, const FontEdit& edit);
        // The cell format for cells of the old one.
        int newFormat(int old);
        // The font for a run on the old font.
        int newFont(int old);
        // The part with the new records; throws PackageError beyond the limits.
        QByteArray part() const;

    private:
        const XlsbStyles& m_styles;
        FontEdit m_edit;
        std::map<int, int> m_formatOf;
        std::map<int, int> m_fontOf;
        std::vector<QByteArray> m_newFonts;
        std::vector<QByteArray> m_newFormats;
        std::map<QByteArray, int> m_fontIndex; // every font's body, old and new
        std::map<QByteArray, int> m_formatIndex;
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
