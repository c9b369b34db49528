/*
 * Tests the folder walk and its helpers on real temporary trees. GetSubDirectories2016 appends to
 * a caller's list every folder reached below its entries, and the tests check its order and which
 * entries it drops or keeps when listings fail, as well as its handling of attributes, path
 * length, the trash and links, and when it shows error boxes. RiggedSource stands between the walk
 * and the file system, passing calls to FolderSource except for the paths whose answers a test
 * replaces, and recording every listing asked for. The name and path limits, wildcard matching,
 * file listing and the attribute and folder checks are also tested directly.
 */
#include "folders/AddFolder.h"

#include "FolderTree.h"
#include "ScriptedDialogs.h"
#include "base/Failure.h"

#include <QFileInfo>
#include <QSet>
#include <QTest>

#include <functional>
#include <map>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Real answers, with single ones replaced.
class RiggedSource : public FolderSource
{
public:
    // Keyed by the exact path string the walk passes, so "A" and "A/" are different keys.
    std::map<QString, std::function<std::optional<int>()>> attributeAnswers;
    std::map<QString, std::function<QStringList()>> listingAnswers;
    // Mutable because subFolderNames is const; it records every folder the walk asked to list, in
    // order.
    mutable QStringList listed;

    std::optional<int> attributes(const QString& path) const override
    {
        auto it = attributeAnswers.find(path);
        return it != attributeAnswers.end() ? it->second() : FolderSource::attributes(path);
    }
    QStringList subFolderNames(const QString& folder) const override
    {
        listed.append(folder);
        auto it = listingAnswers.find(folder);
        return it != listingAnswers.end() ? it->second() : FolderSource::subFolderNames(folder);
    }
};

class TestFolderScan final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { m_dialogs.clear(); }
    void levelOrder_data();
    void levelOrder();
    void listingFailures_data();
    void listingFailures();
    void deniedByPermissions();
    void vanishedBetweenStages();
    void errorBoxBeforeListing();
    void errorBoxWhenAdding();
    void exactAttributeValues_data();
    void exactAttributeValues();
    void rootIsAlwaysWalked();
    void pathLengthLimit();
    void deepFoldersAreFollowed();
    void trashIsSkipped();
    void volumeTrashFolders_data();
    void volumeTrashFolders();
    void linksCannotLoop();
    void attributes_data();
    void attributes();
    void folderTests();
    void wildcards_data();
    void wildcards();
    void matchingFiles_data();
    void matchingFiles();
    void matchingFilesFailures();
    void namesThatAreNotUtf8AreTold();
    void openableFiles();

private:
    // The list starts as the tree's root and the walk appends to it. relative then shows the root
    // as "" and each folder with a trailing '/'.
    QStringList scan(const FolderTree& tree, bool recurse = true, const FolderSource& source = FolderSource())
    {
        QStringList folders{tree.root()};
        GetSubDirectories2016(folders, recurse, m_dialogs, source);
        return tree.relative(folders);
    }
    ScriptedDialogs m_dialogs;
};

