/*
 * Builds both Debian packages with cpack into a temporary folder, reads each one's control fields
 * and file listing with dpkg-deb and unpacks both into one tree; the later slots check those
 * fields, the dependencies, the listed modes and owners, and then run the packaged programs. Every
 * external tool goes through runTool, whose Ran counts as ok only after a normal exit with code 0.
 * The slots rely on their declared order: batchInstallsAlone and installsWithApt set the flags
 * that later slots and cleanupTestCase read, and installsWithApt empties m_root so that file()
 * then points at the installed system instead of the unpacked tree.
 */
#include "OfficeInspector.h"
#include "ProgramWindow.h"
#include "TestHome.h"
#include "XSession.h"

#include "../ooxml/PackageFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <unistd.h>

namespace {

// The outcome of one runTool call, with both output streams kept apart.
struct Ran
{
    // True only when the process started, ended within its time and exited normally.
    bool finished = false;
    int code = -1;
    QByteArray out;
    QByteArray err;

    bool ok() const { return finished && code == 0; }
    // Standard output then standard error, for failure messages.
    QString text() const { return QString::fromLocal8Bit(out + err); }
};

// Runs program to its end with environment and collects what it wrote; a process that outlives
// timeoutMs is killed.
Ran runTool(const QString& program, const QStringList& arguments, int timeoutMs = 120000,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Ran ran;
    // Short-circuits: a program that does not start within 10 s is not waited on further, and a
    // crash leaves finished false even with exit code 0.
    ran.finished = process.waitForStarted(10000) && process.waitForFinished(timeoutMs)
        && process.exitStatus() == QProcess::NormalExit;
    // Only a process still running is killed, so nothing started here outlives the call.
    if (!ran.finished && process.state() != QProcess::NotRunning) {
        process.kill(); // by its own pid
        process.waitForFinished(5000);
    }
    // After a kill or a crash the code is still read, but ok() ignores it because finished is
    // false.
    ran.code = process.exitCode();
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}

QProcessEnvironment aptEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Keeps debconf from asking questions that would stall apt-get with no terminal to answer
    // them.
    env.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    return env;
}

// The two package names, which are also the names of their programs in usr/bin.
const QString kWindow = QStringLiteral("fontvane");
const QString kBatch = QStringLiteral("fontvane-batch");

// "install ok installed" and the like; empty when dpkg knows no such package.
QString packageStatus(const QString& package)
{
    const Ran ran
        = runTool(QStringLiteral("dpkg-query"), {QStringLiteral("-W"), QStringLiteral("-f=${Status}"), package});
    return ran.ok() ? QString::fromUtf8(ran.out).trimmed() : QString();
}

bool packageInstalled(const QString& package)
{
    const QString status = packageStatus(package);
    // Only an empty status or one ending in "not-installed" counts as absent; "install ok
    // installed" counts as installed.
    return !status.isEmpty() && !status.endsWith(QLatin1String("not-installed"));
}

// The package names of a Depends or Recommends field, without versions or architectures.
QSet<QString> namesIn(const QString& field)
{
    QSet<QString> named;
    // Commas and the bar of alternatives both split, so each alternative is named too.
    static const QRegularExpression separator(QStringLiteral("\\s*[,|]\\s*"));
    for (const QString& item : field.split(separator, Qt::SkipEmptyParts))
        named.insert(item.section(QLatin1Char(' '), 0, 0).section(QLatin1Char(':'), 0, 0));
    return named;
}

// Packages of the office or its UNO run time.
bool ofTheOffice(const QString& package)
{
    // Examples: "libreoffice-calc", "ure", "ure-java", "libuno-cppu3" and "uno-libs-private"
    // match; "uresomething" does not, because "ure" must end there or be followed by "-".
    static const QRegularExpression office(QStringLiteral("^(libreoffice|ure$|ure-|libuno|uno-)"));
    return office.match(package).hasMatch();
}

// Every long option a --help text names, in its option lines or its prose.
QSet<QString> optionsIn(const QString& help)
{
    QSet<QString> options;
    // The lookbehind refuses matches inside words or longer dash runs, so "foo--bar" yields
    // nothing, while "--output-dir," yields "--output-dir". At least two characters must follow
    // the dashes.
    static const QRegularExpression option(QStringLiteral("(?<![\\w-])--[a-z][a-z0-9-]+"));
    for (auto it = option.globalMatch(help); it.hasNext();)
        options.insert(it.next().captured(0));
    return options;
}

} // namespace

// The Debian packages made from this build by CPack, fontvane-batch and
// fontvane: their control fields and files, and then the programs they hold.
// As root, with neither installed already, fontvane-batch is installed alone
// with apt and changes a workbook without the office, then fontvane joins
// it, the installed programs are run, and apt removes both again; otherwise
// their unpacked trees are checked.
class TestE2ePackage final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void controlFields_data();
    void controlFields();
    void dependencies_data();
    void dependencies();
    void contents_data();
    void contents();
    void contentsBelongUnderUsr();
    void batchNeedsNoOffice();
    void batchInstallsAlone();
    void installsWithApt();
    void programsAnswerVersion_data();
    void programsAnswerVersion();
    void windowStarts();
    void manualPages_data();
    void manualPages();
    void completionOffersEveryOption();
    void completion_data();
    void completion();
    void removesWithApt();
    void cleanup();
    void cleanupTestCase();

