/*
 * Tests the Add File(s) command behind Form1's PushButton1. It covers the request the command
 * makes of the open-file dialog, how openFileResult joins the chosen paths into one text, and the
 * 30000-character limit on that text. It also checks what the list and dialogs show when the limit
 * is passed or the dialog fails. Most tests use the scripted dialogs set up by MainWindowTest in
 * init and torn down in cleanup. realDialog drives a real QFileDialog from a zero-delay timer
 * while the command's modal dialog is open.
 */
#include "app/Form1.h"
#include "app/QtDialogs.h"
#include "base/ApplicationTitle.h"
#include "base/Failure.h"
#include "filelist/FileListView.h"
#include "filelist/OpenFileResult.h"

#include "MainWindowTest.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

namespace {

// The notice shown instead of adding, both when the joined result is too long and when the dialog
// fails with number 20476.
const QString kTooMany = QStringLiteral("You've selected too many files to add.\r\r"
                                        "Please try adding via the \"Add All\" button.");

QStringList entries(Form1& form)
{
    return entryTexts(form.fileList());
}

// Files in "/data" whose joined result text is exactly `length` characters
// long: "/data", then NUL and a name for each file.
QStringList selectionOfLength(int length)
{
    const QString folder = QStringLiteral("/data");
    QStringList files;
    int total = folder.size();
    // Each generated name is 200 characters, a number padded to 195 digits plus ".xlsx", and adds
    // 201 with its NUL. The loop stops once at most 402 characters remain, so the last name is
    // longer than any generated one.
    while (length - total > 2 * 201) {
        const QString name = QStringLiteral("%1.xlsx").arg(files.size(), 195, 10, QLatin1Char('0'));
        files.append(folder + QLatin1Char('/') + name);
        total += 1 + name.size();
    }
    // For 30000: 148 names bring the total to 5 + 148 * 201 = 29753, leaving 247. After its NUL
    // the last name takes 246 characters, 241 of them 'z'.
    const int rest = length - total - 1; // the last name takes what is left
    files.append(folder + QLatin1Char('/') + QString(rest - 5, QLatin1Char('z')) + QStringLiteral(".xlsx"));
    return files;
}

// A dialog that fails with a given failure number when it is shown.
class FailingDialogs : public ScriptedDialogs
{
public:
    int number = 0;
    QStringList openFiles(const OpenFileRequest& request) override
    {
        ScriptedDialogs::openFiles(request);
        // The failure carries the chosen number, so dialogFailure can test both branches of the
        // command's handling.
        throw Failure(QStringLiteral("The dialog could not be shown."), number);
    }
};

} // namespace

class TestAddFilesCommand final : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { tearDownWindow(); }
    void joinedResult_data();
    void joinedResult();
    void resultLimit_data();
    void resultLimit();
    void requestAndCancel();
    void addsChosenFiles_data();
    void addsChosenFiles();
    void tooManyFiles_data();
    void tooManyFiles();
    void dialogFailure_data();
    void dialogFailure();
    void realDialog_data();
    void realDialog();

private:
};

void TestAddFilesCommand::init()
{
    setUpWindow();
}

void TestAddFilesCommand::joinedResult_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("joined");
    // A single NUL character separates the folder from each name in the joined result.
    const QString nul(QChar(0));

    QTest::newRow("nothing") << QStringList{} << "";
    // A single path comes back unchanged, doubled slash included, with no NUL.
    QTest::newRow("one file as is") << QStringList{"/home/u//a.xlsx"} << "/home/u//a.xlsx";
    QTest::newRow("one folder, dialog order")
        << QStringList{"/home/u/c.xls", "/home/u/a.xlsx"} << "/home/u" + nul + "c.xls" + nul + "a.xlsx";
    // When the shared folder is the root it stays "/" rather than becoming empty.
    QTest::newRow("root keeps its separator") << QStringList{"/b.xls", "/a.xls"} << "/" + nul + "b.xls" + nul + "a.xls";
    // For paths in different folders the folder part is their deepest shared folder. Each name
    // keeps the rest of its path.
    QTest::newRow("different folders: the shared one")
        << QStringList{"/home/u/x/a.xls", "/home/u/y/b.xls"} << "/home/u" + nul + "x/a.xls" + nul + "y/b.xls";
    // The shared part is cut at a '/', so "/home/ab" and "/home/abc" share only "/home".
    QTest::newRow("shared prefix is not a shared folder")
        << QStringList{"/home/ab/a.xls", "/home/abc/b.xls"} << "/home" + nul + "ab/a.xls" + nul + "abc/b.xls";
    QTest::newRow("nothing shared but the root")
        << QStringList{"/srv/a.xls", "/home/b.xls"} << "/" + nul + "srv/a.xls" + nul + "home/b.xls";
}

