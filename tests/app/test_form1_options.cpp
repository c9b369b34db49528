/*
 * Tests how the form reads its controls and which choices it stores through the services'
 * settings, with the fake dialogs from MainWindowTest answering in place of the user. init builds
 * the window and fills both combo boxes with short lists that the tests index into. The helper
 * setting() returns a marker string for an absent key, so "not stored" can be told apart from any
 * stored value. The radio buttons for scope and the choices made from the combo lists are expected
 * to be written. Mode clicks and typed text are not. The tests also cover the colour command,
 * including a failed write, the pointer shape over controls, the Clear List guard while busy, and
 * the FontChange snapshot.
 */
#include "app/Form1.h"

#include "MainWindowTest.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

class TestForm1Options final : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { tearDownWindow(); }
    void scopeClicksAreRemembered_data();
    void scopeClicksAreRemembered();
    void modeIsNotRemembered();
    void sizeChoiceIsRememberedTypingIsNot();
    void sizeBoxKeepsTypedText_data();
    void sizeBoxKeepsTypedText();
    void sizeChosenFromTheListIsRemembered();
    void fontChoiceIsRemembered();
    void colorCommand_data();
    void colorCommand();
    void colorCommandWriteRefused();
    void pointerRule_data();
    void pointerRule();
    void clearList();
    void fontChangeReadsTheControls();

private:
    QString setting(const char* key)
    {
        // A key that was never written reads as "<absent>".
        return m_services->settings.readSetting(QString::fromLatin1(key), QStringLiteral("<absent>"));
    }
    void hover(QWidget* w)
    {
        // A buttonless move at (2, 2) inside w, sent synchronously, so the form's pointer handling
        // runs without a real mouse.
        QMouseEvent move(QEvent::MouseMove, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(w, &move);
    }
};

void TestForm1Options::init()
{
    setUpWindow();
    m_form->Combo1->addItems({QStringLiteral("Arial"), QStringLiteral("Courier New")});
    // Index 2 of Combo2 is "10", and index 1 of Combo1 is "Courier New".
    m_form->Combo2->addItems({QStringLiteral("8"), QStringLiteral("9"), QStringLiteral("10")});
}

void TestForm1Options::scopeClicksAreRemembered_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("type");
    QTest::newRow("Entire workbook") << "Option3"
                                     << "1";
    QTest::newRow("Active sheet") << "Option4"
                                  << "2";
    // Option5 starts checked, so Option3 is clicked first to make the Option5 click change the
    // selection. The value left is the last one written, 3.
    QTest::newRow("Block") << "Option3,Option5"
                           << "3";
}

void TestForm1Options::scopeClicksAreRemembered()
{
    QFETCH(QString, option);
    QFETCH(QString, type);
    for (const QString& name : option.split(QLatin1Char(',')))
        m_form->findChild<QRadioButton*>(name)->click();
    QCOMPARE(setting("Type"), type);
}

void TestForm1Options::modeIsNotRemembered()
{
    m_form->Option6->click();
    m_form->Option7->click();
    // Mode clicks write nothing at all, so the settings file is never even created.
    QCOMPARE(QFile::exists(m_services->settings.fileName()), false);
}

void TestForm1Options::sizeChoiceIsRememberedTypingIsNot()
{
    m_form->Combo2->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, so the test emits it to stand for a user choice.
    // The index, not the text "10", is stored.
    Q_EMIT m_form->Combo2->activated(2);
    QCOMPARE(setting("Combo2"), QStringLiteral("2"));
    m_form->Combo2->lineEdit()->clear();
    // Typed text reaches fontChange at once but leaves the stored index alone.
    QTest::keyClicks(m_form->Combo2->lineEdit(), QStringLiteral("13"));
    QCOMPARE(m_form->fontChange().fontSize, QStringLiteral("13"));
    QCOMPARE(setting("Combo2"), QStringLiteral("2"));
}

void TestForm1Options::sizeBoxKeepsTypedText_data()
{
    QTest::addColumn<QString>("typed");
    // Each one begins a listed size ("72", "10", "20", "36", "48", "14").
    for (const char* typed : {"7", "1", "2", "3", "4", "1.5", "14"})
        QTest::newRow(typed) << QString::fromLatin1(typed);
}

