#pragma once

#include <QLocale>
#include <QString>
#include <QtGlobal>

namespace engine {

// Conversions of the font values a run passes to the spreadsheet.
class FontValues
{
public:
    // The size typed by the user: a number from 1 to 409 written with a decimal
    // point or the locale's decimal separator. Throws Failure otherwise.
    static double size(const QString& sizeText, const QLocale& locale = QLocale());

    // Colour with red in the low byte to 0xRRGGBB; throws Failure above 0xFFFFFF.
    static qint32 rgb(quint32 color);
    static quint32 fromRgb(qint32 rgb);
};

} // namespace engine
