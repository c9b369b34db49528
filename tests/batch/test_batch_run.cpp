// Whole runs of fontvane-batch on real office instances, with workbooks the
// test makes and reads back on its own (openpyxl, and an office of its own).
#include "BatchTool.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the fontvane-batch executable end to end as a child process and checks its exit status, its
// summary line, its JSON-lines report, its output folders and the fonts that helper Python scripts
// read back from the workbooks. initTestCase must run first: it has a script make the workbooks in
// src, then records their hashes, modification times and fonts, which every later test compares
// against. Qt Test runs the slots in their declared order, so outputFolderChangesShownCellsOnly
// fills m_twoJobFonts before oneJobGivesTheSameOutputsAsTwo reads it. Each run gets TMPDIR pointed
// at tmp, so verifyNothingLeft can check that the tool removed its work folders and ended its
// offices; cleanup kills any office a failed test left behind.
const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kScripts = QStringLiteral(FONTVANE_BATCH_TEST_DIR);
// The four workbooks expected to open and be changed; the other workbooks in src are expected to
// fail.
const QStringList kGood{"book.xls", "book.xlsx", "book.ods", "plain.xlsx"};
// Changes all three properties; the colour is passed with '#', but the fonts read back give it as
// six hex digits without it, as in the expected object of the first run test.
const QStringList kAllChange{"--font", "DejaVu Sans Mono", "--size", "13", "--color", "#1E90FF"};

// An unreadable file gives an empty array, which never equals a stored 64-character hex digest.
QByteArray sha(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// Hidden and system entries are included so that a leftover lock file or dot file is counted; the
// sort makes comparisons with sorted lists independent of directory order.
QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    names.sort();
    return names;
}

// The report's lines about files, or (warnings) its warning lines.
QList<QJsonObject> reportLines(const QString& path, bool warnings = false)
{
    QList<QJsonObject> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    // The report holds one JSON object per line; the empty piece after the final newline is
    // skipped.
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        // A line that is not a JSON object parses to an empty object, which has no "warning" key
        // and so is counted as a file line.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // The equality selects file lines when warnings is false and warning lines when it is
        // true.
        if (object.contains("warning") == warnings)
            lines.append(object);
    }
    return lines;
}

QJsonObject byName(const QList<QJsonObject>& lines, const QString& name)
{
    // Matches on the file name alone, so "src/book.xls" and "out/book.xls" both match "book.xls";
    // the first matching line wins.
    for (const QJsonObject& line : lines) {
        if (QFileInfo(line.value("path").toString()).fileName() == name)
            return line;
    }
    // With no match the empty object's values read as undefined, so the caller's comparisons then
    // fail instead of crashing.
    return {};
}

// A font without a colour of its own shows black; the office's export may
// write that black out where the original file left it unset.
QJsonObject unsetColorAsBlack(QJsonObject font)
{
    // QJsonValue::isNull is true only for an explicit JSON null; a missing "color" key reads as
    // undefined and is left missing.
    if (font.value("color").isNull())
        font.insert("color", "000000");
    return font;
}

using Run = ToolRun;

} // namespace

// Qt Test runs each private slot as a test, in the order declared; each *_data slot supplies the
// rows for the slot of the same name.
class TestBatchRun final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void outputFolderChangesShownCellsOnly();
    void oneJobGivesTheSameOutputsAsTwo();
    void inPlace_data();
    void inPlace();
    void interruptionLeavesNoPartialFile();
    void interruptionEndsTheOfficeOfALoneFile();
    void lostOfficeFailsOnlyItsFile_data();
    void lostOfficeFailsOnlyItsFile();
    void officeStoresTheChosenFontName_data();
    void officeStoresTheChosenFontName();
    void killedRunsWorkFolderGoesWithTheNextRun();

private:
    void startTool(QProcess& tool, const QStringList& arguments);
    Run runTool(const QStringList& arguments);
    QJsonObject readFonts(const QMap<QString, QString>& files); // path -> expectation key
    void verifyNothingLeft();
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

    void makeCopies(const QString& folder, int count, QStringList& names);

    // Holds src, tmp, every output folder and every report; QTemporaryDir removes it all when the
    // test object is destroyed.
    QTemporaryDir m_dir;
    // A true value marks a cell the tool is expected to change; false cells must keep their source
    // font.
    QJsonObject m_shown; // file name -> sheet -> cell -> shown
    QMap<QString, QByteArray> m_hashes; // source file -> hash before any run
    QMap<QString, QDateTime> m_modified; // source file -> time before any run
    QJsonObject m_sourceFonts; // src/<name> -> fonts
    // Empty when the two-job run failed before storing its fonts, which makes the one-job test
    // skip.
    QJsonObject m_twoJobFonts; // fonts of the outputs of a --jobs 2 run, by file name
};