void TestForm1Options::sizeBoxKeepsTypedText()
{
    QFETCH(QString, typed);
    QComboBox* box = m_form->Combo2;
    box->clear();
    // Completion against these fifteen sizes would turn "7" into "72". The test requires the text
    // to stay exactly as typed.
    box->addItems({"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24", "28", "36", "48", "72"});
    box->setCurrentIndex(-1);
    // The box starts with no current entry and shows the placeholder text "Combo2".
    box->setEditText(QStringLiteral("Combo2"));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // Typed as the user types: into the focused box of the active window.
    QApplication::setActiveWindow(m_form.get());
    box->setFocus();
    QTRY_VERIFY(box->lineEdit()->hasFocus());
    // The placeholder is selected so that the typed keys replace it.
    box->lineEdit()->selectAll();
    QTest::keyClicks(box->lineEdit(), typed);
    QCOMPARE(box->currentText(), typed);
    QCOMPARE(m_form->fontChange().fontSize, typed);
    // Return neither completes nor chooses the entry that matches.
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    QCOMPARE(setting("Combo2"), QStringLiteral("<absent>"));
    // Leaving the box with Tab keeps the typed text and still stores nothing.
    QTest::keyClick(box->lineEdit(), Qt::Key_Tab);
    QCOMPARE(m_form->fontChange().fontSize, typed);
    QCOMPARE(setting("Combo2"), QStringLiteral("<absent>"));
}

void TestForm1Options::sizeChosenFromTheListIsRemembered()
{
    QComboBox* box = m_form->Combo2;
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // "99" is typed first, so the click on the popup must replace the typed text with the chosen
    // entry.
    QTest::keyClicks(box->lineEdit(), QStringLiteral("99"));
    box->showPopup();
    QAbstractItemView* view = box->view();
    QTRY_VERIFY(view->isVisible());
    const QModelIndex ten = box->model()->index(2, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(ten).center());
    // The test waits for the popup to close before reading the result.
    QTRY_VERIFY(!view->isVisible());
    QCOMPARE(m_form->fontChange().fontSize, QStringLiteral("10"));
    QCOMPARE(setting("Combo2"), QStringLiteral("2"));
    // A choice with the arrow keys is a choice from the list too.
    QTest::keyClick(box->lineEdit(), Qt::Key_Up);
    QCOMPARE(m_form->fontChange().fontSize, QStringLiteral("9"));
    QCOMPARE(setting("Combo2"), QStringLiteral("1"));
}

void TestForm1Options::fontChoiceIsRemembered()
{
    m_form->Combo1->setCurrentIndex(1);
    // Like Combo2, the chosen index is stored, not the font name.
    Q_EMIT m_form->Combo1->activated(1);
    QCOMPARE(setting("Combo1"), QStringLiteral("1"));
}

void TestForm1Options::colorCommand_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("chosen") << false << quint32(0x0000ff); // pure red
    // Cancelling still writes "Color", using the colour the swatch already had.
    QTest::newRow("cancelled keeps and stores the old colour") << true << quint32(0x00ff00);
}

void TestForm1Options::colorCommand()
{
    QFETCH(bool, cancel);
    QFETCH(quint32, expected);
    m_form->setSwatchColor(0x00ff00);
    // Each click takes the next queued answer, and nullopt stands for cancelling the dialog.
    m_services->dialogs.colorAnswers.push_back(cancel ? std::nullopt : std::optional<quint32>(0x0000ff));
    m_form->PushButton4->click();
    QCOMPARE(m_services->dialogs.shown.first().proposed,
             QString::number(0x00ff00)); // the dialog starts from the swatch
    QCOMPARE(m_form->swatchColor(), expected);
    // The colour is stored as a decimal string.
    QCOMPARE(setting("Color"), QString::number(expected));
    // The Picture1 swatch is repainted to match the chosen value.
    QCOMPARE(m_form->Picture1->palette().color(QPalette::Window), colorFromValue(expected));
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
}

