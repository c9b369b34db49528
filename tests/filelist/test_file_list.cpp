/*
 * Unit tests for the file list and its free helpers: NormalizePath is checked against a table of
 * Windows and Linux paths, and FileList is driven through a FileListView it is built on. The tests
 * fix that entries are numbered from 1, that SelectedIndex is empty when nothing is selected, and
 * that HitTest maps viewport points to entry numbers. Each test makes its own view and list, so no
 * state passes from one test to the next.
 */
#include "filelist/FileList.h"
#include "filelist/FileListView.h"

#include <QTest>

class TestFileList final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void normalizePath_data();
    void normalizePath();
    void operations();
    void listContainsIsExact();
    void hitTestAndEnsureVisible();
};

// QTest pairs this table with normalizePath by the _data suffix; each row gives the separator, the
// input and the expected result. In the Windows rows a doubled separator inside a path becomes one
// in a single left-to-right pass, so four become two and three become two (the first pair joins,
// the third stays), while a leading run always ends as exactly two. In the Linux rows a leading
// run ends as one root slash, and a backslash is an ordinary name character.
void TestFileList::normalizePath_data()
{
    QTest::addColumn<QString>("separator");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("drive root joined") << "\\"
                                       << "C:\\\\Book1.xls"
                                       << "C:\\Book1.xls";
    QTest::newRow("single separators unchanged") << "\\"
                                                 << "C:\\Data\\Book1.xls"
                                                 << "C:\\Data\\Book1.xls";
    QTest::newRow("four collapse to two, one pass") << "\\"
                                                    << "C:\\\\\\\\Book1.xls"
                                                    << "C:\\\\Book1.xls";
    QTest::newRow("three collapse to two") << "\\"
                                           << "C:\\\\\\Book1.xls"
                                           << "C:\\\\Book1.xls";
    // In C++ source each backslash is written twice, so this input starts with four separators and
    // has two between names; the result has two leading and one between.
    QTest::newRow("network path four leading") << "\\"
                                               << "\\\\\\\\server\\\\share\\\\a.xls"
                                               << "\\\\server\\share\\a.xls";
    QTest::newRow("network path unchanged") << "\\"
                                            << "\\\\server\\share\\a.xls"
                                            << "\\\\server\\share\\a.xls";
    QTest::newRow("one leading gets two") << "\\"
                                          << "\\folder\\a.xls"
                                          << "\\\\folder\\a.xls";
    QTest::newRow("only separators") << "\\"
                                     << "\\\\\\"
                                     << "\\\\";
    QTest::newRow("empty") << "\\"
                           << ""
                           << "";
    QTest::newRow("linux root joined") << "/"
                                       << "//Book1.xls"
                                       << "/Book1.xls";
    QTest::newRow("linux folder joined") << "/"
                                         << "/home/u/Books//Book1.xls"
                                         << "/home/u/Books/Book1.xls";
    QTest::newRow("linux unchanged") << "/"
                                     << "/home/u/a b#%.xlsx"
                                     << "/home/u/a b#%.xlsx";
    QTest::newRow("linux leading run keeps the root") << "/"
                                                      << "////srv//a.xls"
                                                      << "/srv/a.xls";
    QTest::newRow("linux one pass") << "/"
                                    << "/a////b.xls"
                                    << "/a//b.xls";
    QTest::newRow("linux relative") << "/"
                                    << "a//b.xls"
                                    << "a/b.xls";
    QTest::newRow("linux backslash is a name character") << "/"
                                                         << "/a\\\\b.xls"
                                                         << "/a\\\\b.xls";
    QTest::newRow("linux empty") << "/"
                                 << ""
                                 << "";
}

void TestFileList::normalizePath()
{
    QFETCH(QString, separator);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // Only the first character of the separator column is passed, as a QChar.
    QCOMPARE(NormalizePath(path, separator.at(0)), expected);
}