void TestBatchRun::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // An empty result means that all of the named fonts are installed; otherwise the text names
    // what is missing.
    const QString missing
        = missingFonts({"DejaVu Sans Mono", "DejaVu Sans", "Liberation Serif", "Liberation Sans", "Liberation Mono"});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QProcess maker;
    // The script writes the workbooks into src and prints, on stdout, the per-file map of cells
    // that m_shown keeps.
    maker.start(kPython, {kScripts + "/make_batch_workbooks.py", path("src")});
    QVERIFY(maker.waitForFinished(120000));
    QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());
    m_shown = QJsonDocument::fromJson(maker.readAllStandardOutput()).object();
    // QJsonObject::keys returns sorted keys, so the list is written in sorted order.
    QCOMPARE(m_shown.keys(), (QStringList{"book.ods", "book.xls", "book.xlsx", "plain.xlsx"}));
    // Every entry in src is recorded, including the workbooks that are meant to fail, so tests can
    // prove that no source was touched.
    for (const QString& name : entries(path("src"))) {
        m_hashes.insert(name, sha(path("src/" + name)));
        m_modified.insert(name, QFileInfo(path("src/" + name)).lastModified());
    }
    QMap<QString, QString> sources;
    for (const QString& name : kGood)
        sources.insert(path("src/" + name), name);
    // Keyed by the full source path; the tests look it up with path("src/" + name).
    m_sourceFonts = readFonts(sources);
    // Must exist before any run, because startTool points the tool's TMPDIR at it.
    QDir().mkpath(path("tmp"));
}

void TestBatchRun::cleanup()
{
    // A failed test may leave a tool's offices: they are ours, started under our cache folder.
    for (qint64 pid : batchOffices())
        ::kill(pid_t(pid), SIGKILL);
}

void TestBatchRun::cleanupTestCase()
{
    // Catches offices left by the last test, since cleanup also runs after each test.
    cleanup();
}

void TestBatchRun::startTool(QProcess& tool, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Confining the tool's work folders here lets verifyNothingLeft check them with a plain
    // listing.
    environment.insert("TMPDIR", path("tmp")); // its private work folder goes here
    tool.setProcessEnvironment(environment);
    // Relative arguments such as "src", "out" and "report.json" resolve inside the temporary
    // folder.
    tool.setWorkingDirectory(m_dir.path());
    tool.start(QStringLiteral(FONTVANE_BATCH_EXECUTABLE), arguments);
    QVERIFY(tool.waitForStarted());
}

Run TestBatchRun::runTool(const QStringList& arguments)
{
    QProcess tool;
    startTool(tool, arguments);
    // Allows up to three minutes for the whole run; status, stdout and stderr come back in the
    // returned ToolRun.
    return finishedRun(tool, 180000);
}

QJsonObject TestBatchRun::readFonts(const QMap<QString, QString>& files)
{
    QJsonObject request;
    // Builds a request of the form {path: {sheet: [cell, ...]}} from m_shown's entry for the
    // mapped file name, so only the cells listed there are read.
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        QJsonObject sheets;
        const QJsonObject shown = m_shown.value(it.value()).toObject();
        for (const QString& sheet : shown.keys())
            sheets.insert(sheet, QJsonArray::fromStringList(shown.value(sheet).toObject().keys()));
        request.insert(it.key(), sheets);
    }
    QProcess reader;
    reader.start(kPython, {kScripts + "/read_batch_workbooks.py"});
    reader.write(QJsonDocument(request).toJson());
    // Closing stdin gives the script end of file, so it can parse the whole request.
    reader.closeWriteChannel();
    if (!reader.waitForFinished(120000) || reader.exitCode() != 0) {
        qWarning("%s", reader.readAllStandardError().constData());
        // An empty object on failure; callers check for empty results before comparing fonts.
        return {};
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
}