void TestAddFilesCommand::joinedResult()
{
    QFETCH(QStringList, files);
    QFETCH(QString, joined);
    QCOMPARE(openFileResult(files), joined);
}

void TestAddFilesCommand::resultLimit_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("fits");
    QTest::newRow("several, at the limit") << selectionOfLength(30000) << true;
    QTest::newRow("several, one over") << selectionOfLength(30001) << false;
    // A single path counts in full: "/" plus 29999 characters is 30000 and fits.
    QTest::newRow("one file, at the limit") << QStringList{"/" + QString(29999, QLatin1Char('a'))} << true;
    QTest::newRow("one file, one over") << QStringList{"/" + QString(30000, QLatin1Char('a'))} << false;
}

void TestAddFilesCommand::resultLimit()
{
    QFETCH(QStringList, files);
    QFETCH(bool, fits);
    // Over the limit openFileResult throws a Failure numbered 20476 instead of returning.
    try {
        const QString joined = openFileResult(files);
        QVERIFY2(fits, "a result over the limit was accepted");
        // Only the rows that fit reach this check, and each is built to be exactly the limit long.
        QCOMPARE(joined.size(), kOpenFileResultLimit);
    } catch (const Failure& failure) {
        QVERIFY2(!fits, qPrintable(failure.description()));
        QCOMPARE(failure.number(), 20476);
    }
}

void TestAddFilesCommand::requestAndCancel()
{
    // The preset entry shows that the list is left unchanged when nothing is chosen.
    m_form->fileList().Add(QStringLiteral("/kept.xlsx"));
    // Goes through the button's click rather than the slot. No file answer is queued, and the test
    // treats the dialog's result as Cancel.
    m_form->PushButton1->click();

    const Dialogs::OpenFileRequest& request = m_services->dialogs.lastOpenFileRequest;
    QCOMPARE(request.title, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
    QCOMPARE(request.filterName, QStringLiteral("Excel Files (*.xl*)"));
    QCOMPARE(request.filterPattern, QStringLiteral("*.xl*"));
    QVERIFY(request.multiSelect);
    // mustExist is off, so names of files that do not exist are accepted, as realDialog's rows
    // also show.
    QVERIFY(!request.mustExist);
    // Cancel: only the dialog was shown, and nothing was added.
    QCOMPARE(m_services->dialogs.shown.size(), 1);
    QCOMPARE(entries(*m_form), QStringList{"/kept.xlsx"});
    // No settings file is written when nothing is added.
    QVERIFY(!QFile::exists(m_services->settings.fileName()));
}

void TestAddFilesCommand::addsChosenFiles_data()
{
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one file") << QStringList{} << QStringList{"/home/u/Books/Q1.xlsx"}
                              << QStringList{"/home/u/Books/Q1.xlsx"};
    // Chosen paths are listed exactly as the dialog gave them, doubled slashes included.
    QTest::newRow("one file is not normalized")
        << QStringList{} << QStringList{"/home/u//Books/Q1.xlsx"} << QStringList{"/home/u//Books/Q1.xlsx"};
    QTest::newRow("one file in the root") << QStringList{} << QStringList{"/Q1.xlsx"} << QStringList{"/Q1.xlsx"};
    QTest::newRow("typed name of no file")
        << QStringList{} << QStringList{"/nowhere/typed name.xlsx"} << QStringList{"/nowhere/typed name.xlsx"};
    QTest::newRow("three in one folder, dialog order")
        << QStringList{"/first.xls"} << QStringList{"/home/u/c.xls", "/home/u/a b.xlsx", "/home/u/B.xlsm"}
        << QStringList{"/first.xls", "/home/u/c.xls", "/home/u/a b.xlsx", "/home/u/B.xlsm"};
    QTest::newRow("three in the root") << QStringList{} << QStringList{"/c.xls", "/a.xlsx", "/b.xlsm"}
                                       << QStringList{"/c.xls", "/a.xlsx", "/b.xlsm"};
    QTest::newRow("different folders") << QStringList{} << QStringList{"/srv/a.xls", "/home/u/b.xls"}
                                       << QStringList{"/srv/a.xls", "/home/u/b.xls"};
    // A path already in the list is added again rather than skipped.
    QTest::newRow("already listed, one") << QStringList{"/home/u/a.xls"} << QStringList{"/home/u/a.xls"}
                                         << QStringList{"/home/u/a.xls", "/home/u/a.xls"};
    QTest::newRow("already listed, several")
        << QStringList{"/home/u/a.xls"} << QStringList{"/home/u/a.xls", "/home/u/b.xls"}
        << QStringList{"/home/u/a.xls", "/home/u/a.xls", "/home/u/b.xls"};
}

void TestAddFilesCommand::addsChosenFiles()
{
    QFETCH(QStringList, listed);
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, expected);
    for (const QString& path : listed)
        m_form->fileList().Add(path);
    // The queued answer is what the scripted dialog returns for its next open-file request.
    m_services->dialogs.fileAnswers.push_back(chosen);

    m_form->PushButton1_Click();

    QCOMPARE(entries(*m_form), expected);
    // shown counts the dialog itself, so a size of 1 means no message or error box followed.
    QCOMPARE(m_services->dialogs.shown.size(), 1); // the dialog, no box
}

