// The batch program's command line and the plan of its files: no office involved.
#include "ScratchTree.h"
#include "batch/BatchOptions.h"
#include "batch/BatchPlan.h"

#include "base/FileName.h"
#include "engine/FontSource.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Lets ChangeMode and lists of it serve as QTest data columns.
Q_DECLARE_METATYPE(ChangeMode)
Q_DECLARE_METATYPE(QList<ChangeMode>)

namespace {

// Renders each planned file, in plan order, as "input -> output", adding " + backup" when a backup
// is planned. Names go through FileName::shown, so bytes that are not UTF-8 appear as \x escapes.
QStringList outputsOf(const BatchPlan& plan)
{
    QStringList result;
    for (const BatchFile& file : plan.files)
        result << FileName::shown(file.input) + QStringLiteral(" -> ") + FileName::shown(file.output)
                + (file.backup.isEmpty() ? QString() : QStringLiteral(" + ") + FileName::shown(file.backup));
    return result;
}

} // namespace

// parsesRuns, refusesUsage and the plan and warning tests call parse and plan in process;
// exitStatuses runs the built program.
class TestBatchOptions final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesRuns_data();
    void parsesRuns();
    void refusesUsage_data();
    void refusesUsage();
    void plansOutputs_data();
    void plansOutputs();
    void refusesCollidingOutputs_data();
    void refusesCollidingOutputs();
    void warnsOfArgumentsGivingNothing_data();
    void warnsOfArgumentsGivingNothing();
    void warnsOfUnknownFont();
    void exitStatuses_data();
    void exitStatuses();
};

// parse's second argument is the jobs count used without -j: rows without -j expect the 3 that
// parsesRuns passes.
void TestBatchOptions::parsesRuns_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<ChangeMode>>("modes");
    QTest::addColumn<QString>("font");
    QTest::addColumn<QString>("size");
    QTest::addColumn<quint32>("color");
    QTest::addColumn<bool>("activeOnly");
    QTest::addColumn<int>("jobs");

    using Modes = QList<ChangeMode>;
    // A destination and one input shared by most rows.
    const QStringList out{"--output-dir", "out", "a.xlsx"};
    QTest::newRow("font only") << (QStringList{"--font", "DejaVu Sans"} + out) << Modes{ChangeMode::NameOnly}
                               << "DejaVu Sans"
                               << "" << 0u << false << 3;
    // The --name=value form is accepted, and the size is kept as the text given.
    QTest::newRow("size with =") << (QStringList{"--size=10.5"} + out) << Modes{ChangeMode::SizeOnly} << ""
                                 << "10.5" << 0u << false << 3;
    // Red in the low byte, as the window keeps colours.
    QTest::newRow("colour") << (QStringList{"--color", "#102030"} + out) << Modes{ChangeMode::ColorOnly} << ""
                            << "" << 0x302010u << false << 3;
    // The colour without '#' is accepted: FF0000 has red FF, which lands in the low byte as
    // 0x0000FF.
    QTest::newRow("all three, active sheet, jobs")
        << QStringList{"--font",  "X",      "--size", "12", "--color",    "FF0000",
                       "--scope", "active", "-j",     "2",  "--in-place", "a.xlsx"}
        << Modes{ChangeMode::All} << "X"
        << "12" << 0x0000FFu << true << 2;
    // Two attributes: the window's modes one after the other, name before size before colour.
    QTest::newRow("colour and font") << (QStringList{"--color", "#000080", "--font", "X"} + out)
                                     << Modes{ChangeMode::NameOnly, ChangeMode::ColorOnly} << "X"
                                     << "" << 0x800000u << false << 3;
    // Options may follow the file names.
    QTest::newRow("options after files") << QStringList{"a.xlsx", "--size", "9", "--output-dir", "o"}
                                         << Modes{ChangeMode::SizeOnly} << ""
                                         << "9" << 0u << false << 3;
}

void TestBatchOptions::parsesRuns()
{
    QFETCH(QStringList, arguments);
    // Parsing must succeed and ask for a run, not for help or version.
    const BatchCommandLine line = BatchCommandLine::parse(arguments, 3);
    QCOMPARE(line.error, QString());
    QCOMPARE(line.action, BatchCommandLine::Action::Run);
    QList<ChangeMode> modes;
    // Every change in the list is checked against the same font, size and colour, so each mode of
    // a multi-attribute run carries all the values given.
    for (const FontChange& change : line.options.changes) {
        modes << change.mode;
        QTEST(change.fontName, "font");
        QTEST(change.fontSize, "size");
        QTEST(change.color, "color");
    }
    QTEST(modes, "modes");
    QTEST(line.options.scope == ChangeScope::ActiveSheetOnly, "activeOnly");
    QTEST(line.options.jobs, "jobs");
    // Values of options such as out or o must not be taken as inputs.
    QCOMPARE(line.options.inputs, QStringList{"a.xlsx"});
}

