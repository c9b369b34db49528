// The batch program's command line and the plan of its files: no office involved.
#include "batch/BatchOptions.h"
#include "batch/BatchPlan.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(ChangeMode)
Q_DECLARE_METATYPE(QList<ChangeMode>)

namespace {

void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
}

QStringList outputsOf(const BatchPlan& plan, const QString& root)
{
    QStringList result;
    for (const BatchFile& file : plan.files)
        result << QDir(root).relativeFilePath(file.input) + QStringLiteral(" -> ")
                + QDir(root).relativeFilePath(file.output)
                + (file.backup.isEmpty() ? QString()
                                         : QStringLiteral(" + ") + QDir(root).relativeFilePath(file.backup));
    return result;
}

} // namespace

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
    void usageErrorsExitWithTwo_data();
    void usageErrorsExitWithTwo();
};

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
    const QStringList out{"--output-dir", "out", "a.xlsx"};
    QTest::newRow("font only") << (QStringList{"--font", "DejaVu Sans"} + out) << Modes{ChangeMode::NameOnly}
                               << "DejaVu Sans"
                               << "" << 0u << false << 3;
    QTest::newRow("size with =") << (QStringList{"--size=10.5"} + out) << Modes{ChangeMode::SizeOnly} << ""
                                 << "10.5" << 0u << false << 3;
    // Red in the low byte, as the window keeps colours.
    QTest::newRow("colour") << (QStringList{"--color", "#102030"} + out) << Modes{ChangeMode::ColorOnly} << ""
                            << "" << 0x302010u << false << 3;
    QTest::newRow("all three, active sheet, jobs")
        << QStringList{"--font",  "X",      "--size", "12", "--color",    "FF0000",
                       "--scope", "active", "-j",     "2",  "--in-place", "a.xlsx"}
        << Modes{ChangeMode::All} << "X"
        << "12" << 0x0000FFu << true << 2;
    // Two attributes: the window's modes one after the other, name before size before colour.
    QTest::newRow("colour and font") << (QStringList{"--color", "#000080", "--font", "X"} + out)
                                     << Modes{ChangeMode::NameOnly, ChangeMode::ColorOnly} << "X"
                                     << "" << 0x800000u << false << 3;
    QTest::newRow("options after files") << QStringList{"a.xlsx", "--size", "9", "--output-dir", "o"}
                                         << Modes{ChangeMode::SizeOnly} << ""
                                         << "9" << 0u << false << 3;
}

void TestBatchOptions::parsesRuns()
{
    QFETCH(QStringList, arguments);
    const BatchCommandLine line = BatchCommandLine::parse(arguments, 3);
    QCOMPARE(line.error, QString());
    QCOMPARE(line.action, BatchCommandLine::Action::Run);
    QList<ChangeMode> modes;
    for (const FontChange& change : line.options.changes) {
        modes << change.mode;
        QTEST(change.fontName, "font");
        QTEST(change.fontSize, "size");
        QTEST(change.color, "color");
    }
    QTEST(modes, "modes");
    QTEST(line.options.scope == ChangeScope::ActiveSheetOnly, "activeOnly");
    QTEST(line.options.jobs, "jobs");
    QCOMPARE(line.options.inputs, QStringList{"a.xlsx"});
}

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
    QTest::newRow("size too large") << QStringList{"--size", "410", "--in-place", "a.xlsx"} << "--size takes";
    QTest::newRow("colour name") << QStringList{"--color", "red", "--in-place", "a.xlsx"} << "#RRGGBB";
    QTest::newRow("short colour") << QStringList{"--color", "#FFF", "--in-place", "a.xlsx"} << "#RRGGBB";
    QTest::newRow("empty font") << QStringList{"--font", " ", "--in-place", "a.xlsx"} << "--font takes";
    QTest::newRow("scope block") << QStringList{"--size", "9", "--scope", "block", "--in-place", "a.xlsx"}
                                 << "--scope is workbook or active";
    QTest::newRow("no jobs") << QStringList{"--size", "9", "--jobs", "0", "--in-place", "a.xlsx"} << "--jobs takes";
    QTest::newRow("pattern with path") << QStringList{"--size", "9", "--pattern", "a/*.xlsx", "--in-place", "a.xlsx"}
                                       << "--pattern takes";
    QTest::newRow("no files") << QStringList{"--size", "9", "--in-place"} << "no workbooks given";
    QTest::newRow("unknown option") << QStringList{"--size", "9", "--in-place", "--fast", "a.xlsx"} << "fast";
    QTest::newRow("missing value") << QStringList{"--in-place", "a.xlsx", "--size"} << "size";
}

void TestBatchOptions::refusesUsage()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    const BatchCommandLine line = BatchCommandLine::parse(arguments, 2);
    QCOMPARE(line.action, BatchCommandLine::Action::UsageError);
    QVERIFY2(line.error.contains(error), qPrintable(line.error));
}

