/*
 * GUI tests for the main window's file list: dropping files, removing the current entry,
 * reordering by press, move and release, scrolling the list while dragging, and the drag pointer
 * read from drag.ico in the program folder. MainWindowTest supplies m_form and m_services; init
 * builds and shows the window before each test and cleanup tears it down. Mouse events are built
 * by hand and sent to the list's viewport, with m_held carrying the pressed button into later
 * moves. The form's screenPointer is replaced so the pointer's screen height, which decides
 * auto-scroll, comes from m_screenY. Rows are numbered from 1 as in FileList, with 0 standing for
 * the empty space below the last entry.
 */
#include "app/Form1.h"
#include "app/StartUp.h"
#include "filelist/FileListView.h"

#include "MainWindowTest.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPixmap>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Returns an empty array when the file cannot be opened, so a missing data file shows up as an
// empty result.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// True only if the file opened and every byte was written.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Data files are looked up in the data subfolder of the folder named by the FONTVANE_SOURCE_DIR
// environment variable.
QString committedData(const char* name)
{
    return qEnvironmentVariable("FONTVANE_SOURCE_DIR") + QStringLiteral("/data/") + QString::fromLatin1(name);
}

// An icon file of a plain square, written by Qt's own icon writer.
QByteArray squareIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "ICO");
    return bytes;
}

} // namespace

class TestListGestures final : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { tearDownWindow(); }
    void drop_data();
    void drop();
    void dropIsACopy_data();
    void dropIsACopy();
    void removal_data();
    void removal();
    void heldDeleteRemovesOneAtATime();
    void reorder_data();
    void reorder();
    void draggedEntryFollowsItsEntry();
    void removedDraggedEntryCountsAsNone();
    void autoScroll_data();
    void autoScroll();
    void movePointerRule();
    void dragPointer();
    void unusableDragPointer_data();
    void unusableDragPointer();
    void committedPointerFiles();

private:
    QWidget* viewport() { return m_form->ListView1->viewport(); }
    FileList& list() { return m_form->fileList(); }
    QStringList entries() { return entryTexts(list()); }
    void fill(const QStringList& texts)
    {
        for (const QString& text : texts)
            list().Add(text);
    }
    // The centre of a row in the list's viewport; row 0 is the empty space
    // below the last entry.
    QPoint rowPoint(int row)
    {
        // Row 0 is a point 3 pixels above the viewport's bottom edge, which is empty space only
        // while the entries end above it.
        if (row == 0)
            return QPoint(20, viewport()->height() - 3);
        // Other rows are 1-based, so row n is top-level item n - 1.
        return m_form->ListView1->visualItemRect(m_form->ListView1->topLevelItem(row - 1)).center();
    }
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        // The global position is mapped from the viewport point, so handlers reading either
        // position see the same place.
        QMouseEvent event(type, at, viewport()->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(viewport(), &event);
    }
    void press(int row, Qt::MouseButton button = Qt::LeftButton)
    {
        mouse(QEvent::MouseButtonPress, rowPoint(row), button, button);
        // The button is remembered so moveTo reports it as held and release sends it as the
        // released button.
        m_held = button;
    }
    void moveTo(int row) { mouse(QEvent::MouseMove, rowPoint(row), Qt::NoButton, m_held); }
    void release()
    {
        // Release always happens over the empty space and leaves no button held; the reorder
        // results depend only on the moves before it.
        mouse(QEvent::MouseButtonRelease, rowPoint(0), m_held, Qt::NoButton);
        m_held = Qt::NoButton;
    }
    bool fullyVisible(int row)
    {
        // A row counts as fully visible only when its whole rectangle lies inside the viewport,
        // not when it merely overlaps.
        const QRect rect = m_form->ListView1->visualItemRect(m_form->ListView1->topLevelItem(row - 1));
        return viewport()->rect().contains(rect);
    }

    Qt::MouseButton m_held = Qt::NoButton;
    // Per autoScroll_data, a height of 304 or less scrolls up and 365 or more scrolls down, so 330
    // scrolls neither way.
    int m_screenY = 330; // between the scroll thresholds
};

