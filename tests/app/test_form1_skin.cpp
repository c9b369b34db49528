#include "app/Form1.h"
#include "filelist/FileListView.h"

#include "MainWindowTest.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QHash>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

#include <cmath>

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double luminance(QRgb rgb)
{
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// Text over a plain background in one area of a picture: the background is
// the area's most frequent colour, the text the colour farthest from it, which
// the cores of the glyphs reach through the anti-aliasing.
struct Ink
{
    QRgb text = 0;
    QRgb background = 0;
    int textPixels = 0;
    double ratio() const { return contrast(text, background); }
};

Ink inkIn(const QImage& picture, const QRect& area)
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const QRect inside = area.intersected(image.rect());
    QHash<QRgb, int> counts;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) & RGB_MASK];
    Ink ink;
    int most = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > most) {
            most = it.value();
            ink.background = it.key();
        }
    }
    ink.text = ink.background;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (contrast(it.key(), ink.background) > contrast(ink.text, ink.background))
            ink.text = it.key();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.key() != ink.background && contrast(it.key(), ink.text) < 1.25)
            ink.textPixels += it.value();
    return ink;
}

QString describe(const Ink& ink)
{
    return QStringLiteral("text %1 on %2: %3:1 (%4 text pixels)")
        .arg(QColor(ink.text).name(), QColor(ink.background).name())
        .arg(ink.ratio(), 0, 'f', 2)
        .arg(ink.textPixels);
}

// Text of at least 4.5:1 over its background, and enough of it to be text.
// The area must hold one background only.
void checkLegible(const QImage& picture, const QRect& area, const char* what)
{
    const Ink ink = inkIn(picture, area);
    const QByteArray message = QByteArray(what) + ": " + describe(ink).toUtf8();
    QVERIFY2(ink.textPixels >= 8 && ink.ratio() >= 4.5, message.constData());
}

QString shippedSkin()
{
    return qEnvironmentVariable("FONTVANE_SOURCE_DIR") + QStringLiteral("/data/x/o.cjs");
}

// Enough names that the list scrolls, and a remembered choice far down it.
QStringList manyFontNames()
{
    QStringList names;
    for (int i = 0; i < 60; ++i)
        names << QStringLiteral("Font Family %1").arg(i, 2, 10, QLatin1Char('0'));
    return names;
}
constexpr int kRememberedFont = 47;

} // namespace

// The window with the shipped skin, measured from its rendered pixels.
class TestForm1Skin final : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void fontListOpensOnTheCurrentFont();
    void fontListRowsLegible();
    void controlsLegible_data();
    void controlsLegible();
    void everyFocusableControlShowsFocus();
    void dialogsKeepThePlatformLook();
    void longPathKeepsItsFileName_data();
    void longPathKeepsItsFileName();

private:
    // The window with the shipped skin and two entries in its list, shown and active.
    void openWindow();
    Form1& form() { return *m_form; }
    const QPalette m_platformPalette = QApplication::palette();
    // As by the Tab key, which is what makes styles show focus.
    static bool focus(QWidget* w)
    {
        w->setFocus(Qt::TabFocusReason);
        return QTest::qWaitFor([w] { return w->hasFocus(); });
    }
    QAbstractItemView* openFontList()
    {
        form().Combo1->showPopup();
        QAbstractItemView* view = form().Combo1->view();
        return QTest::qWaitForWindowExposed(view->window()) ? view : nullptr;
    }
};

void TestForm1Skin::init()
{
    openWindow();
}

void TestForm1Skin::openWindow()
{
    tearDownWindow();
    setUpServices();
    QVERIFY(QDir(m_services->programFolder).mkpath(QStringLiteral("x")));
    QVERIFY(QFile::copy(shippedSkin(), m_services->programFolder + QStringLiteral("/x/o.cjs")));
    m_services->fonts.names = manyFontNames();
    m_services->settings.writeSetting(QStringLiteral("Combo1"), QString::number(kRememberedFont));
    createWindow().Form_Load();
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
    form().fileList().Add(QStringLiteral("/data/Short.xlsx"));
    form().fileList().Add(QStringLiteral("/data/Second.xls"));
    form().show();
    form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&form()));
    // The pointer on the window's corner, off every control: no row shows hovered.
    QTest::mouseMove(&form(), QPoint(1, 1));
}

void TestForm1Skin::cleanup()
{
    if (m_form)
        form().Combo1->hidePopup();
    tearDownWindow();
    QApplication::setPalette(m_platformPalette);
}