// Each row gives a piece of text that the usage error has to contain.
void TestBatchOptions::refusesUsage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing to change") << QStringList{"--output-dir", "o", "a.xlsx"} << "nothing to change";
    QTest::newRow("no destination") << QStringList{"--size", "9", "a.xlsx"} << "either --output-dir";
    QTest::newRow("both destinations") << QStringList{"--size", "9", "--in-place", "--output-dir", "o", "a.xlsx"}
                                       << "either --output-dir";
    QTest::newRow("backup without in place")
        << QStringList{"--size", "9", "--output-dir", "o", "--backup-suffix", ".b", "a.xlsx"} << "with --in-place";
    QTest::newRow("size word") << QStringList{"--size", "big", "--in-place", "a.xlsx"} << "--size takes";
    // 410 is a number, yet it is refused, so the size has an upper bound; 12 and 10.5 pass in
    // parsesRuns.
    QTest::newRow("size too large") << QStringList{"--size", "410", "--in-place", "a.xlsx"} << "--size takes";
    QTest::newRow("colour name") << QStringList{"--color", "red", "--in-place", "a.xlsx"} << "#RRGGBB";
    QTest::newRow("short colour") << QStringList{"--color", "#FFF", "--in-place", "a.xlsx"} << "#RRGGBB";
    QTest::newRow("colour with a letter past F")
        << QStringList{"--color", "#12345G", "--in-place", "a.xlsx"} << "#RRGGBB";
    QTest::newRow("colour with two hashes") << QStringList{"--color", "##102030", "--in-place", "a.xlsx"} << "#RRGGBB";
    // A font name of one blank counts as no name.
    QTest::newRow("empty font") << QStringList{"--font", " ", "--in-place", "a.xlsx"} << "--font takes";
    QTest::newRow("scope block") << QStringList{"--size", "9", "--scope", "block", "--in-place", "a.xlsx"}
                                 << "--scope is workbook or active";
    QTest::newRow("no jobs") << QStringList{"--size", "9", "--jobs", "0", "--in-place", "a.xlsx"} << "--jobs takes";
    // --pattern takes a bare name; a pattern with a folder in it is refused.
    QTest::newRow("pattern with path") << QStringList{"--size", "9", "--pattern", "a/*.xlsx", "--in-place", "a.xlsx"}
                                       << "--pattern takes";
    QTest::newRow("no files") << QStringList{"--size", "9", "--in-place"} << "no workbooks given";
    // Unknown options and a trailing option with no value are named in the error.
    QTest::newRow("unknown option") << QStringList{"--size", "9", "--in-place", "--fast", "a.xlsx"} << "fast";
    QTest::newRow("missing value") << QStringList{"--in-place", "a.xlsx", "--size"} << "size";
}

void TestBatchOptions::refusesUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    // A failed parse has to report a usage error.
    const BatchCommandLine line = BatchCommandLine::parse(arguments, 2);
    QCOMPARE(line.action, BatchCommandLine::Action::UsageError);
    QVERIFY2(line.error.contains(error), qPrintable(line.error));
}

