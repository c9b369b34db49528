// The pool of a batch run on scripted office instances: which files are
// changed, written, failed, and when an instance is replaced.
#include "FakeSpreadsheet.h"
#include "ScratchTree.h"

#include "base/Failure.h"
#include "batch/BatchProgress.h"
#include "batch/BatchRun.h"
#include "batch/OfficeEngine.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <condition_variable>
#include <mutex>
#include <unistd.h>

using fake::FakeWorkbook;

namespace {

// What the scripted instances did, shared by all of them.
struct PoolLog
{
    // Guards both fields below: add takes it for each event, and the PoolApplication constructor
    // takes it to read and bump created as one step.
    std::mutex mutex;
    // Counts instances constructed; each one takes the value after its own increment as its id, so
    // ids run 1, 2, 3 in construction order.
    int created = 0;
    // Entries read "open ID NAME" or "end ID", in the order they were added; the tests filter them
    // by prefix and compare positions.
    QStringList events;

    void add(const QString& event)
    {
        std::lock_guard<std::mutex> lock(mutex);
        events << event;
    }
};

// Scripts are stored behind a zip file's signature: a plain text file holds
// no fonts, and the run leaves it alone.
const QByteArray kSignature = ScratchTree::workbook(QByteArray());

// Writes the signature and then the script, so openWorkbook and contentOf can strip exactly
// kSignature.size() bytes to get the script back.
QByteArray workbookBytes(const QString& script)
{
    return ScratchTree::workbook(script.toUtf8());
}

// An instance whose workbooks are scripted by the content of the file it
// opens (after the signature): "hang" waits until the instance is ended, "cells N" gives a sheet with N cells of text,
// "protected" a protected sheet with text, "damaged" fails the open. Its memory grows by a step per workbook opened.
class PoolApplication : public engine::Application
{
public:
    // Numbers itself from the shared log, so the first instance of a run is 1 and the log's
    // created equals the highest id.
    PoolApplication(PoolLog& log, qint64 memoryStep)
        : m_log(log)
        , m_memoryStep(memoryStep)
    {
        std::lock_guard<std::mutex> lock(log.mutex);
        m_id = ++log.created;
    }
    // Every destroyed instance leaves "end ID"; the tests compare the count of these with created
    // to check that each instance the run made was also ended.
    ~PoolApplication() override { m_log.add(QStringLiteral("end %1").arg(m_id)); }

