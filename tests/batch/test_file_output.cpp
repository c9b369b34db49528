// Where a finished file goes: never over a file that was not meant to be
// replaced, never through a symbolic link, never half written; in place it
// keeps what the original was.
#include "ScratchTree.h"

#include "base/Failure.h"
#include "batch/FileOutput.h"

#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// A name of 245 'n' characters plus the four of ".xls" makes 249; the in-place row adds ".b" for a
// 251-character backup name, and the output-folder row puts it under "out/".
const QString kLong = QString(245, QLatin1Char('n')) + QStringLiteral(".xls"); // 249 characters

} // namespace

// Data-driven test of FileOutput::place: places() runs once for each row that places_data() adds.
class TestFileOutput final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void places_data();
    void places();
};

// Each row builds a tree in a scratch folder, places one file, and gives the expected failure text
// and the exact list of changes the tree shows afterwards.
void TestFileOutput::places_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("inPlace");
    QTest::addColumn<QString>("backup");
    QTest::addColumn<bool>("overwrite");
    QTest::addColumn<QString>("root"); // not in place
    QTest::addColumn<QString>("error"); // part of the failure; empty: placed
    QTest::addColumn<QStringList>("changes");

    // The tree entries for an existing w.xlsx that most in-place rows start from.
    const QStringList original{"w w.xlsx=OLD", "m w.xlsx=0640"};
    // A row with no error lists every folder and file it creates in changes, so a row that leaves
    // out an intermediate folder such as out/a/ fails the comparison.
    QTest::newRow("new file, folders made") << QStringList{"d out"} << "out/a/b/w.xlsx" << false << "" << false << "out"
                                            << "" << QStringList{"out/a/", "out/a/b/", "out/a/b/w.xlsx=NEW"};
    QTest::newRow("output folder made") << QStringList{} << "new/w.xlsx" << false << "" << false << "new"
                                        << "" << QStringList{"new/", "new/w.xlsx=NEW"};
    QTest::newRow("existing file kept") << QStringList{"w out/w.xlsx=OLD"} << "out/w.xlsx" << false << "" << false
                                        << "out"
                                        << "out/w.xlsx already exists" << QStringList{};
    QTest::newRow("existing file replaced with overwrite")
        << QStringList{"w out/w.xlsx=OLD"} << "out/w.xlsx" << false << "" << true << "out"
        << "" << QStringList{"out/w.xlsx=NEW"};
    // overwrite is true here, yet the row expects a refusal and no change at all, so overwrite
    // does not let the write follow the link to victim.xlsx.
    QTest::newRow("a link in the output folder is not written through")
        << QStringList{"w victim.xlsx=VICTIM", "d out", "l out/w.xlsx->../victim.xlsx"} << "out/w.xlsx" << false << ""
        << true << "out"
        << "out/w.xlsx is a symbolic link" << QStringList{};
    QTest::newRow("a dangling link neither")
        << QStringList{"d out", "l out/w.xlsx->../created.xlsx"} << "out/w.xlsx" << false << "" << false << "out"
        << "out/w.xlsx is a symbolic link" << QStringList{};
    QTest::newRow("a linked folder below the output folder neither")
        << QStringList{"d elsewhere", "d out", "l out/sub->../elsewhere"} << "out/sub/w.xlsx" << false << "" << false
        << "out"
        << "out/sub is a symbolic link" << QStringList{};
    QTest::newRow("a file where a folder goes")
        << QStringList{"f out/sub=TEXT"} << "out/sub/w.xlsx" << false << "" << false << "out"
        << "out/sub is a file" << QStringList{};
    QTest::newRow("in place keeps the mode") << original << "w.xlsx" << true << "" << false << ""
                                             << "" << QStringList{"w.xlsx=NEW"};
    QTest::newRow("in place, read-only original")
        << QStringList{"w w.xlsx=OLD", "m w.xlsx=0444"} << "w.xlsx" << true << "" << false << ""
        << "" << QStringList{"w.xlsx=NEW"};
    QTest::newRow("in place with a backup") << original << "w.xlsx" << true << "w.xlsx.orig" << false << ""
                                            << "" << QStringList{"w.xlsx.orig=OLD", "w.xlsx=NEW"};
    // A taken backup name fails the whole file: the expected changes are empty, so neither the
    // original nor the earlier backup is touched.
    QTest::newRow("a backup name that is taken fails the file")
        << (original + QStringList{"w w.xlsx.orig=EARLIER"}) << "w.xlsx" << true << "w.xlsx.orig" << false << ""
        << "the backup " << QStringList{};
    QTest::newRow("a backup name taken by a link fails the file")
        << (original + QStringList{"w keep.xlsx=KEEP", "l w.xlsx.bak->keep.xlsx"}) << "w.xlsx" << true << "w.xlsx.bak"
        << false << ""
        << "the backup " << QStringList{};
    // The backup is named after the link, while NEW is expected in w.xlsx itself and link.xlsx
    // does not appear in changes.
    QTest::newRow("in place through a link: the link stays")
        << (original + QStringList{"l link.xlsx->w.xlsx"}) << "link.xlsx" << true << "link.xlsx.orig" << false << ""
        << "" << QStringList{"link.xlsx.orig=OLD", "w.xlsx=NEW"};
    QTest::newRow("a 249-character name in place")
        << QStringList{"w " + kLong + "=OLD"} << kLong << true << kLong + ".b" << false << ""
        << "" << QStringList{kLong + ".b=OLD", kLong + "=NEW"};
    QTest::newRow("a 249-character name to an output folder")
        << QStringList{} << "out/" + kLong << false << "" << false << "out"
        << "" << QStringList{"out/", "out/" + kLong + "=NEW"};
    // The expected changes show the two bytes escaped, as the list of changes writes names that
    // are not UTF-8.
    QTest::newRow("name bytes that are not UTF-8")
        << QStringList{"w " + FileName::fromBytes("bad\xff\xfe.xlsx") + "=OLD"}
        << FileName::fromBytes("bad\xff\xfe.xlsx") << true << FileName::fromBytes("bad\xff\xfe.xlsx.orig") << false
        << ""
        << "" << QStringList{"bad\\xFF\\xFE.xlsx.orig=OLD", "bad\\xFF\\xFE.xlsx=NEW"};
    // The owner row exists only when the test runs with effective user id 0; for any other user it
    // is not added.
    if (::geteuid() == 0) {
        // Root may give the new file to the original's owner, and does.
        QTest::newRow("in place keeps another's owner and group")
            << QStringList{"w w.xlsx=OLD", "m w.xlsx=0640", "o w.xlsx=65534:65534"} << "w.xlsx" << true << "w.xlsx.orig"
            << false << ""
            << "" << QStringList{"w.xlsx.orig=OLD", "w.xlsx=NEW"};
    }
}