private:
    // Where the package's files are: "/" once installed, the unpacked tree otherwise.
    QString file(const QString& path) const { return m_root + QLatin1Char('/') + path; }
    // Runs the completion of fontvane-batch for words (the last one being completed).
    QStringList complete(const QStringList& words, QString* error);

    // Holds cpack's output, the unpacked tree and the workbook of the batch run; removed with its
    // contents at the end.
    QTemporaryDir m_work;
    QMap<QString, QString> m_debs; // package -> its file
    // Continuation lines of a field are joined to it with "\n".
    QMap<QString, QMap<QString, QString>> m_fields; // package -> field -> value
    struct Entry
    {
        // The permission string as dpkg-deb -c lists it, such as "drwxr-xr-x" or "-rw-r--r--".
        QString mode;
        // User and group as listed, such as "root/root".
        QString owner;
        // For a folder both packages hold, the package listed first.
        QString package;
    };
    QMap<QString, Entry> m_entries; // "usr/bin/fontvane" -> mode, owner, package; of both packages
    // Both packages unpacked into this one folder; it stays in place after the install, and
    // contents() reads sizes from it.
    QString m_tree;
    // Starts as m_tree; emptied once both packages are installed, so file() yields absolute paths
    // on the system.
    QString m_root;
    bool m_installed = false; // by this test: both go at its end
    // Set before apt-get runs, so even a failed or partial install is removed at the end.
    bool m_batchInstalled = false;
    // True only after apt-get remove succeeded, so cleanupTestCase does not remove a second time.
    bool m_removed = false;
    std::unique_ptr<XSession> m_x;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ProgramWindow> m_program;
};

void TestE2ePackage::initTestCase()
{
    QVERIFY(m_work.isValid());
    const QString out = m_work.filePath(QStringLiteral("out"));
    // The build's own CPack configuration, with output in the work folder and up to 300 s to
    // build.
    const Ran made = runTool(QStringLiteral(FONTVANE_CPACK),
                             {QStringLiteral("--config"), QStringLiteral(FONTVANE_BUILD_DIR "/CPackConfig.cmake"),
                              QStringLiteral("-B"), out},
                             300000);
    QVERIFY2(made.ok(), qPrintable(QStringLiteral("cpack failed:\n") + made.text()));
    const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
    // Exactly two: one per package, no leftovers and no third.
    QCOMPARE(debs.size(), 2);
    m_tree = m_work.filePath(QStringLiteral("tree"));
    for (const QString& name : debs) {
        const QString deb = out + QLatin1Char('/') + name;
        // The control fields, continuation lines joined to their field.
        const Ran fields = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), deb});
        QVERIFY2(fields.ok(), qPrintable(fields.text()));
        QMap<QString, QString> read;
        QString last;
        for (const QString& line : QString::fromUtf8(fields.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // A continuation line loses its leading space and joins the field with "\n":
            // "Description: Short" then " More text" give "Short\nMore text".
            if (line.startsWith(QLatin1Char(' ')) && !last.isEmpty()) {
                read[last] += QLatin1Char('\n') + line.mid(1);
                continue;
            }
            const qsizetype colon = line.indexOf(QLatin1Char(':'));
            // A field line needs a non-empty name before its colon.
            QVERIFY2(colon > 0, qPrintable(line));
            last = line.left(colon);
            // The value is trimmed: "Package: fontvane" stores "fontvane".
            read[last] = line.mid(colon + 1).trimmed();
        }
        const QString package = read.value(QStringLiteral("Package"));
        QVERIFY2(package == kWindow || package == kBatch, qPrintable(name + QStringLiteral(": ") + package));
        // Two files of one package would hide one of them in both maps.
        QVERIFY2(!m_debs.contains(package), qPrintable(package + QStringLiteral(" twice")));
        m_debs.insert(package, deb);
        m_fields.insert(package, read);

        // "-rwxr-xr-x root/root 1234 2026-12-12 12:00 ./usr/bin/fontvane"; names may hold spaces.
        const Ran listing = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb});
        QVERIFY2(listing.ok(), qPrintable(listing.text()));
        // Captures the mode, the owner and the path after "./"; size, date and time are skipped,
        // and the last group takes the rest of the line so spaces in names stay.
        static const QRegularExpression entry(QStringLiteral("^(\\S+)\\s+(\\S+)\\s+\\d+\\s+\\S+\\s+\\S+\\s+\\./(.*)$"));
        for (const QString& line : QString::fromUtf8(listing.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = entry.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(QStringLiteral("unexpected listing line: ") + line));
            QString path = m.captured(3);
            // Folders are listed with a trailing slash: "./usr/" becomes "usr", and the root "./"
            // becomes empty and is skipped.
            if (path.endsWith(QLatin1Char('/')))
                path.chop(1);
            if (path.isEmpty())
                continue;
            // A file in both would make the packages conflict; folders are shared.
            QVERIFY2(!m_entries.contains(path) || m.captured(1).startsWith(QLatin1Char('d')),
                     qPrintable(path + QStringLiteral(" is in both packages")));
            // Only the first listing of a shared folder is kept.
            if (!m_entries.contains(path))
                m_entries.insert(path, Entry{m.captured(1), m.captured(2), package});
        }
        // Both go into the same tree; as no file is in both, only folders are shared there.
        const Ran unpacked = runTool(QStringLiteral("dpkg-deb"), {QStringLiteral("-x"), deb, m_tree});
        QVERIFY2(unpacked.ok(), qPrintable(unpacked.text()));
    }
    QVERIFY(!m_entries.isEmpty());
    m_root = m_tree;
}

