// Office processes of the Calc back-end: start, release, visible survival,
// prepared spares and stale profiles. Every process started here is ended by pid.
#include "EngineTestFiles.h"

#include "base/Failure.h"
#include "engine/calc/CalcBackend.h"
#include "engine/calc/ProcessTable.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/prctl.h>
#include <sys/wait.h>

using namespace engine;
using engine::calc::ProcessTable;

namespace {

calc::CalcBackend::Options headless()
{
    calc::CalcBackend::Options options;
    options.headless = true;
    return options;
}

QStringList profiles(const QString& instancesFolder)
{
    QStringList result;
    for (const QFileInfo& info : QDir(instancesFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        result << info.absoluteFilePath();
    return result;
}

int profileCount(const calc::CalcBackend& backend)
{
    return profiles(backend.instancesFolder()).size();
}

// Processes of ours: other offices of this user may run beside the tests.
size_t processesUsing(const QString& profile)
{
    return ProcessTable::processesUsingProfile(QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded)).size();
}

// Child mode: show an instance, print its pid and exit without ending it.
int visibleClient(const char* workbook)
{
    calc::CalcBackend backend;
    auto app = backend.createApplication();
    app->openWorkbook(QString::fromLocal8Bit(workbook));
    app->setVisible(true);
    std::printf("%lld\n", static_cast<long long>(calc::CalcBackend::processId(*app)));
    std::fflush(stdout);
    return 0;
}

} // namespace

class CalcLifecycleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(!EngineTestFiles::folder().isEmpty(), qPrintable(EngineTestFiles::error()));
        // Orphans of the visible client come to us, so that we can reap them.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // As the program does at start: profiles left by an earlier run go.
        calc::CalcBackend::cleanStaleProfiles();
        QVERIFY(profiles(calc::CalcBackend::defaultCacheFolder() + QStringLiteral("/instances")).isEmpty());
    }

    void missingOfficeFailsCleanly()
    {
        auto options = headless();
        options.program = QStringLiteral("/nonexistent/soffice");
        calc::CalcBackend backend(options);
        QElapsedTimer timer;
        timer.start();
        try {
            backend.createApplication();
            QFAIL("no office to start");
        } catch (const Failure& failure) {
            QVERIFY2(failure.description().contains(QStringLiteral("/nonexistent/soffice")),
                     qPrintable(failure.description()));
        }
        QVERIFY(timer.elapsed() < 2000);
        QCOMPARE(profileCount(backend), 0);
    }

    void releasedInstanceEnds()
    {
        calc::CalcBackend backend(headless());
        auto app = backend.createApplication();
        const pid_t pid = pid_t(calc::CalcBackend::processId(*app));
        QVERIFY(ProcessTable::isAlive(pid));
        QCOMPARE(profileCount(backend), 1);
        const QString profile = profiles(backend.instancesFolder()).front();
        QVERIFY(processesUsing(profile) >= 1);
        QVERIFY(backend.isApplicationRunning());
        app->openWorkbook(EngineTestFiles::copy(QStringLiteral("scopes.ods")));
        QElapsedTimer timer;
        timer.start();
        app.reset();
        QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!ProcessTable::isAlive(pid));
        QCOMPARE(profileCount(backend), 0);
        QCOMPARE(processesUsing(profile), size_t(0));
    }

    void preparedInstanceIsUsedOrDiscarded()
    {
        calc::CalcBackend backend(headless());
        backend.prepareApplication(QString());
        auto app = backend.createApplication();
        QCOMPARE(profileCount(backend), 1); // the spare became the instance
        QCOMPARE(app->workbookCount(), 0);
        app.reset();
        backend.prepareApplication(QString());
        QTRY_COMPARE_WITH_TIMEOUT(profileCount(backend), 1, 20000);
        const QString spare = profiles(backend.instancesFolder()).front();
        backend.discardPrepared();
        QCOMPARE(profileCount(backend), 0);
        QCOMPARE(processesUsing(spare), size_t(0));
    }

    void fileLoadedAheadIsTakenByTheNextOpen()
    {
        calc::CalcBackend backend(headless());
        const QString file = EngineTestFiles::copy(QStringLiteral("scopes.ods"));
        const QString other = EngineTestFiles::copy(QStringLiteral("scopes.ods"));
        const QString missing = file + QStringLiteral(".missing.ods");

        // The same path: the workbook loaded ahead is the one opened, once.
        backend.prepareApplication(file);
        auto app = backend.createApplication();
        app->openWorkbook(file);
        QCOMPARE(app->workbookCount(), 1);
        QVERIFY(app->workbook(1)->worksheets().size() >= 1);
        app.reset();

        // A failure ahead surfaces from the open, with the open's description.
        backend.prepareApplication(missing);
        app = backend.createApplication();
        try {
            app->openWorkbook(missing);
            QFAIL("the missing file opened");
        } catch (const Failure& f) {
            QVERIFY2(f.description().contains(QStringLiteral("does not exist")), qPrintable(f.description()));
        }
        QCOMPARE(app->workbookCount(), 0);
        app.reset();

        // Another path: what was loaded ahead is closed, the asked-for file opened.
        backend.prepareApplication(file);
        app = backend.createApplication();
        app->openWorkbook(other);
        QCOMPARE(app->workbookCount(), 1);
        app.reset();
        QCOMPARE(profileCount(backend), 0);
    }

    void visibleInstanceSurvivesItsClient()
    {
        QProcess client;
        client.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--visible-client"), EngineTestFiles::copy(QStringLiteral("scopes.ods"))});
        QVERIFY(client.waitForFinished(60000));
        QCOMPARE(client.exitCode(), 0);
        const pid_t pid = pid_t(client.readAllStandardOutput().trimmed().toLongLong());
        QVERIFY(pid > 0);
        QTest::qWait(500);
        const bool survived = ProcessTable::isAlive(pid);
        const QString cache = calc::CalcBackend::defaultCacheFolder();
        const QStringList left = profiles(cache + QStringLiteral("/instances"));
        QCOMPARE(left.size(), 1);
        const bool profileInUse = processesUsing(left.front()) >= 1;
        QCOMPARE(calc::CalcBackend::cleanStaleProfiles(cache), 0); // its profile is in use

        // End it ourselves, by its session's process group, and reap what comes to us.
        ::kill(-pid, SIGTERM);
        QElapsedTimer timer;
        timer.start();
        while (processesUsing(left.front()) > 0 && timer.elapsed() < 10000) {
            while (::waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            QTest::qWait(50);
        }
        if (processesUsing(left.front()) > 0)
            ::kill(-pid, SIGKILL);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        QVERIFY(survived);
        QVERIFY(profileInUse);
        QCOMPARE(calc::CalcBackend::cleanStaleProfiles(cache), 1);
        QVERIFY(QDir(cache + QStringLiteral("/instances")).isEmpty());
    }

    void staleProfilesOnly()
    {
        const QString cache = calc::CalcBackend::defaultCacheFolder();
        const QString started = cache + QStringLiteral("/instances/0badc0de");
        const QString filling = cache + QStringLiteral("/instances/0f111ing");
        QVERIFY(QDir().mkpath(started + QStringLiteral("/user")));
        QVERIFY(QDir().mkpath(filling + QStringLiteral("/user")));
        QFile pidFile(started + QStringLiteral("/fontvane-instance.pid"));
        QVERIFY(pidFile.open(QIODevice::WriteOnly));
        pidFile.write("999999\n");
        pidFile.close();
        QCOMPARE(calc::CalcBackend::cleanStaleProfiles(cache), 1);
        QVERIFY(!QFileInfo::exists(started));
        QVERIFY(QFileInfo::exists(filling)); // may belong to a start in progress
        QDir(filling).removeRecursively();
    }
};

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--visible-client") == 0) {
        QCoreApplication app(argc, argv);
        return visibleClient(argv[2]);
    }
    QCoreApplication app(argc, argv);
    CalcLifecycleTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_calc_lifecycle.moc"