void TestFolderScan::levelOrder_data()
{
    QTest::addColumn<QStringList>("tree");
    QTest::addColumn<bool>("recurse");
    QTest::addColumn<QStringList>("expected");
    // Each expected list is level by level: the start folder, then all children sorted by letters
    // regardless of case, then their children, ordered by parent first.
    QTest::newRow("no subfolders") << QStringList{} << true << QStringList{""};
    QTest::newRow("S, A, B, A1") << QStringList{"B", "A/A1"} << true << QStringList{"", "A/", "B/", "A/A1/"};
    QTest::newRow("three levels, children after their parents' order")
        << QStringList{"b/b1/b11", "a/a2", "a/a1/a11", "c"} << true
        << QStringList{"", "a/", "b/", "c/", "a/a1/", "a/a2/", "b/b1/", "a/a1/a11/", "b/b1/b11/"};
    QTest::newRow("names by letters regardless of case") << QStringList{"beta", "Alpha", "Gamma", "alpha2"} << true
                                                         << QStringList{"", "Alpha/", "alpha2/", "beta/", "Gamma/"};
    QTest::newRow("one level only") << QStringList{"A/A1", "B"} << false << QStringList{"", "A/", "B/"};
    QTest::newRow("hidden folders are walked")
        << QStringList{".cache/x"} << true << QStringList{"", ".cache/", ".cache/x/"};
    // Names holding control characters or '?' are not walked, and neither is anything beneath
    // them.
    QTest::newRow("bad names skipped with everything below")
        << QStringList{"ok", "tab\there/deep", "what?/deep", QString::fromUtf8("c1\xc2\x85x"), "del\x7f", "bell\x07"}
        << true << QStringList{"", "ok/"};
    QTest::newRow("names beyond Latin-1 pass")
        << QStringList{QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x93\x81"), QString::fromUtf8("Caf\xc3\xa9")}
        << true
        << QStringList{"", QString::fromUtf8("Caf\xc3\xa9/"), QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac/"),
                       QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x93\x81/")};
}

void TestFolderScan::levelOrder()
{
    QFETCH(QStringList, tree);
    QFETCH(bool, recurse);
    QFETCH(QStringList, expected);
    FolderTree t;
    t.folders(tree);
    t.files({"file.xls"}); // files are never folders
    QCOMPARE(scan(t, recurse), expected);
    QVERIFY(m_dialogs.errorBoxes().isEmpty());
}

void TestFolderScan::listingFailures_data()
{
    // The start list, which listings fail (folder -> failure number, failing on
    // the n-th listing of that folder), and the result.
    QTest::addColumn<QStringList>("start");
    QTest::addColumn<QStringList>("failing"); // "folder:number:nth"
    QTest::addColumn<QStringList>("expected");
    // The failure number decides the outcome: 70 and 76 remove the folder's own entry, and with it
    // everything it would have led to, while 5 keeps the entry and only loses its listing.
    QTest::newRow("denied subfolder drops with all below")
        << QStringList{""} << QStringList{"B/:70:1"} << QStringList{"", "A/", "C/", "A/A1/", "C/C1/"};
    QTest::newRow("two denied subfolders")
        << QStringList{""} << QStringList{"A/:70:1", "C/:70:1"} << QStringList{"", "B/", "B/B1/"};
    QTest::newRow("vanished subfolder") << QStringList{""} << QStringList{"C/:76:1"}
                                        << QStringList{"", "A/", "B/", "A/A1/", "B/B1/"};
    QTest::newRow("denied start folder drops out") << QStringList{""} << QStringList{":70:1"} << QStringList{};
    QTest::newRow("other failures keep the entry")
        << QStringList{""} << QStringList{"A/:5:1"} << QStringList{"", "A/", "B/", "C/", "B/B1/", "C/C1/"};
    // A is listed twice. The first listing finds A1; the second throws 70 and removes the first
    // "A/" in the list, at index 0, and the walk goes on with C.
    QTest::newRow("the first equal entry goes and the walk goes on after the current one")
        << QStringList{"A/", "B/", "A/", "C/"} << QStringList{"A/:70:2"}
        << QStringList{"B/", "A/", "C/", "A/A1/", "B/B1/", "C/C1/"};
}

void TestFolderScan::listingFailures()
{
    QFETCH(QStringList, start);
    QFETCH(QStringList, failing);
    QFETCH(QStringList, expected);
    FolderTree t;
    t.folders({"A/A1", "B/B1", "C/C1"});
    RiggedSource source;
    std::map<QString, int> calls;
    for (const QString& f : failing) {
        const QStringList part = f.split(QLatin1Char(':'));
        const QString folder = t.path(part[0]);
        const int number = part[1].toInt();
        const int nth = part[2].toInt();
        // calls is shared across folders, and the n-th call for a folder throws, so a folder
        // listed once before its failing call still gives its subfolders that first time.
        source.listingAnswers[folder] = [&calls, &source, folder, number, nth] {
            if (++calls[folder] == nth)
                throw Failure(QStringLiteral("refused"), number);
            return source.FolderSource::subFolderNames(folder);
        };
    }
    QStringList folders;
    for (const QString& s : start)
        folders.append(t.path(s));
    GetSubDirectories2016(folders, true, m_dialogs, source);
    QCOMPARE(t.relative(folders), expected);
    // Listing failures are handled silently, with no error box.
    QVERIFY(m_dialogs.errorBoxes().isEmpty());
}

void TestFolderScan::deniedByPermissions()
{
    // Root ignores the permissions, so B would be listed and the expectation would not hold.
    if (::geteuid() == 0)
        QSKIP("root lists folders whatever their permissions");
    FolderTree t;
    t.folders({"A/A1", "B/B1", "C"});
    QVERIFY(::chmod(QFile::encodeName(t.path("B")).constData(), 0) == 0);
    const QStringList result = scan(t);
    ::chmod(QFile::encodeName(t.path("B")).constData(), 0700);
    QCOMPARE(result, (QStringList{"", "A/", "C/", "A/A1/"}));
    QVERIFY(m_dialogs.errorBoxes().isEmpty());
}

void TestFolderScan::vanishedBetweenStages()
{
    // B is removed after its attributes were read and before it is listed.
    FolderTree t;
    t.folders({"A", "B/B1", "C"});
    RiggedSource source;
    const QString b = t.path("B/");
    // The real attributes are read first, so B still qualifies. Then B is deleted, so the listing
    // that follows fails as a vanished folder.
    source.attributeAnswers[b] = [&] {
        const std::optional<int> bits = source.FolderSource::attributes(b);
        QDir(b).removeRecursively();
        return bits;
    };
    QCOMPARE(scan(t, true, source), (QStringList{"", "A/", "C/"}));
    // This shows the walk did try to list B, so B was dropped by the failing listing and not by
    // its attributes.
    QVERIFY(source.listed.contains(b));
    QVERIFY(m_dialogs.errorBoxes().isEmpty());

    // A start entry whose path runs through a file names no folder: it is not
    // listed, and only a listing failure would remove it.
    t.files({"file.xls"});
    QStringList folders{t.path("file.xls/")};
    GetSubDirectories2016(folders, true, m_dialogs);
    QCOMPARE(folders, QStringList{t.path("file.xls/")});
    QVERIFY(m_dialogs.errorBoxes().isEmpty());
}

void TestFolderScan::errorBoxBeforeListing()
{
    // The start folder exists, but its folder object cannot be had: the box
    // names the scan and the line; the failing qualification counts as passed,
    // and the listing that follows fails silently.
    FolderTree t;
    t.folders({"A"});
    RiggedSource source;
    source.attributeAnswers[t.root()] = []() -> std::optional<int> { return std::nullopt; };
    source.listingAnswers[t.root()] = []() -> QStringList { throw Failure(QStringLiteral("gone"), 76); };
    // The listing throws 76, which removes the start folder too, so the list ends empty.
    QCOMPARE(scan(t, true, source), QStringList{});
    QCOMPARE(m_dialogs.errorLines(), (QList<int>{112, 116}));
    QVERIFY(m_dialogs.errorBoxes().first().text.contains(
        QStringLiteral("in Ombrelle2021/08/31.AddFolder.GetSubDirectories2016 at line 112")));
    QCOMPARE(m_dialogs.errorBoxes().first().icon, Dialogs::Icon::Exclamation);
}

void TestFolderScan::errorBoxWhenAdding()
{
    // A's attributes become unreadable after it was listed: the box shows
    // line 158, and A is still added.
    FolderTree t;
    t.folders({"A", "B"});
    RiggedSource source;
    const QString a = t.path("A/");
    int reads = 0;
    // The first read, made when A is qualified for listing, is real; every later read fails,
    // including the one made when A is added.
    source.attributeAnswers[a]
        = [&]() -> std::optional<int> { return ++reads == 1 ? source.FolderSource::attributes(a) : std::nullopt; };
    QCOMPARE(scan(t, true, source), (QStringList{"", "A/", "B/"}));
    QCOMPARE(m_dialogs.errorLines(), QList<int>{158});
}

void TestFolderScan::exactAttributeValues_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<bool>("walked");
    // Only the exact values 22 and 1046 keep S out of the walk; with a bit added (23, 54) or
    // removed (1042, 16) it is walked.
    QTest::newRow("hidden system folder (22)") << 22 << false;
    QTest::newRow("hidden system link (1046)") << 1046 << false;
    QTest::newRow("also read-only (23)") << 23 << true;
    QTest::newRow("also archive (54)") << 54 << true;
    QTest::newRow("hidden link (1042)") << 1042 << true;
    QTest::newRow("plain (16)") << 16 << true;
}

void TestFolderScan::exactAttributeValues()
{
    QFETCH(int, bits);
    QFETCH(bool, walked);
    FolderTree t;
    t.folders({"A/A1", "S/S1/S2"});
    RiggedSource source;
    source.attributeAnswers[t.path("S/")] = [bits] { return bits; };
    const QStringList expected
        = walked ? QStringList{"", "A/", "S/", "A/A1/", "S/S1/", "S/S1/S2/"} : QStringList{"", "A/", "A/A1/"};
    QCOMPARE(scan(t, true, source), expected);

    // A caller's own entry is never removed for its attributes.
    QStringList folders{t.path("S/")};
    // The same attributes given to a start entry still decide whether it is walked, but the entry
    // itself stays.
    GetSubDirectories2016(folders, true, m_dialogs, source);
    QCOMPARE(t.relative(folders), (walked ? QStringList{"S/", "S/S1/", "S/S1/S2/"} : QStringList{"S/"}));
}

void TestFolderScan::rootIsAlwaysWalked()
{
    for (const QString& root : {QStringLiteral("/"), QStringLiteral("//")}) {
        RiggedSource source;
        // The root is listed and kept whether written "/" or "//", even with the attributes that
        // exclude other folders.
        source.attributeAnswers[root] = [] { return 22; };
        source.listingAnswers[root] = [] { return QStringList{}; };
        QStringList folders{root};
        GetSubDirectories2016(folders, true, m_dialogs, source);
        QCOMPARE(folders, QStringList{root});
        QCOMPARE(source.listed, QStringList{root});
    }
}

void TestFolderScan::pathLengthLimit()
{
    FolderTree t;
    // A chain of long names down to subfolder paths (with their trailing '/')
    // of 4095 and 4096 bytes: the first is followed, the second is not.
    QString chain;
    QStringList levels{""};
    // Each pass adds 201 characters, 200 'd's and a '/'. The loop stops once fewer than 240
    // characters of room are left, so room ends between 39 and 239.
    while (kPathLimitBytes - 2 - int(t.root().size() + chain.size()) >= 240) {
        chain += QString(200, QLatin1Char('d')) + QLatin1Char('/');
        levels.append(chain);
    }
    // Root, chain, room and a trailing '/' together come to kPathLimitBytes - 1 characters, so
    // fits is the longest folder path that is followed and tooLong one character more.
    const int room = kPathLimitBytes - 1 - int(t.root().size() + chain.size()) - 1;
    // Keeping room below 250 keeps both last names under the 256 bytes at which nameReachesLimit
    // answers true, so only the path length decides.
    QVERIFY(room > 10 && room < 250);
    const QString fits = chain + QString(room, QLatin1Char('a'));
    const QString tooLong = chain + QString(room + 1, QLatin1Char('b'));
    t.folders({fits, tooLong, "c"});
    QCOMPARE(QFile::encodeName(t.path(fits + "/")).size(), kPathLimitBytes - 1);
    QCOMPARE(QFile::encodeName(t.path(tooLong + "/")).size(), kPathLimitBytes);
    QVERIFY(QFileInfo(t.path(tooLong)).isDir());
    QStringList expected = levels;
    // "c" sorts before the long 'd' name on the first level, and fits is the only folder on the
    // deepest level.
    expected.insert(1, "c/");
    expected.append(fits + "/");
    QCOMPARE(scan(t), expected);

    // A start folder that long stays in the list but is not listed.
    RiggedSource source;
    // A start entry with a path that long is kept as it is, and no listing is asked for.
    QStringList folders{t.path(tooLong + "/")};
    GetSubDirectories2016(folders, true, m_dialogs, source);
    QCOMPARE(folders, QStringList{t.path(tooLong + "/")});
    QVERIFY(source.listed.isEmpty());
    QVERIFY(m_dialogs.errorBoxes().isEmpty());
}

void TestFolderScan::deepFoldersAreFollowed()
{
    // Deeper than the 260 characters of other systems: Linux reads it, so the import does.
    FolderTree t;
    // 150 characters, a separator and 150 more make a relative path of 301 characters; the full
    // path is longer still.
    const QString deep = QString(150, QLatin1Char('x')) + "/" + QString(150, QLatin1Char('y'));
    t.folders({deep});
    t.files({deep + "/Book.xlsx"});
    QVERIFY(t.path(deep).size() > 300);
    QVERIFY(scan(t).contains(deep + "/"));
    QCOMPARE(listMatchingFiles(t.path(deep + "/"), QStringLiteral("*.xl*")), QStringList{"Book.xlsx"});

    // Names are limited in UTF-8 bytes: 255 passes and 256 reaches the limit.
    QVERIFY(!nameReachesLimit(QString(255, QLatin1Char('n'))));
    QVERIFY(nameReachesLimit(QString(256, QLatin1Char('n'))));
    // Bytes, not characters: 128 two-byte letters are 256 bytes.
    QVERIFY(nameReachesLimit(QString(128, QChar(0xe9))));
    // "/" plus kPathLimitBytes - 2 characters is one byte short of the limit; one more character
    // reaches it.
    QVERIFY(!pathReachesLimit(QStringLiteral("/") + QString(kPathLimitBytes - 2, QLatin1Char('p'))));
    QVERIFY(pathReachesLimit(QStringLiteral("/") + QString(kPathLimitBytes - 1, QLatin1Char('p'))));
}

void TestFolderScan::trashIsSkipped()
{
    FolderTree t;
    t.folders({"data/Trash/files/Old", "data/Trash/info", "Work/Trash"});
    t.files({"data/Trash/files/Deleted.xlsx", "data/Trash/files/Old/Older.xlsx", "Work/Book.xlsx"});
    const QByteArray saved = qgetenv("XDG_DATA_HOME");
    // Pointing XDG_DATA_HOME at the tree makes data/Trash the home trash for fileAttributes and
    // the walk.
    qputenv("XDG_DATA_HOME", t.path("data").toUtf8());
    // Reached through a link too, the home trash is still the trash.
    t.link(t.path("data"), "linkToData");

    // The home trash gets 22, with or without a trailing separator, the same value
    // exactualAttributeValues shows keeping a folder out of the walk.
    QCOMPARE(fileAttributes(t.path("data/Trash")).value_or(-1), 22);
    QCOMPARE(fileAttributes(t.path("data/Trash/")).value_or(-1), 22);
    // Work/Trash shares only the name, so it keeps the plain folder value and is walked.
    QCOMPARE(fileAttributes(t.path("Work/Trash")).value_or(-1), 16); // only the name is the same
    const QStringList found = scan(t);
    QVERIFY(found.contains("data/"));
    QVERIFY(found.contains("Work/Trash/"));
    // Nothing at or below the home trash is walked, whether reached directly or through
    // linkToData.
    for (const QString& f : found)
        QVERIFY2(!f.contains("data/Trash") && !f.contains("linkToData/Trash"), qPrintable(f));
    qputenv("XDG_DATA_HOME", saved);
}

void TestFolderScan::volumeTrashFolders_data()
{
    // A uid one higher stands for another user's trash folder.
    const QString uid = QString::number(::getuid());
    const QString otherUid = QString::number(::getuid() + 1);
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("volumeTop"); // the one folder taken as a volume's top
    QTest::addColumn<bool>("expected");
    QTest::newRow("user's trash on a volume") << "/media/usb/.Trash-" + uid << "/media/usb" << true;
    QTest::newRow("trailing separator") << "/media/usb/.Trash-" + uid + "/"
                                        << "/media/usb" << true;
    QTest::newRow("shared trash folder") << "/media/usb/.Trash"
                                         << "/media/usb" << true;
    QTest::newRow("user's folder in the shared trash") << "/media/usb/.Trash/" + uid << "/media/usb" << true;
    QTest::newRow("on the root volume") << "/.Trash-" + uid << "/" << true;
    QTest::newRow("not at a volume's top") << "/media/usb/docs/.Trash-" + uid << "/media/usb" << false;
    QTest::newRow("another user's trash") << "/media/usb/.Trash-" + otherUid << "/media/usb" << false;
    QTest::newRow("other name") << "/media/usb/.Trashcan"
                                << "/media/usb" << false;
    QTest::newRow("folder of a uid elsewhere") << "/media/usb/docs/" + uid << "/media/usb" << false;
}

void TestFolderScan::volumeTrashFolders()
{
    QFETCH(QString, path);
    QFETCH(QString, volumeTop);
    QFETCH(bool, expected);
    QStringList asked;
    // The callback decides which folder counts as a volume's top; the folders asked about are
    // printed if a row fails.
    const bool trash = isTrashFolder(path, [&](const QString& folder) {
        asked.append(folder);
        return folder == volumeTop;
    });
    QVERIFY2(trash == expected, qPrintable(asked.join(QLatin1Char(' '))));
}

void TestFolderScan::linksCannotLoop()
{
    FolderTree outside;
    outside.folders({"T1"});
    FolderTree t;
    t.folders({"A/A1", "B"});
    QVERIFY(t.link(t.root(), "A/A1/loop")); // back to the start
    QVERIFY(t.link(t.path("A"), "B/toA")); // to a folder walked anyway
    QVERIFY(t.link(t.path("B"), "B/self")); // to itself
    QVERIFY(t.link(outside.root(), "ext")); // out of the tree
    QVERIFY(t.link(t.path("missing"), "gone")); // dangling
    const QStringList result = scan(t);
    // loop, toA, self and the dangling gone are not walked. ext leads out of the tree and is
    // walked with its T1.
    QCOMPARE(result, (QStringList{"", "A/", "B/", "ext/", "A/A1/", "ext/T1/"}));
    QVERIFY(m_dialogs.errorBoxes().isEmpty());

    // Two links into one outside folder: it is walked once, under the first.
    FolderTree u;
    QVERIFY(u.link(outside.root(), "x1"));
    QVERIFY(u.link(outside.root(), "x2"));
    // Both links reach the same outside folder; only x1, first in sorted order, is walked, and x2
    // does not appear.
    QCOMPARE(scan(u), (QStringList{"", "x1/", "x1/T1/"}));
}

void TestFolderScan::attributes_data()
{
    QTest::addColumn<QString>("path"); // relative; "/" for the real root
    QTest::addColumn<int>("expected"); // -1: unreadable
    // The expected values follow the row names: 16 for a folder, 32 for a file, and 2 more for a
    // leading dot, as with 18 and 34.
    QTest::newRow("workbook") << "Book1.xlsx" << 32;
    QTest::newRow("dot-file") << ".hidden.xlsx" << 34;
    QTest::newRow("Calc lock file") << ".~lock.Book1.xlsx#" << 34;
    QTest::newRow("folder") << "Dir" << 16;
    QTest::newRow("folder with trailing separator") << "Dir/" << 16;
    QTest::newRow("hidden folder") << ".Dir/" << 18;
    QTest::newRow("link to folder") << "linkDir" << 1040;
    QTest::newRow("link to folder, trailing separator") << "linkDir/" << 1040;
    QTest::newRow("hidden link to folder") << ".linkDir" << 1042;
    QTest::newRow("link to file") << "linkFile" << 1056;
    QTest::newRow("dangling link") << "dangling" << 1024;
    QTest::newRow("missing") << "nothing" << -1;
    // Root ignores permissions, so the file reads as plain 32 instead of read-only 33.
    QTest::newRow("read-only file") << "readonly.xls" << (::geteuid() == 0 ? 32 : 33);
    // The root's value depends on whether the running user may write it.
    QTest::newRow("root") << "/" << (::access("/", W_OK) == 0 ? 16 : 17);
}

void TestFolderScan::attributes()
{
    QFETCH(QString, path);
    QFETCH(int, expected);
    FolderTree t;
    t.folders({"Dir", ".Dir"});
    t.files({"Book1.xlsx", ".hidden.xlsx", ".~lock.Book1.xlsx#", "readonly.xls"});
    QFile::setPermissions(t.path("readonly.xls"), QFile::ReadOwner | QFile::ReadGroup);
    t.link(t.path("Dir"), "linkDir");
    t.link(t.path("Dir"), ".linkDir");
    t.link(t.path("Book1.xlsx"), "linkFile");
    t.link(t.path("none"), "dangling");
    // "/" is passed as the real root; any other row is a path inside the tree.
    const std::optional<int> bits = fileAttributes(path == "/" ? path : t.path(path));
    QCOMPARE(bits.value_or(-1), expected);
}

void TestFolderScan::folderTests()
{
    FolderTree t;
    t.folders({"Dir"});
    t.files({"file.xls"});
    QVERIFY(folderExists(t.path("Dir")));
    QVERIFY(folderExists(t.path("Dir/")));
    QVERIFY(folderExists(QStringLiteral("/")));
    QVERIFY(!folderExists(t.path("file.xls")));
    QVERIFY(!folderExists(t.path("nothing/")));
    QVERIFY(!folderExists(QString()));
    // "/" plus kPathLimitBytes - 1 slashes makes kPathLimitBytes bytes, which is refused although
    // it names the root; one slash fewer is accepted.
    QVERIFY(!folderExists(QStringLiteral("/") + QString(kPathLimitBytes - 1, QLatin1Char('/')))); // the root, too long
    QVERIFY(folderExists(QStringLiteral("/") + QString(kPathLimitBytes - 2, QLatin1Char('/'))));

    QVERIFY(!isBadFolderName(QStringLiteral("Plain name 2021")));
    QVERIFY(!isBadFolderName(QString::fromUtf8("\xc2\xa0nbsp \xc3\xbf \xe2\x82\xac \xf0\x9f\x93\x81")));
    QVERIFY(!isBadFolderName(QStringLiteral("~ !#$%&'()+,-.;=@[]^_`{}")));
    // Tab, other C0 controls, '?', DEL and the C1 range 0x80 to 0x9f each make a name bad, even
    // after a harmless first letter.
    for (const char32_t code : {U'\t', U'\x01', U'\x1f', U'?', U'\x7f', U'\x80', U'\x9f'})
        QVERIFY2(isBadFolderName(QStringLiteral("a") + QString::fromUcs4(&code, 1)), qPrintable(QString::number(code)));
    // 0xa0, just past the C1 range, is allowed.
    QVERIFY(!isBadFolderName(QString(QChar(0xa0))));
}

void TestFolderScan::wildcards_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::newRow("xls") << "Book.xls"
                         << "*.xl*" << true;
    QTest::newRow("XLSX in capitals") << "BOOK.XLSX"
                                      << "*.xl*" << true;
    QTest::newRow("xlsm") << "macro.xlsm"
                          << "*.xl*" << true;
    QTest::newRow("txt is no workbook") << "notes.txt"
                                        << "*.xl*" << false;
    QTest::newRow("xl without a dot") << "xlsfile"
                                      << "*.xl*" << false;
    QTest::newRow("two dots") << "a.b.xlsx"
                              << "*.xl*" << true;
    QTest::newRow("lock file matches the pattern") << ".~lock.B.xlsx#"
                                                   << "*.xl*" << true;
    QTest::newRow("every file") << "a.b"
                                << "*.*" << true;
    // "*.*" matches any name, even one without a dot.
    QTest::newRow("every file, even without a dot") << "README"
                                                    << "*.*" << true;
    QTest::newRow("dot-file") << ".profile"
                              << "*.*" << true;
    QTest::newRow("txt") << "notes.TXT"
                         << "*.txt" << true;
    QTest::newRow("txt is not txts") << "notes.txts"
                                     << "*.txt" << false;
    QTest::newRow("txt is not xls") << "a.xls"
                                    << "*.txt" << false;
    QTest::newRow("question mark is one character") << "a.xls"
                                                    << "*.x?s" << true;
    QTest::newRow("question mark is not none") << "a.xs"
                                               << "*.x?s" << false;
    // The star must give back characters: "*" first takes the whole name, then retreats until the
    // final ".xls" matches.
    QTest::newRow("star backtracks") << "a.xlsx.bak.xls"
                                     << "*.xls" << true;
    QTest::newRow("accented letters regardless of case")
        << QString::fromUtf8("\xc3\x89t\xc3\xa9.ODS") << QString::fromUtf8("\xc3\xa9t*.ods") << true;
    // "Book.*" matches a name that has no dot at all.
    QTest::newRow("Book.* names Book") << "Book"
                                       << "Book.*" << true;
}

