// The native edit of binary workbooks (.xlsb) the test writes from the
// published record layout (make_xlsb_workbooks.py): exactly the cells that
// show text change, a changed sheet differs only in their style indexes,
// shared strings with runs are edited or copied, every other member keeps its
// stored bytes, fonts and cell formats that mean what the edit writes are
// reused, a second edit finds nothing to change; damaged records, a protected
// sheet and cells the file cannot decide end the native edit as they should,
// and with an asker those cells are asked once and the edit writes; the same
// book as .xlsx gets the same verdict, the same cells asked and changed.
#include "base/Failure.h"
#include "ooxml/CellDisplay.h"
#include "ooxml/NativeEdit.h"

#include "NativeScripts.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

ooxml::FontEdit theEdit()
{
    ooxml::FontEdit edit;
    edit.name = QStringLiteral("Liberation Serif");
    edit.size = 14;
    edit.color = 0x0000FF; // red
    return edit;
}

// Says every cell it is asked about shows text, noting them as "Sheet!A1".
class ShowingAsker final : public ooxml::CellTextAsker
{
public:
    std::vector<bool> showText(int, const QByteArray&, const std::vector<ooxml::AskedCell>& cells) override
    {
        ++calls;
        for (const ooxml::AskedCell& cell : cells)
            asked << cell.sheet + QLatin1Char('!') + ooxml::columnName(cell.column) + QString::number(cell.row);
        return std::vector<bool>(cells.size(), true);
    }

    int calls = 0;
    QStringList asked;
};

} // namespace

class TestXlsbEdit final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void editsAsTheRuleSays_data();
    void editsAsTheRuleSays();
    void interruptedEditWritesNothing();

private:
    QTemporaryDir m_dir;
    QJsonObject m_manifest;
};

