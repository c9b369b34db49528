/*
 * Runs the add-folder command. It asks for an extension and stores it, asks for a folder and
 * stores that, expands the folder into its whole subtree with GetSubDirectories2016, and adds
 * every matching file of each folder to the list. Each step goes through a GuardedProcedure under
 * its own number; the busy indicator is set before the scan and cleared by the last step. Names
 * that cannot be listed because they are not UTF-8 are gathered across all folders and reported in
 * one message.
 */
#include "folders/AddFolderCommand.h"

#include "base/ApplicationTitle.h"
#include "base/BusyIndicator.h"
#include "base/FailureNumber.h"
#include "base/SettingsStore.h"
#include "engine/GuardedProcedure.h"
#include "filelist/FileList.h"
#include "folders/AddFolder.h"

namespace {

// Calc's lock file beside an open workbook, ".~lock.Book1.xlsx#". It is
// normally hidden and archive (34), but a lock that the user may not write
// (another user's, in a shared folder) would pass that test.
bool isCalcLockFile(const QString& name)
{
    // Both ends are tested, so a name like ".~lock.notes" without the '#' is kept.
    return name.startsWith(QLatin1String(".~lock.")) && name.endsWith(QLatin1Char('#'));
}

// Names that are not UTF-8 text cannot be listed, nor opened by the office
// through the list: the user is told which, rather than finding them missing.
QString notListedMessage(const QStringList& paths)
{
    // At most 20 paths are shown: 23 paths give 20 lines followed by "… and 3 more".
    const int shownAtMost = 20;
    QString text = QStringLiteral("%1 could not be added: %2 not UTF-8 text, which this program cannot open. "
                                  "Rename %3 (for example with convmv) to add %3.\r\r")
                       .arg(paths.size() == 1 ? QStringLiteral("One file or folder")
                                              : QStringLiteral("%1 files or folders").arg(paths.size()),
                            paths.size() == 1 ? QStringLiteral("its name is") : QStringLiteral("their names are"),
                            paths.size() == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    text += paths.mid(0, shownAtMost).join(QLatin1Char('\r'));
    if (paths.size() > shownAtMost)
        text += QStringLiteral("\r… and %1 more").arg(paths.size() - shownAtMost);
    return text;
}

} // namespace

void AddFolderCommand(FileList& list, Dialogs& dialogs, SettingsStore& settings, BusyIndicator& window, QWidget* owner)
{
    GuardedProcedure g(dialogs, QStringLiteral("Form1.PushButton5_Click"));

    QString answer;
    g.step(100, [&] {
        answer = dialogs.prompt(QStringLiteral("Enter file extension to load:") + QStringLiteral("\r")
                                    + QStringLiteral("\r")
                                    + QStringLiteral("(* for all files, txt for all txt files, doc for all doc "
                                                     "files, etc.)"),
                                applicationTitle(), settings.readSetting(Setting::Extension));
        // An empty answer is not stored, so the previous extension stays the default.
        if (!answer.isEmpty())
            settings.writeSetting(Setting::Extension, answer);
    });
    if (g.test(102, [&] { return answer.isEmpty(); }))
        return;

    QString folder;
    g.step(106, [&] {
        folder = browseForFolder(owner, QStringLiteral("Please select folder:"),
                                 settings.readSetting(Setting::LastFolder), dialogs);
    });
    // browseForFolder returns "" on Cancel.
    if (g.test(108, [&] { return folder.isEmpty(); }))
        return;

    QString lastFolder;
    g.step(333, [&] { lastFolder = folder; });
    g.step(334, [&] { settings.writeSetting(Setting::LastFolder, lastFolder); });

    g.step(110, [&] { window.setBusy(true); });

    QStringList folders;
    // The scan expects entries that end with '/'. For the root this gives "//", which isRootFolder
    // still accepts.
    g.step(112, [&] { folders = QStringList{folder + QLatin1Char('/')}; });
    g.step(114, [&] { GetSubDirectories2016(folders, true, dialogs); });

    // "xlsx" becomes "*.xlsx". An answer of "*" gives "*.*", which also matches names without an
    // extension.
    const QString pattern = QStringLiteral("*.") + answer;
    QStringList notListed;
    // folders already holds the whole subtree here, because the scan has appended it.
    for (int i = 0; i < folders.size(); ++i) {
        QString entry = folders.at(i);
        // The trailing '/' is dropped so that the path built below gets a single separator.
        g.step(118, [&] { entry.chop(1); });
        // A failed listing leaves no names: nothing of another folder is added here.
        QStringList names;
        g.step(120, [&] { names = listMatchingFiles(entry, pattern, &notListed); });
        for (const QString& name : std::as_const(names)) {
            // Names starting with '~' and spreadsheet lock files are skipped.
            if (g.test(124, [&] { return name.startsWith(QLatin1Char('~')) || isCalcLockFile(name); }))
                continue;
            QString path;
            g.step(126, [&] { path = entry + QLatin1Char('/') + name; });
            if (g.test(128, [&] {
                    if (!isOpenableFile(path))
                        return false;
                    const std::optional<int> attributes = fileAttributes(path);
                    if (!attributes)
                        throw Failure(QStringLiteral("File not found"), FailureNumber::FileNotFound);
                    // Only the exact value Hidden | Archive (34) is left out; a hidden file the
                    // user may not write (35) is added.
                    return *attributes != (FileAttribute::Hidden | FileAttribute::Archive);
                }))
                g.step(128, [&] { list.Add(NormalizePath(path)); });
        }
    }

    // One message after all the folders, rather than one per folder.
    if (!notListed.isEmpty())
        g.step(130, [&] { dialogs.message(notListedMessage(notListed), applicationTitle()); });

    g.step(132, [&] { window.setBusy(false); });
}