void TestFolderScan::wildcards()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(matchesWildcard(name, pattern), matches);
}

void TestFolderScan::matchingFiles_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("workbooks") << "*.xl*" << QStringList{".hidden.xlsx", ".~lock.Book.xls#", "b.XLSX",
                                                         "Book.xls",     "c.xlsm",           "unreadable.xls"};
    QTest::newRow("every file") << "*.*" << QStringList{".hidden.xlsx", ".~lock.Book.xls#", "b.XLSX", "Book.xls",
                                                        "c.xlsm",       "notes.txt",        "README", "unreadable.xls"};
    QTest::newRow("text files") << "*.txt" << QStringList{"notes.txt"};
    QTest::newRow("none") << "*.ods" << QStringList{};
}

void TestFolderScan::matchingFiles()
{
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    FolderTree t;
    // dir.xls is a folder and linkdir.xls a link to one; neither is listed although both names
    // match.
    t.folders({"dir.xls", "sub"});
    t.files({"Book.xls", "b.XLSX", "c.xlsm", "notes.txt", "README", ".hidden.xlsx", ".~lock.Book.xls#",
             "unreadable.xls", "sub/deep.xls"});
    // The unreadable file is still listed, since listing needs no access to the file itself.
    QFile::setPermissions(t.path("unreadable.xls"), {});
    // The dangling link matches the pattern but is not listed.
    t.link(t.path("missing.xls"), "dangling.xls");
    t.link(t.path("sub"), "linkdir.xls");
    // Only the folder itself is searched, so sub/deep.xls never appears. Results sort '.' names
    // first, then letters regardless of case.
    QCOMPARE(listMatchingFiles(t.root(), pattern), expected);
    // The same result comes with or without the trailing separator.
    QCOMPARE(listMatchingFiles(t.root().chopped(1), pattern), expected);
}