void TestE2ePackage::cleanup()
{
    // The program is ended first, then every office process left for the home's office folder,
    // then the home and the server they used.
    m_program.reset(); // kills it, by its own pid, if it still runs
    if (m_home) {
        OfficeInspector ours(m_home->officeFolder());
        for (pid_t pid : ours.pids())
            endProcess(pid);
    }
    m_home.reset();
    m_x.reset();
}

void TestE2ePackage::cleanupTestCase()
{
    // A test that failed between installing and removing still leaves the system as it found it.
    if ((m_installed || m_batchInstalled) && !m_removed) {
        const Ran removed
            = runTool(QStringLiteral("apt-get"), {QStringLiteral("remove"), QStringLiteral("-y"), kWindow, kBatch},
                      300000, aptEnvironment());
        if (!removed.ok())
            qWarning("could not remove the package the test installed:\n%s", qPrintable(removed.text()));
    }
}

void TestE2ePackage::controlFields_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("pattern");
    const QString arch
        = QString::fromUtf8(runTool(QStringLiteral("dpkg"), {QStringLiteral("--print-architecture")}).out.trimmed());
    // A synopsis line, then a longer text.
    const QMap<QString, QString> synopsis{
        {kWindow, QStringLiteral(FONTVANE_DESCRIPTION)},
        {kBatch, QStringLiteral("Change and store the fonts of many spreadsheet workbooks")}};
    for (const QString& package : {kWindow, kBatch}) {
        // Row names read like "fontvane package" or "fontvane-batch version".
        const auto row = [&](const char* name) { return qPrintable(package + QLatin1Char(' ') + QLatin1String(name)); };
        QTest::newRow(row("package")) << package << QStringLiteral("Package")
                                      << QStringLiteral("^%1$").arg(QRegularExpression::escape(package));
        QTest::newRow(row("source")) << package << QStringLiteral("Source") << QStringLiteral("^fontvane$");
        QTest::newRow(row("version")) << package << QStringLiteral("Version")
                                      << QStringLiteral("^%1$").arg(
                                             QRegularExpression::escape(QStringLiteral(FONTVANE_VERSION)));
        QTest::newRow(row("architecture"))
            << package << QStringLiteral("Architecture") << QStringLiteral("^%1$").arg(arch);
        QTest::newRow(row("maintainer")) << package << QStringLiteral("Maintainer")
                                         << QStringLiteral("^[^<>]+ <[^@<>\\s]+@[^@<>\\s]+>$");
        QTest::newRow(row("section")) << package << QStringLiteral("Section") << QStringLiteral("^[a-z0-9-]+$");
        QTest::newRow(row("priority")) << package << QStringLiteral("Priority") << QStringLiteral("^optional$");
        // The synopsis must be the first line exactly, and at least three "\n"-ended lines must
        // follow; since the last joined line has no trailing "\n", the longer text needs at least
        // four lines.
        QTest::newRow(row("description"))
            << package << QStringLiteral("Description")
            << QStringLiteral("^%1\\n(.+\\n){3,}").arg(QRegularExpression::escape(synopsis.value(package)));
        // A positive whole number with no leading zero.
        QTest::newRow(row("installed size"))
            << package << QStringLiteral("Installed-Size") << QStringLiteral("^[1-9][0-9]*$");
    }
    // Only for fontvane-batch, and the whole field must be exactly this one package.
    QTest::newRow("fontvane-batch recommends")
        << kBatch << QStringLiteral("Recommends") << QStringLiteral("^libreoffice-calc$");
}

void TestE2ePackage::controlFields()
{
    QFETCH(QString, package);
    QFETCH(QString, field);
    QFETCH(QString, pattern);
    const QMap<QString, QString> fields = m_fields.value(package);
    // A missing field fails here, before its pattern is tried.
    QVERIFY2(fields.contains(field), qPrintable(field + QStringLiteral(" is missing")));
    const QRegularExpression form(pattern);
    QVERIFY2(form.match(fields.value(field)).hasMatch(),
             qPrintable(QStringLiteral("%1: \"%2\" does not match %3").arg(field, fields.value(field), pattern)));
    if (field == QLatin1String("Version")) {
        const QString name = QFileInfo(m_debs.value(package)).fileName();
        // The Version row also checks the file cpack made, named
        // "<Package>_<Version>_<Architecture>.deb" from the fields just checked.
        QCOMPARE(name,
                 QStringLiteral("%1_%2_%3.deb")
                     .arg(package, fields.value(field), fields.value(QStringLiteral("Architecture"))));
    }
}

void TestE2ePackage::dependencies_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("dependency");
    // What no library names: the office, its UNO run time, the fonts, xdg-open, the batch.
    for (const char* name : {"libreoffice-calc", "ure", "fonts-liberation2", "xdg-utils", "fontvane-batch"})
        QTest::newRow(name) << kWindow << QString::fromLatin1(name);
    // The shared libraries of the programs, found by dpkg-shlibdeps.
    for (const char* name : {"libc6", "libqt6widgets6", "libqt6core6", "libuno-cppu3", "libfontconfig1"})
        QTest::newRow(name) << kWindow << QString::fromLatin1(name);
    for (const char* name : {"libc6", "libqt6core6", "zlib1g", "libexpat1", "libfontconfig1"})
        QTest::newRow(qPrintable(QStringLiteral("fontvane-batch ") + QLatin1String(name)))
            << kBatch << QString::fromLatin1(name);
}

