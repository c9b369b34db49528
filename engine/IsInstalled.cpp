/*
 * Checks, before any work, that the back-end can make a spreadsheet instance. The instance is
 * dropped as soon as it is made. On any failure the real cause goes to standard error, while the
 * user sees a fixed box of numbered advice. The caller then gets false.
 */
#include "engine/IsInstalled.h"

#include "base/Failure.h"
#include "engine/Dialogs.h"
#include "engine/Spreadsheet.h"

#include <QStringList>

#include <cstdio>
#include <exception>

bool IsInstalled::CheckExcelInstance(engine::Backend& backend, Dialogs& dialogs)
{
    bool created = false;
    QString cause;
    try {
        // Released at once: an instance never shown ends with it.
        created = backend.createApplication() != nullptr;
        if (!created)
            cause = QStringLiteral("the spreadsheet back-end made no instance.");
    } catch (const std::exception& e) {
        cause = describeFailure(e);
    } catch (...) {
        cause = QStringLiteral("an unknown error.");
    }
    // Only an instance that was really made passes. A null result, a Failure or any other
    // exception falls through to the report.
    if (created)
        return true;

    // The box keeps the design's words; the log says what actually went wrong.
    std::fprintf(stderr, "fontvane: error 842001: %s\n", cause.toLocal8Bit().constData());
    // Flushed so that the cause reaches the log even when the program ends right after the box.
    std::fflush(stderr);

    const QStringList paragraphs{
        QStringLiteral("Error 842001. A normal instance of Excel could not be created."),
        QStringLiteral("1. Please make sure Excel is installed on this computer."),
        QStringLiteral("2. Please open Excel normally and make sure a blank spreadsheet opens immediately without any "
                       "interrupting window (such as an Excel file recovery window)."),
        QStringLiteral("3. Please make sure that when you double-click on a XLS or XLSX file that Excel opens normally "
                       "without any interrupting messages."),
        QStringLiteral("4. All versions of Excel are supported by this software except for the rare Excel Starter and "
                       "Student editions.")};
    dialogs.message(paragraphs.join(QStringLiteral("\r\n\r\n")));
    return false;
}