void TestBatchOptions::plansOutputs_data()
{
    QTest::addColumn<QStringList>("arguments"); // relative to the scratch folder
    QTest::addColumn<QStringList>("planned");

    // The tree: in/a.xlsx, in/B.XLS, in/a.xlsx.orig, in/notes.txt, in/~$a.xlsx, in/.~lock.a.xlsx#,
    // in/.fontvane-0000abcd.tmp, in/sub/c.xlsm, in/sub/deep/d.xlsx, in/.hidden/e.xlsx,
    // in/out/old.xlsx, other/a.ods, other/t.xltx, other/t.xlsb; the folder in/dir.xlsx;
    // the links in/link.xlsx -> a.xlsx, in/zlink.xlsx -> ../other/a.ods, in/sublink -> sub;
    // bytes/bad\xff\xfe.xlsx and bytes/d\xe9p/caf\xe9.ods, names that are not UTF-8.
    // By default the workbook formats, never backups; a link to a file of the
    // run is that file, once.
    QTest::newRow("folder, default pattern")
        << QStringList{"--size", "9", "--output-dir", "out", "in"}
        << QStringList{"in/a.xlsx -> out/a.xlsx", "in/B.XLS -> out/B.XLS", "in/zlink.xlsx -> out/zlink.xlsx"};
    // With -r the relative paths under in are kept. in/out is skipped because it is the output
    // folder, .hidden because it is hidden, and sublink because it is a linked folder.
    QTest::newRow("folder tree keeps relative paths, skips hidden and linked folders and the output")
        << QStringList{"--size", "9", "--output-dir", "in/out", "-r", "in"}
        << QStringList{"in/a.xlsx -> in/out/a.xlsx", "in/B.XLS -> in/out/B.XLS", "in/zlink.xlsx -> in/out/zlink.xlsx",
                       "in/sub/c.xlsm -> in/out/sub/c.xlsm", "in/sub/deep/d.xlsx -> in/out/sub/deep/d.xlsx"};
    // zlink.xlsx points at other/a.ods, which this run also takes, so it appears once, as
    // other/a.ods. In the first row it is its own entry.
    QTest::newRow("a link found beside its file is taken once, as the file")
        << QStringList{"--size", "9", "--in-place", "in", "other"}
        << QStringList{"in/a.xlsx -> in/a.xlsx", "in/B.XLS -> in/B.XLS", "other/a.ods -> other/a.ods",
                       "other/t.xlsb -> other/t.xlsb", "other/t.xltx -> other/t.xltx"};
    // Even with *, a.xlsx.orig stays out because it bears the run's backup suffix, and notes.txt
    // comes in. ~$a.xlsx and the dot-named files are absent as well.
    QTest::newRow("every name, the run's own backups aside")
        << QStringList{"--size", "9", "--in-place", "--backup-suffix", ".orig", "--pattern", "*", "in"}
        << QStringList{"in/a.xlsx -> in/a.xlsx + in/a.xlsx.orig", "in/B.XLS -> in/B.XLS + in/B.XLS.orig",
                       "in/notes.txt -> in/notes.txt + in/notes.txt.orig",
                       "in/zlink.xlsx -> in/zlink.xlsx + in/zlink.xlsx.orig"};
    // Bytes that are not UTF-8 survive the walk into the output paths.
    QTest::newRow("names that are not UTF-8") << QStringList{"--size", "9", "--output-dir", "out", "-r", "bytes"}
                                              << QStringList{"bytes/bad\\xFF\\xFE.xlsx -> out/bad\\xFF\\xFE.xlsx",
                                                             "bytes/d\\xE9p/caf\\xE9.ods -> out/d\\xE9p/caf\\xE9.ods"};
    // A non-UTF-8 name given on the command line, with --parents keeping its folders.
    QTest::newRow("names that are not UTF-8, given by name")
        << QStringList{"--size", "9",         "--output-dir",
                       "out",    "--parents", FileName::fromBytes("bytes/d\xe9p/caf\xe9.ods")}
        << QStringList{"bytes/d\\xE9p/caf\\xE9.ods -> out/bytes/d\\xE9p/caf\\xE9.ods"};
    // The input is shown as given, but the output drops the leading "./" and collapses "//".
    QTest::newRow("--parents keeps the path as given")
        << QStringList{"--size", "9", "--output-dir", "out", "--parents", "./in/sub/c.xlsm", "other//a.ods"}
        << QStringList{"./in/sub/c.xlsm -> out/in/sub/c.xlsm", "other//a.ods -> out/other/a.ods"};
    QTest::newRow("pattern") << QStringList{"--size", "9", "--output-dir", "out", "--pattern", "*.ods", "-r", "other"}
                             << QStringList{"other/a.ods -> out/a.ods"};
    // A file named directly is not tested against the pattern; without --parents only its file
    // name goes under out.
    QTest::newRow("a file is taken as given, whatever its name")
        << QStringList{"--size", "9", "--output-dir", "out", "in/notes.txt", "in/sub/deep/d.xlsx"}
        << QStringList{"in/notes.txt -> out/notes.txt", "in/sub/deep/d.xlsx -> out/d.xlsx"};
    QTest::newRow("in place with backup")
        << QStringList{"--size", "9", "--in-place", "--backup-suffix", ".orig", "in/a.xlsx", "other/a.ods"}
        << QStringList{"in/a.xlsx -> in/a.xlsx + in/a.xlsx.orig", "other/a.ods -> other/a.ods + other/a.ods.orig"};
    // In place, files that share a name or a folder never collide, since each writes over itself.
    QTest::newRow("same name from different folders, in place")
        << QStringList{"--size", "9", "--in-place", "in/a.xlsx", "in/sub/deep/d.xlsx", "in/out/old.xlsx"}
        << QStringList{"in/a.xlsx -> in/a.xlsx", "in/sub/deep/d.xlsx -> in/sub/deep/d.xlsx",
                       "in/out/old.xlsx -> in/out/old.xlsx"};
}