void TestFolderScan::matchingFilesFailures()
{
    FolderTree t;
    t.files({"a.xls"});
    // A missing folder or a path naming a file gives an empty list without throwing.
    QCOMPARE(listMatchingFiles(t.path("missing"), QStringLiteral("*.*")), QStringList{});
    QCOMPARE(listMatchingFiles(t.path("a.xls"), QStringLiteral("*.*")), QStringList{});
    // A pattern containing '/' makes the listing throw Failure, unlike a missing folder.
    QVERIFY_THROWS_EXCEPTION(Failure, listMatchingFiles(t.root(), QStringLiteral("*.xls/x")));
    // Root could still read the closed folder, so that check runs only for other users.
    if (::geteuid() != 0) {
        t.folders({"closed"});
        QFile::setPermissions(t.path("closed"), {});
        QVERIFY_THROWS_EXCEPTION(Failure, listMatchingFiles(t.path("closed"), QStringLiteral("*.*")));
        // Access is restored so the tree can be removed.
        QFile::setPermissions(t.path("closed"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

void TestFolderScan::namesThatAreNotUtf8AreTold()
{
    // Qt would turn these bytes into replacement characters: such a name could
    // be neither opened nor found again, so it is told instead of listed.
    FolderTree t;
    t.files({"good.xlsx", "notes.txt"});
    const QByteArray root = QFile::encodeName(t.root());
    // The last name ends in '/' and is made as a folder; the others are made as empty files.
    const QList<QByteArray> made{"bad\xff\xfe.xlsx", "caf\xe9.txt", "d\xe9p/"};
    for (const QByteArray& name : made) {
        const QByteArray path = root + name;
        if (name.endsWith('/'))
            QVERIFY(::mkdir(path.constData(), 0755) == 0);
        else
            QVERIFY(::close(::open(path.constData(), O_WRONLY | O_CREAT, 0644)) == 0);
    }
    QStringList notListed;
    QCOMPARE(listMatchingFiles(t.root(), QStringLiteral("*.xlsx"), &notListed), QStringList{"good.xlsx"});
    // The .txt file, which does not match *.xlsx, is not told. The folder is told with its
    // trailing separator, although its name has no extension, and each byte that is not UTF-8 is
    // written as an escape.
    QCOMPARE(notListed, (QStringList{t.root() + "bad\\xFF\\xFE.xlsx", t.root() + "d\\xE9p/"}));
    // Without the list, as before; the scan of subfolders never takes such a name.
    QCOMPARE(listMatchingFiles(t.root(), QStringLiteral("*")), (QStringList{"good.xlsx", "notes.txt"}));
    // The folder with a name that is not UTF-8 is not returned as a subfolder, and the root has no
    // other subfolder.
    QCOMPARE(FolderSource().subFolderNames(t.root()), QStringList());
    for (const QByteArray& name : made) {
        const QByteArray path = root + name;
        QVERIFY(::remove(path.constData()) == 0);
    }
}

void TestFolderScan::openableFiles()
{
    FolderTree t;
    t.folders({"Dir"});
    t.files({"a.xls", "closed.xls"});
    QFile::setPermissions(t.path("closed.xls"), {});
    t.link(t.path("a.xls"), "link.xls");
    t.link(t.path("none.xls"), "dangling.xls");
    QVERIFY(isOpenableFile(t.path("a.xls")));
    QVERIFY(isOpenableFile(t.path("closed.xls"))); // no access is asked for
    QVERIFY(isOpenableFile(t.path("link.xls")));
    // The dangling link, the folder, the missing path and the empty string are refused, while a
    // link to a file is accepted.
    QVERIFY(!isOpenableFile(t.path("dangling.xls")));
    QVERIFY(!isOpenableFile(t.path("Dir")));
    QVERIFY(!isOpenableFile(t.path("none.xls")));
    QVERIFY(!isOpenableFile(QString()));
}

// No window is needed, so the test runs without a GUI application.
QTEST_GUILESS_MAIN(TestFolderScan)
#include "test_folder_scan.moc"