void TestForm1Skin::fontListOpensOnTheCurrentFont()
{
    QCOMPARE(form().Combo1->currentIndex(), kRememberedFont);
    QAbstractItemView* view = openFontList();
    QVERIFY(view);
    const QModelIndex current = view->currentIndex();
    QCOMPARE(current.row(), kRememberedFont);
    QVERIFY(view->selectionModel()->isSelected(current));
    // The whole row's height and its text's start in view.
    const QRect row = view->visualRect(current);
    QVERIFY2(row.top() >= 0 && row.bottom() < view->viewport()->height() && row.left() >= 0,
             qPrintable(QStringLiteral("row at %1,%2 outside the list's %3x%4")
                            .arg(row.x())
                            .arg(row.y())
                            .arg(view->viewport()->width())
                            .arg(view->viewport()->height())));
}

void TestForm1Skin::fontListRowsLegible()
{
    QAbstractItemView* view = openFontList();
    QVERIFY(view);
    const QModelIndex current = view->currentIndex();
    QModelIndex normal = view->indexAt(view->viewport()->rect().topLeft() + QPoint(4, 4));
    QVERIFY(normal.isValid() && normal != current);
    auto rowArea = [&](const QModelIndex& index) { return view->visualRect(index).adjusted(2, 2, -2, -2); };

    QImage picture = view->viewport()->grab().toImage();
    checkLegible(picture, rowArea(current), "the highlighted current font");
    checkLegible(picture, rowArea(normal), "a normal row");

    // The row under the pointer takes the highlight.
    const QModelIndex pointed = view->model()->index(current.row() - 2, 0);
    QTest::mouseMove(view->viewport(), view->visualRect(pointed).center());
    QTRY_COMPARE(view->currentIndex(), pointed);
    picture = view->viewport()->grab().toImage();
    checkLegible(picture, rowArea(pointed), "the row under the pointer");
    checkLegible(picture, rowArea(current), "the current font after the pointer left it");
}

// A control in a state, and the part of it that holds its text.
void TestForm1Skin::controlsLegible_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("dark");
    QTest::newRow("button") << "PushButton1" << false << false << false;
    QTest::newRow("focused button") << "PushButton1" << false << true << false;
    QTest::newRow("disabled button") << "PushButton2" << true << false << false;
    QTest::newRow("option") << "Option1" << false << false << false;
    QTest::newRow("focused option") << "Option1" << false << true << false;
    QTest::newRow("disabled option") << "Option3" << true << false << false;
    QTest::newRow("label") << "Label1" << false << false << false;
    QTest::newRow("frame title") << "Frame1" << false << false << false;
    QTest::newRow("font box") << "Combo1" << false << false << false;
    QTest::newRow("focused font box") << "Combo1" << false << true << false;
    QTest::newRow("disabled font box") << "Combo1" << true << false << false;
    QTest::newRow("focused size box") << "Combo2" << false << true << false;
    QTest::newRow("disabled size box") << "Combo2" << true << false << false;
    QTest::newRow("list row") << "ListView1" << false << false << false;
    QTest::newRow("selected row, focused list") << "ListView1" << false << true << false;
    QTest::newRow("selected row, list without focus") << "ListView1" << false << false << false;
    QTest::newRow("row under the pointer") << "ListView1" << false << false << false;
    QTest::newRow("selected row under the pointer") << "ListView1" << false << true << false;
    QTest::newRow("disabled list") << "ListView1" << true << false << false;
    // A desktop whose button face is dark: the window takes it under the skin.
    QTest::newRow("frame title, dark desktop") << "Frame3" << false << false << true;
    QTest::newRow("label, dark desktop") << "Label2" << false << false << true;
    QTest::newRow("option, dark desktop") << "Option4" << false << false << true;
    QTest::newRow("disabled option, dark desktop") << "Option4" << true << false << true;
    QTest::newRow("button, dark desktop") << "PushButton3" << false << false << true;
    QTest::newRow("font box, dark desktop") << "Combo1" << false << false << true;
    QTest::newRow("list row, dark desktop") << "ListView1" << false << false << true;
}

