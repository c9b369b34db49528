/*
 * Builds a tree of twenty top folders with a thousand leaf folders each, then times three phases:
 * making the tree, collecting every folder below the root with GetSubDirectories2016, and listing
 * the workbooks in each collected folder. The counts are checked before the timings are printed,
 * so the times only ever describe a complete scan with no error box.
 */
#include "folders/AddFolder.h"

#include "FolderTree.h"
#include "ScriptedDialogs.h"

#include <QElapsedTimer>
#include <QTest>

// Run with FONTVANE_LARGE_SCAN=1; prints the times.
class TestFolderScanLarge final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void twentyThousandFolders();
};

void TestFolderScanLarge::twentyThousandFolders()
{
    if (qEnvironmentVariableIsEmpty("FONTVANE_LARGE_SCAN"))
        QSKIP("set FONTVANE_LARGE_SCAN=1 to scan a tree of 20,000 folders");
    FolderTree tree;
    constexpr int kTop = 20;
    constexpr int kPerTop = 1000;
    QElapsedTimer clock;
    clock.start();
    for (int t = 0; t < kTop; ++t) {
        for (int m = 0; m < kPerTop; ++m) {
            const QString leaf = QStringLiteral("top%1/folder%2").arg(t).arg(m);
            tree.folders({leaf});
            tree.files({leaf + "/a.xlsx", leaf + "/b.xls", leaf + "/notes.txt"});
        }
    }
    const qint64 made = clock.restart();

    ScriptedDialogs dialogs;
    QStringList folders{tree.root()};
    GetSubDirectories2016(folders, true, dialogs);
    const qint64 scanned = clock.restart();
    // The root, the 20 top folders and the 20 × 1000 leaves: 1 + 20 + 20000 = 20021 entries.
    QCOMPARE(folders.size(), 1 + kTop + kTop * kPerTop);
    QVERIFY(dialogs.errorBoxes().isEmpty());

    qsizetype workbooks = 0;
    for (const QString& folder : std::as_const(folders))
        workbooks += listMatchingFiles(folder, QStringLiteral("*.xl*")).size();
    const qint64 listed = clock.elapsed();
    // Only a.xlsx and b.xls match *.xl*, 2 per leaf and 40,000 in all; the root and top folders
    // hold no files.
    QCOMPARE(workbooks, qsizetype(2 * kTop * kPerTop));
    qInfo("made %d folders in %lld ms; scan %lld ms; listing workbooks %lld ms", int(folders.size()), made, scanned,
          listed);
}

QTEST_GUILESS_MAIN(TestFolderScanLarge)
#include "test_folder_scan_large.moc"
