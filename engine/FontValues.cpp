#include "engine/FontValues.h"

#include "base/Failure.h"

#include <QRegularExpression>

namespace engine {

double FontValues::size(const QString& sizeText, const QLocale& locale)
{
    const QString trimmed = sizeText.trimmed();
    // Only plain decimal numbers: no exponent, sign, grouping or "nan"/"inf".
    QString normalized = trimmed;
    const QString separator = locale.decimalPoint();
    if (separator != QLatin1String("."))
        normalized.replace(separator, QLatin1String("."));
    static const QRegularExpression plain(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    bool ok = plain.match(normalized).hasMatch();
    const double value = ok ? normalized.toDouble(&ok) : 0;
    if (!ok || value < minimumSize || value > maximumSize)
        throw Failure(QStringLiteral("The font size \"%1\" is not valid; enter a number from 1 to 409.").arg(sizeText));
    return value;
}

void FontValues::checkName(const QString& name)
{
    if (name.trimmed().isEmpty())
        throw Failure(QStringLiteral("No font name is given; choose a font in the Font Style box."));
}

qint32 FontValues::rgb(quint32 color)
{
    if (color > 0xFFFFFFu)
        throw Failure(QStringLiteral("The font colour %1 is not valid; a colour has red, green and blue "
                                     "parts from 0 to 255.")
                          .arg(color));
    const quint32 red = color & 0xFF;
    const quint32 green = (color >> 8) & 0xFF;
    const quint32 blue = (color >> 16) & 0xFF;
    return qint32((red << 16) | (green << 8) | blue);
}

quint32 FontValues::fromRgb(qint32 rgb)
{
    const quint32 value = quint32(rgb) & 0xFFFFFFu;
    return ((value >> 16) & 0xFF) | (value & 0xFF00) | ((value & 0xFF) << 16);
}

} // namespace engine
