/*
 * Drives the main window's add-folder command end to end through scripted dialogs. Each test
 * queues an answer for the extension prompt and one for the folder browser, clicks PushButton5,
 * and checks the dialogs shown, the stored Extension and LastFolder settings and the entries added
 * to the file list. init builds a fresh FolderTree holding workbooks, other files, lock files, and
 * hidden and nested folders, then builds the window. cleanup tears the window down before the tree
 * goes. Within one test the file list keeps the entries of earlier runs, so successive runs add to
 * it.
 */
#include "app/Form1.h"
#include "base/ApplicationTitle.h"

#include "FolderTree.h"
#include "MainWindowTest.h"

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Kind = ScriptedDialogs::Kind;

class TestAddFolderCommand final : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup()
    {
        // The window goes first and the tree second, the reverse of the order init builds them in.
        tearDownWindow();
        m_tree.reset();
    }
    void promptEndsTheCommand();
    void browserCancelled();
    void addsMatchingFiles_data();
    void addsMatchingFiles();
    void doubledSeparatorIsTidied();
    void sameFolderTwiceAndRemembered();
    void namesThatAreNotUtf8AreTold();
    void failingStepsShowTheirLines_data();
    void failingStepsShowTheirLines();
    void windowStaysLiveDuringScan();

private:
    // Answers "<absent>" for a key that was never written, so a test can tell a missing key from
    // one stored as empty.
    QString setting(const char* key)
    {
        return m_services->settings.readSetting(QString::fromLatin1(key), QStringLiteral("<absent>"));
    }
    QStringList listed() { return entryTexts(m_form->fileList()); }
    // The scripted dialogs hand out queued answers in order: the prompt takes the first and the
    // browser the second. An empty folder answer acts as a cancelled browser.
    void run(const QString& answer, const QString& folder)
    {
        m_services->dialogs.promptAnswers.push_back(answer);
        m_services->dialogs.folderAnswers.push_back(folder);
        m_form->PushButton5->click();
    }

    // Rebuilt by init for each test and dropped in cleanup, so no test sees another's files or
    // permission changes.
    std::unique_ptr<FolderTree> m_tree;
};

void TestAddFolderCommand::init()
{
    m_tree = std::make_unique<FolderTree>();
    m_tree->folders({"sub/sub2", ".hid", "empty"});
    // Besides plain workbooks, the tree holds a text file, an owner lock "~$", Calc lock files, a
    // hidden workbook and workbooks one, two and three levels down, including one inside the
    // hidden folder ".hid".
    m_tree->files({"Book.xls", "b.XLSX", "c.xlsm", "notes.txt", "~$Book.xls", ".~lock.Book.xls#", ".hidden.xlsx",
                   ".ro.xlsx", ".~lock.ro.xls#", "sub/deep.xls", "sub/sub2/d2.xlsx", ".hid/h.xls"});
    // Read-only: hidden and read-only (35) is added, a read-only lock file never.
    QFile::setPermissions(m_tree->path(".ro.xlsx"), QFile::ReadOwner);
    QFile::setPermissions(m_tree->path(".~lock.ro.xls#"), QFile::ReadOwner);
    setUpWindow();
}

void TestAddFolderCommand::promptEndsTheCommand()
{
    // A stored extension becomes the proposed text of the prompt.
    m_services->settings.writeSetting(QStringLiteral("Extension"), QStringLiteral("doc"));
    // Cancel and an emptied field both answer "".
    m_services->dialogs.promptAnswers.push_back(QString());
    m_form->PushButton5->click();
    const auto& shown = m_services->dialogs.shown;
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].kind, Kind::Prompt);
    QCOMPARE(shown[0].text,
             QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt "
                            "files, doc for all doc files, etc.)"));
    QCOMPARE(shown[0].title, applicationTitle());
    QCOMPARE(shown[0].proposed, QStringLiteral("doc"));
    QCOMPARE(setting("Extension"), QStringLiteral("doc"));
    QCOMPARE(setting("LastFolder"), QStringLiteral("<absent>"));
    // With an empty answer no browser follows (only one dialog was shown), nothing is stored and
    // nothing is listed.
    QCOMPARE(m_form->fileList().Count(), 0);
    QVERIFY(!m_form->isBusy());
}

