// fontvane-batch with --engine native and --engine office over the same
// workbooks: for every cell, whether it changed and its font name, size and
// colour agree, as read back by openpyxl and by an office of the test's own
// (agreement.py does the runs and the reading; each row here is one file).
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

QString joined(const QJsonArray& problems)
{
    QStringList lines;
    for (const QJsonValue& problem : problems)
        lines << problem.toString();
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class TestNativeAgreement final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void enginesAgree_data();
    void enginesAgree();
    void undecidableFilesAreRouted_data();
    void undecidableFilesAreRouted();
    void keptPartsOpenInTheOffice_data();
    void keptPartsOpenInTheOffice();

private:
    void rows(const QString& group);

    QTemporaryDir m_dir;
    QJsonObject m_result;
};

void TestNativeAgreement::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    const QByteArray output
        = runHarness(QStringLiteral("agreement.py"), QStringLiteral(FONTVANE_BATCH_EXECUTABLE), m_dir, 1500000, &error);
    QVERIFY2(!output.isEmpty(), qPrintable(error));
    m_result = QJsonDocument::fromJson(output).object();
    QVERIFY(!m_result.value("rows").toObject().isEmpty());
    // The changes name installed fonts: the reports hold no warning.
    const QJsonArray warnings = m_result.value("warnings").toArray();
    QVERIFY2(warnings.isEmpty(), qPrintable(joined(warnings)));
}

// A run that failed may leave the tool's offices.
void TestNativeAgreement::cleanupTestCase()
{
    killBatchOffices();
}

void TestNativeAgreement::rows(const QString& group)
{
    QTest::addColumn<QJsonArray>("problems");
    const QJsonObject rows = m_result.value(group).toObject();
    for (const QString& key : rows.keys())
        QTest::newRow(qPrintable(key)) << rows.value(key).toArray();
}

void TestNativeAgreement::enginesAgree_data()
{
    QTest::addColumn<QJsonArray>("problems");
    QTest::addColumn<QJsonArray>("known");
    const QJsonObject rows = m_result.value("rows").toObject();
    const QJsonObject known = m_result.value("known").toObject();
    for (const QString& key : rows.keys())
        QTest::newRow(qPrintable(key)) << rows.value(key).toArray() << known.value(key).toArray();
}

// Per file and scope: the same status from both engines; the native engine
// changes exactly the cells whose displayed text is not empty and leaves the
// others as they were; both change the same cells with the same fonts, except
// where the office path is known to differ, cell by cell as the workbooks'
// maker names them (cells under a merged area, text with runs under a format
// that hides text). Those are listed, not failed, and the counts of changed
// cells differ by exactly those cells. Font names are never among them: both
// store the chosen name. The display workbook is the table of cells whose
// display turns on more than their value and format (a quote prefix, the
// view's zeros, empty runs and readings, conditional formats): it names no
// departure.
void TestNativeAgreement::enginesAgree()
{
    QFETCH(QJsonArray, problems);
    QFETCH(QJsonArray, known);
    if (!known.isEmpty())
        qInfo("Known office differences:\n%s", qPrintable(joined(known)));
    QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
}

void TestNativeAgreement::undecidableFilesAreRouted_data()
{
    rows(QStringLiteral("routes"));
}

// --engine native fails a file it cannot decide, naming the cell; auto asks
// the office what those cells show and writes the file itself (native+office,
// naming the cells asked): every member it does not change keeps its bytes,
// a picture's parts among them, and it changes the cells --engine office does.
void TestNativeAgreement::undecidableFilesAreRouted()
{
    QFETCH(QJsonArray, problems);
    QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
}

void TestNativeAgreement::keptPartsOpenInTheOffice_data()
{
    QTest::addColumn<QJsonArray>("problems");
    QTest::addColumn<QJsonArray>("known");
    const QJsonObject rows = m_result.value("fidelity").toObject();
    const QJsonObject known = m_result.value("known").toObject();
    for (const QString& key : rows.keys())
        QTest::newRow(qPrintable(key)) << rows.value(key).toArray() << known.value(key + " fidelity").toArray();
}

// Charts, images, a pivot table, validation, conditional formats, comments,
// names and a table kept byte for byte, and the office opens the result and
// reads the new fonts, save in a pivot table's cells, which it lays out anew
// on loading: those are listed, not failed.
void TestNativeAgreement::keptPartsOpenInTheOffice()
{
    QFETCH(QJsonArray, problems);
    QFETCH(QJsonArray, known);
    if (!known.isEmpty())
        qInfo("Known office differences:\n%s", qPrintable(joined(known)));
    QVERIFY2(problems.isEmpty(), qPrintable(joined(problems)));
}

QTEST_GUILESS_MAIN(TestNativeAgreement)
#include "test_native_agreement.moc"
