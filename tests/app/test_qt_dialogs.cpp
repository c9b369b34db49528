/*
 * Checks the Qt dialogs that the dialogs class opens, calling them through the Dialogs interface.
 * Each test arms a handler with whenShown before the call, because the call blocks while its modal
 * dialog is open. The handler records what the dialog shows, then closes it with a button, accept
 * or reject, so that the call can return its answer. Data rows cover the title fallback, icons,
 * line-break conversion, yes and no answers, cancelled results and password masking.
 */
#include "app/QtDialogs.h"
#include "base/ApplicationTitle.h"

#include "ModalDialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QColorDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

// The Qt dialogs themselves: titles, texts, buttons and answers.
class TestQtDialogs final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void messageBoxes_data();
    void messageBoxes();
    void question_data();
    void question();
    void prompt_data();
    void prompt();
    void password_data();
    void password();
    void colorCancelGivesNone();

private:
    // Runs act on the first modal dialog of the given type once it is shown.
    template <typename Dialog> void whenShown(std::function<void(Dialog*)> act)
    {
        // onNextModal hands the dialog over by reference; this adapts it to act, which takes a
        // pointer.
        onNextModal<Dialog>([act](Dialog& dialog) { act(&dialog); });
    }
    QtDialogs m_qtDialogs;
    // Calls go through the interface reference, so the tests see the methods as callers of Dialogs
    // do.
    Dialogs& m_dialogs = m_qtDialogs;
};

void TestQtDialogs::messageBoxes_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("expectedTitle");
    // An empty title makes the box fall back to the application title.
    QTest::newRow("notice with the application title") << QString() << int(Dialogs::Icon::None) << "Fontvane";
    QTest::newRow("error box") << "Application Error" << int(Dialogs::Icon::Exclamation) << "Application Error";
}

void TestQtDialogs::messageBoxes()
{
    QFETCH(QString, title);
    QFETCH(int, icon);
    QFETCH(QString, expectedTitle);
    QString shownTitle;
    QString shownText;
    QMessageBox::Icon shownIcon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        shownTitle = box->windowTitle();
        shownText = box->text();
        shownIcon = box->icon();
        buttons = box->standardButtons();
        // Closing the box here is what lets the blocking message call below return.
        box->button(QMessageBox::Ok)->click();
    });
    m_dialogs.message(QStringLiteral("first\r\nsecond\r\rthird"), title, Dialogs::Icon(icon));
    QCOMPARE(shownTitle, expectedTitle);
    // "\r\n" becomes one line break and each lone "\r" another, so "\r\r" leaves an empty line
    // between second and third.
    QCOMPARE(shownText, QStringLiteral("first\nsecond\n\nthird")); // the program's line breaks, shown as lines
    // Any nonzero icon value, here Exclamation, is expected to show as a Warning.
    QCOMPARE(shownIcon, icon ? QMessageBox::Warning : QMessageBox::NoIcon);
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

void TestQtDialogs::question_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("answer");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("No") << int(QMessageBox::No) << false;
}

void TestQtDialogs::question()
{
    QFETCH(int, button);
    QFETCH(bool, answer);
    QMessageBox::StandardButtons buttons;
    QString shownTitle;
    whenShown<QMessageBox>([&](QMessageBox* box) {
        buttons = box->standardButtons();
        shownTitle = box->windowTitle();
        box->button(QMessageBox::StandardButton(button))->click();
    });
    // No title is passed, yet the box must carry the application title.
    QCOMPARE(m_dialogs.question(QStringLiteral("Proceed?")), answer);
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(shownTitle, applicationTitle());
}

void TestQtDialogs::prompt_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<QString>("expected");
    QTest::newRow("accepted proposal") << true << "xl*";
    QTest::newRow("cancel gives the empty text") << false << "";
}

void TestQtDialogs::prompt()
{
    QFETCH(bool, accept);
    QFETCH(QString, expected);
    QString proposed;
    whenShown<QInputDialog>([&](QInputDialog* dialog) {
        proposed = dialog->textValue();
        // Rejecting must yield the empty text, not the proposed "xl*".
        accept ? dialog->accept() : dialog->reject();
    });
    QCOMPARE(
        m_dialogs.prompt(QStringLiteral("Enter file extension to load:"), applicationTitle(), QStringLiteral("xl*")),
        expected);
    QCOMPARE(proposed, QStringLiteral("xl*"));
}

void TestQtDialogs::password_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accept");
    QTest::newRow("typed and OK") << "s3cret pass" << true;
    QTest::newRow("OK with nothing typed") << "" << true;
    QTest::newRow("cancel") << "s3cret" << false;
}

void TestQtDialogs::password()
{
    QFETCH(QString, typed);
    QFETCH(bool, accept);
    QString title;
    QString label;
    QString shownText;
    QLineEdit::EchoMode echo = QLineEdit::Normal;
    whenShown<QInputDialog>([&](QInputDialog* dialog) {
        title = dialog->windowTitle();
        label = dialog->labelText();
        auto* edit = dialog->findChild<QLineEdit*>();
        QVERIFY(edit);
        // Real keystrokes into the dialog's line edit, so the answer comes from what the field
        // holds.
        QTest::keyClicks(edit, typed);
        echo = edit->echoMode();
        shownText = edit->displayText();
        accept ? dialog->accept() : dialog->reject();
    });
    const std::optional<QString> answer = m_dialogs.password(
        QStringLiteral("The workbook /w/a.xlsx is protected with a password.\r\rEnter its password:"));
    // Cancel gives no value at all, which stays distinct from OK with nothing typed, whose answer
    // is an empty string.
    QCOMPARE(answer, accept ? std::optional<QString>(typed) : std::nullopt);
    QCOMPARE(title, QStringLiteral("Fontvane"));
    QCOMPARE(label, QStringLiteral("The workbook /w/a.xlsx is protected with a password.\n\nEnter its password:"));
    QCOMPARE(echo, QLineEdit::Password);
    // With Password echo the displayed text is mask characters. The empty case is skipped because
    // every string contains the empty string.
    QVERIFY(typed.isEmpty() || !shownText.contains(typed)); // masked
}

void TestQtDialogs::colorCancelGivesNone()
{
    QColor offered;
    whenShown<QColorDialog>([&](QColorDialog* dialog) {
        offered = dialog->currentColor();
        dialog->reject();
    });
    // The colour is passed with red in the low byte, so the dialog must offer red, and rejecting
    // gives an empty optional.
    QCOMPARE(m_dialogs.chooseColor(0x0000ff), std::optional<quint32>());
    QCOMPARE(offered, QColor(255, 0, 0)); // red in the low byte
}

QTEST_MAIN(TestQtDialogs)
#include "test_qt_dialogs.moc"