void TestBatchOptions::plansOutputs()
{
    QFETCH(QStringList, arguments);
    // A fresh tree for each row. The files are put ahead of the folder and link entries.
    ScratchTree scratch;
    QStringList tree{"d in/dir.xlsx", "l in/link.xlsx->a.xlsx", "l in/zlink.xlsx->../other/a.ods", "l in/sublink->sub"};
    for (const char* name : {"in/a.xlsx", "in/B.XLS", "in/a.xlsx.orig", "in/notes.txt", "in/~$a.xlsx",
                             "in/.~lock.a.xlsx#", "in/.fontvane-0000abcd.tmp", "in/sub/c.xlsm", "in/sub/deep/d.xlsx",
                             "in/.hidden/e.xlsx", "in/out/old.xlsx", "other/a.ods", "other/t.xltx", "other/t.xlsb"})
        tree.prepend(QStringLiteral("w %1=x").arg(QLatin1String(name)));
    tree << "w " + FileName::fromBytes("bytes/bad\xff\xfe.xlsx") + "=x"
         << "w " + FileName::fromBytes("bytes/d\xe9p/caf\xe9.ods") + "=x";
    QVERIFY(scratch.make(tree));
    const QString previous = QDir::currentPath();
    // Parsing and planning resolve relative paths against the current directory. It is restored
    // before any QCOMPARE, since a failing compare returns from the function and would leave it
    // switched.
    QDir::setCurrent(scratch.root());
    const BatchCommandLine line = BatchCommandLine::parse(arguments, 1);
    const BatchPlan plan = BatchPlan::make(line.options);
    QDir::setCurrent(previous);
    QCOMPARE(line.error, QString());
    QCOMPARE(plan.error, QString());
    QTEST(outputsOf(plan), "planned");
}

// Each row's refusal has to come from the plan, not from parsing.
void TestBatchOptions::refusesCollidingOutputs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("two files of one name") << QStringList{"--output-dir", "out", "x/a.xlsx", "y/a.xlsx"}
                                           << "x/a.xlsx and y/a.xlsx would both be written to out/a.xlsx";
    QTest::newRow("a file and a folder holding its namesake")
        << QStringList{"--output-dir", "out", "x/a.xlsx", "y"} << "would both be written to out/a.xlsx";
    // x/../x/a.xlsx names the same file as x/a.xlsx.
    QTest::newRow("one file twice") << QStringList{"--output-dir", "out", "x/a.xlsx", "x/../x/a.xlsx"}
                                    << "is given twice";
    QTest::newRow("output over its original")
        << QStringList{"--output-dir", "x", "x/a.xlsx"} << "would overwrite an original";
    QTest::newRow("output over another input") << QStringList{"--output-dir", "x", "y/a.xlsx", "x/a.xlsx"}
                                               << "the output x/a.xlsx of y/a.xlsx would overwrite an original";
    // The backup of x/a with suffix .xlsx would be x/a.xlsx, which is another input.
    QTest::newRow("backup over another input")
        << QStringList{"--in-place", "--backup-suffix", ".xlsx", "x/a", "x/a.xlsx"} << "would";
    // x/l.xlsx is a link to a.xlsx, so the same file is given under two names.
    QTest::newRow("one file by two names")
        << QStringList{"--in-place", "x/a.xlsx", "x/l.xlsx"} << "x/l.xlsx is given twice (also as x/a.xlsx)";
    QTest::newRow("report over an input") << QStringList{"--in-place", "--report", "x/a.xlsx", "x/a.xlsx"}
                                          << "the report x/a.xlsx is the workbook x/a.xlsx";
    QTest::newRow("report over an input by another name")
        << QStringList{"--in-place", "--report", "x/l.xlsx", "x/a.xlsx"} << "is the workbook x/a.xlsx";
    QTest::newRow("report over a workbook that is not an input")
        << QStringList{"--in-place", "--report", "y/a.xlsx", "x/a.xlsx"} << "would replace an existing workbook";
    // y/report.json already exists, and it is refused like a workbook would be.
    QTest::newRow("report over a workbook of another name")
        << QStringList{"--in-place", "--report", "y/report.json", "x/a.xlsx"} << "would replace an existing workbook";
    QTest::newRow("report where an output goes")
        << QStringList{"--output-dir", "out", "--report", "out/a.xlsx", "x/a.xlsx"} << "would be written where";
    // ../a.xlsx kept under out by --parents would resolve outside out.
    QTest::newRow("--parents out of the output folder")
        << QStringList{"--output-dir", "out", "--parents", "../a.xlsx"} << "would go outside the output folder";
}