    // Logs the open first, then acts on the script, so hanging and damaged files still count as
    // opened.
    void openWorkbook(const QString& path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(QStringLiteral("The workbook %1 could not be opened.").arg(path));
        // Skips the signature and trims, so a file of signature plus "cells 3" gives the script
        // "cells 3".
        const QString script = QString::fromUtf8(file.readAll().mid(kSignature.size())).trimmed();
        m_log.add(QStringLiteral("open %1 %2").arg(m_id).arg(QFileInfo(path).fileName()));
        // Memory grows before the script is checked, so a failing open still costs a step.
        m_memory += m_memoryStep;
        // Blocks until abort is called on this instance, then throws as though the application had
        // gone away; the time-bound row depends on this.
        if (script == QLatin1String("hang")) {
            std::unique_lock<std::mutex> lock(m_abortMutex);
            m_aborted.wait(lock, [&] { return m_abort; });
            throw Failure(QStringLiteral("The spreadsheet application is no longer running."));
        }
        if (script == QLatin1String("damaged"))
            throw Failure(QStringLiteral("The workbook %1 could not be opened: it is damaged.").arg(path));
        auto workbook = std::make_shared<FakeWorkbook>(path);
        auto sheet = workbook->addSheet(QStringLiteral("Sheet1"));
        // "cells 3" gives mid(6) = "3" and three rows of text; "cells 0" gives no text at all;
        // every other script, "protected" included, gives one cell.
        const int cells = script.startsWith(QLatin1String("cells ")) ? script.mid(6).toInt() : 1;
        for (int row = 1; row <= cells; ++row)
            sheet->setText(row, 1, QStringLiteral("text"));
        sheet->setProtected(script == QLatin1String("protected"));
        // The two vectors are kept in step, so index n - 1 in either one is workbook n.
        m_workbooks.push_back(workbook);
        m_scripts.push_back(script);
    }
    int workbookCount() override { return int(m_workbooks.size()); }
    // Workbook numbers are 1-based; at() throws for a number outside 1..count.
    std::shared_ptr<engine::Workbook> workbook(int n) override { return m_workbooks.at(size_t(n - 1)); }
    // Writes "stored " plus the script instead of the workbook, so an output reads "stored cells
    // 2" and can be told from a copy of the input.
    void storeWorkbook(int n, const QString& path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw Failure(QStringLiteral("could not store %1").arg(path));
        file.write("stored " + m_scripts.at(size_t(n - 1)).toUtf8());
    }
    // Erasing at the same index in both vectors keeps them aligned; later workbooks move down by
    // one number.
    void closeWorkbook(int n) override
    {
        m_workbooks.erase(m_workbooks.begin() + (n - 1));
        m_scripts.erase(m_scripts.begin() + (n - 1));
    }
    // 100 << 20 bytes at the start, plus one step per open; with a 400 MB step that is 500 MB
    // after the first open.
    qint64 residentBytes() override { return m_memory; }
    // Setting the flag under the same mutex the waiter uses means the wake-up cannot fall between
    // the waiter's check of m_abort and its wait.
    void abort() override
    {
        std::lock_guard<std::mutex> lock(m_abortMutex);
        m_abort = true;
        m_aborted.notify_all();
    }
    // Visibility is ignored, and no selection or reference resolves to a block.
    void setVisible(bool) override { }
    std::optional<engine::Block> currentSelection() override { return std::nullopt; }
    std::optional<engine::Block> blockFromReference(const QString&) override { return std::nullopt; }
    QString blockAddress(const engine::Block&) override { return QString(); }

private:
    PoolLog& m_log;
    int m_id = 0;
    qint64 m_memoryStep;
    qint64 m_memory = 100 << 20;
    std::vector<std::shared_ptr<FakeWorkbook>> m_workbooks;
    std::vector<QString> m_scripts;
    std::mutex m_abortMutex;
    std::condition_variable m_aborted;
    bool m_abort = false;
};

// Each createApplication call makes a new instance on the same log and memory step, so ids and
// created count across everything this backend makes.
class PoolBackend : public engine::Backend
{
public:
    PoolBackend(PoolLog& log, qint64 memoryStep)
        : m_log(log)
        , m_memoryStep(memoryStep)
    {
    }
    std::unique_ptr<engine::Application> createApplication() override
    {
        return std::make_unique<PoolApplication>(m_log, m_memoryStep);
    }
    bool isApplicationRunning() override { return false; }

private:
    PoolLog& m_log;
    qint64 m_memoryStep;
};

// One size-only change to 13, applied by every run in this file unless a test adds more.
std::vector<FontChange> sizeChange()
{
    return {FontChange{ChangeMode::SizeOnly, QString(), QStringLiteral("13"), 0}};
}

// A file's bytes, without the signature of a scripted workbook.
QByteArray contentOf(const QString& path)
{
    // An unreadable or absent file reads as "(missing)", which the expected contents use for
    // outputs that were never written.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("(missing)");
    const QByteArray bytes = file.readAll();
    // Plain files and "stored ..." outputs have no signature and come back whole.
    return bytes.startsWith(kSignature) ? bytes.mid(kSignature.size()) : bytes;
}

// The office engine over scripted instances.
BatchRun::OfficeFactory scriptedOffice(PoolLog& log, qint64 memoryStep)
{
    // Captures log by reference, so the log must outlive the BatchRun; every caller keeps it on
    // the stack around the run. The string given to the backend factory is ignored.
    return [&log, memoryStep](const BatchOptions& options, const std::atomic<bool>* stop) {
        return std::make_unique<OfficeEngine>(options, stop, [&log, memoryStep](const QString&) {
            return std::make_unique<PoolBackend>(log, memoryStep);
        });
    };
}

} // namespace

class TestBatchPool final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init before each test function, so a stop requested in one test cannot carry
    // into the next.
    void init() { BatchRun::resetStop(); }
    void outcomes_data();
    void outcomes();
    void replacesInstances_data();
    void replacesInstances();
    void stopBeforeStartChangesNothing();
    void inPlaceKeepsLinks();
    void inPlaceLeavesWorkbookOpenElsewhere();
    void runsKeepWhatTheUserHad_data();
    void runsKeepWhatTheUserHad();
    void barNeverRunsAhead();

private:
    struct Outcome
    {
        QStringList statuses; // per file, in file order: "status cells"
        QStringList events;
        int created = 0;
        // -1 stays only if the run never reached finish.
        int exitStatus = -1;
    };
    Outcome run(const QStringList& scripts, BatchOptions options, qint64 memoryStep = 0);

    QTemporaryDir m_dir;
};

