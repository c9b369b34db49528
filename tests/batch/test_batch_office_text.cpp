// fontvane-batch through the office on text with runs of their own fonts, and
// on workbooks that open on their second sheet, read back through an office.
#include "BatchTool.h"
#include "CellPortions.h"
#include "EngineTestFiles.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Every run changes all three attributes through the office engine.
const QStringList kChange{"--font", "DejaVu Sans Mono", "--size", "13", "--color", "#1E90FF", "--engine", "office"};
// The expected name and colour; colours are compared as six hex digits without '#'.
const QString kName = QStringLiteral("DejaVu Sans Mono");
const QString kColor = QStringLiteral("1E90FF");

} // namespace

class TestBatchOfficeText final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void everyCharacterTakesTheFont();
    void activeScopeIsTheSheetEachFileOpensOn();

private:
    // Runs the tool on copies of the named files of tests/data; the outputs' folder.
    QString runOn(const QStringList& names, const QStringList& options);

    // One temporary folder for both tests; runOn makes a separate output folder inside it on each
    // call.
    QTemporaryDir m_dir;
};

void TestBatchOfficeText::initTestCase()
{
    // missingFonts gives an empty text when every named font is installed; otherwise its text is
    // the failure message.
    const QString missing = missingFonts({kName});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void TestBatchOfficeText::cleanup()
{
    // Offices are killed after each test function, whether it passed or not.
    killBatchOffices();
}

// Copies each data file and runs the tool on all of them into an output folder named from the
// current milliseconds. It returns an empty string if a copy fails or the tool exits non-zero, and
// callers check for that.
QString TestBatchOfficeText::runOn(const QStringList& names, const QStringList& options)
{
    const QString out = m_dir.filePath(QStringLiteral("out-") + QString::number(QDateTime::currentMSecsSinceEpoch()));
    QStringList arguments = kChange + options + QStringList{"--output-dir", out};
    for (const QString& name : names) {
        // An empty result means the data file could not be copied.
        const QString copy = EngineTestFiles::copyFromData(name);
        if (copy.isEmpty())
            return {};
        arguments << copy;
    }
    QProcess tool;
    tool.start(QStringLiteral(FONTVANE_BATCH_EXECUTABLE), arguments);
    const ToolRun run = finishedRun(tool, 240000);
    if (run.status != 0) {
        qWarning("fontvane-batch exit %d: %s %s", run.status, run.out.constData(), run.err.constData());
        return {};
    }
    return out;
}

// Shown cells take the font on every character and keep their bold runs
// (A4's second word, Other!A1's); A7, plain text under ";;;", is blank and stays.
void TestBatchOfficeText::everyCharacterTakesTheFont()
{
    QVERIFY(m_dir.isValid());
    const QStringList files{"richtext.xlsx", "richtext.xls", "richtext.ods"};
    const QString out = runOn(files, {});
    QVERIFY(!out.isEmpty());
    // The cells read on each sheet; the same set is used for every file format.
    const CellPortions::Cells cells{{QStringLiteral("Rich"), {"A1", "B1", "A2", "A3", "A4", "A5", "A6", "A7", "C8"}},
                                    {QStringLiteral("Other"), {"A1", "B2"}}};
    // The before state is read from the data file itself, not from the copy handed to the tool.
    for (const QString& file : files) {
        const CellPortions before
            = CellPortions::ofFile(EngineTestFiles::sourceDir() + QStringLiteral("/tests/data/") + file, cells);
        QVERIFY2(before.isValid(), qPrintable(before.error()));
        const CellPortions after = CellPortions::ofFile(out + QLatin1Char('/') + file, cells);
        QVERIFY2(after.isValid(), qPrintable(after.error()));
        // The data has to hold a bold run at A4's end, or keeping bold would prove nothing.
        QVERIFY(before.chars("Rich", "A4").last().bold);
        for (auto sheet = cells.begin(); sheet != cells.end(); ++sheet) {
            for (const QString& cell : sheet.value()) {
                const QString where = file + QLatin1Char(' ') + sheet.key() + QLatin1Char('!') + cell;
                // The text of the cell never changes, only its character formats.
                QCOMPARE(after.text(sheet.key(), cell), before.text(sheet.key(), cell));
                const auto now = after.chars(sheet.key(), cell);
                // A7 must not take the new font name or the new colour on any character.
                if (sheet.key() == QLatin1String("Rich") && cell == QLatin1String("A7")) {
                    for (const CellPortions::Char& c : now)
                        QVERIFY2(c.name != kName && c.color != kColor, qPrintable(where));
                    continue;
                }
                // Gives an empty text when every character has the new name, size and colour and
                // keeps its other formats; otherwise it gives a description of the difference.
                const QString difference
                    = CellPortions::unlessChangedTo(before.chars(sheet.key(), cell), now, kName, 13.0, kColor);
                QVERIFY2(difference.isEmpty(), qPrintable(where + QStringLiteral(": ") + difference));
            }
        }
    }
}

void TestBatchOfficeText::activeScopeIsTheSheetEachFileOpensOn()
{
    QVERIFY(m_dir.isValid());
    const QStringList files{"second-active.xlsx", "second-active.xls", "second-active.ods"};
    // The data files open on their second sheet, Two.
    const QString out = runOn(files, {"--scope", "active"});
    QVERIFY(!out.isEmpty());
    // One cell on each of the three sheets.
    const CellPortions::Cells cells{
        {QStringLiteral("One"), {"A1"}}, {QStringLiteral("Two"), {"A1"}}, {QStringLiteral("Three"), {"A1"}}};
    for (const QString& file : files) {
        const CellPortions after = CellPortions::ofFile(out + QLatin1Char('/') + file, cells);
        QVERIFY2(after.isValid(), qPrintable(after.error()));
        for (const QString& sheet : cells.keys()) {
            const auto chars = after.chars(sheet, QStringLiteral("A1"));
            // Each A1 is expected to hold as many characters as its sheet's name has.
            QCOMPARE(chars.size(), sheet.size());
            for (const CellPortions::Char& c : chars)
                QVERIFY2((c.name == kName && c.size == 13.0 && c.color == kColor) == (sheet == QLatin1String("Two")),
                         qPrintable(file + QLatin1Char(' ') + sheet));
        }
    }
}

QTEST_GUILESS_MAIN(TestBatchOfficeText)
#include "test_batch_office_text.moc"