void TestAddFilesCommand::tooManyFiles_data()
{
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<bool>("added");
    QTest::newRow("at the limit") << selectionOfLength(30000) << true;
    QTest::newRow("one over") << selectionOfLength(30001) << false;
    // A single typed name over the limit is refused like a many-file selection.
    QTest::newRow("one long typed name") << QStringList{"/" + QString(30000, QLatin1Char('n'))} << false;
}

void TestAddFilesCommand::tooManyFiles()
{
    QFETCH(QStringList, chosen);
    QFETCH(bool, added);
    m_form->fileList().Add(QStringLiteral("/kept.xlsx"));
    m_services->dialogs.fileAnswers.push_back(chosen);

    m_form->PushButton1_Click();

    // Passing the limit gives a plain notice, never an error box.
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
    if (added) {
        // Chosen files are appended after the existing entry, in dialog order.
        QCOMPARE(entries(*m_form), QStringList{"/kept.xlsx"} + chosen);
        QVERIFY(m_services->dialogs.messages().isEmpty());
        return;
    }
    QCOMPARE(entries(*m_form), QStringList{"/kept.xlsx"});
    const QList<ScriptedDialogs::Shown> messages = m_services->dialogs.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].text, kTooMany);
    QCOMPARE(messages[0].title, applicationTitle());
    QCOMPARE(messages[0].title, QStringLiteral("Fontvane"));
    // The notice carries no icon, unlike the Exclamation of error boxes.
    QCOMPARE(messages[0].icon, Dialogs::Icon::None);
}

void TestAddFilesCommand::dialogFailure_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<bool>("errorBox");
    // 20476 is also the number openFileResult throws for an over-long result, so both causes end
    // in the same notice.
    QTest::newRow("buffer too small") << 20476 << false;
    QTest::newRow("any other failure") << 32755 << true;
}