// Rebuilds in/ with one file per script, runs the batch through the scripted office, and turns the
// JSON-lines report into one "status cells" entry per input, in input order.
TestBatchPool::Outcome TestBatchPool::run(const QStringList& scripts, BatchOptions options, qint64 memoryStep)
{
    const QString in = m_dir.filePath(QStringLiteral("in"));
    // m_dir is shared by every data row, so a row's inputs and outputs must not be seen by the
    // next row.
    QDir(in).removeRecursively();
    QDir(m_dir.filePath(QStringLiteral("out"))).removeRecursively();
    QDir().mkpath(in);
    std::vector<BatchFile> files;
    for (int i = 0; i < scripts.size(); ++i) {
        BatchFile file;
        // Inputs are named f0.xlsx, f1.xlsx and so on, in script order; paths are held as encoded
        // bytes.
        file.input = QFile::encodeName(in + QStringLiteral("/f%1.xlsx").arg(i));
        // In place the output is the input itself; otherwise it goes to out/fN.xlsx with out as
        // its root.
        file.output
            = options.inPlace ? file.input : QFile::encodeName(m_dir.filePath(QStringLiteral("out/f%1.xlsx").arg(i)));
        if (!options.inPlace)
            file.outputRoot = QFile::encodeName(m_dir.filePath(QStringLiteral("out")));
        QFile write(QFile::decodeName(file.input));
        if (!write.open(QIODevice::WriteOnly))
            qFatal("cannot write the scripts");
        write.write(workbookBytes(scripts.at(i)));
        files.push_back(file);
    }
    PoolLog log;
    // Both progress streams go to /dev/null so the run prints nothing.
    std::FILE* quiet = std::fopen("/dev/null", "w");
    Outcome outcome;
    {
        BatchProgress progress(quiet, quiet, false);
        progress.openReport(m_dir.filePath(QStringLiteral("report.json")));
        // Forces the office engine whatever the caller set.
        options.engine = BatchOptions::Engine::Office; // scripted files, not packages
        BatchRun batch(options, files, scriptedOffice(log, memoryStep));
        batch.run(progress);
        outcome.exitStatus = progress.finish();
    }
    std::fclose(quiet);
    QMap<QString, QString> byPath;
    QFile report(m_dir.filePath(QStringLiteral("report.json")));
    report.open(QIODevice::ReadOnly);
    // One JSON object per line; a blank or unparsable line gives an empty object and is skipped,
    // as are warning objects.
    for (const QByteArray& line : report.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // A line such as {"path": ".../f1.xlsx", "status": "failed", "cells": 0} becomes "failed
        // 0".
        if (!object.isEmpty() && !object.contains("warning"))
            byPath.insert(object.value("path").toString(),
                          object.value("status").toString() + QLatin1Char(' ')
                              + QString::number(object.value("cells").toInt()));
    }
    // An input with no line in the report shows as "(not reported)" instead of being dropped.
    for (const BatchFile& file : files)
        outcome.statuses << byPath.value(QFile::decodeName(file.input), QStringLiteral("(not reported)"));
    outcome.events = log.events;
    outcome.created = log.created;
    return outcome;
}

void TestBatchPool::outcomes_data()
{
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<QStringList>("scripts");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<QStringList>("contents"); // of each file's output afterwards
    QTest::addColumn<int>("exitStatus");
    QTest::addColumn<bool>("nameToo");

    // Exit status 0 when every file was changed or left unchanged.
    QTest::newRow("changed copies") << false << QStringList{"cells 2", "cells 3"}
                                    << QStringList{"changed 2", "changed 3"}
                                    << QStringList{"stored cells 2", "stored cells 3"} << 0 << false;
    QTest::newRow("changed copies, name and size")
        << false << QStringList{"cells 2", "cells 3"} << QStringList{"changed 2", "changed 3"}
        << QStringList{"stored cells 2", "stored cells 3"} << 0 << true;
    // Failures write nothing and leave the others alone.
    QTest::newRow("damaged and protected among good ones")
        << false << QStringList{"cells 1", "damaged", "protected", "cells 4"}
        << QStringList{"changed 1", "failed 0", "failed 0", "changed 4"}
        << QStringList{"stored cells 1", "(missing)", "(missing)", "stored cells 4"} << 1 << true;
    // Nothing to change: the output folder gets the original bytes, an original stays.
    QTest::newRow("no cell to change, output folder")
        << false << QStringList{"cells 0"} << QStringList{"unchanged 0"} << QStringList{"cells 0"} << 0 << false;
    // In place with nothing to change, the input keeps its bytes, so it still reads as "cells 0".
    QTest::newRow("no cell to change, in place")
        << true << QStringList{"cells 0"} << QStringList{"unchanged 0"} << QStringList{"cells 0"} << 0 << false;
    // The damaged input is left with its own script, "damaged".
    QTest::newRow("in place") << true << QStringList{"cells 5", "damaged"} << QStringList{"changed 5", "failed 0"}
                              << QStringList{"stored cells 5", "damaged"} << 1 << false;
}

