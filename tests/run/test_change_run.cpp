/*
 * Tests the change run that the main form's PushButton2_Click starts, against a fake backend and
 * scripted dialogs. Each test adds workbooks to both the backend and the form's file list, then
 * sets the font name, size, colour, attribute mode and scope on the form's controls before
 * clicking. Afterwards it inspects the backend's record (instances created, paths opened or
 * prepared, visibility and release events), the font sets written on each fake sheet, and the
 * messages, questions, picks and error boxes the dialogs recorded. Scripted answers (question
 * answers, block picks) are queued before the click and consumed in order.
 */
#include "app/Form1.h"
#include "engine/ChangeRun.h"

#include "FakeSpreadsheet.h"
#include "MainWindowTest.h"

#include <QComboBox>
#include <QRadioButton>
#include <QTest>

using fake::Attribute;

namespace {

const QString kDone = QStringLiteral("Done.");
const QString kNoRange = QStringLiteral("You did not select a range. Please try again.");

// A workbook with text in A1 and C2 of its first sheet, B1 of its second, and a
// blank B2 inside the used range.
std::shared_ptr<fake::FakeWorkbook> smallWorkbook(const QString& path)
{
    auto workbook = std::make_shared<fake::FakeWorkbook>(path);
    auto first = workbook->addSheet(QStringLiteral("Sheet1"));
    first->setText(1, 1, QStringLiteral("a"));
    first->setText(2, 2, QString());
    first->setText(2, 3, QStringLiteral("c"));
    auto second = workbook->addSheet(QStringLiteral("Sheet2"));
    second->setText(1, 2, QStringLiteral("b"));
    return workbook;
}

} // namespace

class TestChangeRun final : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void emptyList();
    void alreadyRunning_data();
    void alreadyRunning();
    void entireWorkbookOverTwoFiles();
    void activeSheetOnly();
    void blockPicks_data();
    void blockPicks();
    void failingOpenInTheMiddle();
    void nameTooLongForTheLockFile_data();
    void nameTooLongForTheLockFile();
    void failingChangeShowsTheFileAndGoesOn();
    void noScopeOpensAndShowsOnly();
    void emptyFontName_data();
    void emptyFontName();
    void hourglassWhileRunning();
    void nextInstanceStartsAheadOnlyWithoutPicks();

private:
    // Each path gets its own fresh smallWorkbook in the backend and a list entry, in the given
    // order; tests that must inspect the workbooks afterwards build them inline instead.
    void addFiles(const QStringList& paths)
    {
        for (const QString& p : paths) {
            m_backend->addWorkbook(p, smallWorkbook(p));
            m_form->fileList().Add(p);
        }
    }
    // Only the text of each recorded message is kept, in the order messages() gives.
    QStringList messageTexts() const
    {
        QStringList texts;
        for (const auto& m : m_services->dialogs.messages())
            texts << m.text;
        return texts;
    }
    // Recorded events are strings such as "visible 1 true" or "release 2 invisible"; filtering by
    // prefix keeps one kind in recorded order.
    QStringList eventsLike(const QString& prefix) const
    {
        QStringList out;
        for (const QString& e : m_backend->record().events)
            if (e.startsWith(prefix))
                out << e;
        return out;
    }
};

void TestChangeRun::init()
{
    // Every test starts from this state: Liberation Serif, size 14, colour 255 and Option3, the
    // entire-workbook scope.
    setUpWindow(true);
    m_form->Combo1->addItems({QStringLiteral("Arial"), QStringLiteral("Liberation Serif")});
    m_form->Combo1->setCurrentIndex(1);
    m_form->Combo2->addItems({QStringLiteral("12"), QStringLiteral("14")});
    m_form->Combo2->setCurrentIndex(1);
    m_form->setSwatchColor(255);
    m_form->Option3->setChecked(true);
}

void TestChangeRun::cleanup()
{
    tearDownWindow();
}

void TestChangeRun::emptyList()
{
    // An empty list must stop the run before the busy pointer is set, so a cursor set beforehand
    // survives.
    m_form->setCursor(Qt::IBeamCursor);
    m_form->PushButton2_Click();
    QCOMPARE(messageTexts(), QStringList{QStringLiteral("No files added.")});
    QCOMPARE(m_services->dialogs.shown.size(), 1);
    QCOMPARE(m_services->dialogs.shown.first().title, QStringLiteral("Fontvane"));
    QCOMPARE(m_services->dialogs.shown.first().icon, Dialogs::Icon::None);
    QCOMPARE(m_form->cursor().shape(), Qt::IBeamCursor); // pointer untouched
    QCOMPARE(m_backend->record().instancesCreated, 0);
}