void TestListGestures::init()
{
    setUpWindow();
    // Reset for every test because autoScroll changes it; the lambda reads it through this at each
    // call, so later changes take effect.
    m_screenY = 330;
    m_form->screenPointer = [this] { return QPoint(500, m_screenY); };
    // The column the load handler adds.
    m_form->ListView1->setHeaderLabels({QStringLiteral("Excel File(s)")});
    m_form->ListView1->setColumnWidth(0, twips(7000));
    m_form->show();
    // Waiting for exposure gives real row rectangles and viewport size before any test measures
    // them.
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

// The rows set the drop rules: any set of local URLs is accepted and added in dropped order,
// whether a file, a folder, a non-spreadsheet or an entry already listed, and even while busy.
// Plain text is refused, and one web address refuses the whole drop, local files included.
void TestListGestures::drop_data()
{
    QTest::addColumn<QStringList>("urls"); // relative names become files of a temporary folder
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QStringList>("added");

    QTest::newRow("three files, dropped order") << QStringList{"c.xlsx", "a.xls", "b b.xlsm"} << "" << false << true
                                                << QStringList{"c.xlsx", "a.xls", "b b.xlsm"};
    QTest::newRow("a folder") << QStringList{"sub"} << "" << false << true << QStringList{"sub"};
    QTest::newRow("not a spreadsheet") << QStringList{"notes.txt"} << "" << false << true << QStringList{"notes.txt"};
    QTest::newRow("a file already listed")
        << QStringList{"/kept.xlsx"} << "" << false << true << QStringList{"/kept.xlsx"};
    QTest::newRow("while busy") << QStringList{"a.xls"} << "" << true << true << QStringList{"a.xls"};
    QTest::newRow("plain text") << QStringList{} << "/home/u/a.xls" << false << false << QStringList{};
    QTest::newRow("a web address") << QStringList{"https://example.org/a.xlsx"} << "" << false << false
                                   << QStringList{};
    QTest::newRow("local and remote mixed")
        << QStringList{"a.xls", "https://example.org/b.xlsx"} << "" << false << false << QStringList{};
}

void TestListGestures::drop()
{
    QFETCH(QStringList, urls);
    QFETCH(QString, text);
    QFETCH(bool, busy);
    QFETCH(bool, accepted);
    QFETCH(QStringList, added);
    QTemporaryDir folder;
    // Only the folder is created on disk; the other names need not exist, so the drop adds paths
    // without finding them first.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    // Absolute names such as /kept.xlsx stay as they are; relative ones are placed in the
    // temporary folder.
    auto path = [&](const QString& name) { return QDir::isAbsolutePath(name) ? name : folder.filePath(name); };

    QMimeData data;
    QList<QUrl> dropped;
    for (const QString& url : urls)
        dropped.append(url.startsWith(QLatin1String("https:")) ? QUrl(url) : QUrl::fromLocalFile(path(url)));
    if (!dropped.isEmpty())
        data.setUrls(dropped);
    if (!text.isEmpty())
        data.setText(text);
    // The list always starts with /kept.xlsx, which the duplicate row then drops again.
    list().Add(QStringLiteral("/kept.xlsx"));
    m_form->setBusy(busy);

    const QPoint at = rowPoint(1);
    // Every action is offered; an accepted enter must choose the copy action, while a refused one
    // leaves IgnoreAction.
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QCOMPARE(enter.dropAction(), accepted ? Qt::CopyAction : Qt::IgnoreAction);
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &move);
    QCOMPARE(move.isAccepted(), accepted);
    // Qt stops moves at a list that refused the enter; the handler refuses them too.
    QDragMoveEvent handled(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The event starts accepted, so a refusal must come from the handler itself.
    handled.accept();
    m_form->ListView1_OLEDragOver(&handled);
    QCOMPARE(handled.isAccepted(), accepted);
    QCOMPARE(handled.dropAction(), accepted ? Qt::CopyAction : Qt::IgnoreAction);
    QDropEvent dropEvent(at, Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport(), &dropEvent);
    QCOMPARE(dropEvent.isAccepted(), accepted);

    // The expected list is the existing entry followed by each added name, resolved the same way
    // as the dropped URLs.
    QStringList expected{QStringLiteral("/kept.xlsx")};
    for (const QString& name : added)
        expected.append(path(name));
    QCOMPARE(entries(), expected);
}

// For Delete, Shift+Delete and a double-click on empty space the current entry goes, except when
// the form is busy or there is no current entry. A double-click on an entry removes that entry
// rather than the current one, and Backspace and Ctrl+D remove nothing.
void TestListGestures::removal_data()
{
    QTest::addColumn<QString>("gesture");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("expected");

    const QStringList all{"/a.xls", "/b.xls", "/c.xls"};
    for (const char* gesture : {"Delete", "Shift+Delete", "double-click on empty space"}) {
        const QString g = QString::fromLatin1(gesture);
        QTest::newRow(qPrintable(g + ", entry 2 current")) << g << "current 2" << QStringList{"/a.xls", "/c.xls"};
        QTest::newRow(qPrintable(g + ", busy")) << g << "busy" << all;
        QTest::newRow(qPrintable(g + ", no current entry")) << g << "no current" << all;
        QTest::newRow(qPrintable(g + ", empty list")) << g << "empty" << QStringList{};
    }
    QTest::newRow("double-click on an entry") << "double-click on entry 3"
                                              << "current 2" << QStringList{"/a.xls", "/b.xls"};
    QTest::newRow("double-click on an entry, busy") << "double-click on entry 3"
                                                    << "busy" << all;
    QTest::newRow("Backspace") << "Backspace"
                               << "current 2" << all;
    QTest::newRow("Ctrl+D") << "Ctrl+D"
                            << "current 2" << all;
}

void TestListGestures::removal()
{
    QFETCH(QString, gesture);
    QFETCH(QString, state);
    QFETCH(QStringList, expected);
    if (state != QLatin1String("empty"))
        fill({"/a.xls", "/b.xls", "/c.xls"});
    // The busy state also selects entry 2, so being busy is the only reason nothing is removed.
    if (state == QLatin1String("current 2") || state == QLatin1String("busy"))
        list().Select(2);
    if (state == QLatin1String("no current"))
        m_form->ListView1->setCurrentItem(nullptr);
    m_form->setBusy(state == QLatin1String("busy"));

    if (gesture == QLatin1String("Delete"))
        QTest::keyClick(m_form->ListView1, Qt::Key_Delete);
    else if (gesture == QLatin1String("Shift+Delete"))
        QTest::keyClick(m_form->ListView1, Qt::Key_Delete, Qt::ShiftModifier);
    else if (gesture == QLatin1String("Backspace"))
        QTest::keyClick(m_form->ListView1, Qt::Key_Backspace);
    else if (gesture == QLatin1String("Ctrl+D"))
        QTest::keyClick(m_form->ListView1, Qt::Key_D, Qt::ControlModifier);
    else if (gesture == QLatin1String("double-click on empty space"))
        QTest::mouseDClick(viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(0));
    else
        QTest::mouseDClick(viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(3));

    QCOMPARE(entries(), expected);
    // No gesture, in any state, may open a dialog.
    QVERIFY(m_services->dialogs.shown.isEmpty());
}

void TestListGestures::heldDeleteRemovesOneAtATime()
{
    fill({"/a.xls", "/b.xls", "/c.xls", "/d.xls"});
    list().Select(2);
    for (int repeat = 0; repeat < 2; ++repeat) {
        // The second press is marked as auto-repeat and must still remove one entry, so two
        // presses leave two of the four, starting with /a.xls.
        QKeyEvent event(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, QString(), repeat > 0);
        QApplication::sendEvent(m_form->ListView1, &event);
    }
    QCOMPARE(entries().size(), 2);
    QCOMPARE(entries().constFirst(), QStringLiteral("/a.xls"));
}

// The pressed entry swaps with whichever entry the pointer lands on, however far away, and stays
// the dragged entry at its new row. In slowly down A is pressed: landing on row 1 changes nothing,
// row 2 swaps A and B to B A C, row 2 again does nothing, and row 3 swaps A and C to B C A,
// leaving entry 3 current. Empty space changes nothing, and an entry with equal text is never
// swapped with: A stays at 1 over its twin, then swaps with B at row 3.
void TestListGestures::reorder_data()
{
    QTest::addColumn<QStringList>("start");
    QTest::addColumn<int>("pressRow");
    QTest::addColumn<QList<int>>("moves"); // rows the pointer lands on; 0 is empty space
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("current");

    const QStringList abc{"/A.xls", "/B.xls", "/C.xls"};
    QTest::newRow("slowly down") << abc << 1 << QList<int>{1, 2, 2, 3} << QStringList{"/B.xls", "/C.xls", "/A.xls"}
                                 << 3;
    QTest::newRow("jump") << abc << 1 << QList<int>{3} << QStringList{"/C.xls", "/B.xls", "/A.xls"} << 3;
    QTest::newRow("down and back up") << abc << 1 << QList<int>{2, 3, 2, 1} << QStringList{"/A.xls", "/B.xls", "/C.xls"}
                                      << 1;
    QTest::newRow("slowly up") << abc << 3 << QList<int>{2, 1} << QStringList{"/C.xls", "/A.xls", "/B.xls"} << 1;
    QTest::newRow("onto empty space") << abc << 2 << QList<int>{0} << abc << 2;
    QTest::newRow("equal texts do not swap") << QStringList{"/A.xls", "/A.xls", "/B.xls"} << 1 << QList<int>{2}
                                             << QStringList{"/A.xls", "/A.xls", "/B.xls"} << 1;
    QTest::newRow("equal texts, then a different one")
        << QStringList{"/A.xls", "/A.xls", "/B.xls"} << 1 << QList<int>{2, 3}
        << QStringList{"/B.xls", "/A.xls", "/A.xls"} << 3;
}

void TestListGestures::reorder()
{
    QFETCH(QStringList, start);
    QFETCH(int, pressRow);
    QFETCH(QList<int>, moves);
    QFETCH(QStringList, expected);
    QFETCH(int, current);
    fill(start);

    press(pressRow);
    for (int row : moves)
        moveTo(row);
    release();

    QCOMPARE(entries(), expected);
    // After the release the moved entry is the selected one, so the selection follows the dragged
    // entry.
    QCOMPARE(list().SelectedIndex(), std::optional<int>(current));

    // Moves after the release change nothing, whatever the buttons say.
    for (int row : {1, 2, 3}) {
        mouse(QEvent::MouseMove, rowPoint(row), Qt::NoButton, Qt::NoButton);
        mouse(QEvent::MouseMove, rowPoint(row), Qt::NoButton, Qt::LeftButton);
    }
    QCOMPARE(entries(), expected);
}

void TestListGestures::dropIsACopy_data()
{
    QTest::addColumn<int>("offered");
    QTest::addColumn<int>("modifiers"); // Shift proposes a move where one is offered
    QTest::addColumn<bool>("accepted");
    // Whenever copy is offered the drop is taken as a copy, even though Shift proposes a move;
    // with move and link alone on offer it is refused.
    QTest::newRow("copy or move, move proposed")
        << int(Qt::CopyAction | Qt::MoveAction) << int(Qt::ShiftModifier) << true;
    QTest::newRow("copy, move or link, move proposed")
        << int(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction) << int(Qt::ShiftModifier) << true;
    QTest::newRow("move only") << int(Qt::MoveAction) << int(Qt::NoModifier) << false;
    QTest::newRow("move or link") << int(Qt::MoveAction | Qt::LinkAction) << int(Qt::NoModifier) << false;
}

void TestListGestures::dropIsACopy()
{
    QFETCH(int, offered);
    QFETCH(int, modifiers);
    QFETCH(bool, accepted);
    const Qt::DropActions actions(offered);
    const Qt::KeyboardModifiers keys(modifiers);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/w/a.xlsx"))});
    const QPoint at = rowPoint(1);

    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, keys);
    QCOMPARE(enter.proposedAction(), Qt::MoveAction); // what a source that wants a move proposes
    QApplication::sendEvent(viewport(), &enter);
    QCOMPARE(enter.isAccepted(), accepted);
    QCOMPARE(enter.dropAction(), accepted ? Qt::CopyAction : Qt::IgnoreAction);
    // Qt sends no moves to a list that refused the enter; the handler refuses them too.
    QDragMoveEvent move(at, actions, &data, Qt::LeftButton, keys);
    // Each event starts in the opposite state from the expected one, so the check sees what the
    // handler set.
    move.setAccepted(!accepted);
    m_form->ListView1_OLEDragOver(&move);
    QCOMPARE(move.isAccepted(), accepted);
    QCOMPARE(move.dropAction(), accepted ? Qt::CopyAction : Qt::IgnoreAction);
    QDropEvent dropEvent(at, actions, &data, Qt::LeftButton, keys);
    dropEvent.setAccepted(false);
    // Called directly, like the move handler, so both outcomes are decided by the handler itself.
    m_form->ListView1_OLEDragDrop(&dropEvent);
    QCOMPARE(dropEvent.isAccepted(), accepted);
    QCOMPARE(dropEvent.dropAction(), accepted ? Qt::CopyAction : Qt::IgnoreAction);
    // An accepted drop adds the path; a refused one leaves the list empty.
    QCOMPARE(entries(), accepted ? QStringList{QStringLiteral("/w/a.xlsx")} : QStringList{});
}

