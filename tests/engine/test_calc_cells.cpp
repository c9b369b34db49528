// The Calc back-end's cells, fonts, scopes and blocks, on one shared office.
#include "CellPortions.h"
#include "EngineTestFiles.h"
#include "Excel1Reference.h"
#include "InstalledFonts.h"

#include "base/Failure.h"
#include "engine/Excel1.h"
#include "engine/calc/CalcBackend.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QtTest>

using namespace engine;

namespace {

// The marker renamedCells looks for: a cell counts as changed exactly when its font name equals
// this, so no fixture cell may already use it. initTestCase stops the run if it is not installed,
// since every rename check compares against it.
const QString newName = QStringLiteral("DejaVu Serif");
// FontChange carries the size as text, while the tests read it back as a double and compare with
// 13.5, so changing this means changing those comparisons too.
const QString newSize = QStringLiteral("13.5");
// cellFont gives the colour back as the same quint32, so scopes, modes and farCorners compare it
// directly; richText compares the RRGGBB text instead, which must move with this value.
const quint32 newColor = 0x123456; // red 0x56, green 0x34, blue 0x12

// All three attributes are always filled in, whatever the mode, so only the mode decides what the
// back end applies; modes and emptyFontNameIsRefused rely on that. The size default is there so
// refusedSizeStopsAfterFirstName can pass "abc".
FontChange changeOf(ChangeMode mode, const QString& size = newSize)
{
    FontChange change;
    change.mode = mode;
    change.fontName = newName;
    change.fontSize = size;
    change.color = newColor;
    return change;
}

// Gives "Sheet!row,column", e.g. cellKey("First", 5, 3) is "First!5,3". Tests on one sheet pass an
// empty sheet and get "!5,3". scopes filters keys with the pattern "^Second!", so this format and
// that filter must change together.
QString cellKey(const QString& sheet, int row, int column)
{
    return QStringLiteral("%1!%2,%3").arg(sheet).arg(row).arg(column);
}

} // namespace

// All tests share one headless back end and one application. Each test opens its workbook into
// that same application, so workbooks pile up and the newest is reached as
// workbook(workbookCount()).
class CalcCellsTest : public QObject
{
    Q_OBJECT

private:
    // Declared before m_app so that it is destroyed after it; the application is torn down while
    // its back end still exists.
    std::unique_ptr<calc::CalcBackend> m_backend;
    std::unique_ptr<Application> m_app;
    // Set only by open(); selectInOffice hands it to the helper script to find the document. Tests
    // that open through copyFromData leave it pointing at an earlier file.
    QString m_lastPath;

    // The path from EngineTestFiles::copy is opened, and the workbook is taken as the last one.
    // This holds only if openWorkbook appends the new workbook to the application's list.
    std::shared_ptr<Workbook> open(const QString& name)
    {
        m_lastPath = EngineTestFiles::copy(name);
        m_app->openWorkbook(m_lastPath);
        return m_app->workbook(m_app->workbookCount());
    }

    // Selects in the last opened workbook as a second client of the office
    // would, the way a user's marking reaches the controller; returns the
    // implementation name of the resulting selection, empty on failure.
    QString selectInOffice(const QString& sheet, const QStringList& specs)
    {
        // The helper is given the office's process id, the document path and the sheet, followed
        // by one argument per area to mark.
        QProcess client;
        client.start(EngineTestFiles::python(),
                     QStringList{EngineTestFiles::sourceDir() + QStringLiteral("/tests/engine/select_in_office.py"),
                                 QString::number(calc::CalcBackend::processId(*m_app)), m_lastPath, sheet}
                         + specs);
        // After 30 s the helper is killed, and waited for so the QProcess is not destroyed while
        // it runs. A killed process ends with CrashExit, so the check below reports it and returns
        // empty.
        if (!client.waitForFinished(30000)) {
            client.kill();
            client.waitForFinished();
        }
        // Standard error is read before the status check so it can go into the warning.
        const QByteArray errors = client.readAllStandardError();
        // Any crash or non-zero exit gives an empty result, which selections() rejects.
        if (client.exitStatus() != QProcess::NormalExit || client.exitCode() != 0) {
            qWarning("select_in_office.py (status %d, exit %d): %s %s", int(client.exitStatus()), client.exitCode(),
                     errors.constData(), client.readAllStandardOutput().constData());
            return {};
        }
        // trimmed() drops the line end the script prints after the name.
        return QString::fromUtf8(client.readAllStandardOutput()).trimmed();
    }

    // Linear search by name that returns nullptr when nothing matches. Callers dereference the
    // result at once, so the name must exist in the fixture.
    std::shared_ptr<Worksheet> sheetNamed(Workbook& workbook, const QString& name)
    {
        for (const auto& sheet : workbook.worksheets())
            if (sheet->name() == name)
                return sheet;
        return nullptr;
    }

    // Cells (over each sheet's used range from A1) whose font has the new name.
    QSet<QString> renamedCells(Workbook& workbook)
    {
        // Only cells listed by nonBlankCells are looked at, so a blank cell whose font was changed
        // would not show up here; modes and farCorners check blank cells separately.
        QSet<QString> cells;
        for (const auto& sheet : workbook.worksheets()) {
            // The rect starts at A1 rather than at the used range's own origin, so a used range
            // starting past A1 is still fully covered.
            const CellRect used = sheet->usedRange();
            const auto candidates = sheet->nonBlankCells(CellRect{1, 1, used.lastRow(), used.lastColumn()});
            for (const auto& cell : candidates)
                if (sheet->cellFont(cell.row, cell.column).name == newName)
                    cells.insert(cellKey(sheet->name(), cell.row, cell.column));
        }
        return cells;
    }

private Q_SLOTS:
    // The font check comes first, since every rename comparison depends on that name. The fixture
    // folder check carries EngineTestFiles' error text into the failure.
    void initTestCase()
    {
        const QString missing = missingFonts({newName});
        QVERIFY2(missing.isEmpty(), qPrintable(missing));
        QVERIFY2(!EngineTestFiles::folder().isEmpty(), qPrintable(EngineTestFiles::error()));
        calc::CalcBackend::Options options;
        options.headless = true;
        m_backend = std::make_unique<calc::CalcBackend>(options);
        // One application for the whole run; cleanupTestCase checks that ending it also ends its
        // office process.
        m_app = m_backend->createApplication();
    }