void TestBatchRun::verifyNothingLeft()
{
    // No office process of the tool may remain, and tmp must be empty, meaning each run removed
    // its own work folder.
    QCOMPARE(batchOffices(), QList<qint64>());
    const QStringList left = entries(path("tmp"));
    QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
}

void TestBatchRun::outputFolderChangesShownCellsOnly()
{
    // The damaged, the password-protected and the guarded workbook sit among the good ones.
    // All through the office: the native engine's outcomes are tested in tests/native.
    const Run run = runTool(kAllChange
                            + QStringList{"--engine", "office", "--jobs", "2", "--pattern", "*", "--output-dir", "out",
                                          "--report", "report.json", "src"});
    // Status 1 because three of the seven workbooks fail, even though the other four succeed.
    QVERIFY2(run.status == 1, run.err.constData());
    // The cell count is 6 + 6 + 6 + 4 = 22, the true cells of the four good workbooks.
    QVERIFY2(run.out.contains("7 workbooks: 4 changed, 0 unchanged, 3 failed; 22 cells changed"), run.out.constData());

    const QList<QJsonObject> report = reportLines(path("report.json"));
    // Seven lines: the four good workbooks plus the damaged, the password-protected and the
    // guarded one.
    QCOMPARE(report.size(), 7);
    // The font is installed: no warning of an unknown font.
    QCOMPARE(reportLines(path("report.json"), true), QList<QJsonObject>());
    const QMap<QString, int> cells{{"book.xls", 6}, {"book.xlsx", 6}, {"book.ods", 6}, {"plain.xlsx", 4}};
    for (auto it = cells.cbegin(); it != cells.cend(); ++it) {
        const QJsonObject line = byName(report, it.key());
        QCOMPARE(line.value("status").toString(), QString("changed"));
        QCOMPARE(line.value("cells").toInt(), it.value());
        QCOMPARE(line.value("output").toString(), QString("out/" + it.key()));
        QVERIFY(line.value("error").isNull());
        // A duration of zero or below would mean the time was not measured.
        QVERIFY(line.value("seconds").toDouble() > 0);
    }
    const QJsonObject damaged = byName(report, "damaged.xlsx");
    QCOMPARE(damaged.value("status").toString(), QString("failed"));
    QVERIFY2(damaged.value("error").toString().contains("src/damaged.xlsx could not be opened: it is damaged"),
             qPrintable(damaged.value("error").toString()));
    const QJsonObject secret = byName(report, "secret.ods");
    QCOMPARE(secret.value("status").toString(), QString("failed"));
    QVERIFY2(secret.value("error").toString().contains("src/secret.ods could not be opened: it is protected with a "
                                                       "password"),
             qPrintable(secret.value("error").toString()));
    // A failed workbook gets no output path.
    QVERIFY(secret.value("output").isNull());
    const QJsonObject guarded = byName(report, "guarded.xlsx");
    QCOMPARE(guarded.value("status").toString(), QString("failed"));
    QVERIFY2(guarded.value("error").toString().contains("protected"), qPrintable(guarded.value("error").toString()));

    // Only the changed workbooks appear; the failed ones leave nothing in the output folder.
    QCOMPARE(entries(path("out")), (QStringList{"book.ods", "book.xls", "book.xlsx", "plain.xlsx"}));
    for (auto it = m_hashes.cbegin(); it != m_hashes.cend(); ++it) {
        QCOMPARE(sha(path("src/" + it.key())), it.value());
        // Content and modification time are both unchanged, so the tool only read the sources.
        QCOMPARE(QFileInfo(path("src/" + it.key())).lastModified(), m_modified.value(it.key()));
    }
    // No new entry in src, such as a lock file or temporary copy.
    QCOMPARE(entries(path("src")), m_hashes.keys());

    QMap<QString, QString> outputs;
    for (const QString& name : kGood)
        outputs.insert(path("out/" + name), name);
    const QJsonObject fonts = readFonts(outputs);
    // JSON numbers are doubles, so the size is 13.0 to compare equal to what the reader returns.
    const QJsonObject changed{{"name", "DejaVu Sans Mono"}, {"size", 13.0}, {"color", "1E90FF"}};
    for (const QString& name : kGood) {
        const QJsonObject shown = m_shown.value(name).toObject();
        const QJsonObject source = m_sourceFonts.value(path("src/" + name)).toObject();
        const QJsonObject output = fonts.value(path("out/" + name)).toObject();
        QVERIFY2(!source.isEmpty() && !output.isEmpty(), qPrintable(name));
        for (const QString& sheet : shown.keys()) {
            const QJsonObject cellsShown = shown.value(sheet).toObject();
            for (const QString& cell : cellsShown.keys()) {
                // Both sides go through unsetColorAsBlack, so an explicit null colour on either
                // side compares equal to black.
                const QJsonObject got = unsetColorAsBlack(output.value(sheet).toObject().value(cell).toObject());
                // Changed cells must have exactly the new name, size and colour; every other cell
                // must keep its whole source font.
                const QJsonObject expected = cellsShown.value(cell).toBool()
                    ? changed
                    : unsetColorAsBlack(source.value(sheet).toObject().value(cell).toObject());
                QVERIFY2(
                    got == expected,
                    qPrintable(QStringLiteral("%1 %2!%3: %4").arg(name, sheet, cell, QJsonDocument(got).toJson())));
            }
        }
        // Saved for the one-job run, which must give identical fonts.
        m_twoJobFonts.insert(name, output);
    }
    verifyNothingLeft();
}

