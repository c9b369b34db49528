/*
 * Checks that a change run started from the main window keeps that window responsive while
 * workbook loads are slow. SlowBackend and SlowApplication wrap the fake backend of
 * MainWindowTest, delay each open by a fixed number of milliseconds, and record in a shared
 * Threads which thread every create, open and show call came from. init installs the slow backend
 * into the services before createWindow, so the form's runs go through it, then sets font and size
 * choices and shows the window. cleanup tears the window down before destroying the backend its
 * services point to. The tests check that input during a run does not reach the window, that
 * dialogs are built on the window's thread, and that failures cross threads through callOnThreadOf
 * and BackgroundRun::exec.
 */
#include "app/BackgroundRun.h"
#include "app/BlockPickDialog.h"
#include "app/Form1.h"
#include "app/QtDialogs.h"
#include "app/UiThreadCall.h"
#include "base/Failure.h"
#include "filelist/FileListView.h"

#include "FakeSpreadsheet.h"
#include "MainWindowTest.h"
#include "ModalDialog.h"
#include "TickGap.h"

#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <thread>

// A run whose loads take seconds, through the main window: the window keeps
// handling events meanwhile, the office work happens off its thread, and
// everything the run asks of the window or the user happens on it.
namespace {

// Which threads the office calls came from.
struct Threads
{
    // One entry per create, open or setVisible call, appended where the call ran and read once the
    // run is over.
    QList<QThread*> office;
};

class SlowApplication : public engine::Application
{
public:
    SlowApplication(std::unique_ptr<engine::Application> inner, int openMs, Threads& threads)
        : m_inner(std::move(inner))
        , m_openMs(openMs)
        , m_threads(threads)
    {
    }
    // The thread is recorded first, then the sleep makes each load take at least m_openMs before
    // the real open.
    void openWorkbook(const QString& path) override
    {
        m_threads.office << QThread::currentThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(m_openMs));
        m_inner->openWorkbook(path);
    }
    int workbookCount() override { return m_inner->workbookCount(); }
    std::shared_ptr<engine::Workbook> workbook(int n) override { return m_inner->workbook(n); }
    void setVisible(bool visible) override
    {
        m_threads.office << QThread::currentThread();
        m_inner->setVisible(visible);
    }
    std::optional<engine::Block> currentSelection() override { return m_inner->currentSelection(); }
    std::vector<engine::Block> currentSelectionAreas() override { return m_inner->currentSelectionAreas(); }
    std::optional<engine::Block> blockFromReference(const QString& r) override
    {
        return m_inner->blockFromReference(r);
    }
    QString blockAddress(const engine::Block& b) override { return m_inner->blockAddress(b); }

private:
    std::unique_ptr<engine::Application> m_inner;
    int m_openMs;
    // Refers to SlowBackend::threads, so the backend must outlive every application it made.
    Threads& m_threads;
};

class SlowBackend : public engine::Backend
{
public:
    SlowBackend(engine::Backend& inner, int openMs)
        : m_inner(inner)
        , m_openMs(openMs)
    {
    }
    Threads threads;

    std::unique_ptr<engine::Application> createApplication() override
    {
        threads.office << QThread::currentThread();
        return std::make_unique<SlowApplication>(m_inner.createApplication(), m_openMs, threads);
    }
    bool isApplicationRunning() override { return m_inner.isApplicationRunning(); }
    void prepareApplication(const QString& nextPath) override { m_inner.prepareApplication(nextPath); }
    void discardPrepared() override { m_inner.discardPrepared(); }

private:
    engine::Backend& m_inner;
    int m_openMs;
};

// One sheet, Sheet1, whose A1 holds text, giving a run exactly one non-blank cell to change.
std::shared_ptr<fake::FakeWorkbook> oneCellWorkbook(const QString& path)
{
    auto workbook = std::make_shared<fake::FakeWorkbook>(path);
    workbook->addSheet(QStringLiteral("Sheet1"))->setText(1, 1, QStringLiteral("a"));
    return workbook;
}

// What the user tries on the busy window; each one changes something when the
// window takes it.
struct Attempts
{
    // The defaults are the opposite of what the test expects, so a timer callback that never fires
    // fails the checks.
    bool closed = true;
    bool visibleAfterClose = false;
    bool busy = false;
};

// Delivers enter, move and drop synchronously in the order a real drag would, at a fixed point
// inside the widget.
void dropFile(QWidget* target, const QString& path)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at(20, 10);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &move);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

void clickOption(QRadioButton* option)
{
    // Clicks 8 pixels from the left at half height, so the click lands on the button.
    QTest::mouseClick(option, Qt::LeftButton, Qt::NoModifier, QPoint(8, option->height() / 2));
}

} // namespace

