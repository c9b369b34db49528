/*
 * Runs the built program end to end under a private X session and drives its window the way a user
 * would. Workbooks come from a Python maker script and are added through the open-file dialog. A
 * run is started, and the office instances it leaves are then checked through OfficeInspector
 * reports, window lookups, lock files and file hashes. Each test keeps its own home, X session and
 * program process in members, which cleanup() ends after every test function. Helpers report
 * failure either by returning false or through QVERIFY, so callers check
 * QTest::currentTestFailed() before going on.
 */
#include "engine/FontconfigFontSource.h"

#include "Layout.h"
#include "OfficeInspector.h"
#include "TestHome.h"
#include "XSession.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <optional>

namespace {

// Returns the SHA-256 of the file as lowercase hex, or an empty array when the file cannot be
// opened, so an empty result doubles as a failure signal.
QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

// Formats pids for failure messages, e.g. {812, 955} gives "812 955"; an empty list gives an empty
// string.
QString pidList(const QList<pid_t>& pids)
{
    QStringList text;
    for (pid_t pid : pids)
        text.append(QString::number(pid));
    return text.join(QLatin1Char(' '));
}

// Turns the report's 1-based column and row into a spreadsheet name in bijective base 26. For
// example, column 28, row 3: (27 % 26) gives 'B', the column becomes 27 / 26 = 1, then (0 % 26)
// gives 'A', which yields "AB3". A column of 0 or less gives the row alone.
QString cellName(const QJsonObject& cell)
{
    int column = cell.value(QStringLiteral("column")).toInt();
    QString letters;
    while (column > 0) {
        letters.prepend(QChar(u'A' + (column - 1) % 26));
        column = (column - 1) / 26;
    }
    return letters + QString::number(cell.value(QStringLiteral("row")).toInt());
}

} // namespace

// The real program under a private X server, driving real Calc instances with
// their windows: two workbooks are added through the open-file dialog and
// changed in one run, and the instances are left to the user.
class TestE2eRun final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void changeRunLeavesChangedWorkbooksOpen();
    void killedRunLeavesOnlyShownInstances();
    void cleanup();

private:
    QString log() const;
    bool addFile(unsigned long mainWindow, const QString& path);
    // Starts the program in a fresh home and waits for its window and for the
    // start-up check's instance to be gone; fails the test otherwise.
    void startProgram(const QStringList& settings, std::optional<XSession::TopLevel>& main);
    // Clicks "Start Changing" until an instance of ours runs.
    void startRun(unsigned long mainWindow);
    // Waits for the main window and for start-up's check instance to end.
    void waitForMainWindow(std::optional<XSession::TopLevel>& main);

    // Replaced by each test and not reset in cleanup(), which needs its office folder to find
    // leftover instances.
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<XSession> m_x;
    // Its merged output goes to fontvane.log in the home, which log() reads back.
    std::unique_ptr<QProcess> m_program;
    // Holds the generated workbooks for both test functions and is removed with the test object.
    QTemporaryDir m_files;
};

// Runs once before the test functions and fails the whole case early rather than letting a run
// stop at its question box.
void TestE2eRun::initTestCase()
{
    QVERIFY2(QFileInfo(QStringLiteral(FONTVANE_EXECUTABLE)).isExecutable(), FONTVANE_EXECUTABLE " is not built");
    QVERIFY(m_files.isValid());

    // An office already running makes the run ask whether to go on; wait a
    // while for instances that are not ours (other tests) before giving up.
    QDeadlineTimer deadline(90000);
    // The list is polled every 500 ms for up to 90 s; any office process of this user counts, not
    // only ours.
    QList<pid_t> others = OfficeInspector::allOfficePids();
    while (!others.isEmpty() && !deadline.hasExpired()) {
        QThread::msleep(500);
        others = OfficeInspector::allOfficePids();
    }
    QVERIFY2(others.isEmpty(),
             qPrintable(QStringLiteral("soffice.bin processes of this user are running (pids %1): the run would ask "
                                       "\"Excel may be open\" first. Close them and run again.")
                            .arg(pidList(others))));
}