void TestBatchRun::oneJobGivesTheSameOutputsAsTwo()
{
    if (m_twoJobFonts.isEmpty())
        QSKIP("needs the outputs of the two-job run");
    QStringList files;
    for (const QString& name : kGood)
        files << "src/" + name;
    // Names the four files directly instead of a folder and pattern, and writes to out1, so the
    // outputs of the two runs stay apart.
    const Run run
        = runTool(kAllChange + QStringList{"--engine", "office", "--jobs", "1", "--output-dir", "out1"} + files);
    // Status 0 because none of the four fails.
    QVERIFY2(run.status == 0, run.err.constData());
    QMap<QString, QString> outputs;
    for (const QString& name : kGood)
        outputs.insert(path("out1/" + name), name);
    const QJsonObject fonts = readFonts(outputs);
    for (const QString& name : kGood)
        QCOMPARE(fonts.value(path("out1/" + name)).toObject(), m_twoJobFonts.value(name).toObject());
    verifyNothingLeft();
}

void TestBatchRun::inPlace_data()
{
    QTest::addColumn<QString>("backupSuffix");
    QTest::newRow("without backup") << QString();
    QTest::newRow("with backup") << QString(".orig");
}

void TestBatchRun::inPlace()
{
    QFETCH(QString, backupSuffix);
    // Each row uses its own folder, "inplace" or "inplace.orig", so its backups cannot mix with
    // the other row's files.
    const QString folder = "inplace" + backupSuffix;
    QDir().mkpath(path(folder));
    for (const QString& name : kGood) {
        QVERIFY(QFile::copy(path("src/" + name), path(folder + "/" + name)));
        // Mode 0640 is owner read-write and group read; the later permission check proves that the
        // rewritten file kept it.
        QVERIFY(::chmod(QFile::encodeName(path(folder + "/" + name)).constData(), 0640) == 0);
    }
    // The folder gives its xls and xlsx files by the default pattern; the ods file is named.
    QStringList arguments{"--font", "DejaVu Sans",       "--size", "13", "--scope", "active", "--in-place",
                          folder,   folder + "/book.ods"};
    // The backup suffix is passed only in the "with backup" row.
    if (!backupSuffix.isEmpty())
        arguments << "--backup-suffix" << backupSuffix;
    const Run run = runTool(arguments);
    QVERIFY2(run.status == 0, run.err.constData());
    QVERIFY2(run.out.contains("4 workbooks: 4 changed"), run.out.constData());

    QStringList expected{"book.ods", "book.xls", "book.xlsx", "plain.xlsx"};
    if (!backupSuffix.isEmpty())
        expected << "book.ods" + backupSuffix << "book.xls" + backupSuffix << "book.xlsx" + backupSuffix
                 << "plain.xlsx" + backupSuffix;
    expected.sort();
    // The folder must hold the four changed files plus, with a suffix, one backup of each, and
    // nothing else.
    QCOMPARE(entries(path(folder)), expected);
    QMap<QString, QString> outputs;
    for (const QString& name : kGood) {
        const QString changed = path(folder + "/" + name);
        // A changed hash proves the file in place was rewritten.
        QVERIFY(sha(changed) != m_hashes.value(name));
        QCOMPARE(QFileInfo(changed).permissions(),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser | QFile::ReadGroup);
        if (!backupSuffix.isEmpty())
            QCOMPARE(sha(changed + backupSuffix), m_hashes.value(name));
        outputs.insert(changed, name);
    }

    // Only the active sheet, the one each file opens on ("Second"; "Data" in
    // plain.xlsx), only the name and the size.
    const QJsonObject fonts = readFonts(outputs);
    for (auto it = outputs.cbegin(); it != outputs.cend(); ++it) {
        const QJsonObject shown = m_shown.value(it.value()).toObject();
        const QJsonObject source = m_sourceFonts.value(path("src/" + it.value())).toObject();
        const QJsonObject output = fonts.value(it.key()).toObject();
        QVERIFY(!output.isEmpty());
        // The sheet each file opens on; with --scope active only shown cells of that sheet change.
        const QString active = it.value() == "plain.xlsx" ? "Data" : "Second";
        for (const QString& sheet : shown.keys()) {
            for (const QString& cell : shown.value(sheet).toObject().keys()) {
                // Each cell starts from its source font; only name and size are replaced on the
                // active sheet, so the colour stays as it was.
                QJsonObject expectedFont = unsetColorAsBlack(source.value(sheet).toObject().value(cell).toObject());
                if (sheet == active && shown.value(sheet).toObject().value(cell).toBool()) {
                    expectedFont.insert("name", "DejaVu Sans");
                    expectedFont.insert("size", 13.0);
                }
                const QJsonObject got = unsetColorAsBlack(output.value(sheet).toObject().value(cell).toObject());
                QVERIFY2(got == expectedFont,
                         qPrintable(
                             QStringLiteral("%1 %2!%3: %4").arg(it.value(), sheet, cell, QJsonDocument(got).toJson())));
            }
        }
    }
    verifyNothingLeft();
}

