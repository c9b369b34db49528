/*
 * Validates a font size, name and colour before use, throwing Failure with a message for the user.
 */
#include "base/FontLimits.h"

#include "base/Failure.h"

#include <cmath>

void FontLimits::checkSize(double size, const QString& shown)
{
    // NaN and infinity fail isfinite; 0.5 and 410 are refused, while 1 and 409 pass.
    if (!std::isfinite(size) || size < minimumSize || size > maximumSize)
        throw Failure(QStringLiteral("The font size \"%1\" is not valid; enter a number from 1 to 409.").arg(shown));
}

void FontLimits::checkName(const QString& name)
{
    if (name.trimmed().isEmpty())
        throw Failure(QStringLiteral("No font name is given; choose a font in the Font Style box."));
}

void FontLimits::checkColor(quint32 color)
{
    // 0xFFFFFF passes; 0x1000000 fails.
    if (color > 0xFFFFFFu)
        throw Failure(QStringLiteral("The font colour %1 is not valid; a colour has red, green and blue "
                                     "parts from 0 to 255.")
                          .arg(color));
}