void TestE2ePackage::dependencies()
{
    QFETCH(QString, package);
    QFETCH(QString, dependency);
    const QString depends = m_fields.value(package).value(QStringLiteral("Depends"));
    // Membership is by bare name after namesIn, so "libc6 (>= x)" or one side of an alternative
    // counts.
    QVERIFY2(namesIn(depends).contains(dependency),
             qPrintable(QStringLiteral("Depends of %1 does not name %2: %3").arg(package, dependency, depends)));
}

void TestE2ePackage::contents_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    // The program folder as packaged, under usr.
    const QString program = QStringLiteral("usr/" FONTVANE_PROGRAM_DIR "/");
    QTest::newRow("launcher") << kWindow << QStringLiteral("usr/bin/fontvane") << true;
    QTest::newRow("batch launcher") << kBatch << QStringLiteral("usr/bin/fontvane-batch") << true;
    QTest::newRow("program") << kWindow << program + QStringLiteral("fontvane") << true;
    QTest::newRow("batch program") << kBatch << program + QStringLiteral("fontvane-batch") << true;
    // The office module is a shared object, so it must be listed as mode 644 rather than
    // executable.
    QTest::newRow("office module") << kBatch << program + QStringLiteral("fontvane-office.so") << false;
    QTest::newRow("watcher") << kBatch << program + QStringLiteral("fontvane-watcher") << true;
    QTest::newRow("desktop entry") << kWindow << QStringLiteral("usr/share/applications/org.fontvane.Fontvane.desktop")
                                   << false;
    QTest::newRow("metainfo") << kWindow << QStringLiteral("usr/share/metainfo/org.fontvane.Fontvane.metainfo.xml")
                              << false;
    QTest::newRow("scalable icon") << kWindow
                                   << QStringLiteral("usr/share/icons/hicolor/scalable/apps/org.fontvane.Fontvane.svg")
                                   << false;
    QTest::newRow("bitmap icon") << kWindow
                                 << QStringLiteral("usr/share/icons/hicolor/128x128/apps/org.fontvane.Fontvane.png")
                                 << false;
    QTest::newRow("manual page") << kWindow << QStringLiteral("usr/share/man/man1/fontvane.1.gz") << false;
    QTest::newRow("batch manual page") << kBatch << QStringLiteral("usr/share/man/man1/fontvane-batch.1.gz") << false;
    QTest::newRow("completion") << kBatch << QStringLiteral("usr/share/bash-completion/completions/fontvane-batch")
                                << false;
    for (const QString& package : {kWindow, kBatch}) {
        QTest::newRow(qPrintable(package + QStringLiteral(" copyright")))
            << package << QStringLiteral("usr/share/doc/%1/copyright").arg(package) << false;
        QTest::newRow(qPrintable(package + QStringLiteral(" changelog")))
            << package << QStringLiteral("usr/share/doc/%1/changelog.gz").arg(package) << false;
    }
    // The program folder's own files: every one the source tree has.
    QDirIterator it(QStringLiteral(FONTVANE_DATA_DIR), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // sizeof counts the literal's closing NUL, so this drops the data folder and the slash
        // after it, giving each data file's path inside the program folder.
        const QString relative = it.next().mid(qsizetype(sizeof(FONTVANE_DATA_DIR)));
        QTest::newRow(qPrintable(relative)) << kWindow << program + relative << false;
    }
}

void TestE2ePackage::contents()
{
    QFETCH(QString, package);
    QFETCH(QString, path);
    QFETCH(bool, executable);
    QVERIFY2(m_entries.contains(path), qPrintable(path + QStringLiteral(" is in no package")));
    // The file must belong to the expected package, not merely be in one of them.
    QCOMPARE(m_entries.value(path).package, package);
    QCOMPARE(m_entries.value(path).mode, executable ? QStringLiteral("-rwxr-xr-x") : QStringLiteral("-rw-r--r--"));
    // Read from m_tree rather than through file(), so this still checks the unpacked tree after
    // the install.
    QVERIFY2(QFileInfo(m_tree + QLatin1Char('/') + path).size() > 0, qPrintable(path + QStringLiteral(" is empty")));
}

void TestE2ePackage::contentsBelongUnderUsr()
{
    // Every entry of both listings, folders included.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        const QString& path = it.key();
        // "usr" itself is allowed, being the folder every path starts in.
        QVERIFY2(path == QLatin1String("usr") || path.startsWith(QLatin1String("usr/")),
                 qPrintable(path + QStringLiteral(" is outside /usr")));
        QVERIFY2(path != QLatin1String("usr/local") && !path.startsWith(QLatin1String("usr/local/")),
                 qPrintable(path + QStringLiteral(" is under /usr/local")));
        // dpkg-deb -c prints owner and group as "user/group".
        QCOMPARE(it->owner, QStringLiteral("root/root"));
        if (it->mode.startsWith(QLatin1Char('d')))
            QCOMPARE(it->mode, QStringLiteral("drwxr-xr-x"));
        else
            QVERIFY2(it->mode == QLatin1String("-rw-r--r--") || it->mode == QLatin1String("-rwxr-xr-x"),
                     qPrintable(path + QStringLiteral(" has mode ") + it->mode));
    }
}

