/*
 * Installs the build into a temporary prefix with cmake --install, then checks that prefix: the
 * files it holds and their executable bits, that the program folder holds every data file of the
 * source tree byte for byte, that the desktop entry and metainfo pass their validators, and that
 * the installed launcher opens a working main window under a private X server and ends cleanly.
 * initTestCase must succeed first, since every path is taken under m_prefix. The window tests
 * build an XSession, a TestHome and a ProgramWindow in that order, and cleanup undoes them in
 * reverse after each test function.
 */
#include "Layout.h"
#include "OfficeInspector.h"
#include "ProgramWindow.h"
#include "TestHome.h"
#include "XSession.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

// The installed program: its layout under a prefix, and a start of the
// installed launcher under a private X server with a fresh home.
class TestE2eInstall final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void installedLayout_data();
    void installedLayout();
    void programFolderHoldsTheDataFiles();
    void desktopFilesValidate_data();
    void desktopFilesValidate();
    void installedLauncherStartsAndEnds();
    void startUpTime();
    void cleanup();

private:
    // Maps a path relative to the install prefix, such as "bin/fontvane", to its place inside the
    // temporary prefix.
    QString installed(const QString& relative) const { return m_prefix.filePath(relative); }
    QString programFolder() const { return installed(QStringLiteral(FONTVANE_PROGRAM_DIR)); }

    // QTemporaryDir removes itself with its contents when the test object is destroyed, so the
    // installed tree does not outlive the run.
    QTemporaryDir m_prefix;
    // Only the window tests create these; cleanup resets them after every test function, so each
    // window test starts with its own server, home and program.
    std::unique_ptr<XSession> m_x;
    std::unique_ptr<TestHome> m_home;
    std::unique_ptr<ProgramWindow> m_program;
};

void TestE2eInstall::initTestCase()
{
    QVERIFY(m_prefix.isValid());
    QProcess install;
    // Merged channels put cmake's errors into the same output that the failure message shows.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(
        QStringLiteral(FONTVANE_CMAKE),
        {QStringLiteral("--install"), QStringLiteral(FONTVANE_BUILD_DIR), QStringLiteral("--prefix"), m_prefix.path()});
    QVERIFY2(install.waitForFinished(120000), "cmake --install did not finish within 120 s");
    const QByteArray output = install.readAll();
    // A crash fails the install even when the exit code reads 0.
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, output.constData());
}

void TestE2eInstall::cleanup()
{
    // Order matters: the program is ended first, then every office process OfficeInspector still
    // finds for the home's office folder, and only then the home and the X server they were using.
    m_program.reset(); // kills it, by its own pid, if it still runs
    if (m_home) {
        OfficeInspector ours(m_home->officeFolder());
        for (pid_t pid : ours.pids())
            endProcess(pid);
    }
    m_home.reset();
    m_x.reset();
}

void TestE2eInstall::installedLayout_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("executable");
    // Each row is a path relative to the prefix and whether the file must carry the executable
    // bit.
    QTest::newRow("launcher") << QStringLiteral("bin/fontvane") << true;
    QTest::newRow("program") << QStringLiteral(FONTVANE_PROGRAM_DIR "/fontvane") << true;
    QTest::newRow("desktop entry") << QStringLiteral("share/applications/org.fontvane.Fontvane.desktop") << false;
    QTest::newRow("scalable icon") << QStringLiteral("share/icons/hicolor/scalable/apps/org.fontvane.Fontvane.svg")
                                   << false;
    QTest::newRow("bitmap icon") << QStringLiteral("share/icons/hicolor/128x128/apps/org.fontvane.Fontvane.png")
                                 << false;
    QTest::newRow("metainfo") << QStringLiteral("share/metainfo/org.fontvane.Fontvane.metainfo.xml") << false;
}

void TestE2eInstall::installedLayout()
{
    QFETCH(QString, path);
    QFETCH(bool, executable);
    const QFileInfo info(installed(path));
    QVERIFY2(info.isFile(), qPrintable(path + QStringLiteral(" is not installed")));
    QVERIFY(info.size() > 0);
    // Compared both ways, so a data file marked executable fails as well as a program that is not.
    QCOMPARE(info.isExecutable(), executable);
}

