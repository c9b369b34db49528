/*
 * Turns the user's choice in a multi-select open-file dialog into entries of the list, with each
 * action run as a numbered step of a GuardedProcedure. openFileResult packs the chosen files into
 * one NUL-separated text. A single file is added as it stands. Several files are split into their
 * folder and names, rejoined, tidied and added in the dialog's order.
 */
#include "filelist/AddFilesCommand.h"

#include "base/FailureNumber.h"
#include "engine/Dialogs.h"
#include "engine/GuardedProcedure.h"
#include "filelist/FileList.h"
#include "filelist/OpenFileResult.h"

void AddFilesCommand(FileList& list, Dialogs& dialogs)
{
    GuardedProcedure g(dialogs, QStringLiteral("Form1.PushButton1_Click"));
    Dialogs::OpenFileRequest request;
    g.step(100, [&] { request = Dialogs::OpenFileRequest{}; });
    g.step(102, [&] {
        request.multiSelect = true;
        request.mustExist = false; // a typed name need not exist
    });
    g.step(104, [&] { request.title = QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"); });
    g.step(106, [&] {
        request.filterName = QStringLiteral("Excel Files (*.xl*)");
        request.filterPattern = QStringLiteral("*.xl*");
    });

    QString fileName;
    bool tooMany = false;
    g.step(108, [&] {
        try {
            // A result longer than kOpenFileResultLimit throws OpenFileBufferTooSmall, which is
            // caught here. Any other failure is rethrown.
            fileName = openFileResult(dialogs.openFiles(request));
        } catch (const Failure& failure) {
            if (failure.number() != FailureNumber::OpenFileBufferTooSmall)
                throw;
            tooMany = true;
        }
    });
    if (tooMany) {
        // Not the error box: the user can recover by adding the whole folder.
        dialogs.message(QStringLiteral("You've selected too many files to add.") + QStringLiteral("\r\r")
                        + QStringLiteral("Please try adding via the \"Add All\" button."));
        return;
    }

    // A failing test counts as passed, and the step it guards ends the command.
    if (g.test(110, [&] { return fileName.isEmpty(); }))
        return;
    QStringList parts;
    // For example "/home/a" NUL "x.xls" NUL "y.xls" splits into three parts, so n = 2. A single
    // full path gives one part, so n = 0.
    g.step(112, [&] { parts = fileName.split(QChar(0)); });
    const qsizetype n = parts.size() - 1;
    if (g.test(114, [&] { return n == 0; })) {
        g.step(116, [&] { list.Add(parts.at(0)); });
        return; // 118
    }
    if (!g.test(120, [&] { return n > 0; }))
        return;
    for (qsizetype i = 1; i <= n; ++i) {
        QString path;
        // Each later part is a name relative to the folder in part 0. For the root "/" the join
        // gives "//x.xls", which NormalizePath reduces to "/x.xls".
        g.step(128, [&] { path = parts.at(0) + QLatin1Char('/') + parts.at(i); });
        g.step(130, [&] { path = NormalizePath(path); });
        g.step(132, [&] { list.Add(path); });
    }
}