void TestChangeRun::alreadyRunning_data()
{
    QTest::addColumn<bool>("proceed");
    QTest::newRow("No stops the run") << false;
    QTest::newRow("Yes proceeds") << true;
}

void TestChangeRun::alreadyRunning()
{
    QFETCH(bool, proceed);
    addFiles({QStringLiteral("/w/a.xlsx")});
    m_backend->setApplicationRunning(true);
    // The queued answer is consumed by the "Excel may be open" question; false means No.
    m_services->dialogs.answers.push_back(proceed);
    m_form->PushButton2_Click();

    const auto& shown = m_services->dialogs.shown;
    QCOMPARE(shown.first().kind, ScriptedDialogs::Kind::Question);
    QCOMPARE(shown.first().title, QStringLiteral("Fontvane"));
    QCOMPARE(shown.first().text,
             QStringLiteral("Excel may be open. It is recommended that you close Excel first.\r"
                            "Use Ctrl+Alt+Del > Task Manager > EXCEL.EXE if necessary.\r\n\r\n"
                            "Would you like to proceed anyway?"));
    // With No, no instance is made and no message follows; either way the pointer returns to the
    // arrow and the form is no longer busy.
    QCOMPARE(m_backend->record().instancesCreated, proceed ? 1 : 0);
    QCOMPARE(messageTexts(), proceed ? QStringList{kDone} : QStringList{});
    QCOMPARE(m_form->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!m_form->isBusy());
}

void TestChangeRun::entireWorkbookOverTwoFiles()
{
    const QStringList paths{QStringLiteral("/w/a.xlsx"), QStringLiteral("/w/b.ods")};
    std::vector<std::shared_ptr<fake::FakeWorkbook>> workbooks;
    for (const QString& p : paths) {
        workbooks.push_back(smallWorkbook(p));
        m_backend->addWorkbook(p, workbooks.back());
        m_form->fileList().Add(p);
    }
    m_form->PushButton2_Click();

    QCOMPARE(m_backend->record().opened, paths);
    QCOMPARE(eventsLike(QStringLiteral("visible")), (QStringList{"visible 1 true", "visible 2 true"}));
    // Both instances were shown, so letting go of them leaves them open.
    QCOMPARE(eventsLike(QStringLiteral("release")), (QStringList{"release 1 visible", "release 2 visible"}));
    QCOMPARE(messageTexts(), QStringList{kDone});
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());

    // Every non-blank cell of every sheet got the window's name, size and colour;
    // the blank B2 inside the used range kept its font.
    for (const auto& workbook : workbooks) {
        QCOMPARE(workbook->sheet(0)->font(1, 1).name, QStringLiteral("Liberation Serif"));
        QCOMPARE(workbook->sheet(0)->font(2, 3).size, 14.0);
        QCOMPARE(workbook->sheet(1)->font(1, 2).color, quint32(255));
        QVERIFY(workbook->sheet(0)->font(2, 2).name != QStringLiteral("Liberation Serif"));
        // Sheet1 has text in A1 and C2 and Sheet2 in B1, so three cells with three attributes each
        // give 9 font sets per workbook.
        QCOMPARE(workbook->sheet(0)->fontSets.size() + workbook->sheet(1)->fontSets.size(), size_t(9));
    }
}

void TestChangeRun::activeSheetOnly()
{
    auto workbook = smallWorkbook(QStringLiteral("/w/a.xlsx"));
    // Index 1 makes Sheet2 active, so only its B1 (row 1, column 2) may change and Sheet1 must
    // stay untouched.
    workbook->setActiveSheet(1);
    m_backend->addWorkbook(QStringLiteral("/w/a.xlsx"), workbook);
    m_form->fileList().Add(QStringLiteral("/w/a.xlsx"));
    m_form->Option4->setChecked(true);
    m_form->Option6->setChecked(true); // size only
    m_form->PushButton2_Click();

    QVERIFY(workbook->sheet(0)->fontSets.empty());
    const auto& sets = workbook->sheet(1)->fontSets;
    QCOMPARE(sets.size(), size_t(1));
    QCOMPARE(sets[0].row, 1);
    QCOMPARE(sets[0].column, 2);
    QCOMPARE(sets[0].attribute, Attribute::Size);
    // The size is written as the combo's text, "14".
    QCOMPARE(sets[0].value, QStringLiteral("14"));
    QCOMPARE(messageTexts(), QStringList{kDone});
}

