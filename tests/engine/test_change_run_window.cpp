#include "engine/ChangeRun.h"
#include "engine/RunWindow.h"

#include "FakeSpreadsheet.h"
#include "ScriptedDialogs.h"

#include <QTest>

// The change run on its own, against a window double: it links only the
// engine, so it needs no widget, and everything it does to the window goes
// through RunWindow.
namespace {

class RecordingWindow : public RunWindow
{
public:
    QStringList files;
    ChangeScope scope = ChangeScope::EntireWorkbook;
    FontChange change{ChangeMode::All, QStringLiteral("Liberation Serif"), QStringLiteral("14"), 255};
    // What the run asked and did, in order: "busy true", "text 2", …
    mutable QStringList calls;

    bool isBusy() const override { return m_busy; }
    void setBusy(bool busy) override
    {
        m_busy = busy;
        calls << QStringLiteral("busy %1").arg(busy ? "true" : "false");
    }
    int fileCount() const override { return int(files.size()); }
    QString fileText(int index) const override
    {
        calls << QStringLiteral("text %1").arg(index);
        return files.at(index - 1);
    }
    ChangeScope changeScope() const override { return scope; }
    FontChange fontChange() const override { return change; }

private:
    bool m_busy = false;
};

} // namespace

class TestChangeRunWindow final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runThroughTheWindow_data();
    void runThroughTheWindow();
};

void TestChangeRunWindow::runThroughTheWindow_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("touchesPointer");
    QTest::newRow("empty list") << QStringList{} << "No files added." << false;
    QTest::newRow("two files") << QStringList{"/w/a.xlsx", "/w/b.ods"} << "Done." << true;
}

void TestChangeRunWindow::runThroughTheWindow()
{
    QFETCH(QStringList, files);
    QFETCH(QString, message);
    QFETCH(bool, touchesPointer);
    fake::FakeBackend backend;
    std::vector<std::shared_ptr<fake::FakeWorkbook>> workbooks;
    for (const QString& path : files) {
        workbooks.push_back(std::make_shared<fake::FakeWorkbook>(path));
        workbooks.back()->addSheet(QStringLiteral("Sheet1"))->setText(1, 1, QStringLiteral("x"));
        backend.addWorkbook(path, workbooks.back());
    }
    RecordingWindow window;
    window.files = files;
    ScriptedDialogs dialogs;

    ChangeRun(window, dialogs, backend);

    QCOMPARE(dialogs.messages().size(), 1);
    QCOMPARE(dialogs.messages().first().text, message);
    QVERIFY(dialogs.errorBoxes().isEmpty());
    QCOMPARE(backend.record().opened, files);
    // Each file is read from the window by its number, in order; the
    // hourglass shows from the first step and is gone at the end.
    QStringList read;
    for (const QString& call : std::as_const(window.calls))
        if (call.startsWith(QLatin1String("text ")))
            read << call;
    QVERIFY(read.size() >= files.size());
    for (int i = 1; i <= files.size(); ++i)
        QVERIFY(read.contains(QStringLiteral("text %1").arg(i)));
    QCOMPARE(window.calls.isEmpty(), !touchesPointer);
    if (touchesPointer) {
        QCOMPARE(window.calls.first(), QStringLiteral("busy true"));
        QCOMPARE(window.calls.last(), QStringLiteral("busy false"));
    }
    for (const auto& workbook : workbooks)
        QCOMPARE(workbook->sheet(0)->font(1, 1).name, QStringLiteral("Liberation Serif"));
}

QTEST_APPLESS_MAIN(TestChangeRunWindow)
#include "test_change_run_window.moc"
