/*
 * Drives the real folder chooser that browseForFolder opens, with no scripted answers. While
 * browseForFolder waits in its modal loop, a polling timer finds the visible QFileDialog and
 * performs one action on it. If the dialog is still open on a later tick, the timer rejects it, so
 * a refused choice still lets the call return. The data rows check the path that accepting a start
 * folder yields, including the root and a start with a trailing separator, and cancelGivesEmpty
 * checks that rejecting yields an empty string.
 */
#include "app/QtDialogs.h"
#include "folders/AddFolder.h"

#include "FolderTree.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <functional>

// The folder chooser itself, driven as a user would.
class TestBrowseForFolder final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void confirmsThePreselectedFolder_data();
    void confirmsThePreselectedFolder();
    void cancelGivesEmpty();

private:
    // Runs browseForFolder and acts on the dialog once it is open.
    QString browse(const QString& start, const std::function<void(QFileDialog&)>& act)
    {
        // The production dialog implementation, so browseForFolder shows a real QFileDialog.
        QtDialogs dialogs;
        bool seen = false;
        QTimer poll;
        // This runs every 20 ms inside the modal loop of browseForFolder, the only place the test
        // can reach the open dialog.
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // A refused choice shows a message box over the chooser; close it.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
                    // A message box is closed before anything else, so the chooser under it is
                    // acted on only on a later tick.
                    QMetaObject::invokeMethod(box, "reject");
                    return;
                }
            }
            QFileDialog* dialog = nullptr;
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible())
                    dialog = d;
            }
            if (!dialog)
                return;
            // A second sighting of the chooser after the action means the choice was refused;
            // rejecting it makes browseForFolder return rather than hang.
            if (seen) {
                // Still open after the user's action: the action was refused.
                QMetaObject::invokeMethod(dialog, "reject");
                return;
            }
            seen = true;
            act(*dialog);
        });
        poll.start(20);
        const QString result = browseForFolder(nullptr, QStringLiteral("Please select folder:"), start, dialogs);
        // QVERIFY returns on failure with a plain return, which a function returning QString
        // cannot do, so the check sits in a lambda returning void.
        [&] { QVERIFY(seen); }();
        return result;
    }
};

void TestBrowseForFolder::confirmsThePreselectedFolder_data()
{
    QTest::addColumn<QString>("start"); // relative to a temporary tree; "/" for the root
    QTest::addColumn<QString>("expected"); // likewise
    QTest::newRow("folder") << "Data"
                            << "Data";
    QTest::newRow("nested folder") << "Data/Sub"
                                   << "Data/Sub";
    QTest::newRow("root keeps its separator") << "/"
                                              << "/";
    QTest::newRow("start with a trailing separator") << "Data/"
                                                     << "Data";
}

void TestBrowseForFolder::confirmsThePreselectedFolder()
{
    QFETCH(QString, start);
    QFETCH(QString, expected);
    FolderTree tree;
    tree.folders({"Data/Sub", "Other"});
    // "/" stays the real root; any other name is made a path inside the temporary tree.
    auto full = [&](const QString& r) { return r == "/" ? r : tree.path(r); };
    const QString result
        = browse(full(start), [](QFileDialog& d) { QMetaObject::invokeMethod(&d, "accept", Qt::QueuedConnection); });
    QCOMPARE(result, full(expected));
}

void TestBrowseForFolder::cancelGivesEmpty()
{
    FolderTree tree;
    tree.folders({"Data"});
    QCOMPARE(browse(tree.path("Data"),
                    [](QFileDialog& d) { QMetaObject::invokeMethod(&d, "reject", Qt::QueuedConnection); }),
             QString());
}

QTEST_MAIN(TestBrowseForFolder)
#include "test_browse_for_folder.moc"