void TestAddFolderCommand::browserCancelled()
{
    // The answered extension is stored even though the browser is then cancelled. The old
    // LastFolder is proposed to the browser and left as it was.
    m_services->settings.writeSetting(QStringLiteral("LastFolder"), QStringLiteral("/old/place"));
    run(QStringLiteral("txt"), QString());
    const auto& shown = m_services->dialogs.shown;
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0].proposed, QStringLiteral("xl*")); // the default
    QCOMPARE(shown[1].kind, Kind::Folder);
    QCOMPARE(shown[1].text, QStringLiteral("Please select folder:"));
    QCOMPARE(shown[1].proposed, QStringLiteral("/old/place"));
    QCOMPARE(setting("Extension"), QStringLiteral("txt"));
    QCOMPARE(setting("LastFolder"), QStringLiteral("/old/place"));
    QCOMPARE(m_form->fileList().Count(), 0);
    QVERIFY(!m_form->isBusy());
}

void TestAddFolderCommand::addsMatchingFiles_data()
{
    const bool readOnlyHolds = ::geteuid() != 0; // root may write anything
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("expected");
    // Top-level matches come first, sorted by letters regardless of case, so "b.XLSX" sorts before
    // "Book.xls". The matches of subfolders follow in level order. The hidden lock files, the "~$"
    // file and ".hidden.xlsx" never appear.
    QStringList workbooks{"b.XLSX", "Book.xls", "c.xlsm"};
    if (readOnlyHolds)
        workbooks.prepend(".ro.xlsx");
    workbooks << ".hid/h.xls"
              << "sub/deep.xls"
              << "sub/sub2/d2.xlsx";
    QTest::newRow("xl*") << "xl*" << workbooks;
    QStringList all = workbooks;
    // notes.txt sorts after c.xlsm and before the subfolder entries. That is index 4 when
    // ".ro.xlsx" heads the list and index 3 when it does not.
    all.insert(readOnlyHolds ? 4 : 3, QStringLiteral("notes.txt"));
    QTest::newRow("every file") << "*" << all;
    QTest::newRow("txt") << "txt" << QStringList{"notes.txt"};
    // Even an extension that matches nothing brings up no third dialog, as addsMatchingFiles
    // checks.
    QTest::newRow("nothing matches, no message") << "ods" << QStringList{};
}

void TestAddFolderCommand::addsMatchingFiles()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, expected);
    // The browser answer is the root without its trailing separator, which is how a chosen folder
    // comes back, and LastFolder keeps exactly that string.
    run(answer, m_tree->root().chopped(1));
    QCOMPARE(m_tree->relative(listed()), expected);
    QCOMPARE(m_services->dialogs.shown.size(), 2); // prompt and browser only
    QCOMPARE(setting("LastFolder"), m_tree->root().chopped(1));
    QVERIFY(!m_form->isBusy());
}

void TestAddFolderCommand::doubledSeparatorIsTidied()
{
    // The root comes back as "/" and is joined into "//", as a folder with a
    // trailing separator is here: the paths added have single separators.
    run(QStringLiteral("xlsm"), m_tree->root());
    // The second run appends to the first: "xlsm" over the whole tree finds only c.xlsm, and
    // "xlsx" under sub/ finds only sub/sub2/d2.xlsx.
    run(QStringLiteral("xlsx"), m_tree->root() + QStringLiteral("sub/"));
    QCOMPARE(listed(), (QStringList{m_tree->path("c.xlsm"), m_tree->path("sub/sub2/d2.xlsx")}));
}

void TestAddFolderCommand::sameFolderTwiceAndRemembered()
{
    const QString sub = m_tree->path("sub");
    run(QStringLiteral("xls"), sub);
    // Clearing the record makes indexes 0 and 1 refer to the second run's prompt and browser.
    m_services->dialogs.clear();
    run(QStringLiteral("xls"), sub);
    // Running twice over one folder lists the same file twice; entries are not merged.
    QCOMPARE(listed(), (QStringList{sub + "/deep.xls", sub + "/deep.xls"}));
    QCOMPARE(m_services->dialogs.shown[0].proposed, QStringLiteral("xls"));
    QCOMPARE(m_services->dialogs.shown[1].proposed, sub);
}