// Runs one row: builds the trees, calls place, then checks the failure, the changes, and that
// refusal agrees with place.
void TestFileOutput::places()
{
    QFETCH(QStringList, tree);
    QFETCH(QString, target);
    QFETCH(bool, inPlace);
    QFETCH(QString, backup);
    QFETCH(bool, overwrite);
    QFETCH(QString, root);
    QFETCH(QString, error);
    QFETCH(QStringList, changes);

    // The source lives in a second tree so that it never shows up in the snapshot or the changes
    // of the tree under test.
    ScratchTree scratch;
    ScratchTree sources;
    QVERIFY(scratch.make(tree));
    QVERIFY(sources.make({"w stored.xlsx=NEW"}));
    const QByteArray source = sources.path(QStringLiteral("stored.xlsx"));
    // Taken after both trees are made, so changes lists only what place did.
    const ScratchTree::Snapshot before = scratch.snapshot();

    FileOutput::Placement placement;
    placement.target = scratch.path(target);
    placement.inPlace = inPlace;
    // An empty column becomes a null QByteArray, meaning no backup; root is mapped the same way
    // below.
    placement.backup = backup.isEmpty() ? QByteArray() : scratch.path(backup);
    placement.overwrite = overwrite;
    placement.root = root.isEmpty() ? QByteArray() : scratch.path(root);
    QString failure;
    // A Failure is caught and kept as text; any other exception ends the test.
    try {
        FileOutput::place(source, placement);
    } catch (const Failure& f) {
        failure = f.description();
    }
    // The expected error need only be part of the description: "out/w.xlsx already exists" matches
    // a message that begins with the scratch folder's full path.
    if (error.isEmpty())
        QCOMPARE(failure, QString());
    else
        QVERIFY2(failure.contains(error), qPrintable(failure));
    // Nothing else changed, no temporary file is left, and the refusal is told
    // before any work as well.
    QCOMPARE(ScratchTree::changes(before, scratch.snapshot()), changes);
    // Backup-name failures are left out of this check; every other refused row must also be
    // reported by refusal() for the same placement.
    if (!error.isEmpty() && !error.startsWith(QLatin1String("the backup ")))
        QVERIFY(!FileOutput::refusal(placement).isEmpty());
    // A new file in place has the original's mode and owner: changes() would show them otherwise.
}

// QTEST_APPLESS_MAIN runs the slots without creating an application object.
QTEST_APPLESS_MAIN(TestFileOutput)
#include "test_file_output.moc"
