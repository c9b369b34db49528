/*
 * Checks the main form against a table of expected names, parents, captions, positions, sizes and
 * tab indexes given in twips, converting each measure to pixels before comparing. Qt Test calls
 * init before and cleanup after every test function, so each test gets a fresh window from
 * MainWindowTest. The data-driven controls test runs once per table row. The other tests check the
 * fixed, centred, white window, that the focus chain visits the tab-stop controls in tabIndex
 * order, and the starting option states and how the two option groups stay independent.
 */
#include "app/Form1.h"
#include "filelist/FileListView.h"

#include "MainWindowTest.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QScreen>
#include <QTest>

// The window's layout in twips, written out here independently of the code that builds it.
struct LayoutRow
{
    // name is looked up as an objectName; caption is null where no text is checked; container is
    // the expected parent's objectName.
    const char* name;
    const char* caption;
    const char* container;
    // left and top are relative to the container, so the Frame children are measured inside their
    // frame.
    int left, top, width, height, tabIndex;
};

static const LayoutRow kLayout[] = {
    {"ListView1", nullptr, "Form1", 120, 120, 7800, 2535, 0},
    {"PushButton1", "Add Excel Files", "Form1", 120, 2745, 3840, 405, 1},
    {"PushButton5", "Add All Excel Files In Folder", "Form1", 4080, 2745, 3840, 405, 2},
    {"PushButton7", "Clear List", "Form1", 120, 3255, 3840, 405, 3},
    {"PushButton3", "Load Sample/Example Files", "Form1", 4080, 3255, 3840, 405, 4},
    {"Frame3", "Change Options", "Form1", 120, 3720, 7800, 1005, 18},
    {"Option1", "Change font style, size, and color", "Frame3", 240, 300, 3255, 255, 5},
    {"Option6", "Change font size only", "Frame3", 4080, 300, 2175, 255, 20},
    {"Option2", "Change font style only", "Frame3", 240, 650, 3030, 255, 19},
    {"Option7", "Change font color only", "Frame3", 4080, 650, 2190, 255, 22},
    {"Frame1", "Font Options", "Form1", 120, 4815, 7800, 1380, 12},
    {"Label1", "Font Style:", "Frame1", 195, 375, 870, 225, 17},
    {"Combo1", nullptr, "Frame1", 1270, 315, 2880, 345, 6},
    {"Label2", "Font Size:", "Frame1", 4320, 375, 810, 225, 16},
    {"Combo2", "Combo2", "Frame1", 5280, 330, 2355, 345, 7},
    {"Label3", "Font Color:", "Frame1", 180, 855, 900, 225, 21},
    {"Picture1", nullptr, "Frame1", 1260, 810, 2940, 405, 8},
    {"PushButton4", "Change Color", "Frame1", 4320, 810, 3285, 405, 9},
    {"Frame2", "Apply Changes To", "Form1", 120, 6240, 7800, 735, 13},
    {"Option5", "Block of specific cells", "Frame2", 240, 300, 2175, 255, 10},
    {"Option4", "Active sheet", "Frame2", 2640, 300, 1545, 255, 15},
    {"Option3", "Entire workbook", "Frame2", 4320, 300, 1860, 255, 14},
    {"PushButton2", "Start Changing", "Form1", 120, 7095, 7800, 405, 11},
};

static int px(int twipsValue)
{
    return qRound(twipsValue / 15.0);
}

class TestForm1Layout final : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init() { setUpWindow(); }
    void cleanup() { tearDownWindow(); }
    void controls_data();
    void controls();
    void window();
    void tabOrderFollowsTabIndex();
    void initialSelectionsAndTexts();

private:
};

void TestForm1Layout::controls_data()
{
    // Each row is named after its control, so a failure names the control.
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(std::size(kLayout)); ++i)
        QTest::newRow(kLayout[i].name) << i;
}