void TestE2ePackage::batchNeedsNoOffice()
{
    // Nothing of the office among the packages fontvane-batch needs, however
    // deep: a server installs the command alone.
    const QSet<QString> depends = namesIn(m_fields.value(kBatch).value(QStringLiteral("Depends")));
    QVERIFY(!depends.isEmpty());
    // The --no-* options leave out every relation but the hard dependencies, and --recurse follows
    // those to the end. Each package is printed unindented, its relations indented below it.
    const Ran closure = runTool(QStringLiteral("apt-cache"),
                                QStringList{QStringLiteral("depends"), QStringLiteral("--recurse"),
                                            QStringLiteral("--no-recommends"), QStringLiteral("--no-suggests"),
                                            QStringLiteral("--no-conflicts"), QStringLiteral("--no-breaks"),
                                            QStringLiteral("--no-replaces"), QStringLiteral("--no-enhances")}
                                    + QStringList(depends.cbegin(), depends.cend()),
                                120000);
    QVERIFY2(closure.ok(), qPrintable(closure.text()));
    QStringList office;
    int packages = 0;
    for (const QString& line : QString::fromUtf8(closure.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Indented lines are relations, not packages; each package appears once as its own
        // heading.
        if (line.startsWith(QLatin1Char(' ')))
            continue;
        ++packages;
        if (ofTheOffice(line.trimmed()))
            office << line.trimmed();
    }
    // At least one heading per direct dependency, so an empty or unexpected output cannot pass as
    // "no office".
    QVERIFY2(packages >= depends.size(), qPrintable(closure.text()));
    QVERIFY2(office.isEmpty(), qPrintable(QStringLiteral("fontvane-batch needs ") + office.join(QStringLiteral(", "))));
    // The window's do hold the office: the check above can fail.
    QVERIFY(ofTheOffice(QStringLiteral("libreoffice-calc")));
}

void TestE2ePackage::batchInstallsAlone()
{
    // apt-get needs root to install.
    if (::geteuid() != 0)
        QSKIP("not root: the packages are not installed; the programs are run from their unpacked trees");
    // A package installed beforehand is never touched: neither installed over nor removed at the
    // end.
    if (packageInstalled(kWindow) || packageInstalled(kBatch))
        QSKIP("a fontvane package is installed on this system already: the test leaves it alone and runs the "
              "programs from the unpacked trees");

    m_batchInstalled = true; // from here on, the end of the test removes it
    // --no-install-recommends keeps libreoffice-calc, this package's Recommends, out, so the
    // install is really alone; the lock timeout lets apt wait up to 300 s for another dpkg. Given
    // the .deb's path, apt pulls in its Depends.
    const Ran installed
        = runTool(QStringLiteral("apt-get"),
                  {QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("--no-install-recommends"),
                   QStringLiteral("-o"), QStringLiteral("DPkg::Lock::Timeout=300"), m_debs.value(kBatch)},
                  600000, aptEnvironment());
    QVERIFY2(installed.ok(), qPrintable(QStringLiteral("apt-get install failed:\n") + installed.text()));
    QCOMPARE(packageStatus(kBatch), QStringLiteral("install ok installed"));
    // Installing the batch must not pull in the window package.
    QVERIFY(!packageInstalled(kWindow));

    // This system has an office; the installed command is kept from it the
    // way the tests hide it, and still changes an xlsx.
    const QString folder = m_work.filePath(QStringLiteral("alone"));
    QVERIFY(QDir().mkpath(folder));
    PackageFiles::Book book;
    book.styles = PackageFiles::plainStyles();
    // One sheet with a single number in A1, styled with the plain styles, so there is exactly one
    // cell whose font can change.
    book.sheets << PackageFiles::Book::Sheet{
        QStringLiteral("Sheet1"), PackageFiles::sheet(R"(<row r="1"><c r="A1"><v>7</v></c></row>)"), QString(), false};
    PackageFiles::write(QFile::encodeName(folder + QStringLiteral("/book.xlsx")), PackageFiles::members(book));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // This module file is never created in the folder.
    env.insert(QStringLiteral("FONTVANE_OFFICE_MODULE"), folder + QStringLiteral("/no-office.so"));
    // Size 13 for every font, the result in out/, and a report beside it.
    const Ran run = runTool(QStringLiteral("/usr/bin/fontvane-batch"),
                            {QStringLiteral("--size"), QStringLiteral("13"), QStringLiteral("--output-dir"),
                             folder + QStringLiteral("/out"), QStringLiteral("--report"),
                             folder + QStringLiteral("/report.json"), folder + QStringLiteral("/book.xlsx")},
                            120000, env);
    QVERIFY2(run.ok(), qPrintable(run.text()));
    QFile report(folder + QStringLiteral("/report.json"));
    QVERIFY(report.open(QIODevice::ReadOnly));
    const QByteArray line = report.readAll();
    // Plain substring checks, so the report must write these pairs without spaces around the
    // colon.
    QVERIFY2(line.contains("\"status\":\"changed\"") && line.contains("\"engine\":\"native\""), line.constData());
    // A1's format's font, as the changed package has it.
    const QByteArray out = QFile::encodeName(folder + QStringLiteral("/out/book.xlsx"));
    const PackageFiles::Styles styles
        = PackageFiles::readStyles(PackageFiles::read(out, QStringLiteral("xl/styles.xml")));
    const auto cells = PackageFiles::cells(PackageFiles::read(out, QStringLiteral("xl/worksheets/sheet1.xml")));
    QVERIFY(cells.contains(QStringLiteral("A1")));
    // A1's style index leads through the styles to its font, which must now be size 13.
    const bool sized = styles.fontOf(cells.value(QStringLiteral("A1")).style).size == 13;
    QVERIFY2(sized, "no font of size 13 in the changed workbook");
}

void TestE2ePackage::installsWithApt()
{
    // Depends on batchInstallsAlone having installed fontvane-batch first.
    if (!m_batchInstalled)
        QSKIP("fontvane-batch was not installed by the test: nor is fontvane");

    m_installed = true; // from here on, the end of the test removes both
    const Ran installed = runTool(QStringLiteral("apt-get"),
                                  {QStringLiteral("install"), QStringLiteral("-y"), QStringLiteral("-o"),
                                   QStringLiteral("DPkg::Lock::Timeout=300"), m_debs.value(kWindow)},
                                  600000, aptEnvironment());
    QVERIFY2(installed.ok(), qPrintable(QStringLiteral("apt-get install failed:\n") + installed.text()));
    QCOMPARE(packageStatus(kWindow), QStringLiteral("install ok installed"));
    m_root = QString(); // file("usr/...") is now "/usr/..."

    // The programs are on the standard PATH, and their pages where man looks.
    QVERIFY(QFileInfo(QStringLiteral("/usr/bin/fontvane")).isExecutable());
    const Ran where = runTool(QStringLiteral("man"), {QStringLiteral("-w"), QStringLiteral("fontvane-batch")});
    QVERIFY2(where.ok(), qPrintable(where.text()));
    // man must find the installed page itself, at its exact place.
    QCOMPARE(QString::fromUtf8(where.out).trimmed(), QStringLiteral("/usr/share/man/man1/fontvane-batch.1.gz"));
}

void TestE2ePackage::programsAnswerVersion_data()
{
    QTest::addColumn<QString>("program");
    QTest::newRow("fontvane") << QStringLiteral("fontvane");
    QTest::newRow("fontvane-batch") << QStringLiteral("fontvane-batch");
}

void TestE2ePackage::programsAnswerVersion()
{
    QFETCH(QString, program);
    // Without a display: a terminal or a build machine may have none.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both the X and Wayland variables go, so neither program can reach a display.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (const QString& option : {QStringLiteral("--version"), QStringLiteral("--help")}) {
        // file() gives the unpacked tree before the install and /usr after it.
        const Ran ran = runTool(file(QStringLiteral("usr/bin/") + program), {option}, 30000, env);
        QVERIFY2(ran.ok(), qPrintable(program + QLatin1Char(' ') + option + QStringLiteral(":\n") + ran.text()));
        if (option == QLatin1String("--version"))
            QCOMPARE(QString::fromUtf8(ran.out), program + QStringLiteral(" " FONTVANE_VERSION "\n"));
        else
            QVERIFY2(ran.out.startsWith("Usage: " + program.toUtf8() + ' '), ran.out.constData());
    }
}