void TestE2eInstall::programFolderHoldsTheDataFiles()
{
    // Every program-folder file the source tree has at this time, byte for byte.
    int count = 0;
    QDirIterator it(QStringLiteral(FONTVANE_DATA_DIR), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // sizeof of a string literal counts its closing NUL, so this cuts the folder and the slash
        // after it: with a folder of "/src/data" (9 characters, sizeof 10), "/src/data/a/b.txt"
        // becomes "a/b.txt".
        const QString relative = source.mid(qsizetype(sizeof(FONTVANE_DATA_DIR)));
        QFile original(source);
        // The same relative path under the installed program folder.
        QFile copy(programFolder() + QLatin1Char('/') + relative);
        QVERIFY2(copy.open(QIODevice::ReadOnly),
                 qPrintable(relative + QStringLiteral(" is not in the program folder")));
        QVERIFY(original.open(QIODevice::ReadOnly));
        // Whole contents compared, so any change in the installed copy fails the test.
        QVERIFY2(copy.readAll() == original.readAll(), qPrintable(relative + QStringLiteral(" differs")));
        ++count;
    }
    // Guards against an empty or wrong data folder letting the loop pass with nothing checked.
    QVERIFY2(count > 0, "data/ holds no files");

    // The bitmap icon is the program's own picture, at the size its folder promises.
    QFile icon(installed(QStringLiteral("share/icons/hicolor/128x128/apps/org.fontvane.Fontvane.png")));
    QVERIFY(icon.open(QIODevice::ReadOnly));
    // A PNG starts with an 8-byte signature and the IHDR chunk's length and type; its width
    // follows at byte 16 and its height at byte 20, each 4 bytes big-endian.
    const QByteArray header = icon.read(24);
    QVERIFY2(header.startsWith("\x89PNG\r\n\x1a\n"), "the bitmap icon is not a PNG");
    // Reads 4 bytes at at as a big-endian number: bytes 00 00 00 80 give 128.
    const auto be32 = [&](int at) {
        return quint32(uchar(header[at])) << 24 | quint32(uchar(header[at + 1])) << 16
            | quint32(uchar(header[at + 2])) << 8 | quint32(uchar(header[at + 3]));
    };
    QCOMPARE(be32(16), 128u);
    QCOMPARE(be32(20), 128u);
}

void TestE2eInstall::desktopFilesValidate_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::newRow("desktop entry") << QStringLiteral("desktop-file-validate") << QStringList()
                                   << QStringLiteral("share/applications/org.fontvane.Fontvane.desktop");
    QTest::newRow("metainfo") << QStringLiteral("appstreamcli")
                              << QStringList{QStringLiteral("validate"), QStringLiteral("--no-net")}
                              << QStringLiteral("share/metainfo/org.fontvane.Fontvane.metainfo.xml");
}

void TestE2eInstall::desktopFilesValidate()
{
    QFETCH(QString, tool);
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);

    // Without the validator only the references between the files are checked.
    const QString desktop = QString::fromUtf8([&] {
        QFile f(installed(QStringLiteral("share/applications/org.fontvane.Fontvane.desktop")));
        // An unreadable desktop entry gives empty text, so both checks below fail and show it.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }());
    // Newlines on both sides make this a whole line with exactly this value, tying the entry to
    // the icon files' base name.
    QVERIFY2(desktop.contains(QStringLiteral("\nIcon=org.fontvane.Fontvane\n")), qPrintable(desktop));
    // Only the start of the line is fixed, so arguments may follow fontvane.
    QVERIFY2(desktop.contains(QStringLiteral("\nExec=fontvane")), qPrintable(desktop));

    // The reference checks above run on every row, even when this row's validator is missing and
    // the row is skipped.
    const QString program = QStandardPaths::findExecutable(tool);
    if (program.isEmpty())
        QSKIP(qPrintable(tool + QStringLiteral(" is not installed")));
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    // The validated file goes last, after the tool's own arguments.
    validate.start(program, arguments + QStringList{installed(file)});
    QVERIFY(validate.waitForFinished(60000));
    const QByteArray output = validate.readAll();
    QVERIFY2(validate.exitCode() == 0, output.constData());
}

void TestE2eInstall::installedLauncherStartsAndEnds()
{
    // A fresh server and home per test; cleanup resets them afterwards.
    m_x = std::make_unique<XSession>();
    QVERIFY2(m_x->isValid(), qPrintable(m_x->error()));
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());

    m_program = std::make_unique<ProgramWindow>(*m_x, *m_home);
    const auto main = m_program->start(installed(QStringLiteral("bin/fontvane")));
    QVERIFY2(main,
             qPrintable(QStringLiteral("no main window (the program ended, or 90 s passed); program output:\n")
                        + m_program->log()));
    const pid_t pid = m_program->pid();
    // The mapped window must have exactly the size Layout gives, since the click below is placed
    // by Layout too.
    QCOMPARE(main->geometry.size(), QSize(Layout::kWindowWidth, Layout::kWindowHeight));

    // The button is where the layout puts it: a click there opens its dialog.
    // A window just mapped may not take a click yet; a click is tried again.
    std::optional<XSession::TopLevel> dialog;
    // At most three clicks, each followed by up to 8 s of waiting for the dialog, so at most 24 s
    // in all.
    for (int attempt = 0; attempt < 3 && !dialog; ++attempt) {
        QVERIFY2(m_x->click(main->id, Layout::kAddFiles), qPrintable(m_x->error()));
        dialog = m_x->waitForTitled(QString::fromLatin1(Layout::kAddFilesTitle), 8000);
    }
    QVERIFY2(dialog, "clicking at \"Add Excel Files\" opened no \"Add File(s)\" window after three clicks");
    // With no window manager focus follows the pointer, so the dialog is focused explicitly before
    // Escape is sent to it.
    QVERIFY2(m_x->focus(dialog->id) && m_x->key(QStringLiteral("Escape")), qPrintable(m_x->error()));
    QVERIFY2(m_x->waitUntilGone(dialog->id, 10000), "the open-file dialog stayed open after Escape");

    QString why;
    QVERIFY2(m_program->closeAndWait(main->id, &why), qPrintable(why + QLatin1Char('\n') + m_program->log()));
    // Checked by the pid read while the program ran.
    QVERIFY(!processAlive(pid));
    // The start-up check's instance ended with its release, well before this.
    OfficeInspector ours(m_home->officeFolder());
    const QList<pid_t> left = ours.pids();
    // The inspection's error is checked before its result, so a failed look does not pass as "no
    // processes left".
    QVERIFY2(ours.error().isEmpty(), qPrintable(ours.error()));
    QStringList leftText;
    for (pid_t p : left)
        leftText.append(QString::number(p));
    QVERIFY2(
        left.isEmpty(),
        qPrintable(
            QStringLiteral("office processes of the program are left: pids %1").arg(leftText.join(QLatin1Char(' ')))));
}

