/*
 * Builds the fixed-size main window from twip coordinates and wires each control's signal to a
 * handler named after that control. Through the RunWindow overrides it reports the option
 * settings, the file list and the swatch colour to a change run. Option, combo and list handlers
 * go through runUnguarded, which turns a std::exception into a message box; button handlers are
 * connected directly. List gestures are forwarded to ListGestures, and the pointer rule works
 * through mouse tracking plus an event filter. A change run goes through BackgroundRun, whose
 * running state also blocks closing and a second start.
 */
#include "app/Form1.h"

#include "app/BackgroundRun.h"
#include "app/UiDialogs.h"
#include "app/UiRunWindow.h"
#include "base/ApplicationTitle.h"
#include "base/SettingsStore.h"
#include "engine/ChangeRun.h"
#include "engine/Dialogs.h"
#include "engine/GuardedProcedure.h"
#include "filelist/AddFilesCommand.h"
#include "filelist/ClearListCommand.h"
#include "filelist/FileListView.h"
#include "folders/AddFolderCommand.h"
#include "folders/SampleFiles.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>

namespace {

// The window uses bold Arial at 9 points and the buttons at 11.25 points.
QFont arialBold(double points)
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(points);
    font.setBold(true);
    return font;
}

// Controls keep the layout's sizes; a caption wider than its control is set a
// little tighter instead of being cut off.
void fitCaption(QWidget* control, const QString& caption, int extra)
{
    QFont font = control->font();
    // extra covers what the control draws besides the text, such as a radio button's indicator, so
    // the comparison is against the whole needed width.
    const int needed = QFontMetrics(font).horizontalAdvance(caption) + extra;
    if (needed <= control->width())
        return;
    // Spacing shrinks in proportion but never below 85%. For a 100-pixel control, a caption
    // needing 110 pixels gets about 90.9%, and one needing 125 would get 80% but is clamped to
    // 85%.
    font.setLetterSpacing(QFont::PercentageSpacing, qMax(85.0, 100.0 * control->width() / needed));
    control->setFont(font);
}

template <typename Widget> Widget* place(Widget* widget, int left, int top, int width, int height)
{
    // Each coordinate is converted on its own, so left and width round independently; returning
    // the widget lets the helpers in buildLayout chain on it.
    widget->setGeometry(twips(left), twips(top), twips(width), twips(height));
    return widget;
}

} // namespace

QColor colorFromValue(quint32 value)
{
    // Red sits in the low byte: 0x00FF8040 gives red 0x40, green 0x80 and blue 0xFF. The top byte
    // is ignored.
    return QColor(int(value & 0xff), int((value >> 8) & 0xff), int((value >> 16) & 0xff));
}

quint32 valueFromColor(const QColor& color)
{
    // This is the inverse of colorFromValue and always leaves the top byte zero.
    return quint32(color.red()) | quint32(color.green()) << 8 | quint32(color.blue()) << 16;
}