void TestBatchRun::makeCopies(const QString& folder, int count, QStringList& names)
{
    QDir().mkpath(path(folder));
    for (int i = 0; i < count; ++i) {
        for (const QString& source : {"book.xlsx", "book.ods"}) {
            // Zero-padded names: i = 7 gives "w07.xlsx" and "w07.ods", so the count of 30 in the
            // interruption test makes 60 files, all matched by the pattern "w*".
            const QString name
                = QStringLiteral("w%1.%2").arg(i, 2, 10, QLatin1Char('0')).arg(QFileInfo(source).suffix());
            // A failed copy ends only this helper; the calling test still goes on to its own
            // checks.
            QVERIFY(QFile::copy(path("src/" + source), path(folder + "/" + name)));
            names << name;
        }
    }
}

void TestBatchRun::interruptionLeavesNoPartialFile()
{
    QStringList names;
    makeCopies("many", 30, names);
    QProcess tool;
    startTool(tool,
              kAllChange
                  + QStringList{"--jobs", "2", "--pattern", "w*", "--output-dir", "manyout", "--report", "many.json",
                                "many"});
    QElapsedTimer waited;
    waited.start();
    // Waits until four files have been reported, up to 60 seconds or until the tool exits, so the
    // SIGINT arrives with work both done and still to do.
    while (reportLines(path("many.json")).size() < 4 && waited.elapsed() < 60000 && tool.state() == QProcess::Running)
        QTest::qWait(20);
    // If the tool has already ended, there is nothing left to interrupt and the test is
    // meaningless.
    QCOMPARE(tool.state(), QProcess::Running);
    ::kill(pid_t(tool.processId()), SIGINT);
    QVERIFY(tool.waitForFinished(60000));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    // A normal exit with code 1 shows the tool handled SIGINT itself instead of being killed by
    // it.
    QCOMPARE(tool.exitCode(), 1);
    QVERIFY(tool.readAllStandardOutput().contains("interrupted"));

    // Every file is reported once; what is in the output folder is exactly what was changed.
    const QList<QJsonObject> report = reportLines(path("many.json"));
    // Every file gets exactly one line, including those never started, which are reported as
    // interrupted.
    QCOMPARE(report.size(), names.size());
    QStringList changed;
    int interrupted = 0;
    for (const QJsonObject& line : report) {
        const QString status = line.value("status").toString();
        QVERIFY2(status == "changed" || status == "interrupted", qPrintable(QJsonDocument(line).toJson()));
        if (status == "changed")
            changed << QFileInfo(line.value("output").toString()).fileName();
        else
            ++interrupted;
    }
    // At least the four lines the loop waited for must be changes, and some work must have been
    // cut short.
    QVERIFY(changed.size() >= 4);
    QVERIFY(interrupted > 0);
    changed.sort();
    // The output folder holds exactly the reported changes, so no file interrupted mid-write was
    // left in it.
    QCOMPARE(entries(path("manyout")), changed);
    // Each one is whole: both formats are zip archives, which a cut file fails.
    QProcess check;
    check.setWorkingDirectory(path("manyout"));
    // Both formats are zip archives: a truncated file fails to open in ZipFile, and testzip
    // returns None only when every member's CRC matches.
    check.start(kPython,
                QStringList{"-c",
                            "import sys, zipfile\n"
                            "for n in sys.argv[1:]:\n"
                            "    assert zipfile.ZipFile(n).testzip() is None, n\n"}
                    + changed);
    QVERIFY(check.waitForFinished(60000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
    verifyNothingLeft();
}

void TestBatchRun::interruptionEndsTheOfficeOfALoneFile()
{
    // A lone file is worked on the run's own thread, which waits for its
    // office: a stop must end that office, even one that no longer answers,
    // without waiting for the time bound.
    QProcess tool;
    // With a 600-second time bound, only the interruption can end this run within the test's
    // waits.
    startTool(
        tool,
        kAllChange
            + QStringList{"--timeout", "600", "--output-dir", "loneout", "--report", "lone.json", "src/book.xls"});
    // The office's lock file beside the copy it loads: it is at work on the file.
    const auto loading = [&] {
        // The office works in a numbered subfolder of the tool's work folder in tmp; its lock file
        // beside "in.xls" shows it has the workbook loaded.
        for (const QString& work : QDir(path("tmp")).entryList({"fontvane-batch-*"}, QDir::Dirs))
            if (QFile::exists(path("tmp/" + work + "/1/.~lock.in.xls#")))
                return true;
        return false;
    };
    QElapsedTimer waited;
    waited.start();
    while (!loading() && waited.elapsed() < 60000 && tool.state() == QProcess::Running)
        QThread::msleep(5);
    QVERIFY(loading());
    const QList<qint64> offices = batchOffices();
    QVERIFY(!offices.isEmpty());
    // SIGSTOP freezes each office, so it no longer answers but still exists.
    for (qint64 pid : offices)
        ::kill(pid_t(pid), SIGSTOP);
    ::kill(pid_t(tool.processId()), SIGINT);
    // The 60-second wait is far below the 600-second bound, so the tool must end the frozen office
    // itself.
    const ToolRun run = finishedRun(tool, 60000);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.out.contains("interrupted"), run.out.constData());
    const QList<QJsonObject> report = reportLines(path("lone.json"));
    QCOMPARE(report.size(), 1);
    QCOMPARE(report.first().value("status").toString(), QString("interrupted"));
    // The interrupted file has no output.
    QVERIFY(!QFile::exists(path("loneout/book.xls")));
    // The offices list must be empty, so the frozen office was ended by the tool, not left
    // stopped.
    verifyNothingLeft();
}

void TestBatchRun::lostOfficeFailsOnlyItsFile_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("error");
    // The error must name the 3-second bound passed with --timeout.
    QTest::newRow("office stops answering") << int(SIGSTOP) << "was not done within 3 seconds";
    // An empty expected error matches any text, since QString::contains("") is always true, so for
    // a killed office only the "failed" status is checked.
    QTest::newRow("office dies") << int(SIGKILL) << "";
}