void TestBatchOptions::refusesCollidingOutputs()
{
    QFETCH(QStringList, arguments);
    ScratchTree scratch;
    // x/a has no extension and serves the backup row; x/l.xlsx links to a.xlsx in the same folder.
    QVERIFY(scratch.make({"w x/a.xlsx=x", "w x/a=x", "w y/a.xlsx=x", "w y/report.json={}", "l x/l.xlsx->a.xlsx"}));
    const ScratchTree::Snapshot before = scratch.snapshot();
    const QString previous = QDir::currentPath();
    QDir::setCurrent(scratch.root());
    const BatchCommandLine line = BatchCommandLine::parse(QStringList{"--size", "9"} + arguments, 1);
    const BatchPlan plan = BatchPlan::make(line.options);
    QDir::setCurrent(previous);
    // The command lines are valid; the refusal comes from BatchPlan::make alone.
    QCOMPARE(line.error, QString());
    QFETCH(QString, error);
    QVERIFY2(plan.error.contains(error), qPrintable(plan.error));
    // A refused plan holds no files and writes nothing to the tree.
    QVERIFY(plan.files.empty());
    QCOMPARE(ScratchTree::changes(before, scratch.snapshot()), QStringList());
}

// Warnings come with a plan that has no error; files is how many inputs remain after the warnings.
void TestBatchOptions::warnsOfArgumentsGivingNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<int>("files");

    // top holds only a subfolder, so without -r nothing is taken and the warning points to -r.
    QTest::newRow("subfolders only, without -r") << QStringList{"top"}
                                                 << QStringList{"the folder top holds no workbook (*.xlsx *.xlsm "
                                                                "*.xltx *.xltm *.xlsb *.xls *.xlt *.ods *.ots *.fods); "
                                                                "the files in its subfolders are taken with -r"}
                                                 << 0;
    QTest::newRow("subfolders, with -r") << QStringList{"-r", "top"} << QStringList{} << 1;
    QTest::newRow("a pattern that matches nothing")
        << QStringList{"--pattern", "*.ods", "top/sub"}
        << QStringList{"the folder top/sub holds no file matching *.ods"} << 0;
    // A folder named like a workbook is walked as a folder; top/sub still gives its one file.
    QTest::newRow("a folder named like a workbook")
        << QStringList{"dir.xlsx", "top/sub"}
        << QStringList{"the folder dir.xlsx holds no workbook (*.xlsx *.xlsm *.xltx *.xltm *.xlsb *.xls *.xlt *.ods "
                       "*.ots "
                       "*.fods)"}
        << 1;
    // Names ending in .orig or .bak match no workbook pattern.
    QTest::newRow("backups only") << QStringList{"backups"}
                                  << QStringList{"the folder backups holds no workbook (*.xlsx *.xlsm *.xltx *.xltm "
                                                 "*.xlsb *.xls *.xlt *.ods *.ots *.fods)"}
                                  << 0;
}

void TestBatchOptions::warnsOfArgumentsGivingNothing()
{
    QFETCH(QStringList, arguments);
    ScratchTree scratch;
    QVERIFY(scratch.make({"w top/sub/a.xlsx=x", "d dir.xlsx", "w backups/a.xlsx.orig=x", "w backups/b.xls.bak=x"}));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(scratch.root());
    // --in-place is added to every row so the command line is valid.
    const BatchCommandLine line = BatchCommandLine::parse(QStringList{"--size", "9", "--in-place"} + arguments, 1);
    const BatchPlan plan = BatchPlan::make(line.options);
    QDir::setCurrent(previous);
    QCOMPARE(plan.error, QString());
    QTEST(plan.warnings, "warnings");
    QTEST(int(plan.files.size()), "files");
}

