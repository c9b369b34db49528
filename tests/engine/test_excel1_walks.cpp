// The walks' cells, order and failure semantics on the fake back-end, each case
// checked against the cell-by-cell reference walk.
#include "Excel1Reference.h"
#include "FakeSpreadsheet.h"

#include "base/Failure.h"
#include "engine/CellReference.h"
#include "engine/Excel1.h"

#include <QtTest>

using namespace engine;

namespace {

// "Name[protected]: A1=x B1= used=C2:D3 | Other: ..." ; "active=1".
std::shared_ptr<fake::FakeWorkbook> buildWorkbook(const QString& script, int active)
{
    // The script lists sheets separated by '|'. Each sheet is a name before the first ':' followed
    // by space-separated key=value items, and sheets are added in script order.
    auto workbook = std::make_shared<fake::FakeWorkbook>(QStringLiteral("book.xlsx"));
    for (const QString& sheetScript : script.split(QLatin1Char('|'))) {
        const int colon = sheetScript.indexOf(QLatin1Char(':'));
        QString name = sheetScript.left(colon).trimmed();
        // Only a trailing "[protected]" marks a sheet as protected, and the marker is removed from
        // the sheet's name.
        const bool isProtected = name.endsWith(QLatin1String("[protected]"));
        name.remove(QLatin1String("[protected]"));
        auto sheet = workbook->addSheet(name);
        sheet->setProtected(isProtected);
        for (const QString& item : sheetScript.mid(colon + 1).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const int equals = item.indexOf(QLatin1Char('='));
            const QString key = item.left(equals);
            const QString value = item.mid(equals + 1);
            if (key == QLatin1String("used")) {
                // The value must parse as a reference, because the result is dereferenced without
                // a check.
                sheet->setUsedRange(CellReference::parse(value)->rect);
            } else if (key == QLatin1String("fail")) {
                // The rows show that "fail=2" stops a walk at the second font set on that sheet,
                // and that this failing set is not recorded.
                sheet->failFontSetNumber(value.toInt(), QStringLiteral("Scripted failure"));
            } else {
                const CellRect at = CellReference::parse(key)->rect;
                // Items are split on spaces, so "_" stands for a cell holding one space. An empty
                // value such as "A1=" leaves a blank text.
                sheet->setText(at.firstRow, at.firstColumn, value == QLatin1String("_") ? QStringLiteral(" ") : value);
            }
        }
    }
    // The active index counts from zero: 1 selects the second sheet in the script.
    workbook->setActiveSheet(active);
    return workbook;
}

// Each recorded font set is written as "Sheet!Cell letter", using N for name, S for size and C for
// anything else.
QStringList changes(const fake::FakeWorkbook& workbook)
{
    QStringList result;
    auto* book = const_cast<fake::FakeWorkbook*>(&workbook);
    for (const auto& sheet : book->worksheets()) {
        // The cast relies on every worksheet being a FakeWorksheet, which holds for sheets made by
        // buildWorkbook.
        auto* fakeSheet = static_cast<fake::FakeWorksheet*>(sheet.get());
        for (const fake::FontSet& set : fakeSheet->fontSets) {
            const char* attribute = set.attribute == fake::Attribute::Name ? "N"
                : set.attribute == fake::Attribute::Size                   ? "S"
                                                                           : "C";
            result << QStringLiteral("%1!%2 %3")
                          .arg(set.sheet, CellReference::columnName(set.column) + QString::number(set.row),
                               QLatin1String(attribute));
        }
    }
    // Sorting makes comparisons ignore the order of sets. Order is checked separately in
    // firstCellGetsAttributesInOrder.
    result.sort();
    return result;
}

// Runs a walk and returns the failure description, empty when none.
template <class Walk> QString run(Walk walk)
{
    // Only Failure is caught. Any other exception leaves the test slot and fails it.
    try {
        walk();
    } catch (const Failure& failure) {
        return failure.description();
    }
    // An empty string means the walk finished, matching the "" failure column.
    return QString();
}

} // namespace