void TestE2ePackage::windowStarts()
{
    m_x = std::make_unique<XSession>();
    QVERIFY2(m_x->isValid(), qPrintable(m_x->error()));
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());
    m_program = std::make_unique<ProgramWindow>(*m_x, *m_home);

    const auto main = m_program->start(file(QStringLiteral("usr/bin/fontvane")));
    QVERIFY2(main,
             qPrintable(QStringLiteral("no main window (the program ended, or 90 s passed); program output:\n")
                        + m_program->log()));
    QString why;
    QVERIFY2(m_program->closeAndWait(main->id, &why), qPrintable(why + QLatin1Char('\n') + m_program->log()));
    OfficeInspector ours(m_home->officeFolder());
    // The office the program used may end a little after it; up to 30 s are allowed.
    QVERIFY2(ours.waitUntilNone(30000),
             qPrintable(QStringLiteral("office processes of the program are left ") + ours.error()));
}

void TestE2ePackage::manualPages_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("sections");
    QTest::newRow("fontvane") << QStringLiteral("fontvane")
                              << QStringList{QStringLiteral("NAME"), QStringLiteral("SYNOPSIS"),
                                             QStringLiteral("DESCRIPTION"), QStringLiteral("FILES"),
                                             QStringLiteral("SEE ALSO")};
    QTest::newRow("fontvane-batch") << QStringLiteral("fontvane-batch")
                                    << QStringList{QStringLiteral("NAME"),        QStringLiteral("SYNOPSIS"),
                                                   QStringLiteral("DESCRIPTION"), QStringLiteral("OUTPUT"),
                                                   QStringLiteral("EXAMPLES"),    QStringLiteral("SEE ALSO")};
}