void TestBatchPool::outcomes()
{
    QFETCH(bool, inPlace);
    QFETCH(QStringList, scripts);
    QFETCH(bool, nameToo);
    BatchOptions options;
    options.changes = sizeChange();
    // Two attributes are two walks; each cell still counts once.
    if (nameToo)
        options.changes.insert(options.changes.begin(), FontChange{ChangeMode::NameOnly, QStringLiteral("X")});
    options.inPlace = inPlace;
    // Two jobs, so the pool may hold more than one instance here.
    options.jobs = 2;
    const Outcome outcome = run(scripts, options);
    QTEST(outcome.statuses, "statuses");
    QTEST(outcome.exitStatus, "exitStatus");
    QStringList contents;
    // Reads back the input path in place and the out/ path otherwise.
    for (int i = 0; i < scripts.size(); ++i)
        contents << QString::fromUtf8(contentOf(inPlace ? m_dir.filePath(QStringLiteral("in/f%1.xlsx").arg(i))
                                                        : m_dir.filePath(QStringLiteral("out/f%1.xlsx").arg(i))));
    QTEST(contents, "contents");
    // Every instance is ended.
    QCOMPARE(outcome.events.filter(QStringLiteral("end ")).size(), outcome.created);
}

void TestBatchPool::replacesInstances_data()
{
    QTest::addColumn<QStringList>("scripts");
    QTest::addColumn<int>("recycleAfter");
    QTest::addColumn<int>("memoryStepMb");
    QTest::addColumn<int>("created");

    const QStringList seven(7, QStringLiteral("cells 1"));
    // A bound of 200 workbooks is never reached by seven, so a single instance serves them all.
    QTest::newRow("one instance for all") << seven << 200 << 0 << 1;
    // Three per instance: 3 + 3 + 1 workbooks gives three instances.
    QTest::newRow("after three workbooks each") << seven << 3 << 0 << 3;
    // 100 MB to start with, 400 more per workbook, bound 1024 MB: replaced after the third.
    QTest::newRow("past the memory bound") << seven << 200 << 400 << 3;
    // A failed workbook leaves its instance in an unknown state: the next file gets a new one.
    QTest::newRow("after a failure") << QStringList{"cells 1", "damaged", "cells 1", "protected", "cells 1"} << 200 << 0
                                     << 3;
}

void TestBatchPool::replacesInstances()
{
    QFETCH(QStringList, scripts);
    QFETCH(int, recycleAfter);
    QFETCH(int, memoryStepMb);
    BatchOptions options;
    options.changes = sizeChange();
    options.outputDir = m_dir.filePath(QStringLiteral("out"));
    options.jobs = 1;
    options.recycleAfter = recycleAfter;
    options.memoryLimitMb = 1024;
    // MB to bytes: 400 << 20 is 419430400.
    const Outcome outcome = run(scripts, options, qint64(memoryStepMb) << 20);
    QTEST(outcome.created, "created");
    // Every file is opened exactly once, failing ones included, so no file is retried.
    QCOMPARE(outcome.events.filter(QStringLiteral("open ")).size(), scripts.size());
    QCOMPARE(outcome.events.filter(QStringLiteral("end ")).size(), outcome.created);
    // One instance at a time with one job: each ends before the next opens anything.
    for (int id = 1; id < outcome.created; ++id) {
        const int end = outcome.events.indexOf(QStringLiteral("end %1").arg(id));
        // indexOf with a regular expression needs a whole-string match, so ".*" covers the file
        // name; if id + 1 never opened, nextOpen is -1 and the check fails.
        const int nextOpen = outcome.events.indexOf(QRegularExpression(QStringLiteral("open %1 .*").arg(id + 1)));
        QVERIFY2(end >= 0 && end < nextOpen, qPrintable(outcome.events.join(", ")));
    }
}

