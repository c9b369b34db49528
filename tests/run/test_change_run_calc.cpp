/*
 * Runs the main form's change run from start to finish against real office processes started by
 * OfficeFixture. Each test fills the file list, picks font, size, colour and a scope option, and
 * calls PushButton2_Click, which returns only once the run is whole. KeepingBackend wraps the
 * fixture's backend and stores every instance it creates in kept. The run gets each instance
 * inside a SharedApplication that forwards every call, so the instances outlive the run and the
 * test can then inspect the workbooks they left open. The scripted dialogs of TestServices answer
 * the run's questions and record every error box and message for the checks that follow.
 */
#include "app/Form1.h"
#include "engine/calc/CalcBackend.h"

#include "EngineTestFiles.h"
#include "InstalledFonts.h"
#include "OfficeFixture.h"
#include "TestServices.h"
#include "TickGap.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>

#include <map>

#include <sys/stat.h>

namespace {

// Hands out the real instances and keeps them, so the test can look at what a
// run left open and then end it.
class SharedApplication : public engine::Application
{
public:
    // Takes shared ownership of a real instance, so this wrapper and KeepingBackend::kept keep it
    // alive together.
    explicit SharedApplication(std::shared_ptr<engine::Application> app)
        : m_app(std::move(app))
    {
    }
    void openWorkbook(const QString& path) override { m_app->openWorkbook(path); }
    void setPasswordPrompt(engine::PasswordPrompt prompt) override { m_app->setPasswordPrompt(std::move(prompt)); }
    int workbookCount() override { return m_app->workbookCount(); }
    std::shared_ptr<engine::Workbook> workbook(int n) override { return m_app->workbook(n); }
    void setVisible(bool visible) override
    {
        m_app->setVisible(visible);
        m_visible = visible;
    }
    std::optional<engine::Block> currentSelection() override { return m_app->currentSelection(); }
    std::optional<engine::Block> blockFromReference(const QString& r) override { return m_app->blockFromReference(r); }
    QString blockAddress(const engine::Block& b) override { return m_app->blockAddress(b); }

private:
    std::shared_ptr<engine::Application> m_app;
    bool m_visible = false;
};

// Holds the real backend by reference, so that backend must outlive this object; every member
// except createApplication only forwards.
class KeepingBackend : public engine::Backend
{
public:
    explicit KeepingBackend(engine::Backend& real)
        : m_real(real)
    {
    }
    // Every instance made through this backend, in creation order, kept alive until the backend is
    // destroyed; the tests skip those whose workbook count is not 1.
    std::vector<std::shared_ptr<engine::Application>> kept;

    std::unique_ptr<engine::Application> createApplication() override
    {
        // The real backend's unique_ptr becomes a shared_ptr, so the instance survives when the
        // run destroys the wrapper it was given.
        kept.push_back(std::shared_ptr<engine::Application>(m_real.createApplication()));
        return std::make_unique<SharedApplication>(kept.back());
    }
    bool isApplicationRunning() override { return m_real.isApplicationRunning(); }
    void prepareApplication(const QString& nextPath) override { m_real.prepareApplication(nextPath); }
    void discardPrepared() override { m_real.discardPrepared(); }

private:
    engine::Backend& m_real;
};

} // namespace

// A whole run over good and bad files against real office processes.
class TestChangeRunCalc final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void badFilesBetweenGoodOnes();
    void passwordsDuplicatesAndUnreadableFiles();
    void activeSheetOnlyIsTheSheetEachFileOpensOn();
    void cellsTheViewHidesKeepTheirFont();
};

// The checks below compare font names, so the whole case fails at once, listing what is missing,
// unless the applied font is installed.
void TestChangeRunCalc::initTestCase()
{
    const QString missing = missingFonts({QStringLiteral("Liberation Serif")});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
}