void TestBatchOptions::plansOutputs_data()
{
    QTest::addColumn<QStringList>("arguments"); // relative to the scratch folder
    QTest::addColumn<QStringList>("planned");

    // The tree: in/a.xlsx, in/B.XLS, in/notes.txt, in/~$a.xlsx, in/.~lock.a.xlsx#,
    // in/sub/c.xlsm, in/sub/deep/d.xlsx, in/.hidden/e.xlsx, in/out/old.xlsx, other/a.ods
    QTest::newRow("folder, default pattern") << QStringList{"--size", "9", "--output-dir", "out", "in"}
                                             << QStringList{"in/a.xlsx -> out/a.xlsx", "in/B.XLS -> out/B.XLS"};
    QTest::newRow("folder tree keeps relative paths, skips hidden folders and the output")
        << QStringList{"--size", "9", "--output-dir", "in/out", "-r", "in"}
        << QStringList{"in/a.xlsx -> in/out/a.xlsx", "in/B.XLS -> in/out/B.XLS", "in/sub/c.xlsm -> in/out/sub/c.xlsm",
                       "in/sub/deep/d.xlsx -> in/out/sub/deep/d.xlsx"};
    QTest::newRow("pattern") << QStringList{"--size", "9", "--output-dir", "out", "--pattern", "*.ods", "-r", "other"}
                             << QStringList{"other/a.ods -> out/a.ods"};
    QTest::newRow("a file is taken as given, whatever its name")
        << QStringList{"--size", "9", "--output-dir", "out", "in/notes.txt", "in/sub/deep/d.xlsx"}
        << QStringList{"in/notes.txt -> out/notes.txt", "in/sub/deep/d.xlsx -> out/d.xlsx"};
    QTest::newRow("in place with backup")
        << QStringList{"--size", "9", "--in-place", "--backup-suffix", ".orig", "in/a.xlsx", "other/a.ods"}
        << QStringList{"in/a.xlsx -> in/a.xlsx + in/a.xlsx.orig", "other/a.ods -> other/a.ods + other/a.ods.orig"};
    QTest::newRow("same name from different folders, in place")
        << QStringList{"--size", "9", "--in-place", "in/a.xlsx", "in/sub/deep/d.xlsx", "in/out/old.xlsx"}
        << QStringList{"in/a.xlsx -> in/a.xlsx", "in/sub/deep/d.xlsx -> in/sub/deep/d.xlsx",
                       "in/out/old.xlsx -> in/out/old.xlsx"};
}

void TestBatchOptions::plansOutputs()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir scratch;
    const QString root = scratch.path();
    for (const char* name :
         {"in/a.xlsx", "in/B.XLS", "in/notes.txt", "in/~$a.xlsx", "in/.~lock.a.xlsx#", "in/sub/c.xlsm",
          "in/sub/deep/d.xlsx", "in/.hidden/e.xlsx", "in/out/old.xlsx", "other/a.ods"})
        touch(root + QLatin1Char('/') + QLatin1String(name));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(root);
    const BatchCommandLine line = BatchCommandLine::parse(arguments, 1);
    const BatchPlan plan = BatchPlan::make(line.options);
    QDir::setCurrent(previous);
    QCOMPARE(line.error, QString());
    QCOMPARE(plan.error, QString());
    QTEST(outputsOf(plan, QString()), "planned");
}

void TestBatchOptions::refusesCollidingOutputs_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");

    QTest::newRow("two files of one name") << QStringList{"--output-dir", "out", "x/a.xlsx", "y/a.xlsx"}
                                           << "x/a.xlsx and y/a.xlsx would both be written to out/a.xlsx";
    QTest::newRow("a file and a folder holding its namesake")
        << QStringList{"--output-dir", "out", "x/a.xlsx", "y"} << "would both be written to out/a.xlsx";
    QTest::newRow("one file twice") << QStringList{"--output-dir", "out", "x/a.xlsx", "x/../x/a.xlsx"}
                                    << "is given twice";
    QTest::newRow("output over its original")
        << QStringList{"--output-dir", "x", "x/a.xlsx"} << "would overwrite an original";
    QTest::newRow("output over another input") << QStringList{"--output-dir", "x", "y/a.xlsx", "x/a.xlsx"}
                                               << "the output x/a.xlsx of y/a.xlsx would overwrite an original";
    QTest::newRow("backup over another input")
        << QStringList{"--in-place", "--backup-suffix", ".xlsx", "x/a", "x/a.xlsx"} << "would";
}

void TestBatchOptions::refusesCollidingOutputs()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir scratch;
    for (const char* name : {"x/a.xlsx", "x/a", "y/a.xlsx"})
        touch(scratch.filePath(QLatin1String(name)));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(scratch.path());
    const BatchCommandLine line = BatchCommandLine::parse(QStringList{"--size", "9"} + arguments, 1);
    const BatchPlan plan = BatchPlan::make(line.options);
    QDir::setCurrent(previous);
    QCOMPARE(line.error, QString());
    QFETCH(QString, error);
    QVERIFY2(plan.error.contains(error), qPrintable(plan.error));
    QVERIFY(plan.files.empty());
}

void TestBatchOptions::usageErrorsExitWithTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("output");

    QTest::newRow("help") << QStringList{"--help"} << 0 << "Usage: fontvane-batch";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "fontvane-batch ";
    QTest::newRow("bad option") << QStringList{"--size", "9", "--in-place", "--nope", "a.xlsx"} << 2 << "";
    QTest::newRow("colliding outputs") << QStringList{"--size", "9", "--output-dir", "o", "x/a.xlsx", "y/a.xlsx"} << 2
                                       << "";
}

void TestBatchOptions::usageErrorsExitWithTwo()
{
    QFETCH(QStringList, arguments);
    QTemporaryDir scratch;
    QProcess program;
    program.setWorkingDirectory(scratch.path());
    program.start(QStringLiteral(FONTVANE_BATCH_EXECUTABLE), arguments);
    QVERIFY(program.waitForFinished(20000));
    const QByteArray errors = program.readAllStandardError();
    QTEST(program.exitCode(), "status");
    QFETCH(QString, output);
    QVERIFY(program.readAllStandardOutput().startsWith(output.toUtf8()));
    if (program.exitCode() == 2)
        QVERIFY2(errors.contains("Try 'fontvane-batch --help'"), errors.constData());
    // Nothing was written for a refused command line.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_APPLESS_MAIN(TestBatchOptions)
#include "test_batch_options.moc"