void TestBatchRun::lostOfficeFailsOnlyItsFile()
{
    QFETCH(int, signal);
    QFETCH(QString, error);
    // Named after the signal number, so that each row works in its own folders and report.
    const QString folder = QStringLiteral("lost%1").arg(signal);
    QStringList names;
    // Ten rounds make 20 files, w00.xlsx through w09.ods.
    makeCopies(folder, 10, names);
    QProcess tool;
    const QString report = folder + ".json";
    startTool(tool,
              QStringList{"--size", "13", "--jobs", "1", "--timeout", "3", "--pattern", "w*", "--output-dir",
                          folder + "out", "--report", report, folder});
    QElapsedTimer waited;
    waited.start();
    // Waits for two report lines, so the office is known to be working through the run when it is
    // hit.
    while (reportLines(path(report)).size() < 2 && waited.elapsed() < 60000 && tool.state() == QProcess::Running)
        QTest::qWait(10);
    const QList<qint64> offices = batchOffices();
    QVERIFY(!offices.isEmpty());
    for (qint64 pid : offices)
        ::kill(pid_t(pid), signal);
    QVERIFY(tool.waitForFinished(120000));
    // Exit code 1 reflects the single failed file.
    QCOMPARE(tool.exitCode(), 1);

    // The file in work then fails; a new office does all the others.
    const QList<QJsonObject> lines = reportLines(path(report));
    QCOMPARE(lines.size(), names.size());
    QStringList failed;
    for (const QJsonObject& line : lines) {
        if (line.value("status").toString() != "changed") {
            failed << line.value("path").toString();
            QCOMPARE(line.value("status").toString(), QString("failed"));
            QVERIFY2(line.value("error").toString().contains(error), qPrintable(line.value("error").toString()));
        }
    }
    // Exactly one file fails; a fresh office changes the rest, giving 20 - 1 = 19 outputs.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(entries(path(folder + "out")).size(), names.size() - 1);
    verifyNothingLeft();
}