// Only the dialog's buffer-too-small failure is the "too many files" notice.
void TestAddFilesCommand::dialogFailure()
{
    QFETCH(int, number);
    QFETCH(bool, errorBox);
    FailingDialogs dialogs;
    dialogs.number = number;
    // A separate Form1 is built over a copy of the services whose dialogs are the failing ones;
    // m_form is not used.
    Services services = m_services->services();
    services.dialogs = &dialogs;
    Form1 form(services);

    form.PushButton1_Click();

    // The list stays empty in both cases.
    QCOMPARE(form.fileList().Count(), 0);
    if (errorBox) {
        // Any other failure goes to the guarded error box with step number 108 and the usual text
        // layout.
        QCOMPARE(dialogs.errorLines(), QList<int>{108});
        QVERIFY(dialogs.errorBoxes()[0].text.startsWith(QStringLiteral(
            "The dialog could not be shown.\r\nin Vaneshift2021/08/31.Form1.PushButton1_Click at line 108\r\r")));
        QVERIFY(dialogs.messages().isEmpty());
    } else {
        QVERIFY(dialogs.errorBoxes().isEmpty());
        QCOMPARE(dialogs.messages().size(), 1);
        QCOMPARE(dialogs.messages()[0].text, kTooMany);
    }
}

// The real dialog: names typed into its file name box and accepted with its
// Open button or the Enter key, as a user would.
void TestAddFilesCommand::realDialog_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("enterKey");
    QTest::addColumn<QStringList>("expected"); // relative to the folder

    QTest::newRow("one file, Open") << "b.xlsx" << false << QStringList{"b.xlsx"};
    QTest::newRow("two files, typed order, Open") << "\"b.xlsx\" \"a.xls\"" << false << QStringList{"b.xlsx", "a.xls"};
    QTest::newRow("two files, typed order, Enter") << "\"b.xlsx\" \"a.xls\"" << true << QStringList{"b.xlsx", "a.xls"};
    QTest::newRow("typed name of no file, Enter") << "missing.xlsx" << true << QStringList{"missing.xlsx"};
    QTest::newRow("typed name of no file, Open") << "missing.xlsx" << false << QStringList{"missing.xlsx"};
}

void TestAddFilesCommand::realDialog()
{
    QFETCH(QString, typed);
    QFETCH(bool, enterKey);
    QFETCH(QStringList, expected);
    // Two Excel files and a text file that the filter should hide. Opening each file for writing
    // creates it empty.
    QTemporaryDir folder;
    for (const char* name : {"a.xls", "b.xlsx", "notes.txt"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // A real QtDialogs parented to the test window replaces the scripted dialogs for this form
    // only.
    QtDialogs dialogs(m_form.get());
    Services services = m_services->services();
    services.dialogs = &dialogs;
    Form1 form(services);
    form.show();

    QString title;
    QString filter;
    bool openEnabled = false;
    // The timer fires inside the event loop of the modal dialog that PushButton1_Click opens
    // below, so the callback finds that dialog as the active modal widget.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // With no file dialog open nothing is recorded, and the title check below fails.
        if (!dialog)
            return;
        title = dialog->windowTitle();
        filter = dialog->nameFilters().join(QLatin1Char('|'));
        dialog->setDirectory(folder.path());
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        // The child widgets are found by their object names. If either is missing, the dialog is
        // rejected so the test does not hang.
        if (!name || !buttons) {
            dialog->reject();
            return;
        }
        name->setText(typed);
        QPushButton* open = buttons->button(QDialogButtonBox::Open);
        // Whether Open is enabled is noted before any click; only the Open rows rely on it below.
        openEnabled = open && open->isEnabled();
        if (enterKey)
            QTest::keyClick(name, Qt::Key_Return);
        else if (openEnabled)
            open->click();
        // Rejecting a dialog still open after the attempt ends the modal loop, so a refused name
        // fails the checks instead of hanging.
        if (dialog->isVisible())
            dialog->reject();
    });
    form.PushButton1_Click();

    QCOMPARE(title, QStringLiteral("Add File(s) - Hold Ctrl to select multiple files"));
    QCOMPARE(filter, QStringLiteral("Excel Files (*.xl*)"));
    if (!enterKey) {
        // Only the Open rows need the button enabled, since Enter accepts through the name box.
        QVERIFY2(openEnabled, "the Open button refuses the typed names");
    }
    QStringList paths;
    for (const QString& name : expected)
        paths.append(folder.filePath(name));
    // Entries are full paths in the temporary folder, in typed order, including a name of no
    // existing file.
    QCOMPARE(entries(form), paths);
}

QTEST_MAIN(TestAddFilesCommand)
#include "test_add_files_command.moc"