void TestChangeRunCalc::badFilesBetweenGoodOnes()
{
    // An empty folder means the test files could not be prepared; the message says why.
    QVERIFY2(!EngineTestFiles::folder().isEmpty(), qPrintable(EngineTestFiles::error()));
    // Declared first, so it ends every office of the test last, whatever the outcome.
    OfficeFixture office;
    QVERIFY(office.isValid());
    TestServices services;
    KeepingBackend backend(office.backend());
    // The form's run reaches the office only through this pointer, so every instance it creates
    // lands in backend.kept.
    services.spreadsheet = &backend;

    // A workbook held open by another instance.
    const QString locked = EngineTestFiles::copy(QStringLiteral("scopes.xlsx"));
    // Made through the fixture's backend directly, so it is not in kept; it lives to the end of
    // the test and keeps the locked copy open the whole time.
    std::unique_ptr<engine::Application> holder = office.backend().createApplication();
    holder->openWorkbook(locked);

    const QString good1 = EngineTestFiles::copy(QStringLiteral("scopes.xlsx"));
    const QString good2 = EngineTestFiles::copy(QStringLiteral("scopes.ods"));
    // The good files come first and last, with the bad ones between them in this order: missing
    // path, damaged file, protected file (no password answer is scripted), text document, locked
    // copy. The expected error boxes below follow the same order.
    const QStringList files{good1,
                            EngineTestFiles::folder() + QStringLiteral("/no-such-file.xlsx"),
                            EngineTestFiles::copy(QStringLiteral("damaged.xlsx")),
                            EngineTestFiles::copy(QStringLiteral("secret.ods")),
                            EngineTestFiles::copy(QStringLiteral("letter.docx")),
                            locked,
                            good2};

    Form1 form(services.services());
    form.Combo1->addItem(QStringLiteral("Liberation Serif"));
    form.Combo2->addItem(QStringLiteral("14"));
    form.setSwatchColor(0x0000ff); // red
    form.Option3->setChecked(true);
    for (const QString& f : files)
        form.fileList().Add(f);
    services.dialogs.answers.push_back(true); // another office runs: proceed anyway

    // The timer bounds the whole run, and TickGap measures the longest stall of the user-interface
    // thread while the handler runs.
    QElapsedTimer timer;
    timer.start();
    TickGap gap;
    gap.start();
    form.PushButton2_Click();
    gap.stop();
    QVERIFY2(timer.elapsed() < 120000, "the run took too long");
    qInfo("run of %lld ms; largest gap between ticks on the user-interface thread: %lld ms", timer.elapsed(),
          gap.largestMs());
    // The office work ran off the window's thread, which kept handling events.
    QVERIFY2(gap.largestMs() < 250, qPrintable(QStringLiteral("%1 ms").arg(gap.largestMs())));

    // One error box per bad entry, five in all, each reported at the same line number.
    QCOMPARE(services.dialogs.errorLines(), (QList<int>{116, 116, 116, 116, 116}));
    const auto boxes = services.dialogs.errorBoxes();
    const QStringList expected{QStringLiteral("does not exist"), QStringLiteral("could not be opened"),
                               QStringLiteral("password"), QStringLiteral("not a spreadsheet"),
                               QStringLiteral("open in another instance")};
    // Box i belongs to the i-th bad file in list order; the indexing relies on the size comparison
    // above.
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(boxes[i].text.contains(expected[i]), qPrintable(boxes[i].text));
    // Exactly one message, the closing notice, however many files failed.
    QCOMPARE(services.dialogs.messages().size(), 1);
    QCOMPARE(services.dialogs.messages().first().text, QStringLiteral("Done."));

    // Both good workbooks are open, changed on every non-blank cell only.
    int changedWorkbooks = 0;
    // Instances that hold no workbook, such as those whose open failed, are skipped, so the count
    // of 2 shows that exactly the good files stayed open.
    for (const auto& app : backend.kept) {
        if (app->workbookCount() != 1)
            continue;
        auto workbook = app->workbook(1);
        QVERIFY(workbook->isModified());
        ++changedWorkbooks;
        for (const auto& sheet : workbook->worksheets()) {
            const engine::CellRect used = sheet->usedRange();
            // Starts at A1 rather than at the used range's own corner, so cells above or left of
            // the used range are checked too.
            const engine::CellRect fromA1{1, 1, used.lastRow(), used.lastColumn()};
            const std::vector<engine::CellPosition> nonBlank = sheet->nonBlankCells(fromA1);
            // A cell counts as changed only when its name, size and colour all match what the form
            // was given.
            auto changed = [&](int r, int c) {
                const engine::CellFont font = sheet->cellFont(r, c);
                return font.name == QLatin1String("Liberation Serif") && font.size == 14.0 && font.color == 0x0000ff;
            };
            for (const engine::CellPosition& cell : nonBlank)
                QVERIFY(changed(cell.row, cell.column));
            // The blank cells of the first rows kept their font.
            for (int r = 1; r <= qMin(used.lastRow(), 12); ++r) {
                for (int c = 1; c <= used.lastColumn(); ++c) {
                    // Linear search of the non-blank list; a position missing from it is blank.
                    if (std::find(nonBlank.begin(), nonBlank.end(), engine::CellPosition{r, c}) == nonBlank.end())
                        QVERIFY(!changed(r, c));
                }
            }
        }
    }
    QCOMPARE(changedWorkbooks, 2);
}