void TestChangeRun::blockPicks_data()
{
    QTest::addColumn<int>("cancelled");
    QTest::addColumn<QStringList>("messages");
    // The second and third rows differ: when the last pick is cancelled, only the no-range message
    // appears and Done is not shown.
    QTest::newRow("second cancelled") << 2 << QStringList{kNoRange, kDone};
    QTest::newRow("third cancelled") << 3 << QStringList{kNoRange};
    QTest::newRow("none cancelled") << 0 << QStringList{kDone};
}

void TestChangeRun::blockPicks()
{
    QFETCH(int, cancelled);
    QFETCH(QStringList, messages);
    const QStringList paths{QStringLiteral("/w/1.xlsx"), QStringLiteral("/w/2.xls"), QStringLiteral("/w/3.ods")};
    std::vector<std::shared_ptr<fake::FakeWorkbook>> workbooks;
    for (const QString& p : paths) {
        workbooks.push_back(smallWorkbook(p));
        m_backend->addWorkbook(p, workbooks.back());
        m_form->fileList().Add(p);
    }
    m_form->Option5->setChecked(true);
    for (int i = 1; i <= 3; ++i) {
        if (i == cancelled) {
            // A null answer stands for a cancelled pick.
            m_services->dialogs.pickAnswers.push_back(nullptr);
            continue;
        }
        // Using Sheet2 proves the block's own sheet is changed, not the active one.
        auto sheet = workbooks[size_t(i - 1)]->sheet(1); // a sheet other than the active one
        m_services->dialogs.pickAnswers.push_back([sheet](engine::Application&) {
            // Row 1, column 1, two rows, three columns is A1:C2 on Sheet2, where only B1 has text;
            // that gives three sets, all in column 2.
            return engine::Block{sheet, engine::CellRect{1, 1, 2, 3}};
        });
    }
    // Each instance is visible when its pick is asked for.
    QStringList visibleAtPick;
    // Records, at each pick, whether the newest instance is already visible, since the user has to
    // mark cells in it.
    m_services->dialogs.onShow = [&](const ScriptedDialogs::Shown& s) {
        if (s.kind == ScriptedDialogs::Kind::PickBlock) {
            QCOMPARE(s.text, QStringLiteral("Highlight a block of cells with mouse"));
            visibleAtPick << (m_backend->lastApplication()->isVisible() ? QStringLiteral("shown")
                                                                        : QStringLiteral("hidden"));
        }
    };
    m_form->PushButton2_Click();

    QCOMPARE(visibleAtPick, (QStringList{"shown", "shown", "shown"}));
    QCOMPARE(messageTexts(), messages);
    QCOMPARE(m_backend->record().instancesCreated, 3);
    QCOMPARE(eventsLike(QStringLiteral("release")),
             (QStringList{"release 1 visible", "release 2 visible", "release 3 visible"}));
    for (int i = 1; i <= 3; ++i) {
        const auto& picked = workbooks[size_t(i - 1)]->sheet(1)->fontSets;
        QCOMPARE(picked.empty(), i == cancelled);
        QVERIFY(workbooks[size_t(i - 1)]->sheet(0)->fontSets.empty());
        if (i != cancelled) {
            QCOMPARE(picked.size(), size_t(3)); // B1: name, size, colour
            QCOMPARE(picked[0].column, 2);
        }
    }
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
}

void TestChangeRun::failingOpenInTheMiddle()
{
    const QStringList paths{QStringLiteral("/w/good1.xlsx"), QStringLiteral("/w/missing.xlsx"),
                            QStringLiteral("/w/good2.xlsx")};
    auto first = smallWorkbook(paths[0]);
    auto last = smallWorkbook(paths[2]);
    m_backend->addWorkbook(paths[0], first);
    m_backend->addWorkbook(paths[2], last);
    // The middle file fails to open, while the files before and after it must still be changed.
    m_backend->failOpen(paths[1], QStringLiteral("The file /w/missing.xlsx does not exist."));
    for (const QString& p : paths)
        m_form->fileList().Add(p);
    m_form->PushButton2_Click();

    QCOMPARE(m_services->dialogs.errorLines(), QList<int>{116});
    QVERIFY(m_services->dialogs.errorBoxes().first().text.startsWith(
        QStringLiteral("The file /w/missing.xlsx does not exist.\r\nin Vaneshift2021/08/31.Form1.PushButton2_Click at "
                       "line 116\r\r")));
    // The failed file's instance ended unseen; the first file was not worked on again.
    QCOMPARE(eventsLike(QStringLiteral("release")),
             (QStringList{"release 2 invisible", "release 1 visible", "release 3 visible"}));
    // A1 and C2 on Sheet1 with three attributes each make 6; Sheet2 is not counted here.
    QCOMPARE(first->sheet(0)->fontSets.size(), size_t(6)); // A1 and C2, three attributes each
    QCOMPARE(last->sheet(0)->fontSets.size(), size_t(6));
    QCOMPARE(messageTexts(), QStringList{kDone});
}