void TestXlsbEdit::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    const QByteArray out = runScript({kScripts + "/make_xlsb_workbooks.py", m_dir.filePath("in")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_manifest = QJsonDocument::fromJson(out).object();
    QVERIFY(!m_manifest.isEmpty());
    QFile manifest(m_dir.filePath("manifest.json"));
    QVERIFY(manifest.open(QIODevice::WriteOnly));
    manifest.write(out);
    QDir().mkpath(m_dir.filePath("out"));
}

void TestXlsbEdit::editsAsTheRuleSays_data()
{
    QTest::addColumn<QString>("name");
    for (const QString& name : m_manifest.keys())
        QTest::newRow(qPrintable(name)) << name;
}

void TestXlsbEdit::editsAsTheRuleSays()
{
    QFETCH(QString, name);
    const QJsonObject entry = m_manifest.value(name).toObject();
    const QString expect = entry.value("expect").toString();
    const QString why = entry.value("why").toString();
    const ooxml::EditScope scope = entry.value("scope").toString() == QLatin1String("active")
        ? ooxml::EditScope::ActiveSheet
        : ooxml::EditScope::Workbook;
    const QString input = m_dir.filePath("in/" + name + ".xlsb");
    const QString output = m_dir.filePath("out/" + name + ".xlsb");
    const QString rerun = m_dir.filePath("out/" + name + "-again.xlsb");

    ooxml::EditOutcome outcome;
    QString failure;
    try {
        outcome = ooxml::editFonts(QFile::encodeName(input), QFile::encodeName(output), theEdit(), scope);
    } catch (const Failure& f) {
        failure = f.description();
    }
    const QString twin = entry.value("twin").toString();
    if (!twin.isEmpty()) {
        const ooxml::EditOutcome xlsx
            = ooxml::editFonts(QFile::encodeName(m_dir.filePath("in/" + twin)),
                               QFile::encodeName(m_dir.filePath("out/" + twin)), theEdit(), scope);
        QCOMPARE(outcome.status, xlsx.status);
        QCOMPARE(outcome.cells, xlsx.cells);
        QCOMPARE(outcome.reason, xlsx.reason);
    }
    if (expect == QLatin1String("failed")) {
        QVERIFY2(failure.contains(why), qPrintable(failure));
        QVERIFY(failure.contains(name + ".xlsb"));
        QVERIFY(!QFile::exists(output));
        return;
    }
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    if (expect == QLatin1String("undecidable")) {
        QCOMPARE(outcome.status, ooxml::EditOutcome::Status::Undecidable);
        QCOMPARE(outcome.reason, why);
        QVERIFY(!QFile::exists(output));
        // Asked, the edit writes: the cell it stopped at is among those
        // asked, once, and the .xlsx twin asks the same cells and changes as many.
        ShowingAsker asker;
        const ooxml::EditOutcome asked
            = ooxml::editFonts(QFile::encodeName(input), QFile::encodeName(output), theEdit(), scope, nullptr, &asker);
        if (!entry.value("askable").toBool()) {
            // What the office cannot read from this format is not asked of it.
            QCOMPARE(asked.status, ooxml::EditOutcome::Status::Undecidable);
            QCOMPARE(asked.reason, why);
            QCOMPARE(asker.calls, 0);
            QVERIFY(!QFile::exists(output));
            return;
        }
        QCOMPARE(asked.status, ooxml::EditOutcome::Status::Changed);
        QCOMPARE(asker.calls, 1);
        QCOMPARE(asked.askedCells, qint64(asker.asked.size()));
        QVERIFY2(asker.asked.contains(why.section(QStringLiteral(": "), 0, 0)), qPrintable(asker.asked.join(' ')));
        QCOMPARE(asker.asked.removeDuplicates(), 0);
        if (!twin.isEmpty()) {
            ShowingAsker twinAsker;
            const ooxml::EditOutcome xlsx = ooxml::editFonts(QFile::encodeName(m_dir.filePath("in/" + twin)),
                                                             QFile::encodeName(m_dir.filePath("out/" + twin)),
                                                             theEdit(), scope, nullptr, &twinAsker);
            QCOMPARE(twinAsker.asked, asker.asked);
            QCOMPARE(asked.cells, xlsx.cells);
            QCOMPARE(asked.reason, xlsx.reason);
        }
        return;
    }
    if (expect == QLatin1String("notnative")) {
        QCOMPARE(outcome.status, ooxml::EditOutcome::Status::NotNative);
        QVERIFY2(outcome.reason.contains(why), qPrintable(outcome.reason));
        QVERIFY(!QFile::exists(output));
        return;
    }
    qint64 shown = 0;
    const QJsonObject sheets = entry.value("shown").toObject();
    for (const QString& sheet : sheets.keys()) {
        const QJsonObject cells = sheets.value(sheet).toObject();
        for (const QString& cell : cells.keys())
            shown += cells.value(cell).toBool();
    }
    if (expect == QLatin1String("unchanged")) {
        QCOMPARE(outcome.status, ooxml::EditOutcome::Status::Unchanged);
        QVERIFY(!QFile::exists(output));
        return;
    }
    QCOMPARE(outcome.status, ooxml::EditOutcome::Status::Changed);
    QCOMPARE(outcome.cells, shown);
    // Run again on its output, the edit finds every font and format there.
    const ooxml::EditOutcome again
        = ooxml::editFonts(QFile::encodeName(output), QFile::encodeName(rerun), theEdit(), scope);
    QCOMPARE(again.status, ooxml::EditOutcome::Status::Unchanged);
    QVERIFY(!QFile::exists(rerun));

    QString error;
    const QByteArray problems
        = runScript({kScripts + "/check_xlsb.py", m_dir.filePath("manifest.json"), name, input, output}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonArray list = QJsonDocument::fromJson(problems).array();
    QStringList lines;
    for (const QJsonValue& problem : list)
        lines << problem.toString();
    QVERIFY2(lines.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
}

// A stop asked for ends the edit before it writes anything.
void TestXlsbEdit::interruptedEditWritesNothing()
{
    const QString output = m_dir.filePath("out/interrupted.xlsb");
    const std::atomic<bool> stop{true};
    QVERIFY_THROWS_EXCEPTION(Failure,
                             ooxml::editFonts(QFile::encodeName(m_dir.filePath("in/kinds.xlsb")),
                                              QFile::encodeName(output), theEdit(), ooxml::EditScope::Workbook, &stop));
    QVERIFY(!QFile::exists(output));
}

QTEST_GUILESS_MAIN(TestXlsbEdit)
#include "test_xlsb_edit.moc"