// Covers password prompts and retries, one file listed three times under two spellings of its
// path, a named pipe and a file of unknown kind.
void TestChangeRunCalc::passwordsDuplicatesAndUnreadableFiles()
{
    QVERIFY2(!EngineTestFiles::folder().isEmpty(), qPrintable(EngineTestFiles::error()));
    OfficeFixture office;
    QVERIFY(office.isValid());
    TestServices services;
    KeepingBackend backend(office.backend());
    services.spreadsheet = &backend;

    // The temporary folder, with the pipe and file inside it, is removed when the test ends.
    QTemporaryDir folder;
    const QString pipe = folder.filePath(QStringLiteral("pipe.xlsx"));
    // mkfifo returns 0 on success; the pipe carries a workbook extension but is not a regular
    // file, and the run is expected to report it as damaged.
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString unknown = folder.filePath(QStringLiteral("unknown.fvq"));
    {
        QFile file(unknown);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray bytes;
        // 4096 bytes computed from their index, under an extension the run does not know; expected
        // to be reported as damaged.
        for (int i = 0; i < 4096; ++i)
            bytes.append(char((i * 7919 + 13) % 256));
        file.write(bytes);
    }
    const QString good = EngineTestFiles::copy(QStringLiteral("scopes.xlsx"));
    const QFileInfo goodInfo(good);
    // The same file by another spelling of its path.
    const QString goodAgain = goodInfo.absolutePath() + QStringLiteral("/../") + goodInfo.dir().dirName()
        + QLatin1Char('/') + goodInfo.fileName();
    const QString secretOds = EngineTestFiles::copy(QStringLiteral("secret.ods"));
    const QString secretXlsx = EngineTestFiles::copy(QStringLiteral("secret.xlsx"));
    // Order: good, protected .ods, good again, pipe, unknown file, protected .xlsx, the respelled
    // good file.
    const QStringList files{good, secretOds, good, pipe, unknown, secretXlsx, goodAgain};

    Form1 form(services.services());
    form.Combo1->addItem(QStringLiteral("Liberation Serif"));
    form.Combo2->addItem(QStringLiteral("14"));
    form.setSwatchColor(0x0000ff);
    form.Option3->setChecked(true);
    for (const QString& f : files)
        form.fileList().Add(f);
    services.dialogs.answers.push_back(true); // another office may run: proceed anyway
    // Used in order: the first opens the .ods, the second is wrong for the .xlsx, and the third,
    // equal to the first, is the retry that opens it.
    services.dialogs.passwordAnswers
        = {QStringLiteral("fontvane"), QStringLiteral("wrong"), QStringLiteral("fontvane")};
    form.PushButton2_Click();

    QStringList prompts;
    // Only password prompts are collected; each must carry the program's title.
    for (const auto& shown : services.dialogs.shown) {
        if (shown.kind == ScriptedDialogs::Kind::Password) {
            QCOMPARE(shown.title, QStringLiteral("Fontvane"));
            prompts << shown.text;
        }
    }
    // Lines are broken with \r; after a wrong answer the prompt changes its wording and names the
    // workbook at the end.
    QCOMPARE(
        prompts,
        (QStringList{
            QStringLiteral("The workbook %1 is protected with a password.\r\rEnter its password:").arg(secretOds),
            QStringLiteral("The workbook %1 is protected with a password.\r\rEnter its password:").arg(secretXlsx),
            QStringLiteral("The password is not correct.\r\rEnter the password of the workbook %1:").arg(secretXlsx)}));
    // All three answers were used, so the run asked exactly three times.
    QVERIFY(services.dialogs.passwordAnswers.empty());

    // Four boxes: the repeated entry, the pipe, the unknown file and the respelled path; the
    // protected files produce none.
    QCOMPARE(services.dialogs.errorLines(), (QList<int>{116, 116, 116, 116}));
    const auto boxes = services.dialogs.errorBoxes();
    // Each box text is the message followed at once by this location text, and startsWith checks
    // both together.
    const QString location = QStringLiteral("\r\nin Vaneshift2021/08/31.Form1.PushButton2_Click at line 116\r\r");
    const QStringList expected{
        QStringLiteral("The workbook %1 could not be opened: it is already open in this run's window for entry 1.")
            .arg(good),
        QStringLiteral("The workbook %1 could not be opened: it is damaged or not a spreadsheet workbook.").arg(pipe),
        QStringLiteral("The workbook %1 could not be opened: it is damaged or not a spreadsheet workbook.")
            .arg(unknown),
        QStringLiteral("The workbook %1 could not be opened: it is already open in this run's window for entry 1.")
            .arg(goodAgain)};
    for (int i = 0; i < expected.size(); ++i)
        QVERIFY2(boxes[i].text.startsWith(expected[i] + location), qPrintable(boxes[i].text));
    QCOMPARE(services.dialogs.messages().size(), 1);
    QCOMPARE(services.dialogs.messages().first().text, QStringLiteral("Done."));

    // The workbook and both protected ones were opened and changed.
    int changed = 0;
    // Three instances keep a workbook: the good file and both protected ones; only the first
    // non-blank cell of each first sheet is checked.
    for (const auto& app : backend.kept) {
        if (app->workbookCount() != 1)
            continue;
        auto workbook = app->workbook(1);
        QVERIFY(workbook->isModified());
        auto sheet = workbook->worksheets().front();
        const engine::CellRect used = sheet->usedRange();
        const auto cells = sheet->nonBlankCells(engine::CellRect{1, 1, used.lastRow(), used.lastColumn()});
        QVERIFY(!cells.empty());
        const engine::CellFont font = sheet->cellFont(cells.front().row, cells.front().column);
        QCOMPARE(font.name, QStringLiteral("Liberation Serif"));
        QCOMPARE(font.size, 14.0);
        QCOMPARE(font.color, quint32(0x0000ff));
        ++changed;
    }
    QCOMPARE(changed, 3);
}

