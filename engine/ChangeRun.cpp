/*
 * Checks whether the spreadsheet application is already running, opens each workbook in a new
 * instance, and runs the numbered steps that apply the window's font change to every listed file.
 * ChangeRun reads the entries one by one and opens each through OpenWorkbook, with
 * PromptForPassword supplying the password callback. Outside block scope it asks the backend to
 * prepare up to two later entries ahead. It then applies the change for the chosen scope and
 * leaves that instance visible. Step numbers go through one GuardedProcedure. The final "Done."
 * depends on whether the last block pick was cancelled.
 */
#include "engine/ChangeRun.h"

#include "base/FailureNumber.h"
#include "engine/Dialogs.h"
#include "engine/Excel1.h"
#include "engine/GuardedProcedure.h"
#include "engine/RunWindow.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <map>

bool Excel1::IsExcelRunning(engine::Backend& backend)
{
    // Any std::exception from the backend counts as not running, so WarnExcelOpen then lets the
    // run go on without asking.
    try {
        return backend.isApplicationRunning();
    } catch (const std::exception&) {
        return false;
    }
}

bool Excel1::WarnExcelOpen(engine::Backend& backend, Dialogs& dialogs)
{
    if (!IsExcelRunning(backend))
        return false;
    const QString text = QStringLiteral("Excel may be open. It is recommended that you close Excel first.\r"
                                        "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
                                        "Would you like to proceed anyway?");
    // question() is true for Yes, meaning proceed, so Yes returns false (go on) and No returns
    // true (stop).
    return !dialogs.question(text);
}

std::unique_ptr<engine::Application> Excel1::OpenWorkbook(engine::Backend& backend, const QString& path,
                                                          const engine::PasswordPrompt& askPassword)
{
    // The office makes a lock file ".~lock.<name>#" beside what it opens and
    // reports a name too long for it as a workbook open elsewhere.
    const qsizetype nameBytes = QFile::encodeName(QFileInfo(path).fileName()).size();
    // The length is counted in encoded bytes, so non-ASCII characters count more than once. A
    // 248-byte name exceeds 255 - 8 = 247 and throws before any instance is created.
    if (nameBytes > kLongestOpenableName)
        throw Failure(QStringLiteral("The workbook %1 could not be opened: its name is too long (%2 bytes). The "
                                     "spreadsheet application keeps a lock file beside each workbook it opens, whose "
                                     "name is 8 bytes longer; rename the workbook to at most %3 bytes.")
                          .arg(path)
                          .arg(nameBytes)
                          .arg(kLongestOpenableName));
    std::unique_ptr<engine::Application> instance = backend.createApplication();
    if (!instance)
        throw Failure(QStringLiteral("The spreadsheet application could not be started."));
    // A failed open releases the new instance, which then ends: it was never shown.
    instance->setPasswordPrompt(askPassword);
    instance->openWorkbook(path);
    // The prompt is cleared once the open succeeds, so the instance keeps no callback that refers
    // to dialogs. When openWorkbook throws, this line is skipped and the unique_ptr destroys the
    // instance.
    instance->setPasswordPrompt({});
    return instance;
}

engine::PasswordPrompt Excel1::PromptForPassword(Dialogs& dialogs)
{
    // dialogs is captured by reference, so the returned prompt must not outlive it. again is true
    // after a wrong password, and Cancel gives none.
    return [&dialogs](const QString& path, bool again) {
        const QString text = again
            ? QStringLiteral("The password is not correct.\r\rEnter the password of the workbook %1:").arg(path)
            : QStringLiteral("The workbook %1 is protected with a password.\r\rEnter its password:").arg(path);
        return dialogs.password(text);
    };
}

namespace {

// Two entries name the same file when their paths lead to the same file.
QString fileIdentity(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist, so the raw path is used as its
    // identity instead.
    return canonical.isEmpty() ? path : canonical;
}

} // namespace

