// fontvane-batch on binary workbooks (.xlsb) and their .xlsx twins, read back
// by an office of the test's own (xlsb_office.py runs and reads; each row
// here is one file or refusal): the new font on exactly the cells the rule
// names, the old fonts elsewhere, both formats alike, and no .xlsb written
// through the office.
#include "BatchTool.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kScripts = QStringLiteral(FONTVANE_NATIVE_TEST_DIR);

} // namespace

class TestXlsbOffice final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void officeShowsTheEdit_data();
    void officeShowsTheEdit();

private:
    QTemporaryDir m_dir;
    QJsonObject m_rows;
};

void TestXlsbOffice::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QProcess harness;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TMPDIR", m_dir.filePath("tmp"));
    QDir().mkpath(m_dir.filePath("tmp"));
    harness.setProcessEnvironment(environment);
    harness.start(kPython,
                  {kScripts + "/xlsb_office.py", QStringLiteral(FONTVANE_BATCH_EXECUTABLE), m_dir.filePath("work")});
    const bool finished = harness.waitForFinished(900000);
    if (!finished) {
        harness.kill();
        harness.waitForFinished();
    }
    QVERIFY2(finished && harness.exitCode() == 0, harness.readAllStandardError().constData());
    m_rows = QJsonDocument::fromJson(harness.readAllStandardOutput()).object().value("rows").toObject();
    QVERIFY(!m_rows.isEmpty());
}

// A run that failed may leave the tool's offices.
void TestXlsbOffice::cleanupTestCase()
{
    killBatchOffices();
}

void TestXlsbOffice::officeShowsTheEdit_data()
{
    QTest::addColumn<QJsonArray>("problems");
    for (const QString& key : m_rows.keys())
        QTest::newRow(qPrintable(key)) << m_rows.value(key).toArray();
}

void TestXlsbOffice::officeShowsTheEdit()
{
    QFETCH(QJsonArray, problems);
    QStringList lines;
    for (const QJsonValue& problem : problems)
        lines << problem.toString();
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
}

QTEST_GUILESS_MAIN(TestXlsbOffice)
#include "test_xlsb_office.moc"
