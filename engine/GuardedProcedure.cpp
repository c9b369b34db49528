/*
 * Builds the text of the "Application Error" box and reports one failed step. Each report raises
 * the failure count, then shows the box with the module tag joined to the procedure's location.
 */
#include "engine/GuardedProcedure.h"

QString errorBoxText(const QString& description, const QString& location, int line)
{
    return description + QStringLiteral("\r\n") + QStringLiteral("in ") + location + QStringLiteral(" at line ")
        + QString::number(line) + QStringLiteral("\r\r") + QStringLiteral("Please email screenshot of this message to ")
        + QString::fromLatin1(kSupportAddress);
}

void GuardedProcedure::report(int line, const QString& description)
{
    ++m_failures;
    m_dialogs.message(errorBoxText(description, m_tag + QLatin1Char('.') + m_location, line),
                      QStringLiteral("Application Error"), Dialogs::Icon::Exclamation);
}
