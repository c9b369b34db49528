#include "app/ApplicationTitle.h"
#include "app/Form1.h"
#include "app/GuardedProcedure.h"
#include "app/SettingsStore.h"
#include "folders/AddFolder.h"

namespace {

const QString kExtension = QStringLiteral("Extension");
const QString kLastFolder = QStringLiteral("LastFolder");

// Calc's lock file beside an open workbook, ".~lock.Book1.xlsx#". It is
// normally hidden and archive (34), but a lock that the user may not write
// (another user's, in a shared folder) would pass that test.
bool isCalcLockFile(const QString& name)
{
    return name.startsWith(QLatin1String(".~lock.")) && name.endsWith(QLatin1Char('#'));
}

} // namespace

void Form1::PushButton5_Click()
{
    GuardedProcedure g(*m_services.dialogs, QStringLiteral("Form1.PushButton5_Click"));
    Dialogs& dialogs = *m_services.dialogs;
    SettingsStore& settings = *m_services.settings;

    QString answer;
    g.step(100, [&] {
        answer = dialogs.prompt(QStringLiteral("Enter file extension to load:") + QStringLiteral("\r")
                                    + QStringLiteral("\r")
                                    + QStringLiteral("(* for all files, txt for all txt files, doc for all doc "
                                                     "files, etc.)"),
                                applicationTitle(), settings.readSetting(kExtension, QStringLiteral("xl*")));
        if (!answer.isEmpty())
            settings.writeSetting(kExtension, answer);
    });
    if (g.test(102, [&] { return answer.isEmpty(); }))
        return;

    QString folder;
    g.step(106, [&] {
        folder = browseForFolder(this, QStringLiteral("Please select folder:"), settings.readSetting(kLastFolder, {}),
                                 dialogs);
    });
    if (g.test(108, [&] { return folder.isEmpty(); }))
        return;

    QString lastFolder;
    g.step(333, [&] { lastFolder = folder; });
    g.step(334, [&] { settings.writeSetting(kLastFolder, lastFolder); });

    g.step(110, [&] { setBusy(true); });

    QStringList folders;
    g.step(112, [&] { folders = QStringList{folder + QLatin1Char('/')}; });
    g.step(114, [&] { GetSubDirectories2016(folders, true, dialogs); });

    const QString pattern = QStringLiteral("*.") + answer;
    for (int i = 0; i < folders.size(); ++i) {
        QString entry = folders.at(i);
        g.step(118, [&] { entry.chop(1); });
        // A failed listing leaves no names: nothing of another folder is added here.
        QStringList names;
        g.step(120, [&] { names = listMatchingFiles(entry, pattern); });
        for (const QString& name : std::as_const(names)) {
            if (g.test(124, [&] { return name.startsWith(QLatin1Char('~')) || isCalcLockFile(name); }))
                continue;
            QString path;
            g.step(126, [&] { path = entry + QLatin1Char('/') + name; });
            if (g.test(128, [&] {
                    if (!isOpenableFile(path))
                        return false;
                    const std::optional<int> attributes = fileAttributes(path);
                    if (!attributes)
                        throw Failure(QStringLiteral("File not found"), 53);
                    return *attributes != (FileAttribute::Hidden | FileAttribute::Archive);
                }))
                g.step(128, [&] { m_fileList.Add(NormalizePath(path)); });
        }
    }

    g.step(132, [&] { setBusy(false); });
}