class Excel1WalksTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row runs the fast walk and the cell-by-cell reference walk on identical workbooks, and
    // expects the same result from both.
    void walks_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("scope");
        QTest::addColumn<QString>("block"); // "Sheet!B2:C3" for block scope
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("size");
        QTest::addColumn<quint32>("color");
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QStringList>("expected");

        // Scopes and modes are stored as ints in the data columns and cast back in walks().
        const int workbook = int(ChangeScope::EntireWorkbook);
        const int activeOnly = int(ChangeScope::ActiveSheetOnly);
        const int block = int(ChangeScope::Block);
        const int all = int(ChangeMode::All);
        const QString protectedText
            = QStringLiteral("The sheet \"P\" is protected; the font of its cells cannot be changed.");
        const QString badSize = QStringLiteral("The font size \"abc\" is not valid; enter a number from 1 to 409.");

        // A1 lies outside the used range and is still changed. The blank cell D3 is skipped.
        QTest::newRow("above and left of the used range")
            << "S: A1=x C2=y D3= used=C2:D3" << 0 << workbook << "" << all << "12" << 0u << ""
            << QStringList{"S!A1 C", "S!A1 N", "S!A1 S", "S!C2 C", "S!C2 N", "S!C2 S"};
        // A1 is blank and gets nothing, but A2, which holds one space, is changed.
        QTest::newRow("blank and space cells") << "S: A1= A2=_ B3=y" << 0 << workbook << "" << int(ChangeMode::NameOnly)
                                               << "12" << 0u << "" << QStringList{"S!A2 N", "S!B3 N"};
        // Workbook scope covers every sheet, whichever one is active.
        QTest::newRow("every sheet in order")
            << "One: B2=x | Two: A1=y" << 1 << workbook << "" << int(ChangeMode::SizeOnly) << "12" << 0u << ""
            << QStringList{"One!B2 S", "Two!A1 S"};
        QTest::newRow("active sheet only")
            << "One: B2=x | Two: A1=y" << 1 << activeOnly << "" << int(ChangeMode::ColorOnly) << "12" << 255u << ""
            << QStringList{"Two!A1 C"};
        // Only B2 and C3 of sheet One fall inside the block. D4 and sheet Two are left alone.
        QTest::newRow("block on its sheet")
            << "One: B2=x C3=y D4=z | Two: B2=w" << 1 << block << "One!B2:C3" << all << "12" << 0u << ""
            << QStringList{"One!B2 C", "One!B2 N", "One!B2 S", "One!C3 C", "One!C3 N", "One!C3 S"};
        // A whole-column block reaches row 40000. C5 is in another column and is left out.
        QTest::newRow("whole column block")
            << "S: B2=x B40000=y C5=z" << 0 << block << "S!B:B" << int(ChangeMode::NameOnly) << "12" << 0u << ""
            << QStringList{"S!B2 N", "S!B40000 N"};
        // With ChangeMode::None, nothing is set and no failure occurs.
        QTest::newRow("no mode reads only")
            << "S: A1=x" << 0 << workbook << "" << int(ChangeMode::None) << "12" << 0u << "" << QStringList{};
        // The name is set on the first cell before the size is refused. The walk then stops, so C2
        // and sheet Two are untouched.
        QTest::newRow("refused size after the first name") << "One: B2=x C2=y | Two: A1=z" << 0 << workbook << "" << all
                                                           << "abc" << 0u << badSize << QStringList{"One!B2 N"};
        // With size as the only attribute, the refusal comes before any set is made.
        QTest::newRow("refused size alone") << "One: B2=x" << 0 << workbook << "" << int(ChangeMode::SizeOnly) << "abc"
                                            << 0u << badSize << QStringList{};
        // 0x1000000 is 16777216. It is refused after name and size have been set on B2.
        QTest::newRow("refused colour after name and size")
            << "One: B2=x C2=y" << 0 << workbook << "" << all << "12" << 0x1000000u
            << "The font colour 16777216 is not valid; a colour has red, green and blue parts from 0 to 255."
            << QStringList{"One!B2 N", "One!B2 S"};
        // Sheet One is finished before the walk reaches P. The failure on P stops the walk before
        // sheet Three.
        QTest::newRow("protected later sheet")
            << "One: A1=x | P[protected]: A1=y B1=z | Three: A1=w" << 0 << workbook << "" << all << "12" << 0u
            << protectedText << QStringList{"One!A1 C", "One!A1 N", "One!A1 S"};
        // A protected sheet whose only cell is blank raises no failure, and the next sheet still
        // changes.
        QTest::newRow("protected sheet without text")
            << "P[protected]: A1= | Two: A1=w" << 0 << workbook << "" << int(ChangeMode::NameOnly) << "12" << 0u << ""
            << QStringList{"Two!A1 N"};
        // With "fail=2", the second set (A1's size) fails. Only A1's name is recorded.
        QTest::newRow("failure on the first cell's size") << "S: A1=x B1=y fail=2" << 0 << workbook << "" << all << "12"
                                                          << 0u << "Scripted failure" << QStringList{"S!A1 N"};
    }

    void walks()
    {
        QFETCH(QString, script);
        QFETCH(int, active);
        QFETCH(int, scope);
        QFETCH(QString, block);
        QFETCH(int, mode);
        QFETCH(QString, size);
        QFETCH(quint32, color);
        QFETCH(QString, failure);
        QFETCH(QStringList, expected);

        FontChange change;
        change.mode = ChangeMode(mode);
        change.fontName = QStringLiteral("Serif");
        change.fontSize = size;
        change.color = color;

        // Two separate workbooks keep the fast walk's and the reference walk's records apart.
        auto fast = buildWorkbook(script, active);
        auto literal = buildWorkbook(script, active);
        // The block's sheet is looked up in each workbook, so each walk gets a sheet from its own
        // book.
        auto blockOf = [&](fake::FakeWorkbook& w) {
            const auto parsed = CellReference::parse(block);
            return Block{w.sheet(parsed->sheetName), parsed->rect};
        };
        QString fastFailure, literalFailure;
        switch (ChangeScope(scope)) {
        case ChangeScope::EntireWorkbook:
            fastFailure = run([&] { Excel1::ChangeWorkbook(*fast, change); });
            literalFailure = run([&] { Excel1Reference::ChangeWorkbook(*literal, change); });
            break;
        case ChangeScope::ActiveSheetOnly:
            fastFailure = run([&] { Excel1::ChangeActiveSheet(*fast, change); });
            literalFailure = run([&] { Excel1Reference::ChangeActiveSheet(*literal, change); });
            break;
        // The default branch handles ChangeScope::Block.
        default:
            fastFailure = run([&] { Excel1::ChangeBlock(blockOf(*fast), change); });
            literalFailure = run([&] { Excel1Reference::ChangeBlock(blockOf(*literal), change); });
        }
        // Both walks are compared with the expected values, not just with each other.
        QCOMPARE(fastFailure, failure);
        QCOMPARE(literalFailure, failure);
        QCOMPARE(changes(*fast), expected);
        QCOMPARE(changes(*literal), expected);
    }

    // Attributes go in the mode's order on the first cell, one call each, so a
    // refusal meets the same cell and attribute as in the cell-by-cell walk.
    void firstCellGetsAttributesInOrder()
    {
        auto workbook = buildWorkbook(QStringLiteral("S: B1=x C1=y D1=z"), 0);
        // The fields are given in the order mode, font name, size and colour.
        FontChange change{ChangeMode::All, QStringLiteral("Serif"), QStringLiteral("11"), 0xFF};
        Excel1::ChangeWorkbook(*workbook, change);
        const auto& sets = workbook->sheet(0)->fontSets;
        // Three cells with three attributes each make 9 sets. The first three are per-cell sets on
        // B1 (column 2), and the other six are bulk sets.
        QCOMPARE(sets.size(), size_t(9));
        QCOMPARE(sets[0].attribute, fake::Attribute::Name);
        QCOMPARE(sets[1].attribute, fake::Attribute::Size);
        QCOMPARE(sets[2].attribute, fake::Attribute::Color);
        for (size_t i = 0; i < 3; ++i) {
            QCOMPARE(sets[i].column, 2);
            QVERIFY(!sets[i].bulk);
        }
        for (size_t i = 3; i < sets.size(); ++i)
            QVERIFY(sets[i].bulk);
        // The bulk sets also reach D1 (row 1, column 4), which gets the requested size and colour.
        QCOMPARE(workbook->sheet(0)->font(1, 4).size, 11.0);
        QCOMPARE(workbook->sheet(0)->font(1, 4).color, 0xFFu);
    }

    // Two cells at opposite corners of the largest sheet, in each scope and as a
    // whole-sheet block: the walk changes exactly those two, whatever the area.
    void farCornersCostNothingMore_data()
    {
        QTest::addColumn<int>("scope");
        QTest::newRow("workbook") << int(ChangeScope::EntireWorkbook);
        QTest::newRow("active sheet") << int(ChangeScope::ActiveSheetOnly);
        QTest::newRow("whole-sheet block") << int(ChangeScope::Block);
    }

    void farCornersCostNothingMore()
    {
        QFETCH(int, scope);
        // A1 and XFD1048576 are the first and last cells of a sheet.
        auto workbook = buildWorkbook(QStringLiteral("S: A1=x XFD1048576=y"), 0);
        const FontChange change{ChangeMode::All, QStringLiteral("Serif"), QStringLiteral("11"), 0xFF};
        if (ChangeScope(scope) == ChangeScope::EntireWorkbook)
            Excel1::ChangeWorkbook(*workbook, change);
        else if (ChangeScope(scope) == ChangeScope::ActiveSheetOnly)
            Excel1::ChangeActiveSheet(*workbook, change);
        else
            Excel1::ChangeBlock(Block{workbook->sheet(0), CellRect{1, 1, 1048576, 16384}}, change);
        QCOMPARE(changes(*workbook),
                 (QStringList{"S!A1 C", "S!A1 N", "S!A1 S", "S!XFD1048576 C", "S!XFD1048576 N", "S!XFD1048576 S"}));
        // No cell text is read one cell at a time, even across the full sheet area.
        QCOMPARE(workbook->sheet(0)->cellTextReads, 0);
    }

    // The cells arrive in pieces; only the very first cell of the walk gets the
    // per-cell calls, whichever piece and whichever rectangle of it holds it.
    void piecesKeepTheFirstCell_data()
    {
        // The value passed to setPieceRows sets the rows per piece. 1000 rows exceeds the script's
        // last row, 9, so everything arrives as a single piece.
        QTest::addColumn<int>("pieceRows");
        QTest::newRow("one row per piece") << 1;
        QTest::newRow("three rows per piece") << 3;
        QTest::newRow("one piece") << 1000;
    }

    void piecesKeepTheFirstCell()
    {
        QFETCH(int, pieceRows);
        // In row-major order the first non-blank cell is C2, because B3 is in a later row.
        // "fail=4" stops the walk partway through.
        const QString script = QStringLiteral("S: C2=a D2=b B3=c C3=d D3=e B5=f F9=g fail=4");
        auto fast = buildWorkbook(script, 0);
        auto literal = buildWorkbook(script, 0);
        fast->sheet(0)->setPieceRows(pieceRows);
        const FontChange change{ChangeMode::NameOnly, QStringLiteral("Serif"), QStringLiteral("11"), 0xFF};
        const QString fastFailure = run([&] { Excel1::ChangeWorkbook(*fast, change); });
        const QString literalFailure = run([&] { Excel1Reference::ChangeWorkbook(*literal, change); });
        QCOMPARE(fastFailure, QStringLiteral("Scripted failure"));
        QCOMPARE(literalFailure, fastFailure);
        const auto& sets = fast->sheet(0)->fontSets;
        QVERIFY(!sets.empty());
        // Whatever the piece size, the first set is a per-cell set on row 2, column 3.
        QCOMPARE(sets.front().row, 2);
        QCOMPARE(sets.front().column, 3);
        QVERIFY(!sets.front().bulk);
        // Without the scripted failure every non-blank cell changes once.
        auto whole = buildWorkbook(QStringLiteral("S: C2=a D2=b B3=c C3=d D3=e B5=f F9=g"), 0);
        whole->sheet(0)->setPieceRows(pieceRows);
        Excel1::ChangeWorkbook(*whole, change);
        // Without the failure, each of the seven non-blank cells receives exactly one name set.
        QCOMPARE(changes(*whole), (QStringList{"S!B3 N", "S!B5 N", "S!C2 N", "S!C3 N", "S!D2 N", "S!D3 N", "S!F9 N"}));
    }

    void fakeRecordsInstances()
    {
        fake::FakeBackend backend;
        // Opening this path will throw with the given description.
        backend.failOpen(QStringLiteral("/bad.xlsx"), QStringLiteral("The workbook /bad.xlsx is damaged."));
        {
            auto app = backend.createApplication();
            app->openWorkbook(QStringLiteral("/a.xlsx"));
            QVERIFY_THROWS_EXCEPTION(Failure, app->openWorkbook(QStringLiteral("/bad.xlsx")));
            // The failed open is recorded as an event but does not add to the workbook count.
            QCOMPARE(app->workbookCount(), 1);
            app->setVisible(true);
        }
        QCOMPARE(
            backend.record().events,
            (QStringList{"create 1", "open 1 /a.xlsx", "open 1 /bad.xlsx", "visible 1 true", "release 1 visible"}));
        QCOMPARE(backend.record().instancesAlive, 0);
        // After failCreate, createApplication itself throws a Failure.
        backend.failCreate(QStringLiteral("No office"));
        QVERIFY_THROWS_EXCEPTION(Failure, backend.createApplication());
    }
};

QTEST_GUILESS_MAIN(Excel1WalksTest)
#include "test_excel1_walks.moc"