// A press with any button marks the entry under it as the dragged entry, and that mark follows the
// entry when an earlier entry is removed.
void TestListGestures::draggedEntryFollowsItsEntry()
{
    fill({"/A.xls", "/B.xls", "/C.xls", "/D.xls"});
    press(3, Qt::RightButton); // any button: the dragged entry is C
    release();
    list().Select(1);
    // Select(1) makes A current, so Delete removes A and C moves from row 3 to row 2.
    QTest::keyClick(m_form->ListView1, Qt::Key_Delete); // B, C, D: C is now row 2
    QCOMPARE(entries(), (QStringList{"/B.xls", "/C.xls", "/D.xls"}));

    press(0); // on empty space: pressed, and the dragged entry stays C
    moveTo(3);
    release();
    // Landing on row 3 swaps C, now at row 2, with D, giving B D C with C current at 3.
    QCOMPARE(entries(), (QStringList{"/B.xls", "/D.xls", "/C.xls"}));
    QCOMPARE(list().SelectedIndex(), std::optional<int>(3));
}

void TestListGestures::removedDraggedEntryCountsAsNone()
{
    fill({"/A.xls", "/B.xls", "/C.xls"});
    // Pressing B makes it current as well as dragged, so the Delete below removes it.
    press(2);
    release();
    QTest::keyClick(m_form->ListView1, Qt::Key_Delete); // B, the dragged entry, goes
    QCOMPARE(entries(), (QStringList{"/A.xls", "/C.xls"}));

    // With the dragged entry gone, a press on empty space leaves no dragged entry, so the moves
    // over rows 1 and 2 swap nothing.
    press(0);
    moveTo(1);
    moveTo(2);
    release();
    QCOMPARE(entries(), (QStringList{"/A.xls", "/C.xls"}));
}