// Files stored by an office with a window on their second sheet, in each format:
// "Active sheet only" changes that sheet, and the window then shows it.
void TestChangeRunCalc::activeSheetOnlyIsTheSheetEachFileOpensOn()
{
    // No folder check here: copyFromData reports failure by returning an empty path, which is
    // checked for each file.
    OfficeFixture office;
    QVERIFY(office.isValid());
    TestServices services;
    KeepingBackend backend(office.backend());
    services.spreadsheet = &backend;

    Form1 form(services.services());
    form.Combo1->addItem(QStringLiteral("Liberation Serif"));
    form.Combo2->addItem(QStringLiteral("14"));
    form.setSwatchColor(0x0000ff);
    // Option4 is the scope this case tests.
    form.Option4->setChecked(true);
    QStringList files;
    for (const char* name : {"second-active.xlsx", "second-active.xls", "second-active.ods"}) {
        files << EngineTestFiles::copyFromData(QLatin1String(name));
        QVERIFY(!files.last().isEmpty());
        form.fileList().Add(files.last());
    }
    services.dialogs.answers.push_back(true); // another office may run: proceed anyway
    form.PushButton2_Click();

    QCOMPARE(services.dialogs.errorBoxes().size(), 0);
    QCOMPARE(services.dialogs.messages().size(), 1);
    QCOMPARE(services.dialogs.messages().first().text, QStringLiteral("Done."));
    QStringList seen;
    for (const auto& app : backend.kept) {
        if (app->workbookCount() != 1)
            continue;
        auto workbook = app->workbook(1);
        seen << workbook->activeSheet()->name();
        for (const auto& sheet : workbook->worksheets()) {
            // A1 marks whether a sheet was changed, and B2's size must agree with it, so exactly
            // the sheet named Two changed.
            const bool changed = sheet->cellFont(1, 1).name == QLatin1String("Liberation Serif");
            QVERIFY2(changed == (sheet->name() == QLatin1String("Two")), qPrintable(sheet->name()));
            QCOMPARE(sheet->cellFont(2, 2).size == 14.0, changed);
        }
    }
    // After the run, each of the three workbooks still shows the sheet that was changed.
    QCOMPARE(seen, (QStringList{"Two", "Two", "Two"}));
}