void TestForm1Layout::controls()
{
    QFETCH(int, row);
    const LayoutRow& r = kLayout[row];
    // findChild searches recursively, so controls inside the frames are found from the form.
    auto* w = m_form->findChild<QWidget*>(QString::fromLatin1(r.name));
    QVERIFY2(w, r.name);
    QCOMPARE(w->parentWidget()->objectName(), QString::fromLatin1(r.container));
    QCOMPARE(w->geometry(), QRect(px(r.left), px(r.top), px(r.width), px(r.height)));
    // The caption comes from whichever widget type matches. A widget matching none leaves it empty
    // and fails. Combo2 is expected to show "Combo2" as its current text.
    if (r.caption) {
        QString caption;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            caption = b->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            caption = g->title();
        else if (auto* l = qobject_cast<QLabel*>(w))
            caption = l->text();
        else if (auto* c = qobject_cast<QComboBox*>(w))
            caption = c->currentText();
        QCOMPARE(caption, QString::fromUtf8(r.caption));
    }
    const QFont font = w->font();
    QCOMPARE(font.family(), QStringLiteral("Arial"));
    QVERIFY(font.bold());
    // Push buttons use 11.25 pt and everything else 9 pt. Radio buttons are also QAbstractButtons,
    // so they are excluded by name.
    QCOMPARE(font.pointSizeF(), qobject_cast<QAbstractButton*>(w) && !w->inherits("QRadioButton") ? 11.25 : 9.0);
}

void TestForm1Layout::window()
{
    // 8040 by 7620 twips is 536 by 508 pixels.
    QCOMPARE(m_form->size(), QSize(px(8040), px(7620)));
    QCOMPARE(m_form->minimumSize(), m_form->maximumSize()); // fixed: no resizing
    const Qt::WindowFlags flags = m_form->windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QCOMPARE(m_form->palette().color(QPalette::Window), QColor(Qt::white));
    QCOMPARE(m_form->ListView1->toolTip(),
             QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to right and out "
                            "of window to reveal full names."));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Centring is only checked after the window is shown and exposed, and it allows one pixel for
    // rounding.
    const QRect screen = m_form->screen()->availableGeometry();
    QVERIFY(qAbs(m_form->geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(qAbs(m_form->geometry().center().y() - screen.center().y()) <= 1);
}

void TestForm1Layout::tabOrderFollowsTabIndex()
{
    QList<const LayoutRow*> rows;
    for (const LayoutRow& r : kLayout)
        rows.append(&r);
    // The tabIndex values are all distinct, so the sort gives one order. Controls that take no Tab
    // focus, such as labels and frames, are dropped next.
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->tabIndex < b->tabIndex; });
    QStringList expected;
    for (const LayoutRow* r : rows) {
        auto* w = m_form->findChild<QWidget*>(QString::fromLatin1(r->name));
        if (w->focusPolicy() & Qt::TabFocus)
            expected << QString::fromLatin1(r->name);
    }
    QStringList chain;
    // Walks once around the focus chain from ListView1 back to itself. It keeps each expected name
    // once and skips unnamed inner widgets and repeated visits.
    QWidget* w = m_form->ListView1;
    do {
        if ((w->focusPolicy() & Qt::TabFocus) && !w->objectName().isEmpty() && expected.contains(w->objectName())
            && !chain.contains(w->objectName()))
            chain << w->objectName();
        w = w->nextInFocusChain();
    } while (w != m_form->ListView1);
    QCOMPARE(chain, expected);
}

void TestForm1Layout::initialSelectionsAndTexts()
{
    // The defaults are Option1 and Option5. Combo1 only offers its list, while Combo2 also takes
    // typed sizes.
    QVERIFY(m_form->Option1->isChecked());
    QVERIFY(m_form->Option5->isChecked());
    QCOMPARE(m_form->changeMode(), ChangeMode::All);
    QCOMPARE(m_form->changeScope(), ChangeScope::Block);
    QVERIFY(!m_form->Combo1->isEditable());
    QVERIFY(m_form->Combo2->isEditable());
    // Selecting an option clears the others of its own group only.
    m_form->Option6->click();
    QVERIFY(!m_form->Option1->isChecked());
    QVERIFY(m_form->Option5->isChecked());
    // Option4 lies in Frame2, so Option6 in Frame3 stays checked and both choices are reported.
    m_form->Option4->click();
    QVERIFY(m_form->Option6->isChecked());
    QCOMPARE(m_form->changeScope(), ChangeScope::ActiveSheetOnly);
    QCOMPARE(m_form->changeMode(), ChangeMode::SizeOnly);
}

QTEST_MAIN(TestForm1Layout)
#include "test_form1_layout.moc"