// The office's export to Microsoft formats writes some fonts under the names of
// the fonts they stand in for; the profile of Fontvane's offices turns that off.
void TestBatchRun::officeStoresTheChosenFontName_data()
{
    QTest::addColumn<QString>("font");
    QTest::addColumn<QString>("microsoftName"); // what the export wrote without that setting
    QTest::newRow("Liberation Serif") << "Liberation Serif"
                                      << "Times New Roman";
    QTest::newRow("Liberation Sans") << "Liberation Sans"
                                     << "Arial";
    QTest::newRow("Liberation Mono") << "Liberation Mono"
                                     << "Courier New";
}

void TestBatchRun::officeStoresTheChosenFontName()
{
    QFETCH(QString, font);
    QFETCH(QString, microsoftName);
    // Spaces become dashes, for example "names-Liberation-Serif", so each row has its own folder.
    const QString out = "names-" + QString(font).replace(' ', '-');
    // Only the Microsoft formats are used, since the name substitution concerns their export.
    const QStringList files{"book.xlsx", "book.xls", "plain.xlsx"};
    QStringList arguments{"--engine", "office", "--jobs", "2", "--font", font, "--size", "12", "--output-dir", out};
    for (const QString& name : files)
        arguments << "src/" + name;
    const Run run = runTool(arguments);
    // Status 0: all three workbooks must succeed.
    QVERIFY2(run.status == 0, run.err.constData());

    // Every changed cell, as openpyxl (xlsx) and an office of the test's own (xls) read it.
    QMap<QString, QString> outputs;
    for (const QString& name : files)
        outputs.insert(path(out + "/" + name), name);
    const QJsonObject fonts = readFonts(outputs);
    int checked = 0;
    for (const QString& name : files) {
        const QJsonObject shown = m_shown.value(name).toObject();
        const QJsonObject output = fonts.value(path(out + "/" + name)).toObject();
        QVERIFY2(!output.isEmpty(), qPrintable(name));
        for (const QString& sheet : shown.keys()) {
            for (const QString& cell : shown.value(sheet).toObject().keys()) {
                // Only shown cells are checked here; the rest keep their source fonts.
                if (!shown.value(sheet).toObject().value(cell).toBool())
                    continue;
                const QString got = output.value(sheet).toObject().value(cell).toObject().value("name").toString();
                QVERIFY2(got == font, qPrintable(QStringLiteral("%1 %2!%3: %4").arg(name, sheet, cell, got)));
                ++checked;
            }
        }
    }
    // Six, six and four shown cells in the three workbooks; a smaller count would mean that cells
    // were silently skipped.
    QCOMPARE(checked, 6 + 6 + 4);

    // The xls file's own font records, read without an office: the chosen name is
    // there, and the Microsoft name is not, where the source did not have it.
    QProcess reader;
    // The script prints a JSON object mapping each given path to the array of font names in that
    // file's own font records.
    reader.start(kPython, {kScripts + "/read_xls_fonts.py", path("src/book.xls"), path(out + "/book.xls")});
    QVERIFY(reader.waitForFinished(60000));
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    const QJsonObject records = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    const QJsonArray before = records.value(path("src/book.xls")).toArray();
    const QJsonArray after = records.value(path(out + "/book.xls")).toArray();
    QVERIFY(!after.isEmpty());
    QVERIFY2(after.contains(font), qPrintable(QJsonDocument(after).toJson()));
    // Checked only when the source lacked the Microsoft name, because fonts copied unchanged from
    // the source may carry it.
    if (!before.contains(microsoftName))
        QVERIFY2(!after.contains(microsoftName), qPrintable(QJsonDocument(after).toJson()));
    verifyNothingLeft();
}