std::optional<engine::Block> Excel1::PickRange(engine::Application& instance, Dialogs& dialogs)
{
    try {
        // A failing pick is returned as none, which ChangeRun treats the same as a cancelled
        // selection.
        return dialogs.pickBlock(instance, QString::fromLatin1(kPickPrompt));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void ChangeRun(RunWindow& window, Dialogs& dialogs, engine::Backend& backend)
{
    GuardedProcedure g(dialogs, QStringLiteral("Form1.PushButton2_Click"));

    // An empty list returns before busy is ever set, so there is nothing to clear.
    if (g.test(102, [&] { return window.fileCount() == 0; })) {
        g.step(102, [&] { dialogs.message(QStringLiteral("No files added.")); });
        return; // 168
    }
    g.step(104, [&] { window.setBusy(true); });

    // A failing check goes on as if the user had chosen to proceed.
    bool stop = false;
    g.step(106, [&] { stop = Excel1::WarnExcelOpen(backend, dialogs); });
    if (!stop) {
        bool rangeCancelled = false;
        // Only block-scope files set this again (at 144 or 148), so at the end it reflects the
        // most recent block pick of the run.
        g.step(108, [&] { rangeCancelled = false; });
        int count = 0;
        g.step(110, [&] { count = window.fileCount(); });

        // The run lets go of an instance when the next one takes its place;
        // a visible instance stays with the user.
        std::unique_ptr<engine::Application> instance;
        std::shared_ptr<engine::Workbook> workbook;
        // Files after the current one load in instances of their own meanwhile.
        constexpr int lookAhead = 2;
        // Files this run opened, by identity, with the entry that opened each first.
        std::map<QString, int> openedAt;
        // The highest entry already handed to prepareApplication, so each entry is prepared at
        // most once. With 5 files: i=1 prepares 2 and 3, i=2 prepares 4, i=3 prepares 5, and i=4
        // prepares none because the range 6..5 is empty.
        int preparedUpTo = 0;
        for (int i = 1; i <= count; ++i) {
            QString path;
            g.step(112, [&] { path = window.fileText(i); });
            g.step(114, [&] { window.setBusy(true); });
            if (!g.step(116, [&] {
                    try {
                        // Assigning here releases the previous file's instance. A throwing open
                        // leaves the old one in place, which is why 176 resets it.
                        instance = Excel1::OpenWorkbook(backend, path, Excel1::PromptForPassword(dialogs));
                    } catch (const Failure& failure) {
                        // A file listed twice is open in the window of its earlier entry.
                        const auto earlier = openedAt.find(fileIdentity(path));
                        // Only an already-open failure for a file this run opened earlier is
                        // reworded; every other failure propagates unchanged. If entries 1 and 3
                        // are the same file, entry 3 reports entry 1.
                        if (failure.number() != FailureNumber::FileAlreadyOpen || earlier == openedAt.end())
                            throw;
                        throw Failure(QStringLiteral("The workbook %1 could not be opened: it is already open in "
                                                     "this run's window for entry %2.")
                                          .arg(path)
                                          .arg(earlier->second),
                                      FailureNumber::FileAlreadyOpen);
                    }
                    // emplace leaves an existing key alone, so the first entry that opened a file
                    // stays recorded.
                    openedAt.emplace(fileIdentity(path), i);
                })) {
                // Nothing to work on for this file: the previous file's workbook is done.
                instance.reset();
                workbook.reset();
                continue;
            }
            // In block scope no later entries are prepared ahead.
            const bool blockScope = window.changeScope() == ChangeScope::Block;
            if (!blockScope) {
                for (int ahead = std::max(preparedUpTo, i) + 1; ahead <= std::min(count, i + lookAhead); ++ahead) {
                    QString next;
                    g.step(112, [&] { next = window.fileText(ahead); });
                    backend.prepareApplication(next);
                    preparedUpTo = ahead;
                }
            }
            g.step(118, [&] { window.setBusy(true); });
            workbook.reset(); // a failure at 120 must not leave the previous file's workbook in reach
            // Takes the workbook at position workbookCount() of the new instance.
            g.step(120, [&] { workbook = instance->workbook(instance->workbookCount()); });

            // If step 120 left workbook empty, the change step throws "No workbook is open."
            // instead of dereferencing null.
            auto requireWorkbook = [&]() -> engine::Workbook& {
                if (!workbook)
                    throw Failure(QStringLiteral("No workbook is open."));
                return *workbook;
            };
            // With scope None no branch matches; nothing is changed, but the instance is still
            // shown at 152.
            if (g.test(122, [&] { return window.changeScope() == ChangeScope::EntireWorkbook; })) {
                g.step(124, [&] { window.setBusy(true); });
                g.step(126, [&] { Excel1::ChangeWorkbook(requireWorkbook(), window.fontChange()); });
            } else if (g.test(128, [&] { return window.changeScope() == ChangeScope::ActiveSheetOnly; })) {
                g.step(130, [&] { window.setBusy(true); });
                g.step(132, [&] { Excel1::ChangeActiveSheet(requireWorkbook(), window.fontChange()); });
            } else if (g.test(134, [&] { return window.changeScope() == ChangeScope::Block; })) {
                g.step(136, [&] { window.setBusy(true); });
                // The instance is made visible before the pick so the user can mark a block in its
                // window.
                g.step(138, [&] { instance->setVisible(true); });
                std::optional<engine::Block> block;
                g.step(140, [&] { block = Excel1::PickRange(*instance, dialogs); });
                if (g.test(142, [&] { return !block.has_value(); })) {
                    g.step(148, [&] { rangeCancelled = true; });
                    g.step(150,
                           [&] { dialogs.message(QStringLiteral("You did not select a range. Please try again.")); });
                } else {
                    g.step(144, [&] { rangeCancelled = false; });
                    g.step(146, [&] { Excel1::ChangeBlock(*block, window.fontChange()); });
                }
            }
            // Every successfully opened file ends up visible, and per the comment above, a visible
            // instance stays with the user.
            g.step(152, [&] { instance->setVisible(true); });
        }
        instance.reset();
        // Drops any look-ahead instances the run prepared, including those for entries that were
        // never reached.
        backend.discardPrepared();

        // "Done." is shown only when the last block pick was not cancelled.
        if (!g.test(158, [&] { return rangeCancelled; }))
            g.step(164, [&] { dialogs.message(QStringLiteral("Done.")); });
    }
    // Reached both after a full run and when WarnExcelOpen asked to stop, so busy is cleared in
    // both cases.
    g.step(166, [&] { window.setBusy(false); });
}