// While dragging, a pointer at screen height 304 or less scrolls the list up when landing on the
// top fully visible row, and 365 or more scrolls it down when landing on the bottom one; 305 to
// 364 never scrolls. No scroll happens at the first or last entry, or when landing on a partly
// shown row.
void TestListGestures::autoScroll_data()
{
    QTest::addColumn<int>("top"); // the first visible row before the gesture
    QTest::addColumn<QString>("target"); // the row the pointer lands on: "top", "bottom", "last"
    QTest::addColumn<int>("screenY");
    QTest::addColumn<int>("scroll"); // -1 up, 0 none, 1 down

    QTest::newRow("304, first entry") << 1 << "top" << 304 << 0;
    QTest::newRow("304 scrolls up") << 10 << "top" << 304 << -1;
    QTest::newRow("0 scrolls up") << 10 << "top" << 0 << -1;
    QTest::newRow("305, top row") << 10 << "top" << 305 << 0;
    QTest::newRow("364, bottom row") << 10 << "bottom" << 364 << 0;
    QTest::newRow("365 scrolls down") << 10 << "bottom" << 365 << 1;
    QTest::newRow("900 scrolls down") << 10 << "bottom" << 900 << 1;
    QTest::newRow("365, last entry") << 0 << "last" << 365 << 0;
    QTest::newRow("330, partly shown row") << 10 << "partial" << 330 << 0;
}

