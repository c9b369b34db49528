// fontvane-batch on binary workbooks (.xlsb) and their .xlsx twins, read back
// by an office of the test's own (xlsb_office.py runs and reads; each row
// here is one file or refusal): the new font on exactly the cells the rule
// names, the old fonts elsewhere, both formats alike, and no .xlsb written
// through the office; cells the file cannot decide asked of the office
// (native+office), changed as the office path changes the .xlsx twin.
#include "BatchTool.h"

#include "NativeScripts.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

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
    QString error;
    const QByteArray output = runHarness(QStringLiteral("xlsb_office.py"), QStringLiteral(FONTVANE_BATCH_EXECUTABLE),
                                         m_dir, 900000, &error);
    QVERIFY2(!output.isEmpty(), qPrintable(error));
    const QJsonObject result = QJsonDocument::fromJson(output).object();
    m_rows = result.value("rows").toObject();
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