// Qt Test calls this after each test function, whether it passed or failed, so early returns still
// leave nothing running.
void TestE2eRun::cleanup()
{
    // The program is ended first, and its process object is dropped before the instances are
    // looked up.
    if (m_program && m_program->state() != QProcess::NotRunning) {
        m_program->kill(); // by its own pid
        m_program->waitForFinished(5000);
    }
    m_program.reset();
    if (m_home) {
        // Whatever the test left behind under its own profiles, found by their profile folder.
        OfficeInspector ours(m_home->officeFolder());
        for (pid_t pid : ours.pids())
            endProcess(pid);
    }
    // Dropping the XSession comes last, after every process that showed windows on it has been
    // ended.
    m_x.reset();
}

// Appended to failure messages. It gives an empty string when no home exists yet or the log cannot
// be read.
QString TestE2eRun::log() const
{
    if (!m_home)
        return {};
    QFile file(m_home->path() + QStringLiteral("/fontvane.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QStringLiteral("\n--- program output ---\n") + QString::fromLocal8Bit(file.readAll());
}

// Adds one workbook by clicking "Add Excel Files", typing the full path into the dialog and
// confirming. It returns false after a warning instead of failing the test, so the caller can add
// the log to its message.
bool TestE2eRun::addFile(unsigned long mainWindow, const QString& path)
{
    // A click that arrives while the previous dialog's modal loop is still
    // winding down is dropped by the window, so it is tried again.
    std::optional<XSession::TopLevel> dialog;
    for (int attempt = 0; attempt < 3 && !dialog; ++attempt) {
        // A failed click is an X error, not a lost click, so it ends the attempt at once rather
        // than trying again.
        if (!m_x->click(mainWindow, Layout::kAddFiles)) {
            qWarning("click on \"Add Excel Files\": %s", qPrintable(m_x->error()));
            return false;
        }
        // Each click gets up to 8 s for the dialog, so three attempts wait at most about 24 s.
        if (auto shown = m_x->waitForTitled(QString::fromLatin1(Layout::kAddFilesTitle), 8000))
            dialog = *shown;
    }
    if (!dialog) {
        qWarning("the window \"%s\" did not appear after three clicks", Layout::kAddFilesTitle);
        return false;
    }
    if (!m_x->focus(dialog->id) || !m_x->type(path) || !m_x->key(QStringLiteral("Return"))) {
        qWarning("typing into the open-file dialog: %s", qPrintable(m_x->error()));
        return false;
    }
    // The first Return may only close the file-name completion's popup.
    if (!m_x->waitUntilGone(dialog->id, 3000)) {
        // The second Return is sent only when the dialog is still there after 3 s; it then has 10
        // s more to close.
        m_x->key(QStringLiteral("Return"));
        if (!m_x->waitUntilGone(dialog->id, 10000)) {
            qWarning("the open-file dialog stayed open after the name %s and Return", qPrintable(path));
            return false;
        }
    }
    return true;
}

// Builds the home from the given settings lines, starts a fresh XSession and the program in that
// environment, then waits for the main window.
void TestE2eRun::startProgram(const QStringList& settings, std::optional<XSession::TopLevel>& main)
{
    const QString binaryDir = qEnvironmentVariable("FONTVANE_BINARY_DIR");
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    // The cache is reused only when XDG_CACHE_HOME lies inside the binary directory. With
    // FONTVANE_BINARY_DIR=/b, the cache /b/t/cache is reused, while /bx/cache is not, because of
    // the trailing '/'.
    const bool ownCache = !binaryDir.isEmpty() && cache.startsWith(binaryDir + QLatin1Char('/'));
    m_home = std::make_unique<TestHome>(ownCache ? cache : QString());
    QVERIFY(m_home->isValid());
    QVERIFY(m_home->writeSettings(settings));

    m_x = std::make_unique<XSession>();
    QVERIFY2(m_x->isValid(), qPrintable(m_x->error()));
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(m_home->environment(m_x->environment()));
    m_program->setStandardOutputFile(m_home->path() + QStringLiteral("/fontvane.log"));
    m_program->setProcessChannelMode(QProcess::MergedChannels);
    m_program->start(QStringLiteral(FONTVANE_EXECUTABLE), {});
    // A QVERIFY here returns from this helper only, which is why its callers check
    // currentTestFailed() afterwards.
    QVERIFY2(m_program->waitForStarted(10000), qPrintable(m_program->errorString()));

    waitForMainWindow(main);
}

// Fills main with the program's main window, waiting up to 90 s, then requires that no instance
// under this home's office folder is still running.
void TestE2eRun::waitForMainWindow(std::optional<XSession::TopLevel>& main)
{
    main = m_x->waitForWindow(
        [&]() -> std::optional<XSession::TopLevel> {
            for (const XSession::TopLevel& w : m_x->viewableNamed(QString::fromLatin1(Layout::kTitle))) {
                // The program's message boxes carry the same title, as startRun() and the final
                // box wait show, so the exact layout size singles out the main window.
                if (w.geometry.size() == QSize(Layout::kWindowWidth, Layout::kWindowHeight))
                    return w;
            }
            return std::nullopt;
        },
        90000);
    QVERIFY2(main, qPrintable(QStringLiteral("the main window did not appear within 90 s") + log()));

    // Start-up's check instance must be gone, or the run sees an office already open.
    OfficeInspector ours(m_home->officeFolder());
    // Waits up to 30 s. On failure, the message lists the pids still found and the inspector's
    // error.
    QVERIFY2(ours.waitUntilNone(30000),
             qPrintable(QStringLiteral("the instance of the start-up check is still running 30 s later: %1 %2")
                            .arg(pidList(ours.pids()), ours.error())));
}

// Makes sure the run really began, checking every 100 ms for up to 10 s per attempt, over at most
// three attempts.
void TestE2eRun::startRun(unsigned long mainWindow)
{
    // A click during the last dialog's wind-down is lost: the run has started
    // once an instance of ours runs. An office of someone else's (another
    // test) makes the run ask first; the default answer, Yes, goes on.
    OfficeInspector ours(m_home->officeFolder());
    bool started = false;
    bool answered = false;
    for (int attempt = 0; attempt < 3 && !started; ++attempt) {
        // After the question box has been answered, later attempts only wait, because a new click
        // is not needed once the run has gone on.
        if (!answered)
            QVERIFY2(m_x->click(mainWindow, Layout::kStartChanging), qPrintable(m_x->error()));
        QDeadlineTimer wait(10000);
        while (!started && !wait.hasExpired()) {
            // Started means at least one office process exists under this home's office folder.
            started = !ours.pids().isEmpty();
            // A box with the program's title, looked up for the main window, is taken to be the
            // question asked when another office is open.
            const QList<XSession::TopLevel> boxes = m_x->viewableNamed(QString::fromLatin1(Layout::kTitle), mainWindow);
            if (!started && !answered && !boxes.isEmpty()) {
                // Return accepts the box's default button; the box is answered at most once per
                // call.
                QVERIFY2(m_x->focus(boxes.first().id) && m_x->key(QStringLiteral("Return")), qPrintable(m_x->error()));
                answered = true;
            }
            if (!started)
                QThread::msleep(100);
        }
    }
    QVERIFY2(started, qPrintable(QStringLiteral("\"Start Changing\" started no instance") + log()));
}

// Changes two workbooks in one run. It then checks that each file is open, modified and visible in
// its own instance, that every filled cell has the new font, size and colour, that blank cells are
// untouched, that nothing is saved, and that the instances outlive the program.
void TestE2eRun::changeRunLeavesChangedWorkbooksOpen()
{
    // The office profile template survives between runs in the test's own
    // cache (ctest gives each test one); run by hand, everything is temporary.
    const QString binaryDir = qEnvironmentVariable("FONTVANE_BINARY_DIR");
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    const bool ownCache = !binaryDir.isEmpty() && cache.startsWith(binaryDir + QLatin1Char('/'));
    m_home = std::make_unique<TestHome>(ownCache ? cache : QString());
    QVERIFY(m_home->isValid());
    QVERIFY(m_home->writeSettings({QStringLiteral("Type=1"), QStringLiteral("Combo2=5"), QStringLiteral("Color=255"),
                                   QStringLiteral("Snapshot=x")}));

    // The workbooks.
    const QStringList books{m_files.filePath(QStringLiteral("first-book.xlsx")),
                            m_files.filePath(QStringLiteral("second-book.xlsx"))};
    // The maker writes the workbooks and prints a JSON array on stdout, one entry per file,
    // listing the path and the blank cells it gave a font of their own.
    QProcess maker;
    maker.start(QStringLiteral(FONTVANE_PYTHON),
                QStringList{QStringLiteral(FONTVANE_E2E_DIR "/make_workbooks.py")} + books);
    QVERIFY(maker.waitForFinished(60000));
    QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());
    const QJsonArray manifest = QJsonDocument::fromJson(maker.readAllStandardOutput()).array();
    QCOMPARE(manifest.size(), books.size());
    // The hashes are taken before the program starts, so the on-disk comparison at the end can
    // prove the run saved nothing.
    QHash<QString, QByteArray> hashes;
    for (const QString& book : books) {
        hashes.insert(book, fileHash(book));
        QVERIFY2(!hashes.value(book).isEmpty(), qPrintable(book));
    }

    // The first font family Fontconfig lists is the one every filled cell is expected to carry
    // after the run.
    const QString expectedFont = FontconfigFontSource().fontNames().value(0);
    QVERIFY2(!expectedFont.isEmpty(), "no font family is installed");

    // The program.
    m_x = std::make_unique<XSession>();
    QVERIFY2(m_x->isValid(), qPrintable(m_x->error()));
    m_program = std::make_unique<QProcess>();
    m_program->setProcessEnvironment(m_home->environment(m_x->environment()));
    m_program->setStandardOutputFile(m_home->path() + QStringLiteral("/fontvane.log"));
    m_program->setProcessChannelMode(QProcess::MergedChannels);
    m_program->start(QStringLiteral(FONTVANE_EXECUTABLE), {});
    QVERIFY2(m_program->waitForStarted(10000), qPrintable(m_program->errorString()));
    // Kept now, because the process id is needed after the program has ended, when QProcess no
    // longer reports it.
    const pid_t programPid = pid_t(m_program->processId());

    std::optional<XSession::TopLevel> main;
    waitForMainWindow(main);
    if (QTest::currentTestFailed())
        return;
    // This inspector and ours in waitForMainWindow() look for instances by this home's office
    // folder, so offices of other tests are left out.
    OfficeInspector ours(m_home->officeFolder());
    // An office of someone else's makes the run ask first; give it a while to
    // go, and otherwise startRun() answers the question.
    QDeadlineTimer quiet(30000);
    // All office processes are counted here. Ours are already known to be gone, so only offices of
    // others keep the loop waiting, for up to 30 s in 200 ms steps.
    while (!OfficeInspector::allOfficePids().isEmpty() && !quiet.hasExpired())
        QThread::msleep(200);

    for (const QString& book : books)
        QVERIFY2(addFile(main->id, book), qPrintable(QStringLiteral("adding %1 failed").arg(book) + log()));

    startRun(main->id);
    if (QTest::currentTestFailed())
        return;
    // The run ends with a box on the main window, allowed up to 240 s from the click.
    const auto done = m_x->waitForViewable(QString::fromLatin1(Layout::kTitle), 240000, main->id);
    QVERIFY2(done, qPrintable(QStringLiteral("no message box appeared within 240 s of \"Start Changing\"") + log()));

    // Read the instances while the box is up: by then every file is changed and shown.
    const QJsonArray report = ours.inspect();
    QVERIFY2(ours.error().isEmpty(), qPrintable(ours.error()));
    // At most 4000 bytes of the compact JSON are put into failure messages.
    const QString reportText = QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Compact).left(4000));
    QVERIFY2(
        report.size() == books.size(),
        qPrintable(
            QStringLiteral("expected one instance per file, the box may not be \"Done.\"; found: %1").arg(reportText)
            + log()));

    QVERIFY2(m_x->focus(done->id) && m_x->key(QStringLiteral("Return")), qPrintable(m_x->error()));
    QVERIFY2(m_x->waitUntilGone(done->id, 10000), "the message box stayed open after Return");

    // The instances show their windows on the display the program was given.
    for (const QString& book : books) {
        // completeBaseName strips only the last suffix, so "first-book.xlsx" is matched in window
        // titles as "first-book".
        const QString base = QFileInfo(book).completeBaseName();
        const auto calcWindow = m_x->waitForWindow(
            [&]() -> std::optional<XSession::TopLevel> {
                for (const XSession::TopLevel& w : m_x->topLevels()) {
                    // A window counts as an office window when its class name contains either
                    // name, in any case.
                    const bool office = w.className.contains(QStringLiteral("libreoffice"), Qt::CaseInsensitive)
                        || w.className.contains(QStringLiteral("soffice"), Qt::CaseInsensitive);
                    if (w.viewable && office && w.name.contains(base))
                        return w;
                }
                return std::nullopt;
            },
            30000);
        QVERIFY2(calcWindow, qPrintable(QStringLiteral("no viewable Calc window names %1").arg(base)));
        qInfo("Calc window 0x%lx \"%s\" (%s)", calcWindow->id, qPrintable(calcWindow->name),
              qPrintable(calcWindow->className));
    }

    QSet<QString> seenPaths;
    QList<pid_t> instances;
    for (const QJsonValue& instanceValue : report) {
        const QJsonObject instance = instanceValue.toObject();
        // Pids are collected so the end of the test can compare them with what stays running after
        // the program exits.
        instances.append(pid_t(instance.value(QStringLiteral("pid")).toInt()));
        const QJsonArray documents = instance.value(QStringLiteral("documents")).toArray();
        QVERIFY2(documents.size() == 1,
                 qPrintable(QStringLiteral("each instance holds its one file: %1").arg(reportText)));
        const QJsonObject document = documents.first().toObject();
        const QString path = document.value(QStringLiteral("path")).toString();
        // Together with the report size matching the books, this and the seenPaths check make sure
        // each file appears in exactly one instance.
        QVERIFY2(books.contains(path), qPrintable(path));
        seenPaths.insert(path);
        QVERIFY2(document.value(QStringLiteral("modified")).toBool(),
                 qPrintable(path + QStringLiteral(" not modified")));
        QVERIFY2(document.value(QStringLiteral("visible")).toBool(), qPrintable(path + QStringLiteral(" not visible")));

        // Filled from the manifest entry of this file. take() below removes each entry as its cell
        // is read, so anything left means the report skipped that cell.
        QHash<QString, QJsonObject> blankFonts; // "sheet!cell" -> font the maker gave
        for (const QJsonValue& m : manifest) {
            if (m.toObject().value(QStringLiteral("path")).toString() != path)
                continue;
            for (const QJsonValue& b : m.toObject().value(QStringLiteral("blankFonts")).toArray())
                blankFonts.insert(b.toObject().value(QStringLiteral("sheet")).toString() + QLatin1Char('!')
                                      + b.toObject().value(QStringLiteral("cell")).toString(),
                                  b.toObject());
        }

        int filled = 0;
        int blank = 0;
        const QJsonArray sheets = document.value(QStringLiteral("sheets")).toArray();
        QCOMPARE(sheets.size(), 2);
        for (const QJsonValue& sheetValue : sheets) {
            const QString sheet = sheetValue.toObject().value(QStringLiteral("name")).toString();
            for (const QJsonValue& cellValue : sheetValue.toObject().value(QStringLiteral("cells")).toArray()) {
                const QJsonObject cell = cellValue.toObject();
                const QString where = QStringLiteral("%1 %2!%3").arg(QFileInfo(path).fileName(), sheet, cellName(cell));
                const QString font = cell.value(QStringLiteral("font")).toString();
                const double size = cell.value(QStringLiteral("size")).toDouble();
                const qint64 color = cell.value(QStringLiteral("color")).toInteger();
                const QString described
                    = QStringLiteral("%1: \"%2\" %3 pt colour %4").arg(where, font).arg(size).arg(color, 0, 16);
                if (cell.value(QStringLiteral("type")).toString() != QLatin1String("EMPTY")) {
                    ++filled;
                    // For example, a filled cell must read as the expected font, 14 pt and colour
                    // ff0000, whatever it held before.
                    QVERIFY2(
                        font == expectedFont && qFuzzyCompare(size, 14.0) && color == 0xFF0000,
                        qPrintable(described + QStringLiteral(", expected \"%1\" 14 pt ff0000").arg(expectedFont)));
                } else {
                    ++blank;
                    const QJsonObject own = blankFonts.take(sheet + QLatin1Char('!') + cellName(cell));
                    const QString oldFont
                        = own.isEmpty() ? QStringLiteral("Calibri") : own.value(QStringLiteral("font")).toString();
                    const double oldSize = own.isEmpty() ? 11.0 : own.value(QStringLiteral("size")).toDouble();
                    QVERIFY2(
                        font == oldFont && qFuzzyCompare(size, oldSize) && color != 0xFF0000,
                        qPrintable(described
                                   + QStringLiteral(", a blank cell keeps \"%1\" %2 pt").arg(oldFont).arg(oldSize)));
                }
            }
        }
        QVERIFY2(blankFonts.isEmpty(),
                 qPrintable(QStringLiteral("blank cells with a font of their own were not read: %1")
                                .arg(QStringList(blankFonts.keys()).join(QLatin1Char(' ')))));
        qInfo("%s: %d filled cells in \"%s\" 14 pt red, %d blank cells as they were", qPrintable(path), filled,
              qPrintable(expectedFont), blank);
        // Each file must offer at least 8 filled and 6 blank cells, so an almost empty report
        // cannot pass the cell checks.
        QVERIFY2(filled >= 8 && blank >= 6,
                 qPrintable(QStringLiteral("%1: %2 filled and %3 blank cells read").arg(path).arg(filled).arg(blank)));
    }
    // Two distinct paths over two single-document instances means each book sits in an instance of
    // its own.
    QCOMPARE(seenPaths.size(), books.size());

    // The program never saves.
    for (const QString& book : books)
        QVERIFY2(fileHash(book) == hashes.value(book), qPrintable(book + QStringLiteral(" changed on disk")));

    // Closing the window ends the program; the instances stay with the user.
    QVERIFY2(m_x->closePolitely(main->id), qPrintable(m_x->error()));
    QVERIFY2(m_program->waitForFinished(10000), "the program did not end within 10 s of closing its window");
    QCOMPARE(m_program->exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_program->exitCode(), 0);
    // The program's pid must be gone, while every instance read earlier must still run and be the
    // only ones under this home.
    QVERIFY(!processAlive(programPid));
    for (pid_t pid : instances)
        QVERIFY2(processAlive(pid), qPrintable(QStringLiteral("instance %1 ended with the program").arg(pid)));
    const QList<pid_t> stillOurs = ours.pids();
    QCOMPARE(QSet<pid_t>(stillOurs.begin(), stillOurs.end()), QSet<pid_t>(instances.begin(), instances.end()));

    // End what this test caused, by pid.
    for (pid_t pid : instances)
        QVERIFY2(endProcess(pid), qPrintable(QStringLiteral("instance %1 did not end").arg(pid)));
}

