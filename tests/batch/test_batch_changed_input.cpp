// Another program saves a workbook while fontvane-batch edits it: whichever
// engine, in place or to an output folder, the newest save survives whole and
// the file is reported failed. The save happens at the moment before the
// output is committed, held there through the tool's test gate (a FIFO).
#include "BatchTool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The interpreter that runs openpyxl to make both workbooks.
const QString kPython = QStringLiteral("/usr/bin/python3");
// initTestCase checks that this font is installed before any row runs.
const QString kFont = QStringLiteral("DejaVu Sans");

QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Names the tool may leave behind: its temporary files and backups.
QStringList leftovers(const QString& folder)
{
    QStringList names;
    // Hidden is needed because the tool's temporary and lock names begin with a dot; ".orig" is
    // the backup suffix the in-place rows pass.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (name.startsWith(QLatin1String(".fontvane-")) || name.startsWith(QLatin1String(".~lock"))
            || name.endsWith(QLatin1String(".orig")))
            names << name;
    }
    return names;
}

} // namespace

class TestBatchChangedInput final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void saveDuringTheEditSurvives_data();
    void saveDuringTheEditSurvives();

private:
    // Shared by all rows: one subfolder per row, the three-row workbook, and the forty-row save
    // that replaces it.
    QTemporaryDir m_dir;
    QByteArray m_original;
    QByteArray m_newer;
};

void TestBatchChangedInput::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString missing = missingFonts({kFont});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    // The workbook, and another program's save of it: more rows, another size.
    QProcess maker;
    maker.start(kPython,
                {"-c",
                 "import sys, openpyxl\n"
                 "for path, rows in ((sys.argv[1], 3), (sys.argv[2], 40)):\n"
                 "    wb = openpyxl.Workbook()\n"
                 "    for r in range(1, rows + 1):\n"
                 "        wb.active.cell(r, 1, 'row %d' % r)\n"
                 "    wb.save(path)\n",
                 m_dir.filePath("original.xlsx"), m_dir.filePath("newer.xlsx")});
    QVERIFY(maker.waitForFinished(60000));
    QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());
    m_original = bytesOf(m_dir.filePath("original.xlsx"));
    m_newer = bytesOf(m_dir.filePath("newer.xlsx"));
    // The two saves differ in size, so a surviving newer save cannot be mistaken for the original.
    QVERIFY(!m_original.isEmpty() && m_newer.size() != m_original.size());
}

void TestBatchChangedInput::cleanup()
{
    // After every row, any office the tool left running is killed.
    killBatchOffices();
}

void TestBatchChangedInput::saveDuringTheEditSurvives_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<QString>("change"); // "" for none: the run then changes the file
    // Two engines, two output modes and four changes give sixteen rows, tagged like "office to a
    // folder truncate".
    for (const char* engine : {"native", "office"}) {
        for (bool inPlace : {true, false}) {
            for (const char* change : {"", "rename", "rewrite", "truncate"}) {
                const QString tag = QStringLiteral("%1 %2 %3")
                                        .arg(QLatin1String(engine), inPlace ? "in place" : "to a folder",
                                             *change ? QLatin1String(change) : QLatin1String("unchanged"));
                QTest::newRow(qPrintable(tag)) << QString::fromLatin1(engine) << inPlace << QString::fromLatin1(change);
            }
        }
    }
}