namespace {

// The record a run keeps in its work folder, here of this test's own process.
QByteArray ownRecord()
{
    // The record is built from procfs: the process's stat line and the kernel's boot id.
    QFile stat("/proc/self/stat");
    QFile boot("/proc/sys/kernel/random/boot_id");
    if (!stat.open(QIODevice::ReadOnly) || !boot.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = stat.readAll();
    // The command name in parentheses may contain spaces, so splitting starts after the last ')';
    // index 19 is then stat field 22, the process start time in clock ticks since boot.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Together with the pid, the start time and boot id identify this exact living process, so the
    // folder reads as owned by a running run.
    return "pid=" + QByteArray::number(::getpid()) + "\nstart=" + fields.value(19)
        + "\nhost=" + QSysInfo::machineHostName().toUtf8() + "\nboot=" + boot.readAll().trimmed() + '\n';
}

} // namespace

// A run killed with SIGKILL cannot remove its work folder (with the copy of
// the workbook it was working on); the next run removes it, and only it.
void TestBatchRun::killedRunsWorkFolderGoesWithTheNextRun()
{
    // Ten rounds give 20 files, enough that the run is still working when it is killed.
    QStringList names;
    makeCopies("killed", 10, names);
    // A work folder owned, by its record, by this live test process: the next run must keep it.
    QDir().mkpath(path("tmp/fontvane-batch-live"));
    QFile live(path("tmp/fontvane-batch-live/fontvane-owner.pid"));
    QVERIFY(live.open(QIODevice::WriteOnly));
    QVERIFY(live.write(ownRecord()) > 0);
    live.close();
    // A work folder without an owner record, which must also be kept.
    QDir().mkpath(path("tmp/fontvane-batch-unrecorded"));
    const QStringList others{"fontvane-batch-live", "fontvane-batch-unrecorded"};

    QProcess tool;
    startTool(tool,
              QStringList{"--size", "13", "--jobs", "1", "--pattern", "w*", "--output-dir", "killedout", "--report",
                          "killed.json", "killed"});
    QElapsedTimer waited;
    waited.start();
    // Waits until the first file is reported, so the run has made its work folder and started its
    // office.
    while (reportLines(path("killed.json")).isEmpty() && waited.elapsed() < 60000 && tool.state() == QProcess::Running)
        QTest::qWait(10);
    QCOMPARE(tool.state(), QProcess::Running);
    // QProcess::kill sends SIGKILL, which gives the tool no chance to clean up.
    tool.kill();
    QVERIFY(tool.waitForFinished(10000));
    QStringList left = entries(path("tmp"));
    // The two planted folders plus the killed run's own work folder.
    QCOMPARE(left.size(), 3);
    for (const QString& other : others)
        left.removeOne(other);
    QVERIFY2(left.size() == 1 && left.front().startsWith("fontvane-batch-"), qPrintable(left.join(' ')));
    // The killed tool cannot end its offices, so this waits up to 15 seconds for them to go away
    // on their own.
    QTRY_COMPARE_WITH_TIMEOUT(batchOffices(), QList<qint64>(), 15000); // the watchers end them

    // A separate, later run; its start must remove the dead run's folder.
    const Run run = runTool({"--engine", "office", "--size", "13", "--output-dir", "afterkill", "src/plain.xlsx"});
    QVERIFY2(run.status == 0, run.err.constData());
    // Only the two planted folders remain: the dead run's folder and the new run's own are gone.
    QCOMPARE(entries(path("tmp")), others);
    for (const QString& other : others)
        QVERIFY(QDir(path("tmp/" + other)).removeRecursively());
    verifyNothingLeft();
}

QTEST_GUILESS_MAIN(TestBatchRun)
#include "test_batch_run.moc"