void TestFileList::operations()
{
    FileListView view;
    FileList list(view);
    // A new list has no entries and no selection.
    QCOMPARE(list.Count(), 0);
    QVERIFY(!list.SelectedIndex());
    // Empty and 40000-character texts are stored as given, and an equal text is added again rather
    // than merged.
    const QString huge(40000, QLatin1Char('x'));
    list.Add(QStringLiteral("/a.xls"));
    list.Add(QString());
    list.Add(huge);
    list.Add(QStringLiteral("/a.xls")); // duplicates allowed
    QCOMPARE(list.Count(), 4);
    QCOMPARE(list.Text(1), QStringLiteral("/a.xls"));
    QCOMPARE(list.Text(2), QString());
    QCOMPARE(list.Text(3), huge);

    // Select takes an entry number, and changing that entry's text keeps it selected.
    list.Select(3);
    QCOMPARE(list.SelectedIndex(), std::optional<int>(3));
    list.SetText(3, QStringLiteral("/c.xls"));
    QCOMPARE(list.Text(3), QStringLiteral("/c.xls"));
    QCOMPARE(list.SelectedIndex(), std::optional<int>(3));

    // Removing entry 2 shifts the later entry down, so the old entry 3 reads back as 2; Clear also
    // drops the selection.
    list.Remove(2);
    QCOMPARE(list.Count(), 3);
    QCOMPARE(list.Text(2), QStringLiteral("/c.xls"));
    list.Clear();
    QCOMPARE(list.Count(), 0);
    QVERIFY(!list.SelectedIndex());
}

void TestFileList::listContainsIsExact()
{
    FileListView view;
    FileList list(view);
    // The test expects an exact match: an empty list holds nothing, and a difference in case or a
    // trailing space counts as no match.
    QVERIFY(!ListContains(list, QString()));
    list.Add(QStringLiteral("/Samples/A.xls"));
    list.Add(QStringLiteral("/Samples/B.xlsx"));
    QVERIFY(ListContains(list, QStringLiteral("/Samples/B.xlsx")));
    QVERIFY(!ListContains(list, QStringLiteral("/samples/b.xlsx")));
    QVERIFY(!ListContains(list, QStringLiteral("/Samples/A.xls ")));
}

void TestFileList::hitTestAndEnsureVisible()
{
    FileListView view;
    view.setHeaderLabels({QStringLiteral("Excel File(s)")});
    view.resize(300, 120);
    FileList list(view);
    for (int i = 1; i <= 50; ++i)
        list.Add(QStringLiteral("/f%1.xls").arg(i));
    view.show();
    // Item rectangles only mean something once the view is shown and laid out, hence the wait
    // before measuring.
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QRect first = view.visualItemRect(view.topLevelItem(0));
    // HitTest works in viewport coordinates like visualItemRect: the centre of the first row gives
    // entry 1, and one row height lower gives entry 2.
    QCOMPARE(list.HitTest(first.center()), std::optional<int>(1));
    QCOMPARE(list.HitTest(first.center() + QPoint(0, first.height())), std::optional<int>(2));

    // EnsureVisible takes an entry number, so entry 40 is top-level item 39, and afterwards that
    // whole row must lie inside the viewport.
    list.EnsureVisible(40);
    const QRect row40 = view.visualItemRect(view.topLevelItem(39));
    QVERIFY(view.viewport()->rect().contains(row40));
    QCOMPARE(list.HitTest(row40.center()), std::optional<int>(40));

    // Below the last entry there is none.
    FileListView shortView;
    FileList shortList(shortView);
    shortList.Add(QStringLiteral("/only.xls"));
    shortView.resize(300, 200);
    shortView.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shortView));
    // A second, taller view with a single entry leaves empty space near the viewport's bottom,
    // where HitTest returns no entry.
    QVERIFY(!shortList.HitTest(QPoint(10, shortView.viewport()->height() - 5)));
}

QTEST_MAIN(TestFileList)
#include "test_file_list.moc"
