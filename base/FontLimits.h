#pragma once

#include <QString>
#include <QtGlobal>

// The font values a workbook takes, whichever way it is changed; each check
// throws Failure with the description the user sees.
class FontLimits
{
public:
    static constexpr double minimumSize = 1;
    static constexpr double maximumSize = 409;

    // Refuses a size outside 1 to 409 (or not a number), naming it as shown.
    static void checkSize(double size, const QString& shown);
    // Refuses an empty font name (or one of spaces only), as the spreadsheet
    // application does.
    static void checkName(const QString& name);
    // Refuses a colour (red in the low byte) above 0xFFFFFF.
    static void checkColor(quint32 color);
};