void TestForm1Skin::controlsLegible()
{
    QFETCH(QString, control);
    QFETCH(bool, disabled);
    QFETCH(bool, focused);
    QFETCH(bool, dark);
    if (dark) {
        QPalette night(QColor(0x35, 0x35, 0x35), QColor(0x2a, 0x2a, 0x2a));
        night.setColor(QPalette::WindowText, Qt::white);
        night.setColor(QPalette::Text, Qt::white);
        night.setColor(QPalette::ButtonText, Qt::white);
        QApplication::setPalette(night);
        openWindow();
        QCOMPARE(form().palette().color(QPalette::Window), night.color(QPalette::Button));
    }
    auto* w = form().findChild<QWidget*>(control);
    QVERIFY(w);
    // The list's cases measure its second row.
    const QByteArray tag = QTest::currentDataTag();
    if (tag.startsWith("selected row"))
        form().fileList().Select(2);
    w->setEnabled(!disabled);
    QVERIFY(focus(focused ? w : form().PushButton7));
    const int row = tag.contains("row") ? 1 : 0;
    if (tag.endsWith("under the pointer")) {
        QTreeWidget* list = form().ListView1;
        const QPoint at = list->visualItemRect(list->topLevelItem(row)).center();
        QTest::mouseMove(list->viewport(), at);
        QTRY_COMPARE(list->indexAt(at).row(), row);
        QTRY_VERIFY(list->viewport()->underMouse());
    }

    // The window as drawn, so that a control shows over what lies under it.
    const QImage picture = form().grab().toImage();
    auto inWindow = [&](const QWidget* on, const QRect& r) { return QRect(on->mapTo(&form(), r.topLeft()), r.size()); };
    QRect area = inWindow(w, w->rect().adjusted(4, 4, -4, -4));
    if (auto* list = qobject_cast<QTreeWidget*>(w)) {
        const QRect rowRect = list->visualItemRect(list->topLevelItem(row));
        area = inWindow(list->viewport(), rowRect.adjusted(2, 2, -2, -2));
    } else if (auto* box = qobject_cast<QComboBox*>(w)) {
        QStyleOptionComboBox option;
        option.initFrom(box);
        option.editable = box->isEditable();
        option.subControls = QStyle::SC_All;
        const QRect field
            = box->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, box);
        area = inWindow(box, field.adjusted(1, 1, -1, -1));
        if (QLineEdit* edit = box->lineEdit(); edit && edit->hasSelectedText()) {
            // Focus by Tab selects the typed text: the middle of the selection's
            // band, which is lower than the box.
            // (The cursor's rectangles are centred on their positions.)
            const QRect from = edit->inputMethodQuery(Qt::ImAnchorRectangle).toRect();
            const QRect to = edit->inputMethodQuery(Qt::ImCursorRectangle).toRect();
            const int middle = to.center().y();
            const int half = to.height() / 4;
            area = inWindow(
                edit, QRect(QPoint(from.center().x() + 1, middle - half), QPoint(to.center().x() - 1, middle + half)));
        }
    } else if (auto* frame = qobject_cast<QGroupBox*>(w)) {
        QStyleOptionGroupBox option;
        option.initFrom(frame);
        option.text = frame->title();
        option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect title
            = frame->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, frame);
        // The frame's border runs through the title: its upper half lies over
        // the window, the lower over the frame.
        area = inWindow(frame, QRect(title.left() + 1, title.top() + 1, title.width() - 2, title.height() / 2 - 1));
    } else if (qobject_cast<QRadioButton*>(w)) {
        area.setLeft(area.left() + 16); // past the indicator
    }
    checkLegible(picture, area, QTest::currentDataTag());
    if (tag.endsWith("under the pointer")) {
        // And the pointer shows: the row differs from the first, which it is not on.
        QTreeWidget* list = form().ListView1;
        const QRect first = list->visualItemRect(list->topLevelItem(0)).adjusted(2, 2, -2, -2);
        const QRect other = QRect(list->viewport()->mapTo(&form(), first.topLeft()), first.size());
        QVERIFY(inkIn(picture, area).background != inkIn(picture, other).background);
    }
}

// Every control that takes focus looks different with it: a mark that differs
// from what it covers by at least 3:1, the guidelines' figure for non-text.
void TestForm1Skin::everyFocusableControlShowsFocus()
{
    QList<QWidget*> controls;
    for (QWidget* w : form().findChildren<QWidget*>()) {
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&form()) && !w->objectName().isEmpty()
            && !w->objectName().startsWith(QLatin1String("qt_")))
            controls << w;
    }
    QVERIFY(controls.size() >= 10);
    for (QWidget* w : std::as_const(controls)) {
        // The control and a margin around it, for marks drawn outside.
        QWidget* parent = w->parentWidget();
        const QRect around = w->geometry().adjusted(-3, -3, 3, 3);
        QVERIFY(focus(form().ListView1 == w ? static_cast<QWidget*>(form().PushButton1) : form().ListView1));
        const QImage without = parent->grab(around).toImage().convertToFormat(QImage::Format_RGB32);
        QVERIFY2(focus(w), qPrintable(w->objectName()));
        const QImage with = parent->grab(around).toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(with.size(), without.size());
        int marked = 0;
        for (int y = 0; y < with.height(); ++y)
            for (int x = 0; x < with.width(); ++x)
                if (contrast(with.pixel(x, y), without.pixel(x, y)) >= 3.0)
                    ++marked;
        // At least a line along the shorter side.
        const int needed = qMin(w->width(), w->height());
        QVERIFY2(marked >= needed,
                 qPrintable(QStringLiteral("%1: %2 pixels mark the focus, %3 needed")
                                .arg(w->objectName())
                                .arg(marked)
                                .arg(needed)));
    }
}