void TestBatchChangedInput::saveDuringTheEditSurvives()
{
    QFETCH(QString, engine);
    QFETCH(bool, inPlace);
    QFETCH(QString, change);
    // The tag with spaces turned into '-' names the row's folder, e.g. "native-in-place-rename",
    // so each row has its own gate and report.
    const QString folder = m_dir.filePath(QString(QTest::currentDataTag()).replace(' ', '-'));
    QVERIFY(QDir().mkpath(folder));
    const QString workbook = folder + "/w.xlsx";
    const QString gate = folder + "/gate";
    QVERIFY(writeBytes(workbook, m_original));
    // mkfifo fails on an existing name, which is one reason each row needs its own folder.
    QVERIFY(::mkfifo(QFile::encodeName(gate).constData(), 0600) == 0);

    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FONTVANE_TEST_COMMIT_GATE", gate);
    tool.setProcessEnvironment(environment);
    QStringList arguments{"--engine", engine, "--font", kFont, "--size", "13", "--report", folder + "/report.json"};
    arguments << (inPlace ? QStringList{"--in-place", "--backup-suffix", ".orig"}
                          : QStringList{"--output-dir", folder + "/out"});
    // The workbook is the last argument, after all the options.
    tool.start(QStringLiteral(FONTVANE_BATCH_EXECUTABLE), arguments << workbook);

    // The tool opens the gate for reading once its output waits to be
    // committed; until then an open for writing finds no reader.
    int fifo = -1;
    QElapsedTimer waited;
    waited.start();
    // A nonblocking open for writing fails while the FIFO has no reader, so polling every 10 ms
    // finds the moment the tool waits at its commit; the loop also ends if the tool exits or after
    // two minutes.
    while (fifo < 0 && tool.state() != QProcess::NotRunning && waited.elapsed() < 120000) {
        fifo = ::open(QFile::encodeName(gate).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fifo < 0)
            QTest::qWait(10);
    }
    QVERIFY2(fifo >= 0, "the tool never reached its commit");
    // The bytes the workbook must hold at the end: the newer save for rename and rewrite, the
    // first half for truncate, the original when nothing changes.
    const QByteArray saved = change == "rename" || change == "rewrite" ? m_newer
        : change == "truncate"                                         ? m_original.left(m_original.size() / 2)
                                                                       : m_original;
    if (change == "rename") {
        // A rename puts a new file in the workbook's place, while the rewrite below keeps the same
        // file and overwrites its contents.
        QVERIFY(writeBytes(folder + "/.saving", m_newer));
        QVERIFY(::rename(QFile::encodeName(folder + "/.saving").constData(), QFile::encodeName(workbook).constData())
                == 0);
    } else if (change == "rewrite") {
        QVERIFY(writeBytes(workbook, m_newer));
    } else if (change == "truncate") {
        QVERIFY(::truncate(QFile::encodeName(workbook).constData(), m_original.size() / 2) == 0);
    }
    ::close(fifo);
    const ToolRun run = finishedRun(tool, 120000);

    QFile reportFile(folder + "/report.json");
    QVERIFY(reportFile.open(QIODevice::ReadOnly));
    QJsonObject line;
    // The report has one JSON object per line; the last one without a "warning" key is the
    // workbook's result.
    for (const QByteArray& text : reportFile.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(text).object();
        if (!object.isEmpty() && !object.contains("warning"))
            line = object;
    }
    QCOMPARE(line.value("engine").toString(), engine);
    const QString output = inPlace ? workbook : folder + "/out/w.xlsx";
    // With no change the run must succeed, report the file changed, and leave output that differs
    // from the original.
    if (change.isEmpty()) {
        QVERIFY2(run.status == 0, run.err.constData());
        QCOMPARE(line.value("status").toString(), QString("changed"));
        QVERIFY(bytesOf(output) != m_original);
        return;
    }
    // On a mismatch the tool's standard output is printed.
    QVERIFY2(run.status == 1, run.out.constData());
    QCOMPARE(line.value("status").toString(), QString("failed"));
    QCOMPARE(line.value("error").toString(),
             QStringLiteral("The workbook %1 changed while it was being edited; nothing was written.").arg(workbook));
    // The newest save whole, nothing written beside it or in the output folder.
    QVERIFY(bytesOf(workbook) == saved);
    QCOMPARE(leftovers(folder), QStringList());
    // In place, the out folder was never requested, so this holds for every row.
    QVERIFY(!QFileInfo::exists(folder + "/out/w.xlsx"));
    if (!inPlace)
        QCOMPARE(leftovers(folder + "/out"), QStringList());
}

QTEST_GUILESS_MAIN(TestBatchChangedInput)
#include "test_batch_changed_input.moc"