class TestChangeRunResponsive final : public MainWindowTest
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void windowAnswersWhileFilesLoad();
    void realDialogsOfARun();
    void failuresReachTheirCaller();

private:
    std::unique_ptr<SlowBackend> m_slow;
};

void TestChangeRunResponsive::init()
{
    setUpServices(true);
    // Each open takes 1500 ms, so three files make a run of about 4.5 s.
    m_slow = std::make_unique<SlowBackend>(*m_backend, 1500);
    m_services->spreadsheet = m_slow.get();
    createWindow();
    m_form->Combo1->addItems({QStringLiteral("Arial"), QStringLiteral("Liberation Serif")});
    m_form->Combo1->setCurrentIndex(1);
    m_form->Combo2->addItems({QStringLiteral("12"), QStringLiteral("14")});
    // Size index 0 is 12; a key press that slipped through during the run would change the size
    // checked afterwards.
    m_form->Combo2->setCurrentIndex(0);
    m_form->Option3->setChecked(true);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
}

void TestChangeRunResponsive::cleanup()
{
    tearDownWindow();
    m_slow.reset();
}

void TestChangeRunResponsive::windowAnswersWhileFilesLoad()
{
    const QStringList paths{QStringLiteral("/w/a.xlsx"), QStringLiteral("/w/b.xlsx"), QStringLiteral("/w/c.xlsx")};
    std::vector<std::shared_ptr<fake::FakeWorkbook>> workbooks;
    for (const QString& p : paths) {
        workbooks.push_back(oneCellWorkbook(p));
        m_backend->addWorkbook(p, workbooks.back());
        m_form->fileList().Add(p);
    }
    QThread* const ui = QThread::currentThread();
    QList<QThread*> dialogThreads;
    // Records the thread on which each scripted dialog was shown.
    m_services->dialogs.onShow = [&](const ScriptedDialogs::Shown&) { dialogThreads << QThread::currentThread(); };

    // Halfway through the first load the user clicks, types, drops, starts
    // another run and tries to close the window.
    Attempts during;
    // Fires at 700 ms, inside the first 1500 ms load; it can only run if the window's thread keeps
    // handling events while PushButton2_Click is under way.
    QTimer::singleShot(700, m_form.get(), [&] {
        during.busy = m_form->isBusy();
        clickOption(m_form->Option4);
        QTest::keyClick(m_form->Combo2, Qt::Key_Down);
        dropFile(m_form->ListView1->viewport(), QStringLiteral("/w/dropped.xlsx"));
        // A second start click while busy; the instance count below shows that it started nothing.
        QTest::mouseClick(m_form->PushButton2, Qt::LeftButton);
        during.closed = m_form->close();
        during.visibleAfterClose = m_form->isVisible();
    });

    TickGap gap;
    gap.start();
    m_form->PushButton2_Click();
    gap.stop();
    qInfo("largest gap between ticks on the user-interface thread during a 4.5 s run: %lld ms (%d ticks)",
          gap.largestMs(), gap.ticks());

    QVERIFY2(gap.largestMs() < 250, qPrintable(QStringLiteral("%1 ms").arg(gap.largestMs())));
    // The run is whole when the handler returns: sequence and results as ever.
    QCOMPARE(m_services->dialogs.messages().size(), 1);
    QCOMPARE(m_services->dialogs.messages().first().text, QStringLiteral("Done."));
    QVERIFY(m_services->dialogs.errorBoxes().isEmpty());
    // Only the three listed paths were opened, in list order, so the dropped file never joined the
    // run.
    QCOMPARE(m_backend->record().opened, paths);
    for (const auto& workbook : workbooks)
        QCOMPARE(workbook->sheet(0)->font(1, 1).name, QStringLiteral("Liberation Serif"));
    QVERIFY(!m_form->isBusy());
    QVERIFY(!m_form->isRunning());

    // The office was reached only off the window's thread, the dialogs only on it.
    QCOMPARE(m_slow->threads.office.size(), 3 * 3); // create, open, show per file
    for (QThread* t : std::as_const(m_slow->threads.office))
        QVERIFY(t != ui);
    // Exactly one dialog, the closing notice, and it ran on the window's thread.
    QCOMPARE(dialogThreads, QList<QThread*>{ui});

    // Nothing the user did during the run reached the window.
    QVERIFY(during.busy);
    QVERIFY(!during.closed);
    QVERIFY(during.visibleAfterClose);
    QVERIFY(m_form->Option3->isChecked());
    QCOMPARE(m_form->Combo2->currentIndex(), 0);
    QCOMPARE(m_form->fileList().Count(), 3);
    QCOMPARE(m_backend->record().instancesCreated, 3);
    for (const auto& workbook : workbooks)
        QCOMPARE(workbook->sheet(0)->font(1, 1).size, 12.0);

    // The same input after the run does what it always does, and the window closes.
    clickOption(m_form->Option4);
    QVERIFY(m_form->Option4->isChecked());
    QTest::keyClick(m_form->Combo2, Qt::Key_Down);
    QCOMPARE(m_form->Combo2->currentIndex(), 1);
    dropFile(m_form->ListView1->viewport(), QStringLiteral("/w/dropped.xlsx"));
    QCOMPARE(m_form->fileList().Count(), 4);
    QVERIFY(m_form->close());
    QVERIFY(!m_form->isVisible());
}

