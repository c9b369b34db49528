// The office engine is a module loaded on demand: a run whose files all go
// native loads nothing of the office, and a run that cannot load it does its
// native files and fails the others, naming the package to install. So is
// fontconfig, for the font check, only while its cached families are stale.
#include "BatchTool.h"

#include "../ooxml/PackageFiles.h"

#include "batch/BatchOptions.h"
#include "batch/BatchPlan.h"
#include "batch/BatchProgress.h"
#include "batch/BatchRun.h"
#include "batch/OfficeModule.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Lines of this process's memory map that name the text.
QStringList mapped(const QByteArray& text)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    QStringList lines;
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no /proc/self/maps)")};
    for (const QByteArray& line : maps.readAll().split('\n'))
        if (line.contains(text))
            lines << QString::fromUtf8(line);
    return lines;
}

// A workbook of one sheet with text in A1 and a number in B1.
void writeWorkbook(const QString& path)
{
    PackageFiles::Book book;
    book.styles = PackageFiles::plainStyles();
    book.sharedStrings = PackageFiles::sharedStrings({"<t>name</t>"});
    book.sheets << PackageFiles::Book::Sheet{
        QStringLiteral("Sheet1"),
        PackageFiles::sheet(R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><v>2</v></c></row>)"), QString(),
        false};
    PackageFiles::write(QFile::encodeName(path), PackageFiles::members(book));
}

// The report's objects by file name.
QMap<QString, QJsonObject> reportOf(const QString& path)
{
    QMap<QString, QJsonObject> lines;
    QFile report(path);
    if (!report.open(QIODevice::ReadOnly))
        return lines;
    for (const QByteArray& line : report.readAll().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        if (object.contains(QStringLiteral("path")))
            lines.insert(QFileInfo(object.value(QStringLiteral("path")).toString()).fileName(), object);
    }
    return lines;
}

} // namespace

class TestOfficeModule final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // In this order: once the module is loaded, it stays.
    void nativeRunLoadsNothingOfTheOffice();
    void officeEngineLoadsTheModule();
    void runWithoutTheOfficeGoesOn_data();
    void runWithoutTheOfficeGoesOn();
    void fontCheckLoadsFontconfigOnlyWhenStale();

private:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir;
};

void TestOfficeModule::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir().mkpath(path(QStringLiteral("in"))));
    for (const char* name : {"in/a.xlsx", "in/b.xlsx"})
        writeWorkbook(path(QString::fromLatin1(name)));
    // An xls the office would take: a compound file's signature is enough,
    // no engine gets to read further without the office.
    QFile xls(path(QStringLiteral("in/c.xls")));
    QVERIFY(xls.open(QIODevice::WriteOnly));
    xls.write(QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0'));
    xls.close();
    // The module as built; a test program's own folder holds none.
    qputenv("FONTVANE_OFFICE_MODULE", FONTVANE_OFFICE_MODULE);
}

void TestOfficeModule::nativeRunLoadsNothingOfTheOffice()
{
    const BatchCommandLine line = BatchCommandLine::parse(
        {"--size", "13", "--jobs", "2", "--output-dir", path("native-out"), path("in/a.xlsx"), path("in/b.xlsx")}, 2);
    QCOMPARE(line.error, QString());
    std::FILE* quiet = std::fopen("/dev/null", "w");
    {
        BatchProgress progress(quiet, quiet, false);
        progress.openReport(path(QStringLiteral("native.json")));
        BatchRun run(line.options, BatchPlan::make(line.options).files, OfficeModule::makeEngine);
        run.run(progress);
        QCOMPARE(progress.finish(), 0);
    }
    std::fclose(quiet);
    const auto report = reportOf(path(QStringLiteral("native.json")));
    for (const char* name : {"a.xlsx", "b.xlsx"}) {
        QCOMPARE(report.value(name).value("status").toString(), QStringLiteral("changed"));
        QCOMPARE(report.value(name).value("engine").toString(), QStringLiteral("native"));
    }
    QCOMPARE(mapped("libuno_"), QStringList());
    QCOMPARE(mapped("fontvane-office"), QStringList());
}

void TestOfficeModule::officeEngineLoadsTheModule()
{
    // What the check above looks for does show once the office engine is
    // made (which starts no office: that waits for a file).
    BatchOptions options;
    std::atomic<bool> stop{false};
    std::unique_ptr<FileEngine> engine = OfficeModule::makeEngine(options, &stop);
    QVERIFY(engine);
    QCOMPARE(engine->kind(), EngineKind::Office);
    QVERIFY(!mapped("fontvane-office.so").isEmpty());
    QVERIFY(!mapped("libuno_cppu").isEmpty());
}

