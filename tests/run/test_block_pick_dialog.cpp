/*
 * Tests the block-pick dialog against a fake spreadsheet backend. Before every test, init builds a
 * two-sheet workbook, opens it through an application the backend creates, and selects A1 of
 * Sheet1. Each test then runs the dialog's modal pick through pickWith, whose callback reads the
 * reference edit, changes the backend's selection or types a reference, and ends the dialog. The
 * test then checks the optional block that pick returned.
 */
#include "app/BlockPickDialog.h"

#include "FakeSpreadsheet.h"
#include "ModalDialog.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

// The real block prompt, shown over a fake instance whose selection changes.
class TestBlockPickDialog final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void followsTheSelection();
    void typedReference_data();
    void typedReference();
    void firstMarkedAreaWins();
    void cancelGivesNone();
    void notCellsGivesNone();

private:
    // Runs pick() and acts on the dialog once it is open; a failed check
    // inside act closes the dialog, so the test fails instead of hanging.
    std::optional<engine::Block> pickWith(const std::function<void(BlockPickDialog&)>& act)
    {
        BlockPickDialog dialog(*m_application, QStringLiteral("Highlight a block of cells with mouse"));
        onNextModal<BlockPickDialog>(act);
        // pick returns only after act has ended the dialog, so act must press a button or close
        // it.
        return dialog.pick();
    }
    static void press(BlockPickDialog& dialog, QDialogButtonBox::StandardButton which)
    {
        // Clicking the standard button takes the same accept or reject path a user's click would.
        dialog.findChild<QDialogButtonBox*>()->button(which)->click();
    }

    fake::FakeBackend m_backend;
    std::unique_ptr<engine::Application> m_application;
    std::shared_ptr<fake::FakeWorksheet> m_sheet1;
    std::shared_ptr<fake::FakeWorksheet> m_sheet2;
};

void TestBlockPickDialog::init()
{
    auto workbook = std::make_shared<fake::FakeWorkbook>(QStringLiteral("/w/a.xlsx"));
    m_sheet1 = workbook->addSheet(QStringLiteral("Sheet1"));
    m_sheet2 = workbook->addSheet(QStringLiteral("Sheet2"));
    m_backend.addWorkbook(QStringLiteral("/w/a.xlsx"), workbook);
    m_application = m_backend.createApplication();
    m_application->openWorkbook(QStringLiteral("/w/a.xlsx"));
    // CellRect reads as row, column, row count, column count, so {1, 1, 1, 1} is A1;
    // followsTheSelection relies on this selection giving the edit a non-empty starting text.
    m_backend.setSelection(engine::Block{m_sheet1, engine::CellRect{1, 1, 1, 1}});
}

void TestBlockPickDialog::followsTheSelection()
{
    // Row 2, column 2, three rows and four columns: the block B2:E4 on the second sheet.
    const engine::Block marked{m_sheet2, engine::CellRect{2, 2, 3, 4}};
    const auto picked = pickWith([&](BlockPickDialog& dialog) {
        const QString before = dialog.referenceEdit()->text();
        QVERIFY(!before.isEmpty());
        m_backend.setSelection(marked); // the user marks cells in the spreadsheet window
        // The edit changes only once events are processed, so the check polls instead of reading
        // once.
        QTRY_VERIFY(dialog.referenceEdit()->text() != before);
        QCOMPARE(dialog.referenceEdit()->text(), m_application->blockAddress(marked));
        press(dialog, QDialogButtonBox::Ok);
    });
    QVERIFY(picked);
    QCOMPARE(picked->worksheet, std::shared_ptr<engine::Worksheet>(m_sheet2));
    QCOMPARE(picked->rect, marked.rect);
}

void TestBlockPickDialog::typedReference_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("known");
    QTest::newRow("known reference") << "Sheet2.B2:C3" << true;
    QTest::newRow("nonsense") << "not a range" << false;
}

void TestBlockPickDialog::typedReference()
{
    QFETCH(QString, typed);
    QFETCH(bool, known);
    // Row 2, column 2, two rows by two columns is B2:C3; only this exact string is registered with
    // the backend, so "not a range" resolves to nothing and pick gives no block.
    const engine::Block block{m_sheet2, engine::CellRect{2, 2, 2, 2}};
    m_backend.addReference(QStringLiteral("Sheet2.B2:C3"), block);
    const auto picked = pickWith([&](BlockPickDialog& dialog) {
        dialog.referenceEdit()->setText(typed);
        press(dialog, QDialogButtonBox::Ok);
    });
    QCOMPARE(picked.has_value(), known);
    if (known)
        QCOMPARE(picked->rect, block.rect);
}

void TestBlockPickDialog::firstMarkedAreaWins()
{
    const engine::Block first{m_sheet1, engine::CellRect{2, 4, 2, 2}}; // D2:E3, marked first
    const engine::Block second{m_sheet1, engine::CellRect{5, 1, 1, 1}}; // A5, added with Ctrl
    m_backend.setSelectionAreas({first});
    const auto picked = pickWith([&](BlockPickDialog& dialog) {
        QTRY_COMPARE(dialog.referenceEdit()->text(), m_application->blockAddress(first));
        // The application lists the areas by column, the later one first.
        m_backend.setSelectionAreas({second, first});
        // Refreshing directly shows that a reordered area list does not move the block off the
        // area that was marked first.
        dialog.refreshSelection();
        QCOMPARE(dialog.referenceEdit()->text(), m_application->blockAddress(first));
        press(dialog, QDialogButtonBox::Ok);
    });
    QVERIFY(picked);
    QCOMPARE(picked->rect, first.rect);

    // A fresh selection replaces the areas: its first area is the block.
    m_backend.setSelectionAreas({second, first});
    const auto fresh = pickWith([](BlockPickDialog& dialog) { press(dialog, QDialogButtonBox::Ok); });
    QVERIFY(fresh);
    QCOMPARE(fresh->rect, second.rect);
}

void TestBlockPickDialog::cancelGivesNone()
{
    QVERIFY(!pickWith([](BlockPickDialog& dialog) { press(dialog, QDialogButtonBox::Cancel); }));
    // Closing the window counts as cancelling, just like the Cancel button.
    QVERIFY(!pickWith([](BlockPickDialog& dialog) { dialog.close(); }));
}

void TestBlockPickDialog::notCellsGivesNone()
{
    m_backend.setSelection(std::nullopt); // a shape is selected
    const auto picked = pickWith([](BlockPickDialog& dialog) {
        // With no cell selection the edit stays empty, and Ok then yields no block.
        QCOMPARE(dialog.referenceEdit()->text(), QString());
        press(dialog, QDialogButtonBox::Ok);
    });
    QVERIFY(!picked);
}

QTEST_MAIN(TestBlockPickDialog)
#include "test_block_pick_dialog.moc"
