// fontvane-batch on real offices with what users' folders hold: names that
// are not UTF-8, a name near the system's limit, a file of another owner, a
// damaged file and a CSV among the workbooks, and the README's xargs recipe.
// Workbooks are made and read back with openpyxl.
#include "BatchTool.h"
#include "ScratchTree.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The interpreter used for every openpyxl step, both to build the sample workbook and to read
// fonts back, so openpyxl must be importable by this python3.
const QString kPython = QStringLiteral("/usr/bin/python3");
// The tool under test comes from a build definition; runTool either starts it directly or passes
// it to sh as $1.
const QString kTool = QStringLiteral(FONTVANE_BATCH_EXECUTABLE);

using Run = ToolRun;

// Runs an inline script as python3 -c with the arguments as sys.argv[1:]. It gives false and logs
// standard error when the script runs over 60 seconds or exits non-zero. Only on success is
// standard output stored in output, when one is given.
bool python(const QString& script, const QStringList& arguments, QByteArray* output = nullptr)
{
    QProcess process;
    process.start(kPython, QStringList{"-c", script} + arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        qWarning("%s", process.readAllStandardError().constData());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

// Copies by raw byte paths through POSIX calls, so names that are not UTF-8 reach the file system
// unchanged. The whole file is read into memory first. O_EXCL makes the copy fail rather than
// replace a destination that already exists.
bool copyBytes(const QByteArray& from, const QByteArray& to)
{
    const int fd = ::open(from.constData(), O_RDONLY);
    if (fd < 0)
        return false;
    QByteArray bytes;
    char buffer[65536];
    ssize_t got = 0;
    // The loop ends on end of file (0) and on a read error (-1) alike.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, int(got));
    ::close(fd);
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    // Success needs the destination to open and one write to take every byte.
    const bool ok = out >= 0 && ::write(out, bytes.constData(), size_t(bytes.size())) == bytes.size();
    if (out >= 0)
        ::close(out);
    return ok;
}

// The paths a run changed, made or removed, without their contents.
QStringList changedPaths(const ScratchTree::Snapshot& before, const ScratchTree::Snapshot& after)
{
    QStringList paths;
    // A path counts as changed when it is new or its content, mode, uid or gid differ; only new
    // paths are marked " (new)".
    for (const auto& [name, entry] : after) {
        const auto old = before.find(name);
        if (old == before.end() || old->second.content != entry.content || old->second.mode != entry.mode
            || old->second.uid != entry.uid || old->second.gid != entry.gid)
            paths << FileName::shown(name) + (old == before.end() ? QStringLiteral(" (new)") : QString());
    }
    // Paths present before but not after are marked " (gone)".
    for (const auto& [name, entry] : before) {
        if (after.count(name) == 0)
            paths << FileName::shown(name) + QStringLiteral(" (gone)");
    }
    // Sorted so that a comparison with an expected list does not depend on the snapshot's order.
    paths.sort();
    return paths;
}

} // namespace

// Three runs share one scratch tree: in place on awkward names, office text with and without
// --verbose, and the xargs recipe.
class TestBatchNames final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void inPlaceKeepsNamesOwnersAndQuiet();
    void officeTextsOnlyWhenVerbose();
    void xargsRecipeKeepsRelativePaths();

private:
    Run runTool(const QStringList& arguments, const QString& shell = QString());
    // The sample made once in initTestCase; tests copy it and never change it.
    QByteArray workbook() const { return m_tree.path(QStringLiteral("plain.xlsx")); }

    // Shared by all test functions, so later tests see earlier files; the snapshot comparisons
    // only count what a run itself changed.
    ScratchTree m_tree;
};

void TestBatchNames::initTestCase()
{
    // Puts text in A1 and a number in B2, so the later font check covers a string cell and a
    // numeric cell.
    QVERIFY(python("import sys\n"
                   "from openpyxl import Workbook\n"
                   "wb = Workbook()\n"
                   "ws = wb.active\n"
                   "ws['A1'] = 'text'\n"
                   "ws['B2'] = 5\n"
                   "wb.save(sys.argv[1])\n",
                   {QFile::decodeName(workbook())}));
}

// Runs after every test function, including failed ones.
void TestBatchNames::cleanup()
{
    // A failed test may leave a tool's offices: they are ours, started under our cache folder.
    for (qint64 pid : batchOffices())
        ::kill(pid_t(pid), SIGKILL);
}