void TestOfficeModule::runWithoutTheOfficeGoesOn_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("xlsx"); // what becomes of a.xlsx
    QTest::newRow("auto") << "auto"
                          << "changed";
    QTest::newRow("office") << "office"
                            << "failed";
}

void TestOfficeModule::runWithoutTheOfficeGoesOn()
{
    QFETCH(QString, engine);
    QFETCH(QString, xlsx);
    const QString report = path(engine + ".json");
    QProcess tool;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FONTVANE_OFFICE_MODULE", path("nowhere/fontvane-office.so"));
    tool.setProcessEnvironment(environment);
    tool.start(QStringLiteral(FONTVANE_BATCH_EXECUTABLE),
               {"--engine", engine, "--size", "13", "--output-dir", path(engine + "-out"), "--report", report,
                path("in/c.xls"), path("in/a.xlsx")});
    const ToolRun run = finishedRun(tool, 60000);
    QCOMPARE(run.status, 1);
    const auto lines = reportOf(report);
    QCOMPARE(lines.value("a.xlsx").value("status").toString(), xlsx);
    QCOMPARE(lines.value("c.xls").value("status").toString(), QStringLiteral("failed"));
    const QString error = lines.value("c.xls").value("error").toString();
    QVERIFY2(error.startsWith("The workbook " + path("in/c.xls") + " needs the office: ")
                 && error.contains("install the package libreoffice-calc.") && !error.contains(". "),
             qPrintable(error));
    QCOMPARE(batchOffices(), QList<qint64>());
}

void TestOfficeModule::fontCheckLoadsFontconfigOnlyWhenStale()
{
    QVERIFY2(fontInstalled(QStringLiteral("DejaVu Sans")), "tools/setup.sh installs the DejaVu fonts");
    const QString cache = path(QStringLiteral("font-cache"));
    int runs = 0;
    // Runs the tool over a.xlsx with fontconfig there or not; its warnings.
    const auto warnings = [&](const QString& font, bool fontconfig) {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CACHE_HOME", cache);
        if (fontconfig)
            environment.remove("FONTVANE_FONTCONFIG_LIBRARY");
        else
            environment.insert("FONTVANE_FONTCONFIG_LIBRARY", path("nowhere/libfontconfig.so.1"));
        tool.setProcessEnvironment(environment);
        const QString out = path(QStringLiteral("fonts-out%1").arg(++runs));
        tool.start(QStringLiteral(FONTVANE_BATCH_EXECUTABLE),
                   {"--font", font, "--size", "13", "--output-dir", out, path("in/a.xlsx")});
        const ToolRun run = finishedRun(tool, 60000);
        QStringList lines;
        if (run.status != 0 || !QFile::exists(out + "/a.xlsx"))
            lines << QStringLiteral("run failed (%1): %2").arg(run.status).arg(QString::fromLocal8Bit(run.err));
        for (const QByteArray& line : run.err.split('\n'))
            if (line.startsWith("fontvane-batch: warning: "))
                lines << QString::fromLocal8Bit(line.mid(25));
        return lines;
    };

    // No cache yet, and no fontconfig: the font goes unchecked, and the one
    // warning says what to install; the file is done all the same.
    QStringList told = warnings(QStringLiteral("DejaVu Sans"), false);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().startsWith("the installed fonts could not be listed, so the font \"DejaVu Sans\" could not "
                                     "be checked: ")
                 && told.first().contains("install the package libfontconfig1"),
             qPrintable(told.first()));
    // fontconfig lists the families and they are cached.
    QCOMPARE(warnings(QStringLiteral("DejaVu Sans"), true), QStringList());
    // While the cache is current fontconfig is not needed: the check is made
    // from the cache alone.
    QCOMPARE(warnings(QStringLiteral("DejaVu Sans"), false), QStringList());
    told = warnings(QStringLiteral("No Such Font 123"), false);
    QCOMPARE(told.size(), 1);
    QVERIFY2(told.first().startsWith("the font \"No Such Font 123\" is not installed"), qPrintable(told.first()));
}

QTEST_GUILESS_MAIN(TestOfficeModule)
#include "test_office_module.moc"
