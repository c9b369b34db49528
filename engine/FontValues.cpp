/*
 * Turns typed font sizes into checked numbers and swaps colours between red-low and red-high byte
 * order. FontLimits does the range checks.
 */
#include "engine/FontValues.h"

#include "base/FontLimits.h"

#include <limits>

namespace engine {

namespace {

// ASCII digits with at most one point, at least one digit.
bool isPlainDecimal(const QString& text)
{
    bool digit = false;
    bool point = false;
    for (const QChar c : text) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digit = true;
        else if (c == QLatin1Char('.') && !point)
            point = true;
        else
            return false;
    }
    return digit;
}

} // namespace

double FontValues::size(const QString& sizeText, const QLocale& locale)
{
    const QString trimmed = sizeText.trimmed();
    // Only plain decimal numbers: no exponent, sign, grouping or "nan"/"inf".
    QString normalized = trimmed;
    const QString separator = locale.decimalPoint();
    // With a comma separator, "10,5" becomes "10.5"; a typed "." still passes too.
    if (separator != QLatin1String("."))
        normalized.replace(separator, QLatin1String("."));
    bool ok = isPlainDecimal(normalized);
    const double value = ok ? normalized.toDouble(&ok) : 0;
    // Rejected text reaches checkSize as NaN, together with the untrimmed text.
    FontLimits::checkSize(ok ? value : std::numeric_limits<double>::quiet_NaN(), sizeText);
    return value;
}

qint32 FontValues::rgb(quint32 color)
{
    FontLimits::checkColor(color);
    const quint32 red = color & 0xFF;
    const quint32 green = (color >> 8) & 0xFF;
    const quint32 blue = (color >> 16) & 0xFF;
    // For example, 0x00FF8040 (red 0x40, green 0x80, blue 0xFF) becomes 0x4080FF.
    return qint32((red << 16) | (green << 8) | blue);
}

quint32 FontValues::fromRgb(qint32 rgb)
{
    const quint32 value = quint32(rgb) & 0xFFFFFFu;
    // Bits above 24 are dropped, so fromRgb(rgb(c)) gives back c for any c up to 0xFFFFFF.
    return ((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16);
}

} // namespace engine