void TestBatchPool::stopBeforeStartChangesNothing()
{
    BatchOptions options;
    options.changes = sizeChange();
    options.outputDir = m_dir.filePath(QStringLiteral("out"));
    // The stop is requested before the run starts and reset straight after it.
    BatchRun::requestStop();
    const Outcome outcome = run({"cells 1", "cells 2"}, options);
    BatchRun::resetStop();
    QCOMPARE(outcome.statuses, (QStringList{"interrupted 0", "interrupted 0"}));
    QCOMPARE(outcome.exitStatus, 1);
    QCOMPARE(outcome.created, 0);
    // The run does not even create the output folder.
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("out"))));
}

void TestBatchPool::inPlaceKeepsLinks()
{
    // link.xlsx leads to real.xlsx; changed in place with a backup.
    QTemporaryDir dir;
    QFile real(dir.filePath(QStringLiteral("real.xlsx")));
    QVERIFY(real.open(QIODevice::WriteOnly));
    real.write(workbookBytes("cells 2"));
    real.close();
    const QString link = dir.filePath(QStringLiteral("link.xlsx"));
    // The link target is relative, so it resolves inside dir.
    QVERIFY(QFile::link(QStringLiteral("real.xlsx"), link));
    BatchOptions options;
    options.changes = sizeChange();
    options.inPlace = true;
    options.backupSuffix = QStringLiteral(".orig");
    options.inputs = QStringList{link};
    const BatchPlan plan = BatchPlan::make(options);
    QCOMPARE(plan.error, QString());
    PoolLog log;
    std::FILE* quiet = std::fopen("/dev/null", "w");
    // The progress lives outside the block, so finish is called after the run is destroyed.
    BatchProgress progress(quiet, quiet, false);
    {
        options.engine = BatchOptions::Engine::Office; // scripted files, not packages
        BatchRun batch(options, plan.files, scriptedOffice(log, 0));
        batch.run(progress);
    }
    QCOMPARE(progress.finish(), 0);
    std::fclose(quiet);
    // The link stays a link and reads through to the stored content; the backup is a plain file
    // holding the original script.
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(contentOf(link), QByteArray("stored cells 2"));
    QVERIFY(!QFileInfo(link + ".orig").isSymLink());
    QCOMPARE(contentOf(link + ".orig"), QByteArray("cells 2"));
    // Exactly three entries, hidden ones included, so nothing temporary is left beside them.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             (QStringList{"link.xlsx", "link.xlsx.orig", "real.xlsx"}));
}

void TestBatchPool::inPlaceLeavesWorkbookOpenElsewhere()
{
    // An office's lock file beside the original: someone has it open.
    QTemporaryDir dir;
    const QString book = dir.filePath(QStringLiteral("book.xlsx"));
    // The lock file gets the same bytes as the book; only its name matters here.
    for (const QString& path : {book, dir.filePath(QStringLiteral(".~lock.book.xlsx#"))}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(workbookBytes("cells 2"));
    }
    BatchOptions options;
    options.changes = sizeChange();
    options.inPlace = true;
    options.inputs = QStringList{book};
    PoolLog log;
    std::FILE* quiet = std::fopen("/dev/null", "w");
    BatchProgress progress(quiet, quiet, false);
    progress.openReport(dir.filePath(QStringLiteral("report.json")));
    {
        options.engine = BatchOptions::Engine::Office; // scripted files, not packages
        BatchRun batch(options, BatchPlan::make(options).files, scriptedOffice(log, 0));
        batch.run(progress);
    }
    // The file fails, its bytes stay as they were, and no instance is made, so the refusal comes
    // before the office starts.
    QCOMPARE(progress.finish(), 1);
    std::fclose(quiet);
    QCOMPARE(contentOf(book), QByteArray("cells 2"));
    QCOMPARE(log.created, 0);
    // The report holds a single line here, so the whole file parses as one object.
    const QJsonObject line = QJsonDocument::fromJson(contentOf(dir.filePath(QStringLiteral("report.json")))).object();
    QCOMPARE(line.value("status").toString(), QStringLiteral("failed"));
    QVERIFY(line.value("error").toString().contains(QStringLiteral("it is open in a spreadsheet application")));
}