void TestChangeRun::nameTooLongForTheLockFile_data()
{
    QTest::addColumn<int>("length"); // of the name, in bytes
    QTest::addColumn<bool>("opens");
    QTest::newRow("247 bytes opens") << 247 << true;
    QTest::newRow("248 bytes is too long") << 248 << false;
}

void TestChangeRun::nameTooLongForTheLockFile()
{
    // The office's lock file ".~lock.<name>#" must fit in a name of 255 bytes;
    // it would take a name too long for it for a workbook open elsewhere.
    QFETCH(int, length);
    QFETCH(bool, opens);
    // The name is length minus 5 'n's plus ".xlsx", so it is exactly length bytes. The lock file
    // adds ".~lock." and "#", eight bytes, so 247 gives 255 and fits, while 248 gives 256 and does
    // not.
    const QString path = QStringLiteral("/w/") + QString(length - 5, QLatin1Char('n')) + QStringLiteral(".xlsx");
    addFiles({path});
    m_form->PushButton2_Click();
    // A name that is too long fails before any instance is created, yet the run still ends with
    // Done.
    QCOMPARE(m_backend->record().instancesCreated, opens ? 1 : 0);
    if (opens) {
        QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
    } else {
        QCOMPARE(m_services->dialogs.errorLines(), QList<int>{116});
        QVERIFY(m_services->dialogs.errorBoxes().first().text.startsWith(
            QStringLiteral("The workbook %1 could not be opened: its name is too long (248 bytes).").arg(path)));
    }
    QCOMPARE(messageTexts(), QStringList{kDone});
}

void TestChangeRun::failingChangeShowsTheFileAndGoesOn()
{
    const QStringList paths{QStringLiteral("/w/protected.xlsx"), QStringLiteral("/w/ok.xlsx")};
    auto locked = smallWorkbook(paths[0]);
    // Only Sheet2 of the first workbook refuses changes; its Sheet1 is changed before the failure.
    locked->sheet(1)->failFontChanges(QStringLiteral("The sheet \"Sheet2\" is protected."));
    auto ok = smallWorkbook(paths[1]);
    m_backend->addWorkbook(paths[0], locked);
    m_backend->addWorkbook(paths[1], ok);
    m_form->fileList().Add(paths[0]);
    m_form->fileList().Add(paths[1]);
    m_form->PushButton2_Click();

    QCOMPARE(m_services->dialogs.errorLines(), QList<int>{126});
    QVERIFY(!locked->sheet(0)->fontSets.empty()); // changed before the failure: stays changed
    QVERIFY(locked->sheet(1)->fontSets.empty());
    // The failing workbook is still shown, and the run goes on to the second file.
    QCOMPARE(eventsLike(QStringLiteral("visible")), (QStringList{"visible 1 true", "visible 2 true"}));
    QCOMPARE(ok->sheet(1)->fontSets.size(), size_t(3));
    QCOMPARE(messageTexts(), QStringList{kDone});
}

void TestChangeRun::noScopeOpensAndShowsOnly()
{
    addFiles({QStringLiteral("/w/a.xlsx"), QStringLiteral("/w/b.xlsx")});
    // An auto-exclusive radio button in a group cannot be unchecked with setChecked(false), so
    // exclusivity is turned off first to leave no scope checked.
    for (QRadioButton* o : {m_form->Option3, m_form->Option4, m_form->Option5}) {
        o->setAutoExclusive(false);
        o->setChecked(false);
    }
    m_form->PushButton2_Click();
    // With no scope, both files are still opened and shown, and no cell is changed.
    QCOMPARE(m_backend->record().opened.size(), 2);
    QCOMPARE(eventsLike(QStringLiteral("visible")), (QStringList{"visible 1 true", "visible 2 true"}));
    QCOMPARE(messageTexts(), QStringList{kDone});
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
}