void TestListGestures::autoScroll()
{
    QFETCH(int, top);
    QFETCH(QString, target);
    QFETCH(int, screenY);
    QFETCH(int, scroll);
    for (int i = 1; i <= 40; ++i)
        list().Add(QStringLiteral("/book%1.xls").arg(i));
    QTreeWidget* view = m_form->ListView1;
    // top names the row to put at the top; 0 scrolls to the bottom instead, so the last entry is
    // shown.
    if (top > 0)
        view->scrollToItem(view->topLevelItem(top - 1), QAbstractItemView::PositionAtTop);
    else
        view->scrollToBottom();
    // Lets the scroll settle before the row rectangles are measured.
    QCoreApplication::processEvents();

    // The scan finds the first and last fully visible rows and a partly visible row after the
    // first one.
    int first = 0;
    int lastFull = 0;
    int partial = 0;
    for (int row = 1; row <= list().Count(); ++row) {
        const QRect rect = view->visualItemRect(view->topLevelItem(row - 1));
        if (viewport()->rect().contains(rect)) {
            if (!first)
                first = row;
            lastFull = row;
        } else if (first && rect.intersects(viewport()->rect())) {
            partial = row;
        }
    }
    // At least four rows must be fully visible, so the top and bottom rows and the neighbours
    // pressed beside them are all distinct.
    QVERIFY(lastFull > first + 2);
    int row = first;
    if (target == QLatin1String("bottom"))
        row = lastFull;
    else if (target == QLatin1String("last"))
        row = list().Count();
    else if (target == QLatin1String("partial"))
        row = partial;
    // Row stays 0 only when a partial target was asked for and no row is partly shown.
    if (row == 0)
        QSKIP("no partly shown row at this row height");
    // When a top row was requested, the scroll must have put exactly that row first.
    QCOMPARE(first, top > 0 ? top : first);

    const int value = view->verticalScrollBar()->value();
    // The visible neighbour is pressed, the one below for the top row and the one above otherwise,
    // so the move onto the target makes a swap.
    press(row == first ? row + 1 : row - 1);
    // The screen height is set after the press, so only the move is judged against the thresholds.
    m_screenY = screenY;
    moveTo(row);
    release();
    QCOMPARE(list().SelectedIndex(), std::optional<int>(row)); // a swap happened

    const int now = view->verticalScrollBar()->value();
    if (scroll == 0) {
        QCOMPARE(now, value);
    } else {
        QVERIFY(scroll < 0 ? now < value : now > value);
        // After a scroll the row beyond the target, in the scroll direction, must be fully shown.
        QVERIFY(fullyVisible(row + scroll));
    }
}