// The working directory is the scratch root, so relative paths in arguments and in the shell
// recipe resolve inside it. With a shell script, "sh" becomes $0 and the tool's path $1, which is
// how the recipe names the tool.
Run TestBatchNames::runTool(const QStringList& arguments, const QString& shell)
{
    QProcess tool;
    tool.setWorkingDirectory(m_tree.root());
    if (shell.isEmpty())
        tool.start(kTool, arguments);
    else
        tool.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), shell, QStringLiteral("sh"), kTool});
    return finishedRun(tool, 240000);
}

void TestBatchNames::inPlaceKeepsNamesOwnersAndQuiet()
{
    // Only root can hand a file to another owner; otherwise only the kept mode is checked.
    const bool root = ::geteuid() == 0;
    // With the ".orig" backup suffix the backup's name is 249 + 5 = 254 characters.
    const QString longName = QString(244, QLatin1Char('n')) + QStringLiteral(".xlsx"); // 249 characters
    // The five workbooks expected to be changed.
    const QList<QByteArray> names{"tree/bad\xff\xfe.xlsx", "tree/caf\xe9.xlsx", "tree/d\xe9p/x.xlsx",
                                  "tree/" + longName.toUtf8(), "tree/owned.xlsx"};
    // A folder whose name is not UTF-8, a CSV and a damaged file; the last two are the run's
    // expected failures.
    QVERIFY(m_tree.make({"d " + FileName::fromBytes("tree/d\xe9p"), "f tree/c.csv=name,qty\n1,2\n",
                         "f tree/damaged.xlsx=PK\x03\x04 this is not a whole workbook"}));
    for (const QByteArray& name : names)
        QVERIFY(copyBytes(workbook(), m_tree.path(FileName::fromBytes(name))));
    // copyBytes creates files as 0644, so setting 0640 lets the test see whether the in-place
    // rewrite keeps a mode other than the default.
    QVERIFY(m_tree.make({"m tree/owned.xlsx=0640"}));
    if (root)
        QVERIFY(m_tree.make({"o tree/owned.xlsx=65534:65534"}));
    const ScratchTree::Snapshot before = m_tree.snapshot();

    // The font is not installed, so the warning path runs. -r walks tree, where the CSV does not
    // match the workbook patterns. Naming tree/c.csv on its own makes it an input anyway, giving 5
    // + damaged + CSV = 7.
    const Run run = runTool({"--font", "No Such Font 123", "--size", "13", "--in-place", "--backup-suffix", ".orig",
                             "-r", "--report", "report.json", "tree", "tree/c.csv"});
    // Exit 1 because two of the seven files failed.
    QVERIFY2(run.status == 1, run.err.constData());
    // The ten cells are two cells (A1, B2) in each of the five workbooks that were changed.
    QVERIFY2(run.out.contains("7 workbooks: 5 changed, 0 unchanged, 2 failed; 10 cells changed"), run.out.constData());
    // The warning once; the office's own words not at all.
    QCOMPARE(run.err.count("the font \"No Such Font 123\" is not installed"), 1);
    QVERIFY2(!run.err.contains("fontvane: the spreadsheet application"), run.err.constData());

    QStringList report;
    QFile file(m_tree.root() + "/report.json");
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The report holds one JSON object per line. A blank line parses to an empty object and is
    // skipped. Warnings are cut to 40 characters so that only their start is compared.
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains("warning"))
            report << "warning: " + object.value("warning").toString().left(40);
        else if (!object.isEmpty())
            report << object.value("path").toString() + ": " + object.value("status").toString();
    }
    report.sort();
    QCOMPARE(report,
             (QStringList{"tree/bad\\xFF\\xFE.xlsx: changed", "tree/c.csv: failed", "tree/caf\\xE9.xlsx: changed",
                          "tree/d\\xE9p/x.xlsx: changed", "tree/damaged.xlsx: failed", "tree/" + longName + ": changed",
                          "tree/owned.xlsx: changed", "warning: the font \"No Such Font 123\" is not insta"}));

    // Changed in place with the originals kept beside them, owner and mode
    // kept; the CSV and the damaged file as they were.
    QStringList expected{"report.json (new)"};
    // Each changed workbook is listed, plus its backup as new. The CSV and the damaged file get no
    // backup and stay out of the list.
    for (const QByteArray& name : names)
        expected << FileName::shown(name) << FileName::shown(name + ".orig") + " (new)";
    expected.sort();
    const ScratchTree::Snapshot after = m_tree.snapshot();
    QCOMPARE(changedPaths(before, after), expected);
    // The kept mode is checked after the run has replaced the file's content.
    const auto& owned = after.at("tree/owned.xlsx");
    QCOMPARE(owned.mode, mode_t(0640));
    if (root) {
        QCOMPARE(owned.uid, uid_t(65534));
        QCOMPARE(owned.gid, gid_t(65534));
    }
    // Each backup holds exactly the bytes the workbook had before the run.
    for (const QByteArray& name : names)
        QCOMPARE(after.at(name + ".orig").content, before.at(name).content);

    // The fonts, read under names Python is given as plain text.
    QStringList copies;
    // Copy i goes to checki.xlsx, an ASCII name, and the copies keep the order of names.
    for (int i = 0; i < names.size(); ++i) {
        const QByteArray copy = m_tree.path(QStringLiteral("check%1.xlsx").arg(i));
        QVERIFY(copyBytes(m_tree.path(FileName::fromBytes(names[i])), copy));
        copies << QFile::decodeName(copy);
    }
    QByteArray fonts;
    QVERIFY(python("import sys, openpyxl\n"
                   "for p in sys.argv[1:]:\n"
                   "    ws = openpyxl.load_workbook(p).active\n"
                   "    print(ws['A1'].font.name, ws['A1'].font.sz, ws['B2'].font.sz)\n",
                   copies, &fonts));
    // One printed line per workbook; openpyxl reports sizes as floats, so 13 shows as 13.0 for
    // both A1 and B2.
    QCOMPARE(fonts, QByteArray("No Such Font 123 13.0 13.0\n").repeated(int(names.size())));
    // The run must leave no office process behind.
    QCOMPARE(batchOffices(), QList<qint64>());
}