void TestBatchOptions::warnsOfUnknownFont()
{
    // A stub font list, so the check needs no fonts installed on the test machine.
    class Fonts : public FontSource
    {
    public:
        QStringList fontNames() override { return {"DejaVu Sans", "Liberation Mono"}; }
    } fonts;
    // Appends a destination and an input so parse gives complete options.
    const auto warning = [&](const QStringList& arguments) {
        return BatchPlan::fontWarning(
            BatchCommandLine::parse(arguments + QStringList{"--in-place", "a.xlsx"}, 1).options, fonts);
    };
    // fontconfig's way: case and blanks aside.
    QCOMPARE(warning({"--font", "dejavu  sans"}), QString());
    // "LiberationMono" matches "Liberation Mono" once the blanks are set aside.
    QCOMPARE(warning({"--font", "LiberationMono", "--size", "9"}), QString());
    // Without --font there is nothing to warn about.
    QCOMPARE(warning({"--size", "9"}), QString());
    QVERIFY(warning({"--font", "No Such Font 123", "--size", "9", "--color", "#000000"})
                .startsWith(QStringLiteral("the font \"No Such Font 123\" is not installed")));
}

// The statuses tested: 0 for help and version, 2 for usage and plan errors, 3 when no workbook is
// found.
void TestBatchOptions::exitStatuses_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("errors"); // the whole of standard error; "*" for any

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: fontvane-batch"
                          << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "fontvane-batch "
                             << "";
    QTest::newRow("bad option") << QStringList{"--size", "9", "--in-place", "--nope", "a.xlsx"} << 2 << ""
                                << "fontvane-batch: unknown option \"--nope\"\n"
                                   "Try 'fontvane-batch --help' for more information.\n";
    QTest::newRow("a file name that looks like options")
        << QStringList{"--size", "9", "--in-place", "-x.xlsx"} << 2 << ""
        << "fontvane-batch: unknown option \"-x.xlsx\" (a file whose name starts with \"-\" is given as ./-x.xlsx)\n"
           "Try 'fontvane-batch --help' for more information.\n";
    // "*" skips the comparison of the full text, since the plan tests cover these messages;
    // exitStatuses still checks the final hint line for status 2.
    QTest::newRow("colliding outputs") << QStringList{"--size", "9", "--output-dir", "o", "x/a.xlsx", "y/a.xlsx"} << 2
                                       << ""
                                       << "*";
    QTest::newRow("report over the input")
        << QStringList{"--size", "9", "--in-place", "--report", "a.xlsx", "a.xlsx"} << 2 << ""
        << "*";
    // Nothing to do is not success.
    QTest::newRow("no workbook found") << QStringList{"--size", "9", "--in-place", "."} << 3 << ""
                                       << "fontvane-batch: warning: the folder . holds no workbook (*.xlsx *.xlsm "
                                          "*.xltx *.xltm *.xlsb *.xls *.xlt *.ods *.ots *.fods)\n"
                                          "fontvane-batch: no workbook was found; nothing was done\n";
}

void TestBatchOptions::exitStatuses()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errors);
    // An empty folder, so that any file the program writes shows up afterwards.
    QTemporaryDir scratch;
    QProcess program;
    program.setWorkingDirectory(scratch.path());
    program.start(QStringLiteral(FONTVANE_BATCH_EXECUTABLE), arguments);
    // Each command here ends without touching workbooks, so 20 seconds is ample.
    QVERIFY(program.waitForFinished(20000));
    const QByteArray errorText = program.readAllStandardError();
    QTEST(program.exitCode(), "status");
    QFETCH(QString, output);
    QVERIFY(program.readAllStandardOutput().startsWith(output.toUtf8()));
    // Every usage failure ends with the pointer to --help.
    if (program.exitCode() == 2)
        QVERIFY2(errorText.endsWith("Try 'fontvane-batch --help' for more information.\n"), errorText.constData());
    if (errors != QLatin1String("*"))
        QCOMPARE(QString::fromUtf8(errorText), errors);
    // Nothing was written for a command line that does nothing.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

// No Qt application object is created, since these tests need no event loop.
QTEST_APPLESS_MAIN(TestBatchOptions)
#include "test_batch_options.moc"
