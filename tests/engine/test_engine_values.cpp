// Font values, cell references, row runs and lock files: the engine's pure helpers.
#include "base/Failure.h"
#include "engine/CellReference.h"
#include "engine/CellRuns.h"
#include "engine/FontValues.h"
#include "engine/calc/LockFile.h"

#include <QRandomGenerator>
#include <QtTest>

#include <set>

using namespace engine;

// Each slot checks one engine helper on fixed inputs, with no workbook or back-end involved.
class EngineValuesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Rows show that sizes from 1 to 409 inclusive pass: "1" and "409" are accepted, while "0.5"
    // and "409.5" are refused.
    void sizeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<double>("size"); // 0: refused
        QTest::newRow("integer") << "12"
                                 << "en_US" << 12.0;
        QTest::newRow("point") << "10.5"
                               << "en_US" << 10.5;
        // In a comma locale, both the point and the comma are read as the decimal separator. In a
        // point locale, "10,5" is refused (see "comma in a point locale").
        QTest::newRow("point in a comma locale") << "10.5"
                                                 << "de_DE" << 10.5;
        QTest::newRow("comma in a comma locale") << "10,5"
                                                 << "de_DE" << 10.5;
        // Leading and trailing spaces are dropped before the number is read, so " 9 " gives 9.
        QTest::newRow("spaces") << " 9 "
                                << "en_US" << 9.0;
        QTest::newRow("smallest") << "1"
                                  << "en_US" << 1.0;
        QTest::newRow("largest") << "409"
                                 << "en_US" << 409.0;
        QTest::newRow("below") << "0.5"
                               << "en_US" << 0.0;
        QTest::newRow("above") << "409.5"
                               << "en_US" << 0.0;
        QTest::newRow("negative") << "-3"
                                  << "en_US" << 0.0;
        QTest::newRow("letters") << "abc"
                                 << "en_US" << 0.0;
        QTest::newRow("empty") << ""
                               << "en_US" << 0.0;
        // "1e2" is refused even though its value, 100, is in range. Exponents are not accepted.
        QTest::newRow("exponent") << "1e2"
                                  << "en_US" << 0.0;
        QTest::newRow("comma in a point locale") << "10,5"
                                                 << "en_US" << 0.0;
        QTest::newRow("two separators") << "1.2.3"
                                        << "en_US" << 0.0;
        // A trailing point is accepted ("12." gives 12), but a leading point with an exponent, a
        // lone point and a leading plus sign are all refused.
        QTest::newRow("trailing point") << "12."
                                        << "en_US" << 12.0;
        QTest::newRow("leading point") << ".5e1"
                                       << "en_US" << 0.0;
        QTest::newRow("point alone") << "."
                                     << "en_US" << 0.0;
        QTest::newRow("plus sign") << "+5"
                                   << "en_US" << 0.0;
    }

    // Rows with a positive size must parse to exactly that value. Rows with size 0 must throw a
    // Failure whose message quotes the input.
    void sizeText()
    {
        QFETCH(QString, text);
        QFETCH(QString, locale);
        QFETCH(double, size);
        if (size > 0) {
            QCOMPARE(FontValues::size(text, QLocale(locale)), size);
            // This return keeps accepted rows away from the refusal check below.
            return;
        }
        try {
            FontValues::size(text, QLocale(locale));
            // This line runs only if size() returned instead of throwing.
            QFAIL("the size must be refused");
        } catch (const Failure& failure) {
            // The message quotes the text exactly as given, so the empty row shows "" and "abc"
            // shows "abc".
            QCOMPARE(failure.description(),
                     QStringLiteral("The font size \"%1\" is not valid; enter a number from 1 to 409.").arg(text));
        }
    }

    // color and rgb differ only in swapped first and third bytes. For example, 0x123456 becomes
    // 0x563412: the 0x34 byte stays in the middle, while 0x12 and 0x56 trade places.
    void colourByteOrder_data()
    {
        QTest::addColumn<quint32>("color");
        QTest::addColumn<qint32>("rgb");
        QTest::newRow("red") << quint32(0x0000FF) << qint32(0xFF0000);
        QTest::newRow("blue") << quint32(0xFF0000) << qint32(0x0000FF);
        QTest::newRow("mixed") << quint32(0x123456) << qint32(0x563412);
        // White has equal outer bytes, so the swap leaves 0xFFFFFF unchanged.
        QTest::newRow("white") << quint32(0xFFFFFF) << qint32(0xFFFFFF);
    }

    void colourByteOrder()
    {
        QFETCH(quint32, color);
        QFETCH(qint32, rgb);
        QCOMPARE(FontValues::rgb(color), rgb);
        // Checking both directions on each row shows that fromRgb undoes rgb for these values.
        QCOMPARE(FontValues::fromRgb(rgb), color);
    }

    // 0x1000000 is one above 0xFFFFFF, the largest value that fits in three bytes, so rgb refuses
    // it.
    void colourAboveWhiteRefused() { QVERIFY_THROWS_EXCEPTION(Failure, FontValues::rgb(0x1000000)); }

    // The expected rect is given as first row, first column, row count and column count. For
    // example, B2:D5 covers rows 2 to 5 (4 rows) and columns B to D (3 columns).
    void references_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("columns");
        QTest::newRow("range") << "B2:D5" << true << "" << 2 << 2 << 4 << 3;
        QTest::newRow("absolute") << "$B$2:$D$5" << true << "" << 2 << 2 << 4 << 3;
        // Corners given in reverse order produce the same rectangle as B2:D5.
        QTest::newRow("reversed") << "D5:B2" << true << "" << 2 << 2 << 4 << 3;
        // A sheet name can be joined to the cells with either '.' or '!'.
        QTest::newRow("dot sheet") << "Sheet2.B2:C3" << true << "Sheet2" << 2 << 2 << 2 << 2;
        QTest::newRow("bang sheet") << "Sheet2!B2:C3" << true << "Sheet2" << 2 << 2 << 2 << 2;
        // Inside a quoted sheet name, a doubled apostrophe stands for one apostrophe.
        QTest::newRow("quoted sheet") << "'My ''best'' sheet'.A1" << true << "My 'best' sheet" << 1 << 1 << 1 << 1;
        QTest::newRow("absolute sheet") << "$Sheet2.A1" << true << "Sheet2" << 1 << 1 << 1 << 1;
        // A whole column spans all 1048576 rows, and whole rows span all 16384 columns. XFD is
        // column 16384.
        QTest::newRow("whole column") << "C:C" << true << "" << 1 << 3 << 1048576 << 1;
        QTest::newRow("whole rows") << "3:4" << true << "" << 3 << 1 << 2 << 16384;
        QTest::newRow("last cell") << "XFD1048576" << true << "" << 1048576 << 16384 << 1 << 1;
        // XFE would be column 16385 and row 1048577 is one past the last row, so both are refused.
        // Row 0 is refused too.
        QTest::newRow("beyond columns") << "XFE1" << false << "" << 0 << 0 << 0 << 0;
        QTest::newRow("beyond rows") << "A1048577" << false << "" << 0 << 0 << 0 << 0;
        QTest::newRow("row zero") << "A0" << false << "" << 0 << 0 << 0 << 0;
        QTest::newRow("column alone") << "C" << false << "" << 0 << 0 << 0 << 0;
        // A whole-range form must use letters on both sides or digits on both sides; "C:3" mixes
        // them.
        QTest::newRow("mixed whole") << "C:3" << false << "" << 0 << 0 << 0 << 0;
        QTest::newRow("words") << "hello world" << false << "" << 0 << 0 << 0 << 0;
        QTest::newRow("three parts") << "A1:B2:C3" << false << "" << 0 << 0 << 0 << 0;
        QTest::newRow("empty") << "" << false << "" << 0 << 0 << 0 << 0;
    }

    // The remaining columns are fetched only for valid rows, after the result's validity has been
    // compared.
    void references()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const auto parsed = CellReference::parse(text);
        QCOMPARE(bool(parsed), valid);
        if (!valid)
            return;
        QFETCH(QString, sheet);
        QFETCH(int, row);
        QFETCH(int, column);
        QFETCH(int, rows);
        QFETCH(int, columns);
        QCOMPARE(parsed->sheetName, sheet);
        QCOMPARE(parsed->rect, (CellRect{row, column, rows, columns}));
    }

    void addresses()
    {
        // format writes '$' before every column and row and joins the sheet with '.'. Column 28 is
        // AB (26 + 2).
        QCOMPARE(CellReference::format("Sheet1", CellRect{2, 2, 4, 3}), QStringLiteral("Sheet1.$B$2:$D$5"));
        QCOMPARE(CellReference::format("Sheet1", CellRect{7, 28, 1, 1}), QStringLiteral("Sheet1.$AB$7"));
        // A sheet name containing a space is wrapped in quotes.
        QCOMPARE(CellReference::format("My sheet", CellRect{1, 1, 1, 1}), QStringLiteral("'My sheet'.$A$1"));
        // What format() writes, parse() reads back.
        const auto back = CellReference::parse(CellReference::format("It's", CellRect{3, 702, 5, 2}));
        QVERIFY(back);
        QCOMPARE(back->sheetName, QStringLiteral("It's"));
        QCOMPARE(back->rect, (CellRect{3, 702, 5, 2}));
    }

    void rowRuns()
    {
        // The input is in row-major order. (3,4) and (4,4) share a column but lie in different
        // rows.
        const std::vector<CellPosition> cells{{1, 1}, {1, 2}, {1, 3}, {1, 5}, {2, 1}, {2, 2}, {3, 4}, {4, 4}};
        const std::vector<CellRect> runs = CellRuns::rowRuns(cells);
        // Each run is one row high and covers consecutive columns. Column 5 in row 1 is split off
        // by the gap at column 4, and runs in different rows are not joined.
        const std::vector<CellRect> expected{{1, 1, 1, 3}, {1, 5, 1, 1}, {2, 1, 1, 2}, {3, 4, 1, 1}, {4, 4, 1, 1}};
        QCOMPARE(runs.size(), expected.size());
        for (size_t i = 0; i < runs.size(); ++i)
            QVERIFY(runs[i] == expected[i]);
        // An empty cell list gives no runs.
        QVERIFY(CellRuns::rowRuns({}).empty());
    }

    // Set operations on rectangles against the same operations cell by cell,
    // on random rectangles in a small grid where overlaps and touching edges are common.
    void combineMatchesCells()
    {
        using Op = CellRuns::Operation;
        // The fixed seed makes every round reproducible when a check fails.
        QRandomGenerator random(20261213);
        // Each rect starts within rows and columns 1 to 12 and spans 1 to 6 of each. The last cell
        // is therefore at most 17, inside the 20 × 20 grid scanned below.
        auto randomRects = [&](int count) {
            std::vector<CellRect> rects;
            for (int i = 0; i < count; ++i)
                rects.push_back(CellRect{1 + int(random.bounded(12)), 1 + int(random.bounded(12)),
                                         1 + int(random.bounded(6)), 1 + int(random.bounded(6))});
            return rects;
        };
        // Overlapping rects collapse into one set of cells, which serves as the reference result.
        auto grid = [](const std::vector<CellRect>& rects) {
            std::set<std::pair<int, int>> cells;
            for (const CellRect& r : rects)
                for (int row = r.firstRow; row <= r.lastRow(); ++row)
                    for (int column = r.firstColumn; column <= r.lastColumn(); ++column)
                        cells.insert({row, column});
            return cells;
        };
        for (int round = 0; round < 300; ++round) {
            // Counts range from 0 to 5, so an empty operand occurs in some rounds.
            const auto a = randomRects(int(random.bounded(6)));
            const auto b = randomRects(int(random.bounded(6)));
            const auto ga = grid(a), gb = grid(b);
            for (Op op : {Op::Union, Op::Intersection, Op::Difference}) {
                std::set<std::pair<int, int>> expected;
                for (int row = 1; row <= 20; ++row)
                    for (int column = 1; column <= 20; ++column) {
                        const bool inA = ga.count({row, column}) > 0, inB = gb.count({row, column}) > 0;
                        // This expression decides each cell's expected membership for union,
                        // intersection or difference.
                        if (op == Op::Union ? inA || inB : op == Op::Intersection ? inA && inB : inA && !inB)
                            expected.insert({row, column});
                    }
                const auto result = CellRuns::combine(a, b, op);
                // Disjoint: the cells counted rectangle by rectangle are the cells of the set.
                QCOMPARE(CellRuns::cellCount(result), qint64(expected.size()));
                QVERIFY2(grid(result) == expected,
                         qPrintable(QStringLiteral("round %1 op %2").arg(round).arg(int(op))));
                // Result rects must be strictly ordered by top-left corner, comparing row first
                // and then column.
                for (size_t i = 1; i < result.size(); ++i)
                    QVERIFY(std::make_pair(result[i - 1].firstRow, result[i - 1].firstColumn)
                            < std::make_pair(result[i].firstRow, result[i].firstColumn));
                // The first cell in row-major order, and every other cell without it.
                const auto first = CellRuns::firstCell(result);
                // firstCell finds no cell exactly when the combined set is empty.
                QCOMPARE(bool(first), !expected.empty());
                if (first) {
                    // The std::set of (row, column) pairs is ordered row-major, so its first
                    // element is the expected first cell.
                    QCOMPARE(std::make_pair(first->row, first->column), *expected.begin());
                    auto rest = expected;
                    rest.erase(rest.begin());
                    // withoutCorner must remove that single cell and keep all the others.
                    const auto without = CellRuns::withoutCorner(result, *first);
                    QCOMPARE(CellRuns::cellCount(without), qint64(rest.size()));
                    QVERIFY(grid(without) == rest);
                }
            }
        }
    }

    // Rows with the same column spans share one rectangle, however many rows.
    void combineMergesRows()
    {
        std::vector<CellRect> rows;
        // There are 1000 one-row rects, each covering columns 2 to 4.
        for (int row = 1; row <= 1000; ++row)
            rows.push_back(CellRect{row, 2, 1, 3});
        // A union with an empty second operand still merges the stacked rows.
        const auto merged = CellRuns::combine(rows, {}, CellRuns::Operation::Union);
        QCOMPARE(merged.size(), size_t(1));
        QVERIFY(merged.front() == (CellRect{1, 2, 1000, 3}));
        // A whole column minus a few cells: the pieces around the holes.
        const auto holes = CellRuns::combine({CellRect{1, 1, 1048576, 1}}, {CellRect{5, 1, 1, 1}, CellRect{9, 1, 2, 1}},
                                             CellRuns::Operation::Difference);
        // Removing row 5 and rows 9 to 10 leaves rows 1–4, 6–8 and 11–1048576. The last piece has
        // 1048576 − 10 = 1048566 rows.
        QCOMPARE(holes.size(), size_t(3));
        QVERIFY(holes[2] == (CellRect{11, 1, 1048566, 1}));
    }

    // Fields are separated by commas and the entry ends with ';'. The fourth field, a timestamp,
    // is not checked here.
    void lockFileContent()
    {
        const auto owner
            = calc::LockFile::parse("Jane Doe,jane,host1,12.03.2024 10:00,file:///home/jane/.config/libreoffice/4;");
        QCOMPARE(owner.userName, QStringLiteral("Jane Doe"));
        QCOMPARE(owner.systemUser, QStringLiteral("jane"));
        QCOMPARE(owner.host, QStringLiteral("host1"));
        QCOMPARE(owner.profileUrl, QStringLiteral("file:///home/jane/.config/libreoffice/4"));
        // A comma in a name is escaped.
        QCOMPARE(calc::LockFile::parse("Doe\\, Jane,jane,h,t,u;").userName, QStringLiteral("Doe, Jane"));
        // Malformed content does not throw; the fields simply come back empty.
        QVERIFY(calc::LockFile::parse("garbage").profileUrl.isEmpty());
        // The folder is kept, ".~lock." is put before the file name and '#' after it. A '#'
        // already in the name stays unchanged.
        QCOMPARE(calc::LockFile::pathFor("/a b/x#1.xlsx"), QStringLiteral("/a b/.~lock.x#1.xlsx#"));
        // From bytes, a name that is not UTF-8 keeps every byte; a bare name stays bare.
        QCOMPARE(calc::LockFile::bytePathFor("/a b/caf\xe9.xlsx"), QByteArray("/a b/.~lock.caf\xe9.xlsx#"));
        // A name without a folder gets no separator added in front.
        QCOMPARE(calc::LockFile::bytePathFor("Book.xls"), QByteArray(".~lock.Book.xls#"));
    }
};

QTEST_GUILESS_MAIN(EngineValuesTest)
#include "test_engine_values.moc"