void TestE2ePackage::manualPages()
{
    QFETCH(QString, program);
    QFETCH(QStringList, sections);
    // The page from the unpacked tree, or the installed one once the packages are in.
    const QString page = file(QStringLiteral("usr/share/man/man1/%1.1.gz").arg(program));

    // man formats it without a warning, as lintian asks.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fixed locale and width make both the output and man's warnings the same on every machine.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("MANWIDTH"), QStringLiteral("80"));
    // The page is formatted from its file with warnings on, and anything at all on standard error
    // fails the row.
    const Ran checked = runTool(QStringLiteral("man"),
                                {QStringLiteral("--warnings"), QStringLiteral("-E"), QStringLiteral("UTF-8"),
                                 QStringLiteral("-l"), QStringLiteral("-Tutf8"), QStringLiteral("-Z"), page},
                                60000, env);
    QVERIFY2(checked.ok() && checked.err.isEmpty(), qPrintable(checked.text()));

    // With this set, bold and underline stay in the output as overstrikes, which are stripped
    // below.
    env.insert(QStringLiteral("MAN_KEEP_FORMATTING"), QString());
    // Neither hyphenated nor justified, so that words can be found.
    const Ran shown = runTool(QStringLiteral("man"),
                              {QStringLiteral("--nh"), QStringLiteral("--nj"), QStringLiteral("-P"),
                               QStringLiteral("cat"), QStringLiteral("-l"), page},
                              60000, env);
    QVERIFY2(shown.ok(), qPrintable(shown.text()));
    QString text = QString::fromUtf8(shown.out);
    text.remove(QRegularExpression(QStringLiteral(".\\x08"))); // overstrikes of bold and underline
    // Once overstrikes are stripped, a bold heading such as "N\bNA\bA" reads "NA"; each section
    // name must then stand alone on its own line.
    for (const QString& section : sections)
        QVERIFY2(text.contains(QLatin1Char('\n') + section + QLatin1Char('\n')),
                 qPrintable(QStringLiteral("no section %1 in:\n%2").arg(section, text)));
    // The page names the program with the version of this build.
    QVERIFY2(text.contains(program + QStringLiteral(" " FONTVANE_VERSION)), qPrintable(text));

    // Every option the program's own --help names, so the page is the current one.
    const Ran help = runTool(file(QStringLiteral("usr/bin/") + program), {QStringLiteral("--help")}, 30000);
    QVERIFY2(help.ok(), qPrintable(help.text()));
    // --version must be among the parsed options, so a help text that parsed to nothing cannot
    // pass.
    const QSet<QString> options = optionsIn(QString::fromUtf8(help.out));
    QVERIFY(options.contains(QStringLiteral("--version")));
    for (const QString& option : options)
        QVERIFY2(text.contains(option), qPrintable(QStringLiteral("%1 is not on the page:\n%2").arg(option, text)));
    if (program == QLatin1String("fontvane-batch"))
        QVERIFY2(text.contains(QStringLiteral("Exit status")), qPrintable(text));
}