void TestListGestures::movePointerRule()
{
    fill({"/A.xls"});
    m_form->setCursor(Qt::PointingHandCursor);
    // A plain move over an entry resets the form's pointer to the arrow, replacing the pointing
    // hand set just before.
    mouse(QEvent::MouseMove, rowPoint(1), Qt::NoButton, Qt::NoButton);
    QCOMPARE(m_form->cursor().shape(), Qt::ArrowCursor);

    m_form->setBusy(true);
    mouse(QEvent::MouseMove, rowPoint(1), Qt::NoButton, Qt::NoButton);
    // While busy, the same move must leave the form busy.
    QVERIFY(m_form->isBusy());
}

void TestListGestures::dragPointer()
{
    // drag.ico is copied from the data folder into the program folder, where the list reads its
    // drag pointer.
    const QString icon = m_services->programFolder + QStringLiteral("/drag.ico");
    const QByteArray committed = readFile(committedData("drag.ico"));
    QVERIFY(!committed.isEmpty());
    QVERIFY(writeFile(icon, committed));
    QPixmap expected;
    QVERIFY(expected.loadFromData(committed, "ICO"));
    fill({"/A.xls", "/B.xls"});
    // Before any press the list shows the arrow.
    QCOMPARE(m_form->ListView1->cursor().shape(), Qt::ArrowCursor);

    press(1);
    // Pressing an entry switches the list to a bitmap pointer drawn from that file, and the
    // release brings the arrow back.
    QCOMPARE(m_form->ListView1->cursor().shape(), Qt::BitmapCursor);
    QCOMPARE(m_form->ListView1->cursor().pixmap().toImage(), expected.toImage());
    release();
    QCOMPARE(m_form->ListView1->cursor().shape(), Qt::ArrowCursor);

    // Loaded afresh at every item click.
    QVERIFY(writeFile(icon, squareIcon(16)));
    press(2);
    // The 16-pixel square written over the file is what the next press shows.
    QCOMPARE(m_form->ListView1->cursor().pixmap().size(), QSize(16, 16));
    release();

    // A press on empty space is no item click: the pointer stays the arrow.
    press(0);
    QCOMPARE(m_form->ListView1->cursor().shape(), Qt::ArrowCursor);
    release();
}