// The letter before each tree entry chooses how ScratchTree::make builds it; the expected changes
// are given in ScratchTree::changes form.
void TestBatchPool::runsKeepWhatTheUserHad_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QStringList>("arguments"); // after --size 13
    QTest::addColumn<QStringList>("results"); // "path: status", and " | part of the error"
    QTest::addColumn<QStringList>("changes"); // to the tree: ScratchTree::changes()
    QTest::addColumn<int>("opened"); // workbooks the office was given

    // 243 letters plus ".xlsx" makes 248 characters.
    const QString longName = QString(243, QLatin1Char('n')) + QStringLiteral(".xlsx"); // 248 characters
    // Names built from raw bytes that are not valid UTF-8; the report shows such bytes escaped, as
    // the expected results spell out.
    const QString bad = FileName::fromBytes("in/bad\xff\xfe.xlsx");
    const QString latin = FileName::fromBytes("in/caf\xe9.xlsx");
    const QString latinFolder = FileName::fromBytes("in/d\xe9p/x.xls");

    // An existing backup stops the second run, so nothing changes and the office is never given
    // the file.
    QTest::newRow("a second run in place keeps the first run's backup")
        << QStringList{"w w.xlsx=cells 2", "w w.xlsx.orig=the true original"}
        << QStringList{"--in-place", "--backup-suffix", ".orig", "w.xlsx"}
        << QStringList{"w.xlsx: failed | the backup w.xlsx.orig already exists; the original was left as it is"}
        << QStringList{} << 0;
    // z.xlsx fails on its backup name, while w.xlsx goes on and is the only file opened.
    QTest::newRow("an unrelated file of the backup's name is kept")
        << QStringList{"w z.xlsx=cells 1", "f z.xlsx.bak=notes", "w w.xlsx=cells 2"}
        << QStringList{"--in-place", "--backup-suffix", ".bak", "z.xlsx", "w.xlsx"}
        << QStringList{"z.xlsx: failed | the backup z.xlsx.bak already exists", "w.xlsx: changed"}
        << QStringList{"w.xlsx.bak=cells 2", "w.xlsx=stored cells 2"} << 1;
    // Without --overwrite the existing output stays as it is, and only p2 is written.
    QTest::newRow("an existing output is kept")
        << QStringList{"w in/p1.xlsx=cells 1", "w in/p2.xlsx=cells 2", "w out/p1.xlsx=someone else's"}
        << QStringList{"--output-dir", "out", "in"}
        << QStringList{"in/p1.xlsx: failed | out/p1.xlsx already exists; it was left as it is (--overwrite replaces "
                       "it)",
                       "in/p2.xlsx: changed"}
        << QStringList{"out/p2.xlsx=stored cells 2"} << 1;
    QTest::newRow("an existing output is replaced with --overwrite")
        << QStringList{"w in/p1.xlsx=cells 1", "w in/p2.xlsx=cells 2", "w out/p1.xlsx=someone else's"}
        << QStringList{"--output-dir", "out", "--overwrite", "in"}
        << QStringList{"in/p1.xlsx: changed", "in/p2.xlsx: changed"}
        << QStringList{"out/p1.xlsx=stored cells 1", "out/p2.xlsx=stored cells 2"} << 2;
    // The output is named by the file's name alone, so with "." as output folder it collides with
    // p1.xlsx already there.
    QTest::newRow("an output folder that holds a namesake")
        << QStringList{"w p1.xlsx=mine", "w sub/p1.xlsx=cells 3"} << QStringList{"--output-dir", ".", "sub/p1.xlsx"}
        << QStringList{"sub/p1.xlsx: failed | p1.xlsx already exists"} << QStringList{} << 0;
    // Even with --overwrite, the symbolic link is refused and victim.xlsx keeps its bytes.
    QTest::newRow("a link in the output folder is not written through")
        << QStringList{"w victim.xlsx=victim", "w in/p1.xlsx=cells 1", "l slo/p1.xlsx->../victim.xlsx"}
        << QStringList{"--output-dir", "slo", "--overwrite", "in"}
        << QStringList{"in/p1.xlsx: failed | slo/p1.xlsx is a symbolic link"} << QStringList{} << 0;
    QTest::newRow("names that are not UTF-8, in place")
        << QStringList{"w " + bad + "=cells 1", "w " + latin + "=cells 2", "w " + latinFolder + "=cells 3"}
        << QStringList{"--in-place", "-r", "in"}
        << QStringList{"in/bad\\xFF\\xFE.xlsx: changed", "in/caf\\xE9.xlsx: changed", "in/d\\xE9p/x.xls: changed"}
        << QStringList{"in/bad\\xFF\\xFE.xlsx=stored cells 1", "in/caf\\xE9.xlsx=stored cells 2",
                       "in/d\\xE9p/x.xls=stored cells 3"}
        << 3;
    // The out folder itself shows up as a change; the file with no cell to change is copied as it
    // was.
    QTest::newRow("names that are not UTF-8, given by name")
        << QStringList{"w " + bad + "=cells 1", "w " + latin + "=cells 0"}
        << QStringList{"--output-dir", "out", bad, latin}
        << QStringList{"in/bad\\xFF\\xFE.xlsx: changed", "in/caf\\xE9.xlsx: unchanged"}
        << QStringList{"out/", "out/bad\\xFF\\xFE.xlsx=stored cells 1", "out/caf\\xE9.xlsx=cells 0"} << 2;
    // Only the content shows as changed, so the 0444 mode survives the write.
    QTest::newRow("a read-only file in place keeps its mode")
        << QStringList{"w w.xlsx=cells 2", "m w.xlsx=0444"} << QStringList{"--in-place", "w.xlsx"}
        << QStringList{"w.xlsx: changed"} << QStringList{"w.xlsx=stored cells 2"} << 1;
    // Changing a file's owner needs root, so this row exists only under root.
    if (::geteuid() == 0) {
        QTest::newRow("a file of another owner in place keeps its owner")
            << QStringList{"w w.xlsx=cells 2", "m w.xlsx=0640", "o w.xlsx=65534:65534"}
            << QStringList{"--in-place", "--backup-suffix", ".orig", "w.xlsx"} << QStringList{"w.xlsx: changed"}
            << QStringList{"w.xlsx.orig=cells 2", "w.xlsx=stored cells 2"} << 1;
    }
    // The pattern * also picks up the CSV file, which is refused without being touched.
    QTest::newRow("a CSV file is left alone")
        << QStringList{"f c.csv=name,qty\n1,2\n", "w w.xlsx=cells 1"}
        << QStringList{"--in-place", "--pattern", "*", "."}
        << QStringList{"./c.csv: failed | it is a text file (CSV or similar), which holds no fonts",
                       "./w.xlsx: changed"}
        << QStringList{"w.xlsx=stored cells 1"} << 1;
    QTest::newRow("a CSV file given by name is not copied")
        << QStringList{"f c.csv=name,qty\n1,2\n"} << QStringList{"--output-dir", "out", "c.csv"}
        << QStringList{"c.csv: failed | holds no fonts"} << QStringList{} << 0;
    QTest::newRow("an empty file") << QStringList{"f e.xlsx="} << QStringList{"--in-place", "e.xlsx"}
                                   << QStringList{"e.xlsx: failed | it is empty"} << QStringList{} << 0;
    QTest::newRow("a file that is not there")
        << QStringList{} << QStringList{"--in-place", "gone.xlsx"}
        << QStringList{"gone.xlsx: failed | the file does not exist"} << QStringList{} << 0;
    // The link and its target are in the same folder; only the real file is changed, once, with
    // one backup.
    QTest::newRow("a link beside its file: the file, once")
        << QStringList{"w real.xlsx=cells 2", "l link.xlsx->real.xlsx"}
        << QStringList{"--in-place", "--backup-suffix", ".orig", "."} << QStringList{"./real.xlsx: changed"}
        << QStringList{"real.xlsx.orig=cells 2", "real.xlsx=stored cells 2"} << 1;
    QTest::newRow("a name of 248 characters and its backup")
        << QStringList{"w in/" + longName + "=cells 2"}
        << QStringList{"--in-place", "--backup-suffix", ".b", "-r", "in"} << QStringList{"in/" + longName + ": changed"}
        << QStringList{"in/" + longName + ".b=cells 2", "in/" + longName + "=stored cells 2"} << 1;
    // The hanging file is aborted after one second and fails; g.xlsx is still opened and changed,
    // so two opens in all.
    QTest::newRow("past the time bound") << QStringList{"w h.xlsx=hang", "w g.xlsx=cells 1"}
                                         << QStringList{"--timeout", "1", "--in-place", "h.xlsx", "g.xlsx"}
                                         << QStringList{"h.xlsx: failed | was not done within 1 second;",
                                                        "g.xlsx: changed"}
                                         << QStringList{"g.xlsx=stored cells 1"} << 2;
}