// The office's text of a cell applies neither a sheet view that hides zeros
// nor an icon set that hides values; the run does, sheet by sheet (the file
// opens on the sheet that shows zeros).
void TestChangeRunCalc::cellsTheViewHidesKeepTheirFont()
{
    OfficeFixture office;
    QVERIFY(office.isValid());
    TestServices services;
    KeepingBackend backend(office.backend());
    services.spreadsheet = &backend;
    Form1 form(services.services());
    form.Combo1->addItem(QStringLiteral("Liberation Serif"));
    form.Combo2->addItem(QStringLiteral("14"));
    form.setSwatchColor(0x0000ff);
    form.Option3->setChecked(true);
    const QString file = EngineTestFiles::copyFromData(QStringLiteral("display.xlsx"));
    QVERIFY(!file.isEmpty());
    form.fileList().Add(file);
    services.dialogs.answers.push_back(true); // another office may run: proceed anyway
    form.PushButton2_Click();
    QCOMPARE(services.dialogs.errorBoxes().size(), 0);
    QCOMPARE(services.dialogs.messages().size(), 1);
    QCOMPARE(services.dialogs.messages().first().text, QStringLiteral("Done."));
    // One cell to check, with what describing it for the failure message.
    struct Expected
    {
        const char* sheet;
        int row;
        int column;
        bool changed;
        const char* what;
    };
    // Each row states whether the run must change the cell; zeros, 0 %, and numbers under an icon
    // set without values are left, while text, FALSE, 5 and the text 0 are changed.
    const Expected cells[] = {
        {"Shows", 1, 1, true, "0 where zeros show"},
        {"Shows", 2, 1, true, "text"},
        {"Shows", 1, 3, false, "a number under an icon set without values"},
        {"Shows", 2, 3, true, "text under an icon set without values"},
        {"Hides", 1, 1, false, "0 where the view hides zeros"},
        {"Hides", 2, 1, true, "5 where the view hides zeros"},
        {"Hides", 3, 1, false, "a formula giving 0 where the view hides zeros"},
        {"Hides", 4, 1, false, "0 % where the view hides zeros"},
        {"Hides", 5, 1, true, "FALSE where the view hides zeros"},
        {"Hides", 6, 1, true, "the text 0 where the view hides zeros"},
    };
    int workbooks = 0;
    for (const auto& app : backend.kept) {
        if (app->workbookCount() != 1)
            continue;
        ++workbooks;
        auto workbook = app->workbook(1);
        QVERIFY(workbook->isModified());
        // Sheets looked up by name; at() throws if the workbook lacks a listed sheet.
        std::map<QString, std::shared_ptr<engine::Worksheet>> sheets;
        for (const auto& sheet : workbook->worksheets())
            sheets[sheet->name()] = sheet;
        for (const Expected& cell : cells) {
            const auto sheet = sheets.at(QLatin1String(cell.sheet));
            // Only the font name is compared; a cell whose name matches counts as changed.
            const bool changed = sheet->cellFont(cell.row, cell.column).name == QLatin1String("Liberation Serif");
            QVERIFY2(changed == cell.changed,
                     qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(cell.what), changed ? "changed" : "left")));
        }
    }
    // The single file must remain open in exactly one instance.
    QCOMPARE(workbooks, 1);
}

QTEST_MAIN(TestChangeRunCalc)
#include "test_change_run_calc.moc"
