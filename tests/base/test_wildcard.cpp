// File-name wildcards under both callers' rules: the folder import's (Windows:
// '[' is a character, "Book.*" names "Book") and the batch's (sets).
#include "base/Wildcard.h"

#include <QTest>

class TestWildcard final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
};

void TestWildcard::matches_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    // Each row holds the expected result under both rule sets, so one pattern shows where they
    // part.
    QTest::addColumn<bool>("withSets"); // the batch's rules
    QTest::addColumn<bool>("withoutSets"); // the folder import's rules

    // Under the batch's rules "[ab]" is one of a or b; under the folder rules the bracket is
    // literal, as the row after next shows.
    QTest::newRow("set of letters") << "b1.xlsx"
                                    << "[ab]*.xlsx" << true << false;
    QTest::newRow("set, another letter") << "c1.xlsx"
                                         << "[ab]*.xlsx" << false << false;
    QTest::newRow("bracket as a character") << "[ab]1.xlsx"
                                            << "[ab]*.xlsx" << false << true;
    // A range matches in either case: 'Q' falls in [a-z].
    QTest::newRow("range in any case") << "Q.xlsx"
                                       << "[a-z].xlsx" << true << false;
    QTest::newRow("range, outside") << "7.xlsx"
                                    << "[a-z].xlsx" << false << false;
    QTest::newRow("negated with !") << "7.xlsx"
                                    << "[!a-z].xlsx" << true << false;
    // '^' negates too: 'k' lies in a-z, so the negated set refuses it; were '^' a member, the set
    // would match.
    QTest::newRow("negated with ^") << "k.xlsx"
                                    << "[^a-z].xlsx" << false << false;
    // A ']' right after the opening bracket is a member, not the end of the set.
    QTest::newRow("closing bracket first is a member") << "].xlsx"
                                                       << "[]x].xlsx" << true << false;
    // A bracket with no closing one matches itself under both rule sets.
    QTest::newRow("unclosed bracket is itself") << "[a.xlsx"
                                                << "[a.xlsx" << true << true;
    QTest::newRow("set after a star backtracks") << "a1b2.xlsx"
                                                 << "*[0-9].xlsx" << true << false;
    QTest::newRow("set takes exactly one character") << "ab.xlsx"
                                                     << "[ab].xlsx" << false << false;
    // Only the folder rules let "Book.*" name a file with no extension; "Books" still fails.
    QTest::newRow("dot-star names a name without a dot") << "Book"
                                                         << "Book.*" << false << true;
    QTest::newRow("dot-star, other name") << "Books"
                                          << "Book.*" << false << false;
    QTest::newRow("question mark is one character") << "a.xls"
                                                    << "?.x?s" << true << true;
    QTest::newRow("star backtracks") << "a.xlsx.bak.xls"
                                     << "*.xls" << true << true;
    QTest::newRow("trailing stars match nothing") << "a.xls"
                                                  << "a.xls**" << true << true;
    QTest::newRow("empty name") << ""
                                << "*" << true << true;
    // Many stars must each be retried before the missing final 'b' gives no match.
    QTest::newRow("many stars, no match") << QString(40, QLatin1Char('a')) << "a*a*a*a*a*a*a*a*a*b" << false << false;
    QTest::newRow("many stars, match") << QString(40, QLatin1Char('a')) + "b"
                                       << "a*a*a*a*a*a*a*a*a*b" << true << true;
}

void TestWildcard::matches()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, withSets);
    QFETCH(bool, withoutSets);
    // The option fields, in order, are the set switch and the dot-star switch, as the inline
    // comments name them.
    QCOMPARE(Wildcard::matches(name, pattern, {/*sets*/ true, /*dotStarMatchesNoExtension*/ false}), withSets);
    QCOMPARE(Wildcard::matches(name, pattern, {/*sets*/ false, /*dotStarMatchesNoExtension*/ true}), withoutSets);
}

QTEST_APPLESS_MAIN(TestWildcard)
#include "test_wildcard.moc"