// A dialog the window owns is not dressed by the window's skin.
void TestForm1Skin::dialogsKeepThePlatformLook()
{
    QFileDialog dialog(&form(), QStringLiteral("Add Excel Files"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilter(QStringLiteral("Excel Files (*.xls *.xlsx)"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    const QList<QWidget*> parts = dialog.findChildren<QWidget*>();
    QVERIFY(!parts.isEmpty());
    QCOMPARE(dialog.style(), QApplication::style());
    for (QWidget* part : parts)
        QVERIFY2(part->style() == QApplication::style(), part->metaObject()->className());
    // The window's own controls are dressed.
    QVERIFY(form().Combo1->style() != QApplication::style());
}

void TestForm1Skin::longPathKeepsItsFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("elided");
    const QString deep = QStringLiteral("/home/somebody/Documents/Accounts/2026/Quarter three/Regional offices/"
                                        "North and east/Consolidated/");
    QTest::newRow("short path") << QStringLiteral("/data/Budget.xlsx") << false;
    QTest::newRow("deep folder") << deep + QStringLiteral("Budget.xlsx") << true;
    QTest::newRow("long name") << deep + QStringLiteral("Quarterly budget for every regional office.xlsx") << true;
    QTest::newRow("name wider than the column") << deep
            + QStringLiteral("Quarterly budget for every regional office, with the forecasts of the next three "
                             "years and the notes of the auditors.xlsx")
                                                << true;
}

void TestForm1Skin::longPathKeepsItsFileName()
{
    QFETCH(QString, path);
    QFETCH(bool, elided);
    FileListView* list = form().ListView1;
    form().fileList().Clear();
    form().fileList().Add(path);
    QTreeWidgetItem* item = list->topLevelItem(0);
    QCOMPARE(form().fileList().Text(1), path);
    QCOMPARE(item->toolTip(0), path);

    const QString shown = list->shownText(0);
    const QString name = path.section(QLatin1Char('/'), -1);
    const bool nameFits = list->fontMetrics().horizontalAdvance(name) < list->columnWidth(0) - 20;
    QCOMPARE(shown != path, elided);
    if (!elided) {
        QCOMPARE(shown, path);
    } else if (nameFits) {
        // The folder loses its middle; its start and the whole name stay.
        QVERIFY2(shown.endsWith(QLatin1Char('/') + name), qPrintable(shown));
        QVERIFY2(shown.startsWith(QStringLiteral("/home/")), qPrintable(shown));
        QVERIFY(shown.contains(QChar(0x2026)));
    } else {
        // Too wide alone: the name's start and its extension stay.
        QVERIFY2(shown.startsWith(QStringLiteral("\u2026/Quarterly")) && shown.endsWith(QStringLiteral(".xlsx")),
                 qPrintable(shown));
    }
    QVERIFY(list->fontMetrics().horizontalAdvance(shown) <= list->columnWidth(0));
    QCOMPARE(form().fileList().Text(1), path); // showing changes no entry

    // Resting the pointer on the entry shows the whole path, legibly.
    const QPoint at = list->visualItemRect(item).center();
    QHelpEvent help(QEvent::ToolTip, at, list->viewport()->mapToGlobal(at));
    QApplication::sendEvent(list->viewport(), &help);
    QTRY_VERIFY(QToolTip::isVisible());
    QCOMPARE(QToolTip::text(), path);
    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && QByteArray(w->metaObject()->className()) == "QTipLabel")
            tip = w;
    QVERIFY(tip);
    checkLegible(tip->grab().toImage(), tip->rect().adjusted(3, 3, -3, -3), "the entry's tooltip");
    QToolTip::hideText();
}

QTEST_MAIN(TestForm1Skin)
#include "test_form1_skin.moc"
