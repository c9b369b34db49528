#include "engine/IsInstalled.h"

#include "engine/Dialogs.h"
#include "engine/Spreadsheet.h"

#include <QStringList>

#include <exception>

bool IsInstalled::CheckExcelInstance(engine::Backend& backend, Dialogs& dialogs)
{
    bool created = false;
    try {
        // Released at once: an instance never shown ends with it.
        created = backend.createApplication() != nullptr;
    } catch (const std::exception&) {
        created = false;
    }
    if (created)
        return true;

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
