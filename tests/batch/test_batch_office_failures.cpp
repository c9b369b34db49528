// What fontvane-batch says when the office cannot do a file: one plain
// sentence naming the user's workbook, never the private copy the office
// worked on nor the office's own error text.
#include "BatchTool.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The interpreter that runs both the maker script and the inline openpyxl script.
const QString kPython = QStringLiteral("/usr/bin/python3");
// The folder of test scripts, fixed by a build definition.
const QString kScripts = QStringLiteral(FONTVANE_BATCH_TEST_DIR);

// A file that cannot be opened reads as empty bytes.
QByteArray bytesOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The tool runs once in initTestCase; each data row then checks one file's report line, output and
// bytes against that single run.
class TestBatchOfficeFailures final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void failuresNameTheUsersFile_data();
    void failuresNameTheUsersFile();

private:
    QTemporaryDir m_dir;
    QMap<QString, QJsonObject> m_lines; // report lines by file name
    QMap<QString, QByteArray> m_before; // the files' bytes before the run
    // Standard output, standard error and exit status of the single run.
    ToolRun m_run;
};

void TestBatchOfficeFailures::initTestCase()
{
    // The inputs go in m_dir/in, and the report goes beside that folder.
    QVERIFY(m_dir.isValid());
    const QString folder = m_dir.filePath("in");
    QProcess maker;
    maker.start(kPython, {kScripts + "/make_unwritable_workbooks.py", folder});
    QVERIFY(maker.waitForFinished(60000));
    QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());
    // The same QProcess is reused once the first script has finished; the protected workbook has a
    // sheet named Data with a number in A1.
    maker.start(kPython,
                {"-c",
                 "import sys, openpyxl\n"
                 "wb = openpyxl.Workbook()\n"
                 "wb.active.title = 'Data'\n"
                 "wb.active['A1'] = 42.5\n"
                 "wb.active.protection.sheet = True\n"
                 "wb.save(sys.argv[1])\n",
                 folder + "/protected.xlsx"});
    QVERIFY(maker.waitForFinished(60000));
    QVERIFY2(maker.exitCode() == 0, maker.readAllStandardError().constData());

    const QStringList names{"protected.xlsx", "book.xlsb", "book95.xls"};
    // The office engine is forced and --jobs 1 handles the files one at a time. --in-place means
    // each failure has to leave the original bytes in place.
    QStringList arguments{
        "--engine", "office", "--jobs", "1", "--size", "13", "--in-place", "--report", m_dir.filePath("report.json")};
    for (const QString& name : names) {
        // The bytes are recorded before the run, for the comparison in each row.
        m_before.insert(name, bytesOf(folder + "/" + name));
        arguments << folder + "/" + name;
    }
    QProcess tool;
    tool.start(QStringLiteral(FONTVANE_BATCH_EXECUTABLE), arguments);
    m_run = finishedRun(tool, 240000);
    QFile report(m_dir.filePath("report.json"));
    QVERIFY(report.open(QIODevice::ReadOnly));
    // Lines are keyed by bare file name; warning lines and blank lines are skipped.
    for (const QByteArray& text : report.readAll().split('\n')) {
        const QJsonObject line = QJsonDocument::fromJson(text).object();
        if (!line.isEmpty() && !line.contains("warning"))
            m_lines.insert(QFileInfo(line.value("path").toString()).fileName(), line);
    }
    // QMap keys come back sorted, so this list is in alphabetical order.
    QCOMPARE(m_lines.keys(), (QStringList{"book.xlsb", "book95.xls", "protected.xlsx"}));
    // Exit 1 because every file failed.
    QCOMPARE(m_run.status, 1);
}

void TestBatchOfficeFailures::cleanupTestCase()
{
    // Offices are killed once, after all rows, since only one run was made.
    killBatchOffices();
}

void TestBatchOfficeFailures::failuresNameTheUsersFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error"); // %1: the file as the user gave it
    // The expected sentences are whole; %1 is replaced by the absolute path under m_dir.
    QTest::newRow("protected sheet") << "protected.xlsx"
                                     << "The sheet \"Data\" is protected; the font of its cells cannot be changed "
                                        "(%1: could not set the font size of cell A1).";
    QTest::newRow("binary workbook") << "book.xlsb"
                                     << "The workbook %1 was left alone: the office cannot write binary workbooks "
                                        "(.xlsb); use --engine native or auto.";
    QTest::newRow("Excel 5.0/95") << "book95.xls"
                                  << "The workbook %1 was not changed: the spreadsheet application reads its "
                                     "format (Microsoft Excel 95) but cannot write it; save it as .xlsx or .ods "
                                     "and change that copy instead.";
}

void TestBatchOfficeFailures::failuresNameTheUsersFile()
{
    QFETCH(QString, name);
    QFETCH(QString, error);
    // The path exactly as it was passed to the tool, which is what the messages must name.
    const QString path = m_dir.filePath("in/" + name);
    const QJsonObject line = m_lines.value(name);
    QCOMPARE(line.value("status").toString(), QString("failed"));
    QCOMPARE(line.value("error").toString(), error.arg(path));
    // The user's path has to appear on standard output or standard error.
    QVERIFY2(m_run.out.contains(path.toUtf8()) || m_run.err.contains(path.toUtf8()), m_run.err.constData());
    // This piece of the office's own error text must not reach standard error.
    QVERIFY2(!m_run.err.contains("SfxBaseModel"), m_run.err.constData());
    // The failure left the workbook byte for byte as it was.
    QCOMPARE(bytesOf(path), m_before.value(name));
}

QTEST_GUILESS_MAIN(TestBatchOfficeFailures)
#include "test_batch_office_failures.moc"