    void cleanupTestCase()
    {
        // The pid is read before reset because m_app is gone afterwards. Once the reset returns,
        // /proc must no longer list the process, so destroying the Application has to end the
        // office process before it returns.
        const qint64 pid = m_app ? calc::CalcBackend::processId(*m_app) : -1;
        m_app.reset();
        if (pid > 0)
            QVERIFY(!QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)));
    }

    // The bulk query over A1:D20 must list exactly the cells whose displayed text is not empty,
    // each checked one by one.
    void nonBlankFollowsDisplayedText()
    {
        auto workbook = open(QStringLiteral("rules.xlsx"));
        auto sheet = workbook->activeSheet();
        QCOMPARE(sheet->name(), QStringLiteral("Rules"));
        // Keys use an empty sheet name since only the active sheet is read.
        const auto cells = sheet->nonBlankCells(CellRect{1, 1, 20, 4});
        QSet<QString> bulk;
        for (const auto& cell : cells)
            bulk.insert(cellKey(QString(), cell.row, cell.column));
        QSet<QString> perCell;
        for (int row = 1; row <= 20; ++row)
            for (int column = 1; column <= 4; ++column)
                if (!sheet->cellText(row, column).isEmpty())
                    perCell.insert(cellKey(QString(), row, column));
        QCOMPARE(bulk, perCell);

        // text, " ", too-wide number, date, text under 0;-0;;@, error, boolean, formula text,
        // a formula of a blank cell (shows 0), B2
        for (int row : {1, 5, 6, 7, 9, 11, 12, 13, 14})
            QVERIFY2(bulk.contains(cellKey(QString(), row, 1)), qPrintable(QStringLiteral("A%1").arg(row)));
        // B2 is the one cell outside column A that the fixture puts in range.
        QVERIFY(bulk.contains(cellKey(QString(), 2, 2)));
        // blank, ="", ;;; , zero under 0;-0;;@, condition giving ""
        for (int row : {2, 3, 4, 8, 10})
            QVERIFY2(!bulk.contains(cellKey(QString(), row, 1)), qPrintable(QStringLiteral("A%1").arg(row)));
        // A single space is displayed text, so the non-blank test is isEmpty, not a trimmed check.
        QCOMPARE(sheet->cellText(5, 1), QStringLiteral(" "));
        // The too-wide number still gives its full digits through cellText, which is why it counts
        // as non-blank.
        QCOMPARE(sheet->cellText(6, 1), QStringLiteral("123456789012"));

        // Cells left of and above the used range are visited and skipped.
        QCOMPARE(sheet->nonBlankCells(CellRect{15, 1, 5, 1}).size(), size_t(0));
    }

    // Each format is run at workbook and active-sheet scope with the full list of cells across
    // sheets; scopes trims the list for active-sheet rows. The list includes a cell on the sheet
    // named Hidden and row 40000, so the walk has to reach both.
    void scopes_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("scope");
        QTest::addColumn<QStringList>("changed");
        // Every cell the fixture shows text in, across all four sheets.
        const QStringList all{cellKey("First", 5, 3),      cellKey("First", 5, 5),  cellKey("First", 7, 5),
                              cellKey("Second", 1, 1),     cellKey("Second", 2, 2), cellKey("Second", 3, 3),
                              cellKey("Second", 40000, 2), cellKey("Hidden", 1, 2), cellKey("Last", 2, 1)};
        for (const char* file : {"scopes.xlsx", "scopes.xls", "scopes.ods", "scopes.xlsm"}) {
            QTest::addRow("%s workbook", file) << file << int(ChangeScope::EntireWorkbook) << all;
            // The expected cells are those of the sheet the workbook opens on.
            QTest::addRow("%s active sheet", file) << file << int(ChangeScope::ActiveSheetOnly) << all;
        }
        // A block on a sheet that is not the active one; D6 holds ="".
        QTest::addRow("block on another sheet")
            << "scopes.xlsx" << int(ChangeScope::Block) << QStringList{cellKey("First", 5, 3)};
    }

    void scopes()
    {
        QFETCH(QString, file);
        QFETCH(int, scope);
        QFETCH(QStringList, changed);
        auto workbook = open(file);
        const QString activeName = workbook->activeSheet()->name();
        // Every format must open on Second, or the active-sheet filter below would pick the wrong
        // cells.
        QCOMPARE(activeName, QStringLiteral("Second"));
        if (ChangeScope(scope) == ChangeScope::ActiveSheetOnly)
            changed = changed.filter(QRegularExpression(QStringLiteral("^") + activeName + QStringLiteral("!")));
        // Guards against a filter that leaves nothing, which would let an empty result pass.
        QVERIFY(!changed.isEmpty());
        const FontChange change = changeOf(ChangeMode::All);
        switch (ChangeScope(scope)) {
        case ChangeScope::EntireWorkbook:
            Excel1::ChangeWorkbook(*workbook, change);
            break;
        case ChangeScope::ActiveSheetOnly:
            Excel1::ChangeActiveSheet(*workbook, change);
            break;
        default: {
            // The sheet is named with a dot, and it is not the active sheet, so the block must
            // carry its own worksheet.
            auto block = m_app->blockFromReference(QStringLiteral("First.C5:D7"));
            QVERIFY(block);
            QCOMPARE(block->worksheet->name(), QStringLiteral("First"));
            Excel1::ChangeBlock(*block, change);
        }
        }
        // A set makes the comparison ignore order.
        const QSet<QString> expected(changed.begin(), changed.end());
        QCOMPARE(renamedCells(*workbook), expected);
        auto first = sheetNamed(*workbook, QStringLiteral("First"));
        auto firstChanged = first->cellFont(5, 3);
        const bool firstSheetChanged = expected.contains(cellKey("First", 5, 3));
        // renamedCells checks names only, so First!C5 is the probe for size and colour. It should
        // change in the workbook and block rows and stay as it was in active-sheet rows.
        QCOMPARE(firstChanged.size == 13.5, firstSheetChanged);
        QCOMPARE(firstChanged.color == newColor, firstSheetChanged);
        // A change that touched something must mark the workbook modified.
        QVERIFY(workbook->isModified() || expected.isEmpty());
    }

    // Text with runs of their own fonts (tests/data/richtext.*, sheet Rich
    // active): every character of a changed cell takes the mode's attributes
    // and keeps its others (the bold run stays bold); a cell the walk leaves
    // keeps all of its runs. A1, A2 and B1 share one rich string in the xlsx.
    void richText_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("scope");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QStringList>("changed");
        const QStringList rich{"Rich!A1", "Rich!B1", "Rich!A2", "Rich!A3", "Rich!A4", "Rich!A5", "Rich!A6", "Rich!C8"};
        const QStringList all = rich + QStringList{"Other!A1", "Other!B2"};
        // A block holding one of the cells that share a string with A1.
        const QStringList block{"Rich!A2", "Rich!A3", "Rich!A4", "Rich!A5", "Rich!A6"};
        const int modeAll = int(ChangeMode::All);
        for (const char* file : {"richtext.xlsx", "richtext.xls", "richtext.ods"}) {
            QTest::addRow("%s workbook", file) << file << int(ChangeScope::EntireWorkbook) << modeAll << all;
            QTest::addRow("%s active sheet", file) << file << int(ChangeScope::ActiveSheetOnly) << modeAll << rich;
            QTest::addRow("%s block", file) << file << int(ChangeScope::Block) << modeAll << block;
        }
        // The single-attribute modes run on the xlsx only; the colour row uses a block so that a
        // narrower scope is also covered.
        QTest::newRow("name only") << "richtext.xlsx" << int(ChangeScope::EntireWorkbook) << int(ChangeMode::NameOnly)
                                   << all;
        QTest::newRow("size only") << "richtext.xlsx" << int(ChangeScope::EntireWorkbook) << int(ChangeMode::SizeOnly)
                                   << all;
        QTest::newRow("colour only") << "richtext.xlsx" << int(ChangeScope::Block) << int(ChangeMode::ColorOnly)
                                     << block;
        // The bulk call on cells no search has looked at: every cell given changes.
        QTest::newRow("bulk call on Rich!A1:C8")
            << "richtext.ods" << int(ChangeScope::None) << modeAll << (rich + QStringList{"Rich!A7"});
    }

    void richText()
    {
        QFETCH(QString, file);
        QFETCH(int, scope);
        QFETCH(int, mode);
        QFETCH(QStringList, changed);
        // The file comes from the data folder through copyFromData, not open(), so m_lastPath is
        // not updated.
        const QString path = EngineTestFiles::copyFromData(file);
        QVERIFY(!path.isEmpty());
        m_app->openWorkbook(path);
        auto workbook = m_app->workbook(m_app->workbookCount());
        // Cells read per character before and after; A7 and the Other cells are listed so that
        // cells left alone are checked as well.
        const CellPortions::Cells cells{
            {QStringLiteral("Rich"), {"A1", "B1", "A2", "A3", "A4", "A5", "A6", "A7", "C8"}},
            {QStringLiteral("Other"), {"A1", "B2"}}};
        // The office's process id tells CellPortions which running session holds the open
        // document.
        const qint64 session = calc::CalcBackend::processId(*m_app);
        const CellPortions before = CellPortions::ofOpenWorkbook(session, path, cells);
        QVERIFY2(before.isValid(), qPrintable(before.error()));
        // What the cells hold: runs of other fonts, and a bold one.
        QCOMPARE(before.chars("Rich", "A2")[6].name, QStringLiteral("DejaVu Sans Mono"));
        QCOMPARE(before.chars("Rich", "A2")[6].size, 20.0);
        // A4 ends bold and starts plain; after a change the bold run must still be bold.
        QVERIFY(before.chars("Rich", "A4").last().bold);
        QVERIFY(!before.chars("Rich", "A4").first().bold);
        QVERIFY(before.chars("Other", "A1").last().bold);
        // The office shows text with runs whatever its number format, plain text
        // under the same ";;;" not: A5 is changed like any shown cell, A7 is blank.
        auto rich = sheetNamed(*workbook, QStringLiteral("Rich"));
        QCOMPARE(rich->cellText(5, 1), QStringLiteral("mixed RUN tail"));
        QCOMPARE(rich->cellText(7, 1), QString());

        const FontChange change = changeOf(ChangeMode(mode));
        switch (ChangeScope(scope)) {
        case ChangeScope::EntireWorkbook:
            Excel1::ChangeWorkbook(*workbook, change);
            break;
        case ChangeScope::ActiveSheetOnly:
            QCOMPARE(workbook->activeSheet()->name(), QStringLiteral("Rich"));
            Excel1::ChangeActiveSheet(*workbook, change);
            break;
        case ChangeScope::Block: {
            auto block = m_app->blockFromReference(QStringLiteral("Rich.A2:A7"));
            QVERIFY(block);
            Excel1::ChangeBlock(*block, change);
            break;
        }
        default: {
            // The None scope skips Excel1 and sets the font on A1:C8 in one call, with no
            // displayed-text search first.
            FontAttributes font;
            font.name = newName;
            font.sizeText = newSize;
            font.color = newColor;
            rich->setFont({CellRect{1, 1, 8, 3}}, font);
        }
        }

        const CellPortions after = CellPortions::ofOpenWorkbook(session, path, cells);
        QVERIFY2(after.isValid(), qPrintable(after.error()));
        // An attribute left as nullopt must keep its old value on every character.
        // unlessChangedTo's result counts as agreement only when it is empty, and otherwise goes
        // into the failure message.
        const bool all = ChangeMode(mode) == ChangeMode::All;
        std::optional<QString> name;
        std::optional<double> size;
        std::optional<QString> color;
        if (all || ChangeMode(mode) == ChangeMode::NameOnly)
            name = newName;
        if (all || ChangeMode(mode) == ChangeMode::SizeOnly)
            size = 13.5;
        if (all || ChangeMode(mode) == ChangeMode::ColorOnly)
            color = QStringLiteral("563412"); // newColor as RRGGBB
        for (auto sheet = cells.begin(); sheet != cells.end(); ++sheet) {
            for (const QString& cell : sheet.value()) {
                const QString key = sheet.key() + QLatin1Char('!') + cell;
                // Text must never change, in any cell; only its formatting may.
                QCOMPARE(after.text(sheet.key(), cell), before.text(sheet.key(), cell));
                const auto was = before.chars(sheet.key(), cell);
                const auto now = after.chars(sheet.key(), cell);
                if (changed.contains(key)) {
                    const QString difference = CellPortions::unlessChangedTo(was, now, name, size, color);
                    QVERIFY2(difference.isEmpty(), qPrintable(key + QStringLiteral(": ") + difference));
                } else {
                    // A cell outside the expected set must match its earlier snapshot run for run.
                    QVERIFY2(now == was, qPrintable(key + QStringLiteral(" changed")));
                }
            }
        }
    }

    // The sheet a file opens on (the second one in these files, stored by an
    // office with a window) is the active sheet of a hidden load, whatever the
    // format; the binary format's mark reaches the office's view only when a
    // window shows it.
    void activeSheetIsTheOneTheFileOpensOn_data()
    {
        // The same layout in three formats, so a load that ignores one format's stored active
        // sheet is caught.
        QTest::addColumn<QString>("file");
        for (const char* file : {"second-active.xlsx", "second-active.xls", "second-active.ods"})
            QTest::newRow(file) << file;
    }

    void activeSheetIsTheOneTheFileOpensOn()
    {
        QFETCH(QString, file);
        const QString path = EngineTestFiles::copyFromData(file);
        QVERIFY(!path.isEmpty());
        m_app->openWorkbook(path);
        auto workbook = m_app->workbook(m_app->workbookCount());
        // Opening and reading the active sheet must not mark the workbook modified.
        QVERIFY(!workbook->isModified());
        QCOMPARE(workbook->activeSheet()->name(), QStringLiteral("Two"));
        Excel1::ChangeActiveSheet(*workbook, changeOf(ChangeMode::All));
        // Only Two's two cells may change, so the walk ran on the sheet the file opens on and on
        // no other.
        QCOMPARE(renamedCells(*workbook), (QSet<QString>{cellKey("Two", 1, 1), cellKey("Two", 2, 2)}));
    }

    // Each row says which attributes the mode must set. None expects nothing changed.
    void modes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("name");
        QTest::addColumn<bool>("size");
        QTest::addColumn<bool>("color");
        QTest::newRow("all") << int(ChangeMode::All) << true << true << true;
        QTest::newRow("name") << int(ChangeMode::NameOnly) << true << false << false;
        QTest::newRow("size") << int(ChangeMode::SizeOnly) << false << true << false;
        QTest::newRow("colour") << int(ChangeMode::ColorOnly) << false << false << true;
        QTest::newRow("none") << int(ChangeMode::None) << false << false << false;
    }

    void modes()
    {
        QFETCH(int, mode);
        QFETCH(bool, name);
        QFETCH(bool, size);
        QFETCH(bool, color);
        // scopes.ods opens on Second, whose cells A1, B2 and B40000 are checked below.
        auto workbook = open(QStringLiteral("scopes.ods"));
        auto sheet = workbook->activeSheet();
        // B2's font before the change is the reference for names a mode leaves alone, and for the
        // blank B1.
        const CellFont before = sheet->cellFont(2, 2);
        Excel1::ChangeActiveSheet(*workbook, changeOf(ChangeMode(mode)));
        // Row 40000 checks that the walk reaches content far below the rest.
        for (const auto& [row, column] : {std::pair{1, 1}, {2, 2}, {40000, 2}}) {
            const CellFont after = sheet->cellFont(row, column);
            QCOMPARE(after.name == newName, name);
            QCOMPARE(after.size == 13.5, size);
            QCOMPARE(after.color == newColor, color);
            if (!name)
                QCOMPARE(after.name, before.name);
        }
        // Blank cells keep their font whatever the mode.
        QCOMPARE(sheet->cellFont(1, 2).name, before.name);
    }

    // A whole-column reference becomes a block of 1048576 rows.
    void wholeColumnBlock()
    {
        auto workbook = open(QStringLiteral("scopes.xlsx"));
        auto block = m_app->blockFromReference(QStringLiteral("B:B"));
        QVERIFY(block);
        QCOMPARE(block->rect.rowCount, 1048576);
        QCOMPARE(m_app->blockAddress(*block), QStringLiteral("Second.$B$1:$B$1048576"));
        QElapsedTimer timer;
        timer.start();
        Excel1::ChangeBlock(*block, changeOf(ChangeMode::All));
        // A 5000 ms bound catches a walk that is too slow over a million-row block, since only two
        // cells in it hold anything.
        QVERIFY2(timer.elapsed() < 5000, qPrintable(QString::number(timer.elapsed())));
        // C3 holds text too but is outside column B, so only B2 and B40000 change.
        QCOMPARE(renamedCells(*workbook), (QSet<QString>{cellKey("Second", 2, 2), cellKey("Second", 40000, 2)}));
    }

    void protectedSheetStopsTheRun()
    {
        // The workbook has sheets named Open1, Open2 and Guarded; only Guarded refuses changes.
        auto workbook = open(QStringLiteral("protected.xlsx"));
        try {
            Excel1::ChangeWorkbook(*workbook, changeOf(ChangeMode::All));
            QFAIL("a protected sheet must refuse the change");
        } catch (const Failure& failure) {
            // Only the start of the message is fixed, so anything after the sheet name is free.
            QVERIFY2(failure.description().startsWith(QStringLiteral("The sheet \"Guarded\" is protected")),
                     qPrintable(failure.description()));
        }
        // Changes made on Open1 and Open2 stay after the failure, with nothing rolled back, and no
        // Guarded cell is renamed.
        QCOMPARE(renamedCells(*workbook),
                 (QSet<QString>{cellKey("Open1", 1, 1), cellKey("Open1", 2, 2), cellKey("Open2", 1, 1),
                                cellKey("Open2", 2, 2)}));
    }

    // The size is refused only after the first cell's name is set, so the walk stops on that cell:
    // First!C5 keeps the new name but its old size, and E5 is untouched.
    void refusedSizeStopsAfterFirstName()
    {
        auto workbook = open(QStringLiteral("scopes.xlsx"));
        auto first = sheetNamed(*workbook, QStringLiteral("First"));
        const CellFont before = first->cellFont(5, 5);
        try {
            Excel1::ChangeWorkbook(*workbook, changeOf(ChangeMode::All, QStringLiteral("abc")));
            QFAIL("an unparsable size must fail");
        } catch (const Failure& failure) {
            // The whole message is compared, range 1 to 409 included.
            QCOMPARE(failure.description(),
                     QStringLiteral("The font size \"abc\" is not valid; enter a number from 1 to 409."));
        }
        QCOMPARE(renamedCells(*workbook), QSet<QString>{cellKey("First", 5, 3)});
        QCOMPARE(first->cellFont(5, 3).size, before.size);
        QCOMPARE(first->cellFont(5, 5).name, before.name);
    }

    // Calc itself would take "" and leave every changed cell without a font name.
    void emptyFontNameIsRefused_data()
    {
        // Every entry point that can set a name must refuse an empty one: the walk in two modes,
        // one cell, and the two bulk calls.
        QTest::addColumn<QString>("call");
        QTest::newRow("walk, all attributes") << "walk all";
        QTest::newRow("walk, name only") << "walk name";
        QTest::newRow("one cell") << "cell";
        QTest::newRow("bulk name") << "bulk name";
        QTest::newRow("bulk attributes") << "bulk font";
        QTest::newRow("spaces only") << "bulk spaces";
    }

    void emptyFontNameIsRefused()
    {
        QFETCH(QString, call);
        auto workbook = open(QStringLiteral("scopes.xlsx"));
        auto first = sheetNamed(*workbook, QStringLiteral("First"));
        const CellRect used = first->usedRange();
        // At least two cells, so the bulk calls get more than one range.
        const auto cells = first->nonBlankCells(CellRect{1, 1, used.lastRow(), used.lastColumn()});
        QVERIFY(cells.size() > 1);
        std::vector<CellRect> ranges;
        for (const auto& cell : cells)
            ranges.push_back(CellRect{cell.row, cell.column, 1, 1});
        std::vector<CellFont> before;
        for (const auto& cell : cells)
            before.push_back(first->cellFont(cell.row, cell.column));
        FontChange change = changeOf(call == QLatin1String("walk name") ? ChangeMode::NameOnly : ChangeMode::All);
        // The name is cleared while size and colour stay set, so the name is the only bad value.
        change.fontName.clear();
        FontAttributes font;
        // The bulk setFont gets a valid size, so it has to fail on the name alone.
        font.name = QString();
        font.sizeText = newSize;
        try {
            if (call.startsWith(QLatin1String("walk")))
                Excel1::ChangeWorkbook(*workbook, change);
            else if (call == QLatin1String("cell"))
                first->setCellFontName(cells.front().row, cells.front().column, QString());
            else if (call == QLatin1String("bulk name"))
                first->setFontName(ranges, QString());
            else if (call == QLatin1String("bulk font"))
                first->setFont(ranges, font);
            else
                first->setFontName(ranges, QStringLiteral("  "));
            QFAIL("an empty font name must be refused");
        } catch (const Failure& failure) {
            QCOMPARE(failure.description(),
                     QStringLiteral("No font name is given; choose a font in the Font Style box."));
        }
        // Unlike the refused size above, this refusal comes before any write: every cell keeps all
        // three attributes.
        for (size_t i = 0; i < cells.size(); ++i) {
            const CellFont after = first->cellFont(cells[i].row, cells[i].column);
            QCOMPARE(after.name, before[i].name);
            QCOMPARE(after.size, before[i].size);
            QCOMPARE(after.color, before[i].color);
        }
        QVERIFY(!workbook->isModified());

        // Modes that set no name do not look at it.
        change.mode = ChangeMode::SizeOnly;
        // With SizeOnly the empty name is never read, so the call succeeds.
        Excel1::ChangeWorkbook(*workbook, change);
        // The last cell gets the size and keeps its old name.
        QCOMPARE(first->cellFont(cells.back().row, cells.back().column).size, 13.5);
        QCOMPARE(first->cellFont(cells.back().row, cells.back().column).name, before.back().name);
    }

    void bulkMatchesCellByCell_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("mode");
        // random.ods in two modes; mixed.ods adds cells whose shown text depends on formats and
        // formulas.
        QTest::newRow("all") << "random.ods" << int(ChangeMode::All);
        QTest::newRow("size") << "random.ods" << int(ChangeMode::SizeOnly);
        // Hiding number formats, conditional formats, formulas giving "" or a text, errors.
        QTest::newRow("hiding formats and formulas") << "mixed.ods" << int(ChangeMode::All);
    }

    // The same file is opened twice as separate workbooks. One is changed by Excel1, the other by
    // Excel1Reference, and then every cell in the reference copy's used range must agree in name,
    // size and colour.
    void bulkMatchesCellByCell()
    {
        QFETCH(QString, file);
        QFETCH(int, mode);
        auto fast = open(file);
        auto literal = open(file);
        const FontChange change = changeOf(ChangeMode(mode));
        Excel1::ChangeWorkbook(*fast, change);
        Excel1Reference::ChangeWorkbook(*literal, change);
        const auto fastSheets = fast->worksheets();
        const auto literalSheets = literal->worksheets();
        QCOMPARE(fastSheets.size(), literalSheets.size());
        int changed = 0, unchanged = 0;
        for (size_t s = 0; s < fastSheets.size(); ++s) {
            const CellRect used = literalSheets[s]->usedRange();
            for (int row = 1; row <= used.lastRow(); ++row) {
                for (int column = 1; column <= used.lastColumn(); ++column) {
                    const CellFont a = fastSheets[s]->cellFont(row, column);
                    const CellFont b = literalSheets[s]->cellFont(row, column);
                    QVERIFY2(a.name == b.name && a.size == b.size && a.color == b.color,
                             qPrintable(QStringLiteral("sheet %1 row %2 column %3").arg(s).arg(row).arg(column)));
                    // Counted by size on the reference copy. Requiring over 100 changed cells and
                    // fewer changed than unchanged makes sure both outcomes occur, so the
                    // agreement check is not trivial.
                    changed += b.size == 13.5;
                    unchanged += b.size != 13.5;
                }
            }
        }
        QVERIFY(changed > 100);
        QVERIFY(changed < unchanged);
    }

    // A1 and XFD1048576 alone: a used area of 17 billion cells, changed on
    // exactly its two cells in every scope, and by a block of the whole sheet.
    void farCorners_data()
    {
        // Three scopes, each expected to touch only the two corners.
        QTest::addColumn<int>("scope");
        QTest::newRow("workbook") << int(ChangeScope::EntireWorkbook);
        QTest::newRow("active sheet") << int(ChangeScope::ActiveSheetOnly);
        QTest::newRow("whole-sheet block") << int(ChangeScope::Block);
    }

    void farCorners()
    {
        QFETCH(int, scope);
        auto workbook = open(QStringLiteral("sparse.xlsx"));
        auto sheet = workbook->activeSheet();
        // Used range A1:XFD1048576, which is 1048576 × 16384 = 17179869184 cells.
        QCOMPARE(sheet->usedRange(), (CellRect{1, 1, 1048576, 16384}));
        const CellFont before = sheet->cellFont(1, 2);
        const FontChange change = changeOf(ChangeMode::All);
        switch (ChangeScope(scope)) {
        case ChangeScope::EntireWorkbook:
            Excel1::ChangeWorkbook(*workbook, change);
            break;
        case ChangeScope::ActiveSheetOnly:
            Excel1::ChangeActiveSheet(*workbook, change);
            break;
        default: {
            // The block spans the whole sheet and has no sheet prefix, so it lands on the active
            // sheet.
            auto block = m_app->blockFromReference(QStringLiteral("A1:XFD1048576"));
            QVERIFY(block);
            Excel1::ChangeBlock(*block, change);
        }
        }
        // The two results must come in row order, A1 before XFD1048576, which the index checks
        // below rely on.
        const auto cells = sheet->nonBlankCells(sheet->usedRange());
        QCOMPARE(int(cells.size()), 2);
        QVERIFY(cells[0] == (CellPosition{1, 1}));
        QVERIFY(cells[1] == (CellPosition{1048576, 16384}));
        for (const CellPosition& cell : cells) {
            const CellFont font = sheet->cellFont(cell.row, cell.column);
            QCOMPARE(font.name, newName);
            QCOMPARE(font.size, 13.5);
            QCOMPARE(font.color, newColor);
        }
        // Their blank neighbours keep their font.
        for (const auto& [row, column] : {std::pair{1, 2}, {2, 1}, {1048575, 16384}, {1048576, 16383}}) {
            // The four blank neighbours of the corners keep their name and size.
            const CellFont font = sheet->cellFont(row, column);
            QCOMPARE(font.name, before.name);
            QCOMPARE(font.size, before.size);
        }
    }

    // Formats that can hide a value over whole columns, a conditional format on a
    // whole column, and a formula column giving "" on most rows: the cells found
    // and changed are those whose displayed text is not empty.
    void hidingColumns()
    {
        auto workbook = open(QStringLiteral("hiding.ods"));
        auto sheet = workbook->activeSheet();
        const CellRect used = sheet->usedRange();
        // D300000 lies in the used range, so it reaches at least row 300000.
        QVERIFY2(used.lastRow() >= 300000, qPrintable(QString::number(used.lastRow())));
        const CellRect fromA1{1, 1, used.lastRow(), used.lastColumn()};
        QSet<QString> found;
        for (const CellPosition& cell : sheet->nonBlankCells(fromA1))
            found.insert(cellKey(QString(), cell.row, cell.column));

        // The content lies in rows 1 to 1000 and in A200000 and D300000.
        const std::vector<std::pair<int, int>> far{{200000, 1}, {300000, 4}};
        // The reference set comes from each cell's displayed text over A1:E1000, plus the two far
        // cells.
        QSet<QString> shown;
        for (int row = 1; row <= 1000; ++row)
            for (int column = 1; column <= 5; ++column)
                if (!sheet->cellText(row, column).isEmpty())
                    shown.insert(cellKey(QString(), row, column));
        for (const auto& [row, column] : far)
            if (!sheet->cellText(row, column).isEmpty())
                shown.insert(cellKey(QString(), row, column));
        // The bulk search must match that reference exactly.
        QCOMPARE(found, shown);
        // What the fixture is about: hidden by ";;;", by "0;-0;;@", formulas giving "";
        // shown by the same formats and formulas. The office's displayed text of a
        // cell does not apply a conditional format's number format (B2 holds 5 under
        // a condition whose style shows nothing), so those cells count as shown.
        QCOMPARE(sheet->cellText(2, 2), QStringLiteral("5"));
        // Cells the fixture hides must be missing from the found set, including A200000, which
        // holds a value that is not displayed.
        for (const auto& [row, column] : {std::pair{3, 1}, {10, 1}, {200000, 1}, {1, 4}, {49, 3}})
            QVERIFY2(!found.contains(cellKey(QString(), row, column)), qPrintable(cellKey(QString(), row, column)));
        // Cells shown by the same kinds of formats and formulas must be present, including
        // D300000.
        for (const auto& [row, column] :
             {std::pair{2, 2}, {4, 2}, {8, 2}, {2, 4}, {5, 4}, {300000, 4}, {50, 3}, {1000, 3}})
            QVERIFY2(found.contains(cellKey(QString(), row, column)), qPrintable(cellKey(QString(), row, column)));
        QCOMPARE(int(found.size()), 40 + 20 + 5 + 3);

        // NameOnly over the workbook; then each checked cell has the new name exactly when it
        // shows text.
        Excel1::ChangeWorkbook(*workbook, changeOf(ChangeMode::NameOnly));
        for (int row = 1; row <= 60; ++row)
            for (int column = 1; column <= 5; ++column)
                QVERIFY2((sheet->cellFont(row, column).name == newName)
                             == shown.contains(cellKey(QString(), row, column)),
                         qPrintable(cellKey(QString(), row, column)));
        for (const auto& [row, column] : far)
            QCOMPARE(sheet->cellFont(row, column).name == newName, shown.contains(cellKey(QString(), row, column)));
    }

    // Taller than one search band, with formats that can hide values in its
    // lower part only and content that widens below the first band: the walk
    // over the whole sheet finds what walks over blocks of one band each find,
    // and what the displayed text shows where the formats and formulas are.
    void bandsAgreeWithBlocks()
    {
        // The used range must be A1:P1200, so the bands below cover it exactly.
        auto workbook = open(QStringLiteral("bands.ods"));
        auto sheet = workbook->activeSheet();
        const CellRect used = sheet->usedRange();
        // Rows 1–1200 in bands of 50 start at 1, 51, …, 1151, which makes 24 bands with none cut
        // short.
        QCOMPARE(used, (CellRect{1, 1, 1200, 16}));
        const std::vector<CellPosition> whole = sheet->nonBlankCells(used);
        std::vector<CellPosition> byBlocks;
        for (int top = 1; top <= used.lastRow(); top += 50) {
            const auto part = sheet->nonBlankCells(CellRect{top, 1, 50, used.lastColumn()});
            byBlocks.insert(byBlocks.end(), part.begin(), part.end());
        }
        // The whole-sheet list must equal the bands joined in order, element by element, so
        // nonBlankCells must order its result by row band first.
        QCOMPARE(whole.size(), byBlocks.size());
        for (size_t i = 0; i < whole.size(); ++i)
            QVERIFY2(whole[i] == byBlocks[i], qPrintable(QStringLiteral("cell %1").arg(i)));

        QSet<QString> found;
        for (const CellPosition& cell : whole)
            found.insert(cellKey(QString(), cell.row, cell.column));
        int hidden = 0, shown = 0;
        // The lambda checks that a cell is found exactly when it shows text, and counts which way
        // each checked cell went.
        auto check = [&](int row, int column) {
            const bool showsText = !sheet->cellText(row, column).isEmpty();
            QVERIFY2(found.contains(cellKey(QString(), row, column)) == showsText,
                     qPrintable(cellKey(QString(), row, column)));
            shown += showsText;
            hidden += !showsText;
        };
        // Column B near the top, and columns C, F and H over rows 590–1200, where the hiding
        // formats are.
        for (int row = 1; row <= 60; ++row)
            check(row, 2);
        for (int row = 590; row <= 1200; ++row)
            for (int column : {3, 6, 8})
                check(row, column);
        // Over 300 of each, so both hidden and shown cells are actually tested.
        QVERIFY(shown > 300);
        QVERIFY(hidden > 300);
        // The rows above the wider content hold nothing outside B to E.
        for (const CellPosition& cell : whole)
            QVERIFY(cell.row > 600 || (cell.column >= 2 && cell.column <= 5));
    }

    // Second is the active sheet, so references without a sheet resolve to it. Sheets may be named
    // with a dot, a bang or in quotes.
    void references_data()
    {
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("address"); // empty: no block
        QTest::newRow("plain") << "B2:D5"
                               << "Second.$B$2:$D$5";
        QTest::newRow("absolute") << "$B$2:$D$5"
                                  << "Second.$B$2:$D$5";
        QTest::newRow("dot sheet") << "First.B2:C3"
                                   << "First.$B$2:$C$3";
        QTest::newRow("bang sheet") << "Last!B2:C3"
                                    << "Last.$B$2:$C$3";
        QTest::newRow("one cell") << "c3"
                                  << "Second.$C$3";
        QTest::newRow("dot other sheet") << "Second.B2:C3"
                                         << "Second.$B$2:$C$3";
        QTest::newRow("bang other sheet") << "Second!B2:C3"
                                          << "Second.$B$2:$C$3";
        QTest::newRow("quoted sheet") << "'First'!$D$5"
                                      << "First.$D$5";
        QTest::newRow("hidden sheet") << "Hidden.A1:B2"
                                      << "Hidden.$A$1:$B$2";
        // The corners are put in order, giving B2 at top left.
        QTest::newRow("reversed corners") << "D5:B2"
                                          << "Second.$B$2:$D$5";
        QTest::newRow("whole column") << "C:C"
                                      << "Second.$C$1:$C$1048576";
        // Whole rows run from column A to XFD.
        QTest::newRow("whole rows") << "3:4"
                                    << "Second.$A$3:$XFD$4";
        QTest::newRow("unknown sheet") << "Nope.A1"
                                       << "";
        QTest::newRow("not a reference") << "hello world"
                                         << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("three corners") << "B2:C3:D4"
                                       << "";
        // The rows from here on must all give no block rather than a clamped one.
        QTest::newRow("row zero") << "B0"
                                  << "";
        QTest::newRow("column past the last") << "XFE1"
                                              << "";
        QTest::newRow("row past the last") << "A1048577"
                                           << "";
        QTest::newRow("sheet without cells") << "Second."
                                             << "";
        QTest::newRow("column and row mixed") << "C:3"
                                              << "";
    }

    // Each address is fed back as a reference; it must give the same sheet, rect and address.
    void references()
    {
        QFETCH(QString, reference);
        QFETCH(QString, address);
        open(QStringLiteral("scopes.xlsx"));
        const auto block = m_app->blockFromReference(reference);
        // No block compares as an empty address, which matches the empty expectations.
        QCOMPARE(block ? m_app->blockAddress(*block) : QString(), address);
        if (!block)
            return;
        // The address the prompt shows is itself a reference to the same block.
        const auto again = m_app->blockFromReference(address);
        QVERIFY(again);
        QCOMPARE(again->worksheet->name(), block->worksheet->name());
        QCOMPARE(again->rect, block->rect);
        QCOMPARE(m_app->blockAddress(*again), address);
    }

    // Areas are marked by the helper as another client of the office would, and the application
    // then reads the office's selection.
    void selections_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<QStringList>("marked");
        QTest::addColumn<QString>("address"); // empty: no block
        QTest::newRow("one range") << "Second" << QStringList{"B2:D5"} << "Second.$B$2:$D$5";
        QTest::newRow("one cell") << "Second" << QStringList{"C3"} << "Second.$C$3";
        QTest::newRow("range on another sheet") << "First" << QStringList{"C5:D7"} << "First.$C$5:$D$7";
        // Calc keeps marks per column, so the order of marking is lost: its first
        // area is the leftmost, the topmost of those, whichever was marked first.
        QTest::newRow("areas, leftmost marked last") << "Second" << QStringList{"D5:E6", "B2:C3"} << "Second.$B$2:$C$3";
        QTest::newRow("areas, leftmost marked first")
            << "Second" << QStringList{"B2:C3", "D5:E6"} << "Second.$B$2:$C$3";
        QTest::newRow("areas, one column") << "Second" << QStringList{"B6:B7", "B2:B3"} << "Second.$B$2:$B$3";
        QTest::newRow("areas, lower one further left")
            << "Second" << QStringList{"B2:C3", "D5:E6", "A10"} << "Second.$A$10";
        // A shape selection holds no cells, so it gives no block and no areas.
        QTest::newRow("shape") << "Second" << QStringList{"shape"} << "";
    }

    void selections()
    {
        QFETCH(QString, sheet);
        QFETCH(QStringList, marked);
        QFETCH(QString, address);
        // scopes.ods is opened, which sets m_lastPath for the helper.
        open(QStringLiteral("scopes.ods"));
        const QString kind = selectInOffice(sheet, marked);
        QVERIFY(!kind.isEmpty());
        // Make sure the office holds the kind of selection this row is about.
        if (marked == QStringList{QStringLiteral("shape")})
            QVERIFY2(!kind.contains(QLatin1String("Cell")), qPrintable(kind));
        else if (marked.size() > 1)
            QVERIFY2(kind.contains(QLatin1String("CellRanges")), qPrintable(kind));
        const auto block = m_app->currentSelection();
        QCOMPARE(block ? m_app->blockAddress(*block) : QString(), address);
        // Every area is reported, so the block prompt can tell which was marked first.
        const auto areas = m_app->currentSelectionAreas();
        // One area per marked range, and none for a shape.
        QCOMPARE(int(areas.size()), marked == QStringList{QStringLiteral("shape")} ? 0 : int(marked.size()));
        if (!areas.empty())
            QCOMPARE(m_app->blockAddress(areas.front()), address);
    }

    // A workbook no one has marked in still has a one-cell selection on the sheet it opens on.
    void selectionOfFreshWorkbook()
    {
        open(QStringLiteral("scopes.ods"));
        const auto block = m_app->currentSelection();
        QVERIFY(block);
        QCOMPARE(block->worksheet->name(), QStringLiteral("Second"));
        QCOMPARE(block->rect.rowCount, 1);
        QCOMPARE(block->rect.columnCount, 1);
    }

    void textFilesAreWorkbooks()
    {
        // A csv file opens as a workbook with one sheet of plain cells.
        auto workbook = open(QStringLiteral("plain.csv"));
        auto sheet = workbook->activeSheet();
        QCOMPARE(sheet->cellText(2, 1), QStringLiteral("alpha"));
        // Three rows by two columns of content.
        QCOMPARE(sheet->usedRange(), (CellRect{1, 1, 3, 2}));
    }

    void separatedTextFiles_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("comma separated") << "mixed.csv";
        QTest::newRow("tab separated") << "mixed.txt";
    }

    // Both files hold the same cells; each only splits right with its own separator.
    void separatedTextFiles()
    {
        QFETCH(QString, file);
        auto workbook = open(file);
        QCOMPARE(workbook->worksheets().size(), size_t(1));
        auto sheet = workbook->activeSheet();
        QCOMPARE(sheet->usedRange(), (CellRect{1, 1, 3, 3}));
        const QStringList expected{
            "name", "amount", "note", "Smith, Ann", "12.5", "a;b", QString::fromUtf8("Ümlaut 価格"), "", "x"};
        QStringList texts;
        for (int row = 1; row <= 3; ++row)
            for (int column = 1; column <= 3; ++column)
                texts << sheet->cellText(row, column);
        QCOMPARE(texts, expected);
        QCOMPARE(sheet->nonBlankCells(CellRect{1, 1, 3, 3}).size(), size_t(8));
    }
};

// A test main that builds no GUI application, matching the headless back end.
QTEST_GUILESS_MAIN(CalcCellsTest)
#include "test_calc_cells.moc"