void TestForm1Options::colorCommandWriteRefused()
{
    // The settings path runs through a plain file, so the write fails.
    QFile blocker(m_services->root.filePath(QStringLiteral("config")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    m_services->dialogs.colorAnswers.push_back(0x123456);
    m_form->PushButton4->click();
    // Exactly one error box is shown, and its text names the colour button's click handler.
    QCOMPARE(m_services->dialogs.errorLines(), QList<int>{104});
    QVERIFY(m_services->dialogs.errorBoxes().first().text.contains(
        QStringLiteral("in Vaneshift2021/08/31.Form1.PushButton4_Click at line 104")));
    // The failed write does not stop the new colour from being applied to the swatch.
    QCOMPARE(m_form->swatchColor(), quint32(0x123456)); // line 106 still ran
}

void TestForm1Options::pointerRule_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("hand");
    // Only the push buttons take the hand pointer. Frames and scope options keep the arrow.
    for (const char* b : {"PushButton1", "PushButton2", "PushButton3", "PushButton4", "PushButton5", "PushButton7"})
        QTest::newRow(b) << QString::fromLatin1(b) << true;
    for (const char* a : {"Frame1", "Frame2", "Frame3", "Option3", "Option4", "Option5"})
        QTest::newRow(a) << QString::fromLatin1(a) << false;
}

void TestForm1Options::pointerRule()
{
    QFETCH(QString, control);
    QFETCH(bool, hand);
    QWidget* w = m_form->findChild<QWidget*>(control);
    const QCursor custom(Qt::PointingHandCursor);

    // Without a custom pointer the buttons show the arrow.
    m_form->setCursor(Qt::IBeamCursor);
    hover(w);
    QCOMPARE(m_form->cursor().shape(), Qt::ArrowCursor);

    // With a custom hand pointer set, hovering gives the hand over push buttons and the arrow
    // elsewhere.
    m_form->setHandCursor(custom);
    m_form->setCursor(Qt::IBeamCursor);
    hover(w);
    QCOMPARE(m_form->cursor().shape(), hand ? Qt::PointingHandCursor : Qt::ArrowCursor);

    // The hourglass is never replaced.
    m_form->setBusy(true);
    QVERIFY(m_form->isBusy());
    hover(w);
    QCOMPARE(m_form->cursor().shape(), Qt::WaitCursor);
    m_form->setBusy(false);
    QVERIFY(!m_form->isBusy());
}

void TestForm1Options::clearList()
{
    FileList& list = m_form->fileList();
    m_form->PushButton7->click(); // empty list: nothing happens, nothing shown
    list.Add(QStringLiteral("/a.xls"));
    list.Add(QStringLiteral("/b.xls"));
    // While busy, Clear List is ignored and both entries stay.
    m_form->setBusy(true);
    m_form->PushButton7->click();
    QCOMPARE(list.Count(), 2);
    m_form->setBusy(false);
    m_form->PushButton7->click();
    QCOMPARE(list.Count(), 0);
    // No dialog was shown at any point, not even a confirmation before clearing.
    QVERIFY(m_services->dialogs.shown.isEmpty());
}

void TestForm1Options::fontChangeReadsTheControls()
{
    // fontChange reads the controls as they are, with no activation: Option2 gives NameOnly, index
    // 1 gives "Courier New", and index 0 gives "8".
    m_form->Option2->click();
    m_form->Combo1->setCurrentIndex(1);
    m_form->Combo2->setCurrentIndex(0);
    m_form->setSwatchColor(255);
    const FontChange change = m_form->fontChange();
    QCOMPARE(change.mode, ChangeMode::NameOnly);
    QCOMPARE(change.fontName, QStringLiteral("Courier New"));
    QCOMPARE(change.fontSize, QStringLiteral("8"));
    QCOMPARE(change.color, quint32(255));
    // No option of a group set: no mode, no scope.
    for (QRadioButton* o : {m_form->Option1, m_form->Option2, m_form->Option6, m_form->Option7, m_form->Option3,
                            m_form->Option4, m_form->Option5}) {
        // A checked auto-exclusive button refuses to be unchecked, so exclusivity is turned off
        // first to leave every group with nothing checked.
        o->setAutoExclusive(false);
        o->setChecked(false);
    }
    QCOMPARE(m_form->changeMode(), ChangeMode::None);
    QCOMPARE(m_form->changeScope(), ChangeScope::None);
}

QTEST_MAIN(TestForm1Options)
#include "test_form1_options.moc"