void TestAddFolderCommand::namesThatAreNotUtf8AreTold()
{
    // A Latin-1 file and a Latin-1 folder (with a workbook inside) beside the others.
    const QByteArray root = QFile::encodeName(m_tree->root());
    // The raw POSIX calls create names from exact bytes, which Qt's own file functions would
    // encode from a QString instead.
    QVERIFY(::mkdir((root + "d\xe9p").constData(), 0755) == 0);
    for (const QByteArray& name : {QByteArray("caf\xe9.xlsx"), QByteArray("d\xe9p/in.xlsx")})
        QVERIFY(::close(::open((root + name).constData(), O_WRONLY | O_CREAT, 0644)) == 0);
    run(QStringLiteral("xlsx"), m_tree->root().chopped(1));
    // Neither the Latin-1 file nor the workbook inside the Latin-1 folder is added, since that
    // folder is not walked.
    QCOMPARE(m_tree->relative(listed()), (QStringList{"b.XLSX", "sub/sub2/d2.xlsx"}));
    const auto& shown = m_services->dialogs.shown;
    QCOMPARE(shown.size(), 3);
    QCOMPARE(shown[2].kind, Kind::Message);
    // Both paths are listed after the count, separated by "\r", with each byte that is not UTF-8
    // written as an escape and the folder keeping its trailing separator.
    QCOMPARE(shown[2].text,
             QStringLiteral("2 files or folders could not be added: their names are not UTF-8 text, which this "
                            "program cannot open. Rename them (for example with convmv) to add them.\r\r")
                 + m_tree->root() + QStringLiteral("caf\\xE9.xlsx\r") + m_tree->root() + QStringLiteral("d\\xE9p/"));
    QVERIFY(!m_form->isBusy());
    // Removed by their byte paths, the file inside the folder before the folder itself.
    QVERIFY(::unlink((root + "d\xe9p/in.xlsx").constData()) == 0);
    QVERIFY(::rmdir((root + "d\xe9p").constData()) == 0);
    QVERIFY(::unlink((root + "caf\xe9.xlsx").constData()) == 0);
}

void TestAddFolderCommand::failingStepsShowTheirLines_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("storeRefuses");
    QTest::addColumn<QList<int>>("lines");
    QTest::addColumn<QStringList>("expected");
    // The settings path runs through a plain file, so both writes fail; the
    // command goes on.
    QTest::newRow("settings refused") << "xlsm" << true << QList<int>{100, 334} << QStringList{"c.xlsm"};
    // A pattern naming a path fails the listing of every folder.
    QTest::newRow("listing refused") << "xls/x" << false << QList<int>{120, 120, 120, 120, 120} << QStringList{};
}

void TestAddFolderCommand::failingStepsShowTheirLines()
{
    QFETCH(QString, answer);
    QFETCH(bool, storeRefuses);
    QFETCH(QList<int>, lines);
    QFETCH(QStringList, expected);
    if (storeRefuses) {
        // Creating a plain file named "config" where the settings store keeps its data makes both
        // settings writes fail.
        QFile blocker(m_services->root.filePath(QStringLiteral("config")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    run(answer, m_tree->root().chopped(1));
    // In "listing refused", each of the five folders walked fails once: the root, .hid/, empty/,
    // sub/ and sub/sub2/.
    QCOMPARE(m_services->dialogs.errorLines(), lines);
    for (const auto& box : m_services->dialogs.errorBoxes())
        QVERIFY(box.text.contains(QStringLiteral("in Vaneshift2021/08/31.Form1.PushButton5_Click at line ")));
    QCOMPARE(m_tree->relative(listed()), expected);
    QVERIFY(!m_form->isBusy());
}

void TestAddFolderCommand::windowStaysLiveDuringScan()
{
    // An entry already in the list shows whether the Clear List click during the scan removed
    // anything.
    m_form->fileList().Add(QStringLiteral("/kept.xlsx"));
    bool fired = false;
    bool busyThen = false;
    // The hook runs as each dialog is shown, and only the folder browser queues the timer. By then
    // the answer is set and the scan comes next.
    m_services->dialogs.onShow = [&](const ScriptedDialogs::Shown& s) {
        if (s.kind != Kind::Folder)
            return;
        // Queued now, so it can only run while the scan lets events through.
        QTimer::singleShot(0, m_form.get(), [&] {
            fired = true;
            busyThen = m_form->isBusy();
            m_form->PushButton7->click(); // "Clear List" is refused while busy
        });
    };
    run(QStringLiteral("xls"), m_tree->path("sub"));
    QVERIFY(fired);
    QVERIFY(busyThen);
    // "/kept.xlsx" survived the click made during the scan, and the scan's result was appended
    // after it.
    QCOMPARE(listed(), (QStringList{"/kept.xlsx", m_tree->path("sub/deep.xls")}));
    QVERIFY(!m_form->isBusy());
    // Once the command has finished, the same button does clear the list.
    m_form->PushButton7->click();
    QCOMPARE(m_form->fileList().Count(), 0);
}

QTEST_MAIN(TestAddFolderCommand)
#include "test_add_folder_command.moc"