// ListView1 is created inside the m_fileList initializer because m_fileList and m_gestures need
// the view and are built before the body runs. ListView1's nullptr default is applied earlier,
// since it is declared before them, so the assignment is not undone.
Form1::Form1(Services services, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , m_services(std::move(services))
    , m_fileList(*(ListView1 = new FileListView(this)))
    , m_gestures(m_fileList, *ListView1, *this, m_services.programFolder)
    , m_run(std::make_unique<BackgroundRun>(*this))
{
    setObjectName(QStringLiteral("Form1"));
    buildLayout();
    // connectHandlers wires controls that buildLayout creates, so it must come second.
    connectHandlers();
}

Form1::~Form1() = default;

void Form1::buildLayout()
{
    // twips(8040) is (16080 + 15) / 30 = 536 and twips(7620) is 508, so the window is 536 by 508
    // pixels and cannot be resized.
    setFixedSize(twips(8040), twips(7620));
    setFont(arialBold(9));
    setAutoFillBackground(true);
    // This white palette is reused below for the frames, labels and options.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);

    const QFont buttonFont = arialBold(11.25);
    auto button
        = [&](QWidget* container, const char* name, const char* caption, int left, int top, int width, int height) {
        auto* b = place(new QPushButton(QString::fromUtf8(caption), container), left, top, width, height);
        b->setObjectName(QString::fromLatin1(name));
        b->setFont(buttonFont);
        return b;
    };
    auto frame = [&](const char* name, const char* caption, int left, int top, int width, int height) {
        auto* f = place(new QGroupBox(QString::fromUtf8(caption), this), left, top, width, height);
        f->setObjectName(QString::fromLatin1(name));
        return f;
    };
    auto option
        = [&](QWidget* container, const char* name, const char* caption, int left, int top, int width, int height) {
        auto* o = place(new QRadioButton(QString::fromUtf8(caption), container), left, top, width, height);
        o->setObjectName(QString::fromLatin1(name));
        return o;
    };
    auto label
        = [&](QWidget* container, const char* name, const char* caption, int left, int top, int width, int height) {
        auto* l = place(new QLabel(QString::fromUtf8(caption), container), left, top, width, height);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };

    ListView1->setObjectName(QStringLiteral("ListView1"));
    place(ListView1, 120, 120, 7800, 2535);
    ListView1->setToolTip(QStringLiteral("Drag and drop files here. Double-click item to remove it. Move | line to "
                                         "right and out of window to reveal full names."));

    PushButton1 = button(this, "PushButton1", "Add Excel Files", 120, 2745, 3840, 405);
    PushButton5 = button(this, "PushButton5", "Add All Excel Files In Folder", 4080, 2745, 3840, 405);
    PushButton7 = button(this, "PushButton7", "Clear List", 120, 3255, 3840, 405);
    PushButton3 = button(this, "PushButton3", "Load Sample/Example Files", 4080, 3255, 3840, 405);

    Frame3 = frame("Frame3", "Change Options", 120, 3720, 7800, 1005);
    Option1 = option(Frame3, "Option1", "Change font style, size, and color", 240, 300, 3255, 255);
    Option6 = option(Frame3, "Option6", "Change font size only", 4080, 300, 2175, 255);
    Option2 = option(Frame3, "Option2", "Change font style only", 240, 650, 3030, 255);
    Option7 = option(Frame3, "Option7", "Change font color only", 4080, 650, 2190, 255);
    Option1->setChecked(true);

    Frame1 = frame("Frame1", "Font Options", 120, 4815, 7800, 1380);
    Label1 = label(Frame1, "Label1", "Font Style:", 195, 375, 870, 225);
    Combo1 = place(new QComboBox(Frame1), 1270, 315, 2880, 345);
    Combo1->setObjectName(QStringLiteral("Combo1"));
    Combo1->setEditable(false);
    Label2 = label(Frame1, "Label2", "Font Size:", 4320, 375, 810, 225);
    Combo2 = place(new QComboBox(Frame1), 5280, 330, 2355, 345);
    Combo2->setObjectName(QStringLiteral("Combo2"));
    Combo2->setEditable(true);
    // A typed size is never added to the list.
    Combo2->setInsertPolicy(QComboBox::NoInsert);
    // A typed size is used exactly as typed: no completion from the list.
    Combo2->setCompleter(nullptr);
    // On Return or leaving the box, the box would make a listed entry that
    // matches the typed text current and report it as chosen; typing chooses
    // nothing.
    disconnect(Combo2->lineEdit(), &QLineEdit::returnPressed, Combo2, nullptr);
    disconnect(Combo2->lineEdit(), &QLineEdit::editingFinished, Combo2, nullptr);
    Combo2->setEditText(QStringLiteral("Combo2"));
    Label3 = label(Frame1, "Label3", "Font Color:", 180, 855, 900, 225);
    Picture1 = place(new QFrame(Frame1), 1260, 810, 2940, 405);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setFrameShape(QFrame::Panel);
    Picture1->setFrameShadow(QFrame::Sunken);
    Picture1->setAutoFillBackground(true);
    PushButton4 = button(Frame1, "PushButton4", "Change Color", 4320, 810, 3285, 405);

    Frame2 = frame("Frame2", "Apply Changes To", 120, 6240, 7800, 735);
    Option5 = option(Frame2, "Option5", "Block of specific cells", 240, 300, 2175, 255);
    Option4 = option(Frame2, "Option4", "Active sheet", 2640, 300, 1545, 255);
    Option3 = option(Frame2, "Option3", "Entire workbook", 4320, 300, 1860, 255);
    Option5->setChecked(true);

    PushButton2 = button(this, "PushButton2", "Start Changing", 120, 7095, 7800, 405);

    // The frames, labels and options are white in the layout.
    for (QWidget* w : std::initializer_list<QWidget*>{Frame1, Frame2, Frame3, Label1, Label2, Label3, Option1, Option2,
                                                      Option3, Option4, Option5, Option6, Option7}) {
        w->setAutoFillBackground(true);
        w->setPalette(white);
    }
    // m_color starts at 0 (black), and the swatch is painted to match.
    setSwatchColor(0);

    // A label needs only 2 pixels beyond its caption.
    for (QLabel* l : {Label1, Label2, Label3})
        fitCaption(l, l->text(), 2);
    // A radio button's text starts after its indicator and the spacing, plus 4 pixels of margin,
    // so all of that counts toward the needed width.
    const int indicator = style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth)
        + style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing) + 4;
    for (QRadioButton* o : {Option1, Option2, Option3, Option4, Option5, Option6, Option7})
        fitCaption(o, o->text(), indicator);

    // Keyboard order by the layout's tab index.
    const QList<QWidget*> tabOrder{ListView1, PushButton1, PushButton5, PushButton7, PushButton3, Option1,
                                   Combo1,    Combo2,      Picture1,    PushButton4, Option5,     PushButton2,
                                   Option3,   Option4,     Option2,     Option6,     Option7};
    // Each widget is chained to the next, so Tab walks the list in this order, starting from
    // ListView1.
    for (qsizetype i = 1; i < tabOrder.size(); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void Form1::connectHandlers()
{
    auto onSelect = [this](QRadioButton* option, void (Form1::*handler)()) {
        connect(option, &QRadioButton::toggled, this, [this, handler](bool checked) {
            // toggled also fires for the option being unchecked; only the newly checked one runs
            // its handler, so one click writes one setting.
            if (checked)
                runUnguarded([this, handler] { (this->*handler)(); });
        });
    };
    onSelect(Option3, &Form1::Option3_Click);
    onSelect(Option4, &Form1::Option4_Click);
    onSelect(Option5, &Form1::Option5_Click);
    // activated is emitted only for a user's choice, so setting the index from code writes no
    // setting.
    connect(Combo1, qOverload<int>(&QComboBox::activated), this, [this] { runUnguarded([this] { Combo1_Click(); }); });
    connect(Combo2, qOverload<int>(&QComboBox::activated), this, [this] { runUnguarded([this] { Combo2_Click(); }); });

    connect(PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(PushButton4, &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(PushButton5, &QPushButton::clicked, this, &Form1::PushButton5_Click);
    connect(PushButton7, &QPushButton::clicked, this, &Form1::PushButton7_Click);

    // List gestures.
    FileListView::Handlers gestures;
    // Each handler runs at once inside runUnguarded, so capturing the event by reference never
    // outlives the call.
    gestures.dragMove = [this](QDragMoveEvent* e) { runUnguarded([&] { ListView1_OLEDragOver(e); }); };
    gestures.drop = [this](QDropEvent* e) { runUnguarded([&] { ListView1_OLEDragDrop(e); }); };
    gestures.keyDown = [this](QKeyEvent* e) { runUnguarded([&] { ListView1_KeyDown(e->key()); }); };
    gestures.doubleClick = [this](QMouseEvent*) { runUnguarded([&] { ListView1_DblClick(); }); };
    gestures.press = [this](QMouseEvent*) { runUnguarded([&] { ListView1_MouseDown(); }); };
    gestures.move = [this](QMouseEvent* e) {
        // The screen point is read before the guarded call; a screenPointer set by a test replaces
        // the event's global position.
        const QPoint screen = screenPointer ? screenPointer() : e->globalPosition().toPoint();
        runUnguarded([&] { ListView1_MouseMove(e->position().toPoint(), screen); });
    };
    gestures.release = [this](QMouseEvent*) { runUnguarded([&] { ListView1_MouseUp(); }); };
    ListView1->setHandlers(std::move(gestures));
    // The item click starts the reorder gesture, so it must come with the press.
    connect(ListView1, &QTreeWidget::itemPressed, this, [this] { runUnguarded([this] { ListView1_ItemClick(); }); });

    // Pointer rule: hand over the push buttons, arrow over the background, the
    // frames and the scope options.
    setMouseTracking(true);
    // Only these widgets are filtered. Tracking makes moves arrive without a pressed button, which
    // the pointer rule needs. Option1, Option2, Option6 and Option7 are not in this list.
    for (QWidget* w : std::initializer_list<QWidget*>{PushButton1, PushButton2, PushButton3, PushButton4, PushButton5,
                                                      PushButton7, Frame1, Frame2, Frame3, Option3, Option4, Option5}) {
        w->setMouseTracking(true);
        w->installEventFilter(this);
    }
}

bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::MouseMove) {
        // The static cast relies on the filter being installed only on the widgets listed in
        // connectHandlers.
        auto* widget = static_cast<QWidget*>(watched);
        const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
        if (qobject_cast<QPushButton*>(widget))
            pointerOverButton();
        else if (qobject_cast<QRadioButton*>(widget) || !widget->childAt(at))
            pointerOverBackground(); // a frame only when no control of its own lies under the pointer
    }
    // The event is always passed on, so the watched widget still handles its own move.
    return QWidget::eventFilter(watched, event);
}

void Form1::mouseMoveEvent(QMouseEvent* event)
{
    // Only moves over the window's empty background count here; moves over a filtered child reach
    // eventFilter instead.
    if (!childAt(event->position().toPoint()))
        pointerOverBackground();
    QWidget::mouseMoveEvent(event);
}

void Form1::closeEvent(QCloseEvent* event)
{
    // Closing ends the program, which a run still needs.
    if (m_run->isRunning()) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void Form1::showEvent(QShowEvent* event)
{
    // Centring happens only on the first show. It uses the frame geometry so that the title bar is
    // included, and later shows keep wherever the window was moved.
    if (!m_centred) {
        m_centred = true;
        if (QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    QWidget::showEvent(event);
}

bool Form1::isBusy() const
{
    // Busy is read from the cursor shape alone, so anything that sets the wait cursor makes the
    // window busy, and the pointer rule then leaves the hourglass in place.
    return cursor().shape() == Qt::WaitCursor;
}

void Form1::setBusy(bool busy)
{
    // Leaving busy always gives the arrow, even over a button, until the next move applies the
    // pointer rule.
    if (busy)
        setCursor(Qt::WaitCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void Form1::pointerOverButton()
{
    if (isBusy())
        return;
    // If no hand cursor has been set, buttons get the arrow.
    setCursor(m_handCursor ? *m_handCursor : QCursor(Qt::ArrowCursor));
}

void Form1::pointerOverBackground()
{
    if (!isBusy())
        setCursor(Qt::ArrowCursor);
}

ChangeMode Form1::changeMode() const
{
    // The options are tested in this order and the first checked one wins; if none is checked, the
    // mode is None.
    if (Option1->isChecked())
        return ChangeMode::All;
    if (Option2->isChecked())
        return ChangeMode::NameOnly;
    if (Option6->isChecked())
        return ChangeMode::SizeOnly;
    if (Option7->isChecked())
        return ChangeMode::ColorOnly;
    return ChangeMode::None;
}

ChangeScope Form1::changeScope() const
{
    // Same rule for the scope options: the first checked one wins, otherwise None.
    if (Option3->isChecked())
        return ChangeScope::EntireWorkbook;
    if (Option4->isChecked())
        return ChangeScope::ActiveSheetOnly;
    if (Option5->isChecked())
        return ChangeScope::Block;
    return ChangeScope::None;
}

FontChange Form1::fontChange() const
{
    // Combo2 is editable, so its current text is whatever was typed, not necessarily a listed
    // entry.
    return FontChange{changeMode(), Combo1->currentText(), Combo2->currentText(), m_color};
}

void Form1::setSwatchColor(quint32 color)
{
    m_color = color;
    // The swatch is set both through its palette and through a style sheet keyed to its object
    // name.
    QPalette p = Picture1->palette();
    p.setColor(QPalette::Window, colorFromValue(color));
    Picture1->setPalette(p);
    // A skin's style sheet must not repaint the swatch.
    Picture1->setStyleSheet(
        QStringLiteral("QFrame#Picture1 { background-color: %1; }").arg(colorFromValue(color).name()));
}

void Form1::runUnguarded(const std::function<void()>& handler)
{
    // Only std::exception is caught; its text comes from describeFailure and is shown with the
    // exclamation icon and the default title. Any other exception propagates.
    try {
        handler();
    } catch (const std::exception& e) {
        m_services.dialogs->message(describeFailure(e), {}, Dialogs::Icon::Exclamation);
    }
}

void Form1::Option3_Click()
{
    // Option3, Option4 and Option5 store 1, 2 and 3 under Setting::Type.
    m_services.settings->writeSetting(Setting::Type, QStringLiteral("1"));
}

void Form1::Option4_Click()
{
    m_services.settings->writeSetting(Setting::Type, QStringLiteral("2"));
}

void Form1::Option5_Click()
{
    m_services.settings->writeSetting(Setting::Type, QStringLiteral("3"));
}

void Form1::Combo1_Click()
{
    // The index is written as a 16-bit number, so no current item is stored as -1.
    m_services.settings->writeSetting(Setting::Combo1, QString::number(qint16(Combo1->currentIndex())));
}

void Form1::Combo2_Click()
{
    m_services.settings->writeSetting(Setting::Combo2, QString::number(qint16(Combo2->currentIndex())));
}

void Form1::PushButton4_Click()
{
    GuardedProcedure g(*m_services.dialogs, QStringLiteral("Form1.PushButton4_Click"));
    quint32 chosen = 0;
    // chosen starts as the current colour, so a cancelled colour dialog writes back and repaints
    // the same colour.
    g.step(100, [&] { chosen = m_color; });
    g.step(102, [&] {
        if (std::optional<quint32> color = m_services.dialogs->chooseColor(chosen))
            chosen = *color;
    });
    // The value is stored as a signed 32-bit decimal; with the top byte zero, as valueFromColor
    // gives, white (0xFFFFFF) is written as 16777215.
    g.step(104, [&] { m_services.settings->writeSetting(Setting::Color, QString::number(qint32(chosen))); });
    g.step(106, [&] { setSwatchColor(chosen); });
}

void Form1::PushButton1_Click()
{
    // Constructing the command carries out the whole command; the temporary is discarded at once.
    // The same holds for the other list commands below.
    AddFilesCommand(m_fileList, *m_services.dialogs);
}

void Form1::PushButton2_Click()
{
    // A click during a run returns at once rather than starting a second run.
    if (m_run->isRunning())
        return;
    // The run reaches the window and the dialogs from its own thread; each call
    // is made here, on the window's thread, while the run waits.
    UiRunWindow window(*this, this);
    UiDialogs dialogs(*m_services.dialogs, this);
    // window and dialogs live in this stack frame, and exec returns only after the worker thread
    // has ended, so they outlive every call the run makes. The run is the construction of
    // ChangeRun, and an exception from it is rethrown by exec.
    m_run->exec([&] { ChangeRun(window, dialogs, *m_services.spreadsheet); });
}

bool Form1::isRunning() const
{
    return m_run->isRunning();
}

void Form1::PushButton3_Click()
{
    SampleFilesCommand(m_fileList, *m_services.settings, *m_services.dialogs, *m_services.desktop,
                       m_services.programFolder);
}

void Form1::PushButton5_Click()
{
    AddFolderCommand(m_fileList, *m_services.dialogs, *m_services.settings, *this, this);
}

void Form1::PushButton7_Click()
{
    ClearListCommand(m_fileList, *m_services.dialogs, *this);
}

void Form1::ListView1_OLEDragOver(QDragMoveEvent* event)
{
    // The list handlers below only forward to m_gestures; connectHandlers wraps each of them in
    // runUnguarded.
    m_gestures.dragOver(event);
}

void Form1::ListView1_OLEDragDrop(QDropEvent* event)
{
    m_gestures.drop(event);
}

void Form1::ListView1_KeyDown(int key)
{
    m_gestures.keyDown(key);
}

void Form1::ListView1_DblClick()
{
    m_gestures.doubleClick();
}

void Form1::ListView1_MouseDown()
{
    m_gestures.mouseDown();
}

void Form1::ListView1_ItemClick()
{
    m_gestures.itemClick();
}

void Form1::ListView1_MouseMove(const QPoint& listPoint, const QPoint& screenPoint)
{
    // Over the list the pointer is always the arrow, set before the gesture sees the move.
    pointerOverBackground();
    m_gestures.mouseMove(listPoint, screenPoint);
}

void Form1::ListView1_MouseUp()
{
    m_gestures.mouseUp();
}