void TestChangeRunResponsive::realDialogsOfARun()
{
    // The program's own dialogs: the block prompt, which polls the instance's
    // selection, and the closing notice are widgets, so they must be made on
    // the window's thread while the run waits for them.
    const QString path = QStringLiteral("/w/pick.xlsx");
    auto workbook = oneCellWorkbook(path);
    auto sheet = workbook->sheet(0);
    sheet->setText(1, 2, QStringLiteral("b"));
    sheet->setText(2, 1, QStringLiteral("outside"));
    m_backend->addWorkbook(path, workbook);
    // The selection covers A1:B1, so A2 lies outside the block and must keep its font.
    m_backend->setSelection(engine::Block{sheet, engine::CellRect{1, 1, 1, 2}}); // A1:B1

    QtDialogs dialogs;
    Services services = m_services->services();
    services.dialogs = &dialogs;
    services.spreadsheet = m_slow.get();
    // A separate form with widget-based dialogs, parented to it, instead of the scripted ones.
    Form1 form(services);
    dialogs.setParentWidget(&form);
    form.Combo1->addItem(QStringLiteral("Liberation Serif"));
    form.Combo2->addItem(QStringLiteral("14"));
    form.Option5->setChecked(true);
    form.fileList().Add(path);

    QThread* pickThread = nullptr;
    QString shownReference;
    QString notice;
    // The next modal pick dialog gets this handler, which registers the one for the closing box
    // before accepting, so that handler is in place when the notice appears.
    onNextModal<BlockPickDialog>([&](BlockPickDialog& pick) {
        pickThread = pick.thread();
        // Waits until the dialog has filled its reference from the polled selection.
        QTRY_VERIFY(!pick.referenceEdit()->text().isEmpty());
        shownReference = pick.referenceEdit()->text();
        onNextModal<QMessageBox>([&](QMessageBox& box) {
            notice = box.text();
            box.button(QMessageBox::Ok)->click();
        });
        pick.accept();
    });
    TickGap gap;
    gap.start();
    form.PushButton2_Click();
    gap.stop();

    QCOMPARE(pickThread, QThread::currentThread());
    // The reference names the sheet, then absolute corners.
    QCOMPARE(shownReference, QStringLiteral("Sheet1.$A$1:$B$1"));
    QCOMPARE(notice, QStringLiteral("Done."));
    QCOMPARE(sheet->font(1, 1).name, QStringLiteral("Liberation Serif"));
    QCOMPARE(sheet->font(1, 2).name, QStringLiteral("Liberation Serif"));
    QVERIFY(sheet->font(2, 1).name != QStringLiteral("Liberation Serif"));
    QVERIFY2(gap.largestMs() < 250, qPrintable(QStringLiteral("%1 ms").arg(gap.largestMs())));
}

void TestChangeRunResponsive::failuresReachTheirCaller()
{
    // A failure on the window's thread is rethrown on the worker that asked,
    // and one of the work itself on the thread that waited for it.
    QObject windowThreadObject;
    QString seenOnWorker;
    QString seenHere;
    BackgroundRun run(*m_form);
    try {
        run.exec([&] {
            try {
                // Thrown on the window's thread and rethrown on the worker, where it is caught.
                callOnThreadOf(&windowThreadObject, [] { throw Failure(QStringLiteral("from the window")); });
            } catch (const Failure& failure) {
                seenOnWorker = failure.description();
            }
            // The returned value comes back to the worker, and 42 then appears in the final
            // message.
            const int answer = callOnThreadOf(&windowThreadObject, [] { return 42; });
            // Escapes the work, and exec rethrows it on the thread that called it.
            throw Failure(QStringLiteral("from the work %1").arg(answer));
        });
    } catch (const Failure& failure) {
        seenHere = failure.description();
    }
    QCOMPARE(seenOnWorker, QStringLiteral("from the window"));
    QCOMPARE(seenHere, QStringLiteral("from the work 42"));
    // The run is over once exec has thrown.
    QVERIFY(!run.isRunning());
}

QTEST_MAIN(TestChangeRunResponsive)
#include "test_change_run_responsive.moc"