void TestBatchPool::runsKeepWhatTheUserHad()
{
    QFETCH(QStringList, tree);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, results);
    QFETCH(QStringList, changes);
    ScratchTree scratch;
    QVERIFY(scratch.make(tree));
    const ScratchTree::Snapshot before = scratch.snapshot();

    const QString report = m_dir.filePath(QStringLiteral("scenario.json"));
    // Relative arguments and expected paths are taken from the scratch root; the old directory is
    // restored after the run.
    const QString previous = QDir::currentPath();
    QDir::setCurrent(scratch.root());
    // Scripted files, not packages: the office path's.
    const BatchCommandLine line
        = BatchCommandLine::parse(QStringList{"--size", "13", "--engine", "office"} + arguments, 1);
    const BatchPlan plan = BatchPlan::make(line.options);
    PoolLog log;
    std::FILE* quiet = std::fopen("/dev/null", "w");
    {
        BatchProgress progress(quiet, quiet, false);
        progress.openReport(report);
        BatchRun batch(line.options, plan.files, scriptedOffice(log, 0));
        batch.run(progress);
        progress.finish();
    }
    std::fclose(quiet);
    QDir::setCurrent(previous);
    // Both errors are checked only after the working directory is back.
    QCOMPARE(line.error, QString());
    QCOMPARE(plan.error, QString());

    QStringList got;
    // Each report line becomes "path: status | error"; warning lines and blank lines are skipped.
    for (const QByteArray& text : contentOf(report).split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        if (!object.isEmpty() && !object.contains("warning"))
            got << object.value("path").toString() + ": " + object.value("status").toString() + " | "
                    + object.value("error").toString();
    }
    QCOMPARE(got.size(), results.size());
    for (int i = 0; i < results.size(); ++i) {
        // got must start with "path: status | " and contain the error part anywhere; an empty part
        // always matches.
        const QString wanted = results.at(i).section(QStringLiteral(" | "), 0, 0) + QStringLiteral(" | ");
        const QString part = results.at(i).section(QStringLiteral(" | "), 1);
        QVERIFY2(got.at(i).startsWith(wanted) && got.at(i).contains(part), qPrintable(got.at(i)));
    }
    // No byte of the user's changed but those meant to, and nothing of ours is left.
    QCOMPARE(ScratchTree::changes(before, scratch.snapshot()), changes);
    // The office gets a private copy under a short name, whatever the original's.
    const QStringList opened = log.events.filter(QRegularExpression(QStringLiteral("^open ")));
    // Failed and refused files never reach the office, so opened counts only the files it was
    // given.
    QTEST(int(opened.size()), "opened");
    for (const QString& event : opened)
        QVERIFY2(QRegularExpression(QStringLiteral("^open \\d+ in\\.xlsx?$")).match(event).hasMatch(),
                 qPrintable(event));
}