void TestChangeRun::emptyFontName_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("scope");
    QTest::addColumn<int>("line"); // 0: no failure
    // The columns name the mode and scope radio buttons by object name; the expected error line
    // differs by scope, and size-only or colour-only runs need no font name.
    QTest::newRow("all, entire workbook") << "Option1"
                                          << "Option3" << 126;
    QTest::newRow("name only, active sheet") << "Option2"
                                             << "Option4" << 132;
    QTest::newRow("all, block") << "Option1"
                                << "Option5" << 146;
    QTest::newRow("size only, entire workbook") << "Option6"
                                                << "Option3" << 0;
    QTest::newRow("colour only, block") << "Option7"
                                        << "Option5" << 0;
}

void TestChangeRun::emptyFontName()
{
    QFETCH(QString, mode);
    QFETCH(QString, scope);
    QFETCH(int, line);
    auto workbook = smallWorkbook(QStringLiteral("/w/a.xlsx"));
    m_backend->addWorkbook(QStringLiteral("/w/a.xlsx"), workbook);
    m_form->fileList().Add(QStringLiteral("/w/a.xlsx"));
    // Index -1 leaves the combo with no current item, so the form's font name is empty.
    m_form->Combo1->setCurrentIndex(-1); // no font listed or chosen
    QCOMPARE(m_form->fontChange().fontName, QString());
    m_form->findChild<QRadioButton*>(mode)->setChecked(true);
    m_form->findChild<QRadioButton*>(scope)->setChecked(true);
    auto sheet = workbook->sheet(0);
    // The queued pick is consumed only by the block scope rows; the other rows leave it unused.
    m_services->dialogs.pickAnswers.push_back([sheet](engine::Application&) {
        return engine::Block{sheet, engine::CellRect{1, 1, 2, 3}};
    });
    m_form->PushButton2_Click();

    const size_t sets = workbook->sheet(0)->fontSets.size() + workbook->sheet(1)->fontSets.size();
    if (line == 0) {
        QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
        QVERIFY(sets > 0);
        for (const auto& set : workbook->sheet(0)->fontSets)
            QVERIFY(set.attribute != Attribute::Name);
    } else {
        QCOMPARE(m_services->dialogs.errorLines(), QList<int>{line});
        QVERIFY(m_services->dialogs.errorBoxes().first().text.startsWith(
            QStringLiteral("No font name is given; choose a font in the Font Style box.\r\nin "
                           "Vaneshift2021/08/31.Form1.PushButton2_Click at line %1\r\r")
                .arg(line)));
        // The check fails before any write, so even size and colour stay unset for that file.
        QCOMPARE(sets, size_t(0)); // nothing changed, not even the other attributes
    }
    QVERIFY(!eventsLike(QStringLiteral("visible 1 true")).isEmpty()); // shown with what it has
    QCOMPARE(messageTexts(), QStringList{kDone});
}

void TestChangeRun::hourglassWhileRunning()
{
    addFiles({QStringLiteral("/w/a.xlsx")});
    m_services->dialogs.onShow = [&](const ScriptedDialogs::Shown& s) {
        // Done is shown while the form is still busy; the busy state ends only after the message.
        if (s.text == kDone)
            QVERIFY(m_form->isBusy()); // the hourglass holds until line 166
    };
    m_form->PushButton2_Click();
    QCOMPARE(messageTexts(), QStringList{kDone});
    QVERIFY(!m_form->isBusy());
}

void TestChangeRun::nextInstanceStartsAheadOnlyWithoutPicks()
{
    addFiles({QStringLiteral("/w/a.xlsx"), QStringLiteral("/w/b.xlsx"), QStringLiteral("/w/c.xlsx")});
    m_form->PushButton2_Click();
    // The second and third files load ahead, each while the one before is changed.
    QCOMPARE(m_backend->record().preparedPaths, (QStringList{"/w/b.xlsx", "/w/c.xlsx"}));
    // Of the prepared instances, the record counts one as discarded.
    QCOMPARE(m_backend->record().discarded, 1);

    // Calling cleanup and init by hand resets the window and backend, so the second scenario
    // starts afresh within the same test.
    cleanup();
    init();
    addFiles({QStringLiteral("/w/a.xlsx"), QStringLiteral("/w/b.xlsx")});
    m_form->Option5->setChecked(true);
    m_form->PushButton2_Click();
    // With the block scope, no file is prepared ahead, because each file waits for the user's
    // pick.
    QCOMPARE(m_backend->record().prepared, 0); // a pick needs the user between files
}

QTEST_MAIN(TestChangeRun)
#include "test_change_run.moc"