// Each row makes drag.ico unusable in a different way: absent, zero bytes, not an icon, or an icon
// cut after 30 bytes.
void TestListGestures::unusableDragPointer_data()
{
    QTest::addColumn<QByteArray>("content"); // null: no file
    QTest::newRow("missing") << QByteArray();
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("not an icon") << QByteArray("GIF89a, or so it says");
    QTest::newRow("cut short") << squareIcon(16).left(30);
}

void TestListGestures::unusableDragPointer()
{
    QFETCH(QByteArray, content);
    // A null array writes no file, while QByteArray("") is non-null and writes an empty one.
    if (!content.isNull())
        QVERIFY(writeFile(m_services->programFolder + QStringLiteral("/drag.ico"), content));
    fill({"/A.xls", "/B.xls"});

    press(1);
    // With no usable icon the pointer stays the arrow, yet the drag still swaps the entries and no
    // dialog reports the failure.
    QCOMPARE(m_form->ListView1->cursor().shape(), Qt::ArrowCursor);
    moveTo(2);
    release();
    QCOMPARE(entries(), (QStringList{"/B.xls", "/A.xls"}));
    QVERIFY(m_services->dialogs.shown.isEmpty());
}

void TestListGestures::committedPointerFiles()
{
    QPixmap drag;
    QVERIFY(drag.loadFromData(readFile(committedData("drag.ico")), "ICO"));
    // The committed drag pointer must be a 32 by 32 icon with transparency.
    QCOMPARE(drag.size(), QSize(32, 32));
    QVERIFY(drag.hasAlphaChannel());

    const QByteArray hand = readFile(committedData("HAND-M.CUR"));
    QVERIFY(hand.size() > 14);
    QCOMPARE(int(uchar(hand[2])), 2); // a cursor file
    // loadCursorFile must give a 32 by 32 pixmap with the hotspot at (9, 0).
    const QCursor cursor = loadCursorFile(committedData("HAND-M.CUR"));
    QCOMPARE(cursor.pixmap().size(), QSize(32, 32));
    const QPoint hotSpot = cursor.hotSpot();
    QCOMPARE(hotSpot, QPoint(9, 0));
    // The hotspot lies on the drawn fingertip, not on a transparent pixel.
    QCOMPARE(qAlpha(cursor.pixmap().toImage().pixel(hotSpot)), 255);
}

QTEST_MAIN(TestListGestures)
#include "test_list_gestures.moc"