// Drives the progress by hand, with no run, to check what the bar and the summary show once a stop
// is signalled.
void TestBatchPool::barNeverRunsAhead()
{
    // Eight files; three are done when the run is stopped, the rest are not.
    std::FILE* bar = std::tmpfile();
    std::FILE* summary = std::tmpfile();
    {
        BatchProgress progress(bar, summary, true);
        progress.start(8);
        for (int i = 0; i < 8; ++i) {
            BatchFile file;
            file.input = file.output = QByteArray("f") + QByteArray::number(i) + ".xlsx";
            // The stop is signalled before file 3's result, after three Changed results.
            if (i == 3)
                progress.interrupted();
            const bool done = i < 3;
            // Files 0 to 2 report Changed with 1 cell; files 3 to 7 report Interrupted with 0
            // cells and "not started".
            progress.fileDone(FileResult{file, done ? FileResult::Status::Changed : FileResult::Status::Interrupted,
                                         done ? 1 : 0, 0.5, done ? QString() : QStringLiteral("not started")});
            progress.tick();
        }
        QCOMPARE(progress.finish(), 1);
    }
    // Reads a stream from its start in 4096-byte chunks and closes it, so each stream can be read
    // only once.
    const auto text = [](std::FILE* file) {
        std::rewind(file);
        QByteArray bytes;
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, qsizetype(got));
        std::fclose(file);
        return bytes;
    };
    const QByteArray shown = text(bar);
    // The bar reached 3/8 and never showed any count from 4/8 to 8/8.
    QVERIFY2(shown.contains("] 3/8"), shown.constData());
    for (int more = 4; more <= 8; ++more)
        QVERIFY2(!shown.contains("] " + QByteArray::number(more) + "/8"), shown.constData());
    const QByteArray said = text(summary);
    // The three Changed results are counted, while the five Interrupted ones show only as "5 not
    // done".
    QVERIFY2(said.startsWith("8 workbooks: 3 changed, 0 unchanged, 0 failed; 3 cells changed; "), said.constData());
    QVERIFY2(said.contains("; interrupted, 5 not done."), said.constData());
}

QTEST_GUILESS_MAIN(TestBatchPool)
#include "test_batch_pool.moc"