QStringList TestE2ePackage::complete(const QStringList& words, QString* error)
{
    // Installed, bash-completion finds the script by the command's name; else it is read from the tree.
    // (The loader answers 124, "try again", once it has loaded one.)
    const QString load = m_root.isEmpty()
        ? QStringLiteral("_completion_loader fontvane-batch; true")
        : QStringLiteral("source '%1'")
              .arg(file(QStringLiteral("usr/share/bash-completion/completions/fontvane-batch")));
    // Each failing step exits with its own code, 90, 91 or 92, shown in the error. QString::arg
    // replaces only %1, so bash still receives "%%" and "%s". The split turns "--scope=w" into
    // "--scope", "=", "w".
    const QString script = QStringLiteral("source /usr/share/bash-completion/bash_completion || exit 90\n"
                                          "%1 || exit 91\n"
                                          "complete -p fontvane-batch >/dev/null || exit 92\n"
                                          // Split at "=" as readline does.
                                          "COMP_WORDS=()\n"
                                          "for w in \"$@\"; do\n"
                                          "    if [[ $w == --*=* ]]; then COMP_WORDS+=(\"${w%%=*}\" = \"${w#*=}\");\n"
                                          "    else COMP_WORDS+=(\"$w\"); fi\n"
                                          "done\n"
                                          "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                                          "COMP_LINE=\"$*\"\n"
                                          "COMP_POINT=${#COMP_LINE}\n"
                                          "_fontvane_batch fontvane-batch \"${COMP_WORDS[COMP_CWORD]}\" "
                                          "\"${COMP_WORDS[COMP_CWORD-1]}\"\n"
                                          "printf '%s\\n' \"${COMPREPLY[@]}\"\n")
                               .arg(load);
    // "bash" becomes $0, so the words are $1 and on: {"fontvane-batch", "--scope=w"} gives four
    // COMP_WORDS, COMP_CWORD 3, a current word of "w" and a previous word of "=".
    const Ran ran = runTool(QStringLiteral("/bin/bash"),
                            QStringList{QStringLiteral("-c"), script, QStringLiteral("bash")} + words, 30000);
    // A non-zero exit, a timeout or a crash returns an empty list with the reason in error.
    if (!ran.ok()) {
        *error = QStringLiteral("bash ended with %1:\n%2").arg(ran.code).arg(ran.text());
        return {};
    }
    // An empty COMPREPLY prints one empty line, which is dropped here, so "nothing offered" comes
    // back as an empty list.
    QStringList offered = QString::fromUtf8(ran.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Sorted, so callers compare with a sorted expectation.
    offered.sort();
    return offered;
}

void TestE2ePackage::completionOffersEveryOption()
{
    // complete() sources this file, so without it there is nothing to test.
    if (!QFileInfo::exists(QStringLiteral("/usr/share/bash-completion/bash_completion")))
        QSKIP("bash-completion is not installed");
    const Ran help = runTool(file(QStringLiteral("usr/bin/fontvane-batch")), {QStringLiteral("--help")}, 30000);
    QVERIFY2(help.ok(), qPrintable(help.text()));
    QString error;
    // Completing "--" should offer every option.
    const QStringList offered = complete({QStringLiteral("fontvane-batch"), QStringLiteral("--")}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QSet<QString> expected = optionsIn(QString::fromUtf8(help.out));
    // These are expected even if the help text does not name them.
    for (const char* option : {"--engine", "--overwrite", "--verbose"})
        expected.insert(QString::fromLatin1(option));
    for (const QString& option : std::as_const(expected))
        QVERIFY2(
            offered.contains(option),
            qPrintable(QStringLiteral("%1 is not offered; offered: %2").arg(option, offered.join(QLatin1Char(' ')))));
    // After "--" only options may be offered, no files.
    for (const QString& option : offered)
        QVERIFY2(option.startsWith(QLatin1String("--")), qPrintable(option));
}

void TestE2ePackage::completion_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("expected"); // sorted
    // A folder with two workbooks and a folder in it; "@" stands for its path.
    QTest::newRow("option prefix") << QStringList{QStringLiteral("--sc")} << QStringList{QStringLiteral("--scope")};
    // An empty last word asks for a value of the option before it, as after typing a space.
    QTest::newRow("scope values") << QStringList{QStringLiteral("--scope"), QString()}
                                  << QStringList{QStringLiteral("active"), QStringLiteral("workbook")};
    QTest::newRow("scope value after =") << QStringList{QStringLiteral("--scope=w")}
                                         << QStringList{QStringLiteral("workbook")};
    QTest::newRow("engine values") << QStringList{QStringLiteral("--engine"), QString()}
                                   << QStringList{QStringLiteral("auto"), QStringLiteral("native"),
                                                  QStringLiteral("office")};
    // Only folders are offered for the output folder: "sub", not the two workbooks.
    QTest::newRow("output folder takes folders")
        << QStringList{QStringLiteral("--output-dir"), QStringLiteral("@/")} << QStringList{QStringLiteral("@/sub")};
    QTest::newRow("workbooks take files and folders")
        << QStringList{QStringLiteral("--size"), QStringLiteral("12"), QStringLiteral("@/")}
        << QStringList{QStringLiteral("@/a.xlsx"), QStringLiteral("@/b.ods"), QStringLiteral("@/sub")};
    QTest::newRow("report takes files") << QStringList{QStringLiteral("--report"), QStringLiteral("@/a")}
                                        << QStringList{QStringLiteral("@/a.xlsx")};
    // Nothing is offered where a number or a pattern must be typed.
    QTest::newRow("a number is typed") << QStringList{QStringLiteral("--jobs"), QString()} << QStringList();
    QTest::newRow("a pattern is typed") << QStringList{QStringLiteral("--pattern"), QString()} << QStringList();
    // Names with spaces are offered escaped, and an escaped start matches them.
    QTest::newRow("font families") << QStringList{QStringLiteral("--font"), QStringLiteral("Liberation\\ Ser")}
                                   << QStringList{QStringLiteral("Liberation\\ Serif")};
}

void TestE2ePackage::completion()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, expected);
    if (!QFileInfo::exists(QStringLiteral("/usr/share/bash-completion/bash_completion")))
        QSKIP("bash-completion is not installed");
    // This row needs the Liberation fonts; the Sans regular file stands as the sign that they are
    // installed.
    if (QTest::currentDataTag() == QLatin1String("font families")
        && !QFileInfo::exists(QStringLiteral("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf")))
        QSKIP("the Liberation fonts are not installed");

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // The folder that "@" stands for: one subfolder and two empty workbooks.
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));
    for (const char* name : {"a.xlsx", "b.ods"}) {
        QFile f(folder.filePath(QString::fromLatin1(name)));
        // Opening to write creates the file empty; only its name matters to completion.
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    for (QString& word : words)
        word.replace(QLatin1Char('@'), folder.path());
    for (QString& word : expected)
        word.replace(QLatin1Char('@'), folder.path());

    QString error;
    const QStringList offered = complete(QStringList{QStringLiteral("fontvane-batch")} + words, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Both lists are sorted, so order cannot make a difference.
    QCOMPARE(offered, expected);
}

void TestE2ePackage::removesWithApt()
{
    // Only packages this test installed are removed here.
    if (!m_installed)
        QSKIP("the test did not install the packages");
    const Ran removed = runTool(QStringLiteral("apt-get"),
                                {QStringLiteral("remove"), QStringLiteral("-y"), QStringLiteral("-o"),
                                 QStringLiteral("DPkg::Lock::Timeout=300"), kWindow, kBatch},
                                600000, aptEnvironment());
    // Set from the result before checking it, so cleanupTestCase does not try again after a
    // successful remove.
    m_removed = removed.ok();
    QVERIFY2(m_removed, qPrintable(QStringLiteral("apt-get remove failed:\n") + removed.text()));
    for (const QString& package : {kWindow, kBatch})
        QVERIFY2(!packageInstalled(package), qPrintable(package + QLatin1Char(' ') + packageStatus(package)));

    // None of its files, and none of the folders that were its own.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        // Folders are skipped, since shared ones such as usr/bin stay on the system.
        if (it->mode.startsWith(QLatin1Char('d')))
            continue;
        const QFileInfo left(QLatin1Char('/') + it.key());
        // exists() is false for a dangling link, so a link left behind is looked for separately.
        QVERIFY2(!left.exists() && !left.isSymLink(), qPrintable(left.filePath() + QStringLiteral(" is left")));
    }
    // Folders only these packages had must go with them.
    for (const QString& folder :
         {QStringLiteral("/usr/" FONTVANE_PROGRAM_DIR), QStringLiteral("/usr/share/doc/fontvane"),
          QStringLiteral("/usr/share/doc/fontvane-batch")})
        QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder + QStringLiteral(" is left")));
}

QTEST_GUILESS_MAIN(TestE2ePackage)
#include "test_e2e_package.moc"