// Kills the program with six files queued, once a second instance exists. It then requires that
// within 10 s every remaining instance shows all its documents, and that no lock file remains for
// a workbook that no shown instance holds.
void TestE2eRun::killedRunLeavesOnlyShownInstances()
{
    QStringList books;
    for (int i = 1; i <= 6; ++i)
        books << m_files.filePath(QStringLiteral("killed-%1.xlsx").arg(i));
    QProcess maker;
    maker.start(QStringLiteral(FONTVANE_PYTHON),
                QStringList{QStringLiteral(FONTVANE_E2E_DIR "/make_workbooks.py")} + books);
    QVERIFY(maker.waitForFinished(60000));
    QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());

    std::optional<XSession::TopLevel> main;
    startProgram({QStringLiteral("Type=1"), QStringLiteral("Snapshot=x")}, main);
    if (QTest::currentTestFailed())
        return;
    for (const QString& book : books)
        QVERIFY2(addFile(main->id, book), qPrintable(QStringLiteral("adding %1 failed").arg(book) + log()));
    startRun(main->id);
    if (QTest::currentTestFailed())
        return;

    // Killed while the first file is worked on and the next ones load ahead,
    // hidden, in instances of their own: six files need six instances, so the
    // run is far from its end.
    OfficeInspector ours(m_home->officeFolder());
    QList<pid_t> atKill = ours.pids();
    QDeadlineTimer ahead(30000);
    // Checks every 50 ms for up to 30 s; two instances mean one file is being worked on while
    // another loads ahead.
    while (atKill.size() < 2 && !ahead.hasExpired()) {
        QThread::msleep(50);
        atKill = ours.pids();
    }
    QVERIFY2(atKill.size() >= 2, qPrintable(QStringLiteral("no instance loaded ahead within 30 s") + log()));
    m_program->kill(); // SIGKILL, by its own pid
    QVERIFY(m_program->waitForFinished(5000));
    // Timing starts only after the program has been reaped, so the 10 s allowance covers the
    // program's absence and not its death.
    QElapsedTimer sinceKill;
    sinceKill.start();

    // Within 10 s only instances that were shown are left, and no workbook
    // keeps a lock file unless a shown instance holds it open.
    QString left;
    bool settled = false;
    while (!settled && sinceKill.elapsed() < 10000) {
        const QJsonArray report = ours.inspect();
        // A pass counts as settled only if inspect() reported no error. An empty report, with no
        // lock files left, also settles.
        settled = ours.error().isEmpty();
        QSet<QString> shownPaths;
        left.clear();
        for (const QJsonValue& value : report) {
            const QJsonObject instance = value.toObject();
            const QJsonArray documents = instance.value(QStringLiteral("documents")).toArray();
            // An instance with no documents counts as not shown, as does one with any document not
            // visible.
            bool shown = !documents.isEmpty();
            for (const QJsonValue& document : documents) {
                shown = shown && document.toObject().value(QStringLiteral("visible")).toBool();
                shownPaths.insert(document.toObject().value(QStringLiteral("path")).toString());
            }
            left += QStringLiteral(" pid %1 %2;")
                        .arg(instance.value(QStringLiteral("pid")).toInt())
                        .arg(shown ? QStringLiteral("shown") : QStringLiteral("not shown"));
            settled = settled && shown;
        }
        for (const QString& book : books) {
            const QFileInfo info(book);
            // The lock file sits next to the workbook, e.g. /tmp/d/killed-3.xlsx gives
            // /tmp/d/.~lock.killed-3.xlsx#.
            const QString lock = info.path() + QStringLiteral("/.~lock.") + info.fileName() + QLatin1Char('#');
            // A lock file is accepted only while a shown instance still holds that path open.
            if (QFileInfo::exists(lock) && !shownPaths.contains(book)) {
                left += QStringLiteral(" lock file of %1;").arg(info.fileName());
                settled = false;
            }
        }
        // Each unsettled pass is rebuilt from scratch 200 ms later, so only the last pass's
        // findings reach the message.
        if (!settled)
            QThread::msleep(200);
    }
    qInfo("%lld instances at the kill; %lld ms after it:%s", qint64(atKill.size()), sinceKill.elapsed(),
          qPrintable(left.isEmpty() ? QStringLiteral(" none left") : left));
    QVERIFY2(settled, qPrintable(QStringLiteral("10 s after the kill:") + left + ours.error() + log()));

    // At least the instance loading ahead was hidden, and it is gone.
    int ended = 0;
    // Instances seen at the kill that are no longer alive count as ended; at least one must have
    // ended.
    for (pid_t pid : std::as_const(atKill))
        ended += processAlive(pid) ? 0 : 1;
    QVERIFY2(ended >= 1, "every instance of the killed run is still running");

    // What stays is the user's; the test ends it, by pid.
    for (pid_t pid : ours.pids())
        QVERIFY2(endProcess(pid), qPrintable(QStringLiteral("instance %1 did not end").arg(pid)));
}

// No GUI application object is created; the test reaches the windows only through the XSession.
QTEST_GUILESS_MAIN(TestE2eRun)
#include "test_e2e_run.moc"