void TestBatchNames::officeTextsOnlyWhenVerbose()
{
    QVERIFY(m_tree.make({"f quiet/damaged.xlsx=PK\x03\x04 this is not a whole workbook"}));
    // The same damaged file is run twice, with separate output folders, once quiet and once
    // verbose.
    for (const bool verbose : {false, true}) {
        // The office's engine: the native one never lets the office speak.
        QStringList arguments{"--size", "13", "--output-dir", verbose ? "loud-out" : "quiet-out", "quiet/damaged.xlsx"};
        arguments = QStringList{"--engine", "office"} + arguments;
        if (verbose)
            arguments.prepend("--verbose");
        const Run run = runTool(arguments);
        QCOMPARE(run.status, 1);
        // One line of ours for the file either way.
        QVERIFY2(run.err.contains("failed: quiet/damaged.xlsx: The workbook quiet/damaged.xlsx could not be opened"),
                 run.err.constData());
        // The office's own text appears exactly when --verbose is given.
        QCOMPARE(run.err.contains("fontvane: the spreadsheet application"), verbose);
    }
    QCOMPARE(batchOffices(), QList<qint64>());
}

void TestBatchNames::xargsRecipeKeepsRelativePaths()
{
    // Two files of one name in different folders, each run by its own process.
    QVERIFY(copyBytes(workbook(), m_tree.path(QStringLiteral("plain1.xlsx"))));
    // Three copies share one name: one at the root, outside the recipe's find, and two inside
    // recipe.
    QVERIFY(m_tree.make({"d recipe/a"}));
    QVERIFY(copyBytes(workbook(), m_tree.path(QStringLiteral("recipe/plain1.xlsx"))));
    QVERIFY(copyBytes(workbook(), m_tree.path(QStringLiteral("recipe/a/plain1.xlsx"))));
    // find prints ./plain1.xlsx and ./a/plain1.xlsx, and xargs starts one tool per file, two at a
    // time. --parents keeps each relative path, so the outputs land in changed/plain1.xlsx and
    // changed/a/plain1.xlsx without clashing.
    const QString recipe = QStringLiteral("cd recipe && find . -name '*.xlsx' -print0 | "
                                          "xargs -0 -n 1 -P 2 \"$1\" --size 12 --output-dir ../changed --parents "
                                          "--jobs 1");
    const Run first = runTool({}, recipe);
    QVERIFY2(first.status == 0, first.err.constData());
    QVERIFY(QFileInfo::exists(m_tree.root() + "/changed/plain1.xlsx"));
    QVERIFY(QFileInfo::exists(m_tree.root() + "/changed/a/plain1.xlsx"));

    // Again: the names are taken, so each file fails rather than replace them.
    const ScratchTree::Snapshot before = m_tree.snapshot();
    // The second run meets outputs that already exist.
    const Run again = runTool({}, recipe);
    QCOMPARE(again.status, 123); // xargs: a run failed
    // One refusal for each of the two files.
    QCOMPARE(again.err.count("already exists; it was left as it is"), 2);
    // The refused run changed, made and removed nothing anywhere in the tree.
    QCOMPARE(changedPaths(before, m_tree.snapshot()), QStringList());
    QCOMPARE(batchOffices(), QList<qint64>());
}

QTEST_GUILESS_MAIN(TestBatchNames)
#include "test_batch_names.moc"