void TestE2eInstall::startUpTime()
{
    // From launch to the main window being mapped, with the office profile
    // template already prepared (the first start prepares it and is not counted).
    // The program itself is started, so that the figure does not hang on the launcher.
    const int asked = qEnvironmentVariableIntValue("FONTVANE_STARTUP_RUNS");
    // Unset, zero or negative gives 5 warm starts.
    const int runs = asked > 0 ? asked : 5;
    m_x = std::make_unique<XSession>();
    QVERIFY2(m_x->isValid(), qPrintable(m_x->error()));
    m_home = std::make_unique<TestHome>();
    QVERIFY(m_home->isValid());

    QList<qint64> times;
    qint64 cold = 0;
    // The loop runs runs + 1 times: with runs = 5 there are six starts, the first kept apart as
    // the cold one and five timed as warm.
    for (int i = 0; i <= runs; ++i) {
        qint64 elapsed = 0;
        // Each start gets a new ProgramWindow but shares the same server and home, so what the
        // first start prepares in the home serves the later ones.
        m_program = std::make_unique<ProgramWindow>(*m_x, *m_home);
        // The program in the program folder is started directly, not the launcher in bin.
        const auto main = m_program->start(programFolder() + QStringLiteral("/fontvane"), &elapsed);
        QVERIFY2(main, qPrintable(QStringLiteral("start %1 showed no main window").arg(i)));
        QString why;
        QVERIFY2(m_program->closeAndWait(main->id, &why), qPrintable(why));
        if (i == 0)
            cold = elapsed;
        else
            times.append(elapsed);
    }
    QList<qint64> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    // Times is never empty, since runs is at least 1. Sorted 5 times pick index 2; sorted 4 times
    // such as 100 120 140 200 give (120 + 140) / 2 = 130.
    const qint64 median = sorted.size() % 2 ? sorted.at(sorted.size() / 2)
                                            : (sorted.at(sorted.size() / 2 - 1) + sorted.at(sorted.size() / 2)) / 2;
    QStringList each;
    for (qint64 t : times)
        each.append(QString::number(t));
    // Only reported, never compared with a limit, so this test fails only when a start shows no
    // window or does not close.
    qInfo("start-up to mapped main window: median %lld ms over %d warm starts (%s ms); first start %lld ms", median,
          int(times.size()), qPrintable(each.join(QLatin1Char(' '))), cold);
}

QTEST_GUILESS_MAIN(TestE2eInstall)
#include "test_e2e_install.moc"
