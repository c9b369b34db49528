// Office processes of the Calc back-end: start, release, visible survival,
// prepared spares, hidden instances ending with a killed client, stale
// profiles, the memory guard, private folders and the profile template.
// Every process started here is ended by pid or process group.
#include "EngineTestFiles.h"

#include "ScriptedDialogs.h"
#include "base/Failure.h"
#include "engine/IsInstalled.h"
#include "engine/calc/CalcBackend.h"
#include "engine/calc/InstanceCleanup.h"
#include "engine/calc/LockFile.h"
#include "engine/calc/OfficePipes.h"
#include "engine/calc/OfficeProcess.h"
#include "engine/calc/PrivateFolders.h"
#include "engine/calc/ProcessTable.h"
#include "engine/calc/ProfileTemplate.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QUrl>
#include <QtTest>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace engine;
using engine::calc::OfficePipes;
using engine::calc::OfficeProcess;
using engine::calc::ProcessTable;

namespace {

// Options for a back-end that starts the office without a window. Every test here that needs no
// shown instance starts from these, and changes single fields such as program or cacheFolder
// afterwards.
calc::CalcBackend::Options headless()
{
    calc::CalcBackend::Options options;
    options.headless = true;
    return options;
}

// Lists the absolute paths of the subfolders of instancesFolder, leaving out "." and "..". A
// folder that does not exist yields an empty list, which the tests read as "no profile left".
QStringList profiles(const QString& instancesFolder)
{
    QStringList result;
    for (const QFileInfo& info : QDir(instancesFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        result << info.absoluteFilePath();
    return result;
}

// One entry per profile folder in the back-end's instances folder. The tests use it as the number
// of instances whose profile still exists.
int profileCount(const calc::CalcBackend& backend)
{
    return profiles(backend.instancesFolder()).size();
}

// Processes of ours: other offices of this user may run beside the tests.
size_t processesUsing(const QString& profile)
{
    // The profile path is turned into a fully encoded file URL before matching. For example, a
    // space in the path becomes %20, the form that is compared against the running processes'
    // command lines.
    return ProcessTable::processesUsingProfile(QUrl::fromLocalFile(profile).toString(QUrl::FullyEncoded)).size();
}

// Child mode: show an instance, print its pid and exit without ending it.
int visibleClient(const char* workbook)
{
    // A default (not headless) back-end, because the instance is to be shown. The application and
    // back-end are destroyed on return; a shown instance is let go rather than ended, and the
    // parent test checks that it is still alive.
    calc::CalcBackend backend;
    auto app = backend.createApplication();
    app->openWorkbook(QString::fromLocal8Bit(workbook));
    app->setVisible(true);
    // The pid goes out as one decimal line. The flush makes sure it reaches the parent's pipe
    // before the process exits, since the parent reads all standard output only after the client
    // has finished.
    std::printf("%lld\n", static_cast<long long>(calc::CalcBackend::processId(*app)));
    std::fflush(stdout);
    return 0;
}

// Returns the permission bits, including setuid, setgid and sticky, of the path itself. lstat does
// not follow a final link. It answers 0 when the path cannot be examined, so any comparison with
// 0700 fails.
mode_t modeOf(const QString& path)
{
    struct stat info;
    if (::lstat(path.toLocal8Bit().constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Collects every exited child without blocking. The loop stops when no exited child is left (0) or
// there are no children at all (-1). With PR_SET_CHILD_SUBREAPER set, this also covers orphaned
// office processes whose parents died.
void reapOrphans()
{
    while (::waitpid(-1, nullptr, WNOHANG) > 0) { }
}

// Every process of this user run with a profile below folder, whatever its name,
// or in one of the given process groups.
std::vector<pid_t> processesOf(const QString& folder, const std::vector<pid_t>& groups = {})
{
    // The trailing '/' limits matches to profiles inside folder. Without it, a folder /c/instances
    // would also match a profile in /c/instances2/x.
    const QByteArray prefix
        = "-env:UserInstallation=" + QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toUtf8() + '/';
    std::vector<pid_t> result;
    // Every entry of /proc is tried. Names that are not numbers convert to 0 and are dropped by
    // the pid check below.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const pid_t pid = pid_t(entry.toInt());
        const auto info = calc::InstanceCleanup::stat(pid);
        // Skips processes that ended between listing and stat, zombies, and processes of other
        // users.
        if (pid <= 0 || !info || info->zombie || info->uid != ::getuid())
            continue;
        // Membership in one of the given groups is enough. The command line is read only when the
        // group did not already match.
        bool match = std::find(groups.begin(), groups.end(), info->group) != groups.end();
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!match && cmdline.open(QIODevice::ReadOnly)) {
            // /proc/<pid>/cmdline holds the arguments separated by NUL bytes. Any one argument
            // beginning with the profile prefix makes the process a match.
            for (const QByteArray& argument : cmdline.readAll().split('\0'))
                match = match || argument.startsWith(prefix);
        }
        if (match)
            result.push_back(pid);
    }
    return result;
}

// A child run by posix_spawn (so that reaping orphans never takes it from a
// QProcess), its output read line by line; killed and reaped on every path,
// together with the process groups it reported.
struct Child
{
    // -1 means no child is running. kill() resets it so that a second call does nothing.
    pid_t pid = -1;
    // Read end of the child's standard output. It is -1 until start() has made the pipe.
    int output = -1;
    // Bytes read from the pipe that do not yet form a complete line. They are kept for the next
    // readLine call.
    QByteArray pending;
    std::vector<pid_t> groups; // ended by the test when it is done with them
    QString instancesFolder; // and whatever else the child started there

    // arguments[0] must be a path to the program, because posix_spawn does no PATH search.
    // environment replaces the child's whole environment. Answers false when the pipe or the spawn
    // fails.
    bool start(const QStringList& arguments, const QStringList& environment)
    {
        int fds[2];
        // O_CLOEXEC keeps both ends out of every process started later. The dup2 onto descriptor 1
        // gives the child a copy without that flag, so only its standard output stays connected.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        // The byte arrays own the argument and environment text. They must outlive posix_spawn,
        // because argv and envp only point into them.
        std::vector<QByteArray> args, env;
        for (const QString& a : arguments)
            args.push_back(a.toLocal8Bit());
        for (const QString& e : environment)
            env.push_back(e.toLocal8Bit());
        std::vector<char*> argv, envp;
        // Iterating by reference makes data() point into the vector's own arrays rather than into
        // temporary copies. Both vectors are complete by now and are not resized again.
        for (QByteArray& a : args)
            argv.push_back(a.data());
        for (QByteArray& e : env)
            envp.push_back(e.data());
        // posix_spawn requires both arrays to end with a null pointer.
        argv.push_back(nullptr);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // In the child, descriptor 1 becomes the pipe's write end.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        output = fds[0];
        return error == 0;
    }

    // The next line of output, empty at its end or after timeoutMs.
    QByteArray readLine(int timeoutMs)
    {
        // One timer covers the whole call, so repeated polls together never exceed timeoutMs.
        QElapsedTimer timer;
        timer.start();
        while (!pending.contains('\n')) {
            // The remaining budget of the overall timeout. For example, with timeoutMs 120000 and
            // 5000 ms elapsed, the next poll waits at most 115000 ms.
            const int left = int(timeoutMs - timer.elapsed());
            pollfd poll{output, POLLIN, 0};
            // Timeout, a poll error, or no readable data all end the call with an empty result.
            // Callers treat an empty line as failure, so the child must never print a blank line
            // of its own.
            if (left <= 0 || ::poll(&poll, 1, left) <= 0)
                return {};
            char buffer[512];
            const ssize_t got = ::read(output, buffer, sizeof buffer);
            // End of file or a read error. A last line without a newline is never returned.
            if (got <= 0)
                return {};
            pending.append(buffer, int(got));
        }
        // The line is returned without its newline. Whatever follows stays in pending for the next
        // call.
        const int newline = pending.indexOf('\n');
        const QByteArray line = pending.left(newline);
        pending.remove(0, newline + 1);
        return line;
    }

    // SIGKILL cannot be caught. The blocking waitpid then reaps the child so that it leaves no
    // zombie behind.
    void kill()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }

    // Order matters. The direct child goes first; then each recorded process group gets SIGTERM,
    // 200 ms, then SIGKILL; then every process still using a profile below instancesFolder is
    // killed; the pipe is closed; and after 300 ms the orphans that came to this process are
    // reaped.
    ~Child()
    {
        kill();
        // A negative pid addresses a whole process group, so the office's helper processes are
        // ended along with it.
        for (pid_t group : groups) {
            ::kill(-group, SIGTERM);
            QTest::qWait(200);
            ::kill(-group, SIGKILL);
        }
        if (!instancesFolder.isEmpty()) {
            for (pid_t pid : processesOf(instancesFolder))
                ::kill(pid, SIGKILL);
        }
        if (output >= 0)
            ::close(output);
        QTest::qWait(300);
        reapOrphans();
    }
};

// Starts from the full system environment and inserts each change, replacing any existing value.
// An empty value still sets the variable, to the empty string. Returns "KEY=value" strings as the
// envp of Child::start expects them.
QStringList environmentWith(const QMap<QString, QString>& changes)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        environment.insert(it.key(), it.value());
    return environment.toStringList();
}

// The profile folder whose pid file records pid.
QString profileOf(const QString& instancesFolder, pid_t pid)
{
    for (const QString& profile : profiles(instancesFolder)) {
        const auto record = calc::OfficeProcess::readRecord(profile);
        if (record && record->pid == pid)
            return profile;
    }
    return {};
}

// mkpath creates folder and its user subfolder, parents included. The content is written as the
// pid file, and empty content leaves an empty pid file.
void writeRecord(const QString& folder, const QByteArray& content)
{
    QDir().mkpath(folder + QStringLiteral("/user"));
    QFile file(folder + QLatin1Char('/') + calc::OfficeProcess::pidFileName());
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// The places of an instance's two pipe sockets (its own pipe and its profile's
// single-instance pipe) that exist, from the record in its profile folder.
QStringList socketsOf(const QString& profile)
{
    // Without a usable record, this answers a single descriptive string instead of paths. That
    // entry counts as one element, so size checks against 2 fail and print it.
    const auto record = OfficeProcess::readRecord(profile);
    if (!record || record->pipe.isEmpty())
        return {QStringLiteral("(no pipe recorded in %1)").arg(profile)};
    QStringList existing;
    for (const QString& path : OfficePipes::instanceSockets(record->pipe, OfficePipes::profileUrl(profile),
                                                            calc::PrivateFolders::socketFolder())) {
        // exists() follows links; isSymLink() also counts a dangling link as present.
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            existing << path;
    }
    return existing;
}

// Keeps the input order. Comparing the result with the input therefore proves that every path is
// still there, and comparing it with an empty list proves that all are gone.
QStringList stillThere(const QStringList& paths)
{
    QStringList left;
    for (const QString& path : paths) {
        if (QFileInfo(path).exists() || QFileInfo(path).isSymLink())
            left << path;
    }
    return left;
}

// A Unix socket bound at path; listening while the descriptor is open.
int bindSocket(const QString& path, bool listening)
{
    // Answers -1 on any failure, 0 when a non-listening socket file was left behind, and otherwise
    // the listening descriptor, which the caller must close.
    const QByteArray local = path.toLocal8Bit();
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // sun_path must hold the whole path plus its terminating NUL, hence the >= test.
    if (size_t(local.size()) >= sizeof address.sun_path)
        return -1;
    // Copies size()+1 bytes so that the NUL after the QByteArray's data ends the path.
    std::memcpy(address.sun_path, local.constData(), size_t(local.size()) + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Each failure closes a descriptor it opened, so nothing leaks on the -1 path. The backlog of
    // 1 is enough for a socket that is only probed.
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || (listening && ::listen(fd, 1) != 0)) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // The caller needs only the file here, so 0 stands for success without a descriptor to hold.
    if (!listening) {
        ::close(fd); // the file stays, with nothing behind it
        return 0;
    }
    return fd;
}

// Runs function with standard error going to a file; answers what it wrote.
template <class Function> QByteArray standardErrorOf(Function&& function)
{
    // The temporary file receives descriptor 2 while function runs. If the file cannot be opened,
    // the caller gets a marker text instead, which contains none of the expected log words.
    QTemporaryFile capture;
    if (!capture.open())
        return "(no capture file)";
    // Flushing first keeps earlier buffered error output out of the capture. The second flush puts
    // function's buffered output into it before descriptor 2 is restored.
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    function();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    // Output was written through the descriptor, not through the QFile, so the file is read from
    // its start.
    capture.seek(0);
    return capture.readAll();
}

} // namespace

// QTest runs the private slots in declaration order. Each *_data slot supplies the rows for the
// slot of the same name without the suffix.
class CalcLifecycleTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The test workbooks must be available; otherwise the reason is shown and every test is
        // skipped.
        QVERIFY2(!EngineTestFiles::folder().isEmpty(), qPrintable(EngineTestFiles::error()));
        // Orphans of the visible client come to us, so that we can reap them.
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        // As the program does at start: profiles left by an earlier run go.
        calc::CalcBackend::cleanStaleProfiles();
        // After the clean-up, no profile of the default cache may be left. This makes the profile
        // counts in later tests meaningful.
        QVERIFY(profiles(calc::CalcBackend::defaultCacheFolder() + QStringLiteral("/instances")).isEmpty());
    }

    void missingOfficeFailsCleanly()
    {
        auto options = headless();
        // A program path that cannot exist, so the start fails at once.
        options.program = QStringLiteral("/nonexistent/soffice");
        calc::CalcBackend backend(options);
        QElapsedTimer timer;
        timer.start();
        try {
            backend.createApplication();
            QFAIL("no office to start");
        } catch (const Failure& failure) {
            // The failure must name the program it tried to start.
            QVERIFY2(failure.description().contains(QStringLiteral("/nonexistent/soffice")),
                     qPrintable(failure.description()));
        }
        // Two seconds as an upper bound: a start that cannot happen must not be waited for.
        QVERIFY(timer.elapsed() < 2000);
        // The failed start leaves no profile behind.
        QCOMPARE(profileCount(backend), 0);
    }

    void releasedInstanceEnds()
    {
        calc::CalcBackend backend(headless());
        auto app = backend.createApplication();
        const pid_t pid = pid_t(calc::CalcBackend::processId(*app));
        // The released pid is checked later, so it is kept here while the instance runs.
        QVERIFY(ProcessTable::isAlive(pid));
        QCOMPARE(profileCount(backend), 1);
        const QString profile = profiles(backend.instancesFolder()).front();
        QVERIFY(processesUsing(profile) >= 1);
        QVERIFY(backend.isApplicationRunning());
        // A workbook is opened so that the release ends an instance with a document open, not just
        // an idle one.
        app->openWorkbook(EngineTestFiles::copy(QStringLiteral("scopes.ods")));
        QElapsedTimer timer;
        timer.start();
        // Releasing the application ends the office. The 8 s bound covers the whole shutdown.
        app.reset();
        QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!ProcessTable::isAlive(pid));
        QCOMPARE(profileCount(backend), 0);
        // Neither the process nor the profile folder may outlive the release.
        QCOMPARE(processesUsing(profile), size_t(0));
    }

    void preparedInstanceIsUsedOrDiscarded()
    {
        calc::CalcBackend backend(headless());
        // An empty path prepares a spare with no workbook loaded ahead.
        backend.prepareApplication(QString());
        auto app = backend.createApplication();
        QCOMPARE(profileCount(backend), 1); // the spare became the instance
        // A spare without a file brings no workbook with it.
        QCOMPARE(app->workbookCount(), 0);
        app.reset();
        // The spare may appear after the call returns, so the test waits up to 20 s for its
        // profile.
        backend.prepareApplication(QString());
        QTRY_COMPARE_WITH_TIMEOUT(profileCount(backend), 1, 20000);
        const QString spare = profiles(backend.instancesFolder()).front();
        // Discarding ends the spare's process and removes its profile.
        backend.discardPrepared();
        QCOMPARE(profileCount(backend), 0);
        QCOMPARE(processesUsing(spare), size_t(0));
    }

    void fileLoadedAheadIsTakenByTheNextOpen()
    {
        calc::CalcBackend backend(headless());
        const QString file = EngineTestFiles::copy(QStringLiteral("scopes.ods"));
        const QString other = EngineTestFiles::copy(QStringLiteral("scopes.ods"));
        // A path that is never created, used for the failure case.
        const QString missing = file + QStringLiteral(".missing.ods");

        // The same path: the workbook loaded ahead is the one opened, once.
        backend.prepareApplication(file);
        auto app = backend.createApplication();
        app->openWorkbook(file);
        // Exactly one workbook: the one loaded ahead was not opened a second time.
        QCOMPARE(app->workbookCount(), 1);
        // Workbooks are indexed from 1 here.
        QVERIFY(app->workbook(1)->worksheets().size() >= 1);
        app.reset();

        // A failure ahead surfaces from the open, with the open's description.
        backend.prepareApplication(missing);
        app = backend.createApplication();
        try {
            app->openWorkbook(missing);
            QFAIL("the missing file opened");
        } catch (const Failure& f) {
            // The failure text is the one an ordinary open of a missing file gives.
            QVERIFY2(f.description().contains(QStringLiteral("does not exist")), qPrintable(f.description()));
        }
        // The failed open leaves no workbook behind.
        QCOMPARE(app->workbookCount(), 0);
        app.reset();

        // Another path: what was loaded ahead is closed, the asked-for file opened.
        backend.prepareApplication(file);
        app = backend.createApplication();
        // A different copy than the one prepared, so the one loaded ahead has to be closed.
        app->openWorkbook(other);
        QCOMPARE(app->workbookCount(), 1);
        app.reset();
        // After the last release, no profile remains.
        QCOMPARE(profileCount(backend), 0);
    }

    // The cache path as the user may write it: with a trailing "/", or through a
    // symbolic link. A shown instance's profile is in use however it is spelt.
    void visibleInstanceSurvivesItsClient_data()
    {
        // Each row names one spelling of the same cache folder. The spellings map in the test
        // turns it into a path.
        QTest::addColumn<QString>("spelling");
        QTest::newRow("plain") << QStringLiteral("plain");
        QTest::newRow("trailing slash") << QStringLiteral("slash");
        QTest::newRow("symbolic link") << QStringLiteral("link");
    }

    void visibleInstanceSurvivesItsClient()
    {
        QFETCH(QString, spelling);
        QTemporaryDir scratch;
        // The real cache folder, plus a link to it in the same scratch folder.
        const QString real = scratch.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(real));
        QVERIFY(QFile::link(real, scratch.filePath(QStringLiteral("link"))));
        // The same folder written three ways: plain, with a trailing "/", and through the link.
        const QMap<QString, QString> spellings{{QStringLiteral("plain"), real},
                                               {QStringLiteral("slash"), real + QStringLiteral("/")},
                                               {QStringLiteral("link"), scratch.filePath(QStringLiteral("link"))}};
        QProcess client;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The client's back-end places its cache below XDG_CACHE_HOME, given here in the row's
        // spelling.
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), spellings.value(spelling));
        client.setProcessEnvironment(environment);
        // Runs this same test program in client mode. main() handles the --visible-client
        // argument.
        client.start(QCoreApplication::applicationFilePath(),
                     {QStringLiteral("--visible-client"), EngineTestFiles::copy(QStringLiteral("scopes.ods"))});
        QVERIFY(client.waitForFinished(60000));
        QCOMPARE(client.exitCode(), 0);
        // The pid the client printed. The client has exited by now, so only the shown office is
        // still running.
        const pid_t pid = pid_t(client.readAllStandardOutput().trimmed().toLongLong());
        QVERIFY(pid > 0);
        // The pid is registered as a process group, which the kill below treats it as, so the
        // guard ends the instance on every path.
        Child guard; // ends the instance on every path
        guard.groups.push_back(pid);
        // Gives the office time to settle after its client exited.
        QTest::qWait(500);
        QVERIFY(ProcessTable::isAlive(pid));
        // Whatever spelling the client used, the profile lies below the real folder.
        const QStringList left = profiles(real + QStringLiteral("/fontvane/instances"));
        QCOMPARE(left.size(), 1);
        QVERIFY(processesUsing(left.front()) >= 1);
        for (const QString& cache : spellings)
            QCOMPARE(calc::CalcBackend::cleanStaleProfiles(cache + QStringLiteral("/fontvane")), 0);
        QVERIFY(QFileInfo::exists(left.front()));

        // The instance's own pipe and the profile's single-instance pipe.
        const QStringList sockets = socketsOf(left.front());
        QCOMPARE(sockets.size(), 2);

        // End it ourselves, by its session's process group, and reap what comes to us:
        // killed, it leaves its sockets, which go with its profile.
        ::kill(-pid, SIGKILL);
        QElapsedTimer timer;
        timer.start();
        // Up to 10 s of waiting. Each round reaps orphans so that killed processes do not linger
        // as zombies that still count as users of the profile.
        while (processesUsing(left.front()) > 0 && timer.elapsed() < 10000) {
            reapOrphans();
            QTest::qWait(50);
        }
        // A second SIGKILL to the group, for any process that is still using the profile.
        if (processesUsing(left.front()) > 0)
            ::kill(-pid, SIGKILL);
        // The comma expression reaps again before each count.
        QTRY_COMPARE_WITH_TIMEOUT((reapOrphans(), processesUsing(left.front())), size_t(0), 5000);
        // A killed office removes nothing, so both sockets are still there.
        QCOMPARE(stillThere(sockets), sockets);
        // Now the profile is stale. The clean-up through the row's spelling removes it, and its
        // sockets with it.
        QCOMPARE(calc::CalcBackend::cleanStaleProfiles(spellings.value(spelling) + QStringLiteral("/fontvane")), 1);
        QVERIFY(QDir(real + QStringLiteral("/fontvane/instances")).isEmpty());
        QCOMPARE(stillThere(sockets), QStringList());
    }

    // Each row puts one entry among the instance folders; the clean-up removes
    // it only when it is provably a dead instance of this host.
    void cleanUpRemovesOnlyWhatIsProvablyDead_data()
    {
        // Host name, boot id, this process's pid and its start time, from which the rows build
        // records that are true or false about a live process.
        const QByteArray host = QByteArray::fromStdString(calc::InstanceCleanup::hostName());
        const QByteArray boot = QByteArray::fromStdString(calc::InstanceCleanup::bootId());
        const QByteArray self = QByteArray::number(::getpid());
        const QByteArray start = QByteArray::number(calc::InstanceCleanup::stat(::getpid())->startTime);
        auto record = [&](const QByteArray& pid, const QByteArray& startTime, const QByteArray& hostName,
                          const QByteArray& bootId) {
            // The pid file format: pid, start, host and boot lines, each as key=value.
            return "pid=" + pid + "\nstart=" + startTime + "\nhost=" + hostName + "\nboot=" + bootId + '\n';
        };
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("pidFile");
        QTest::addColumn<bool>("removed");
        // Rows with 999999 are named in their row names as a dead process.
        QTest::newRow("dead process of this host") << "folder" << record("999999", "1", host, boot) << true;
        // This process's pid with start time 1: the pid is alive, but the start time shows it now
        // belongs to another process.
        QTest::newRow("pid now used by another process") << "folder" << record(self, "1", host, boot) << true;
        // The full match of pid and start time means a live instance, which must stay.
        QTest::newRow("live process") << "folder" << record(self, start, host, boot) << false;
        // Everything matches except the boot, so the process belonged to an earlier boot.
        QTest::newRow("process of an earlier boot") << "folder" << record(self, start, host, "earlier") << true;
        // A dead pid on another host cannot be checked from here, so the folder stays.
        QTest::newRow("another host") << "folder" << record("999999", "1", "elsewhere.example", boot) << false;
        // A bare pid without a host cannot be judged, so the folder stays.
        QTest::newRow("no host recorded") << "folder" << QByteArray("999999\n") << false;
        // No pid file and a fresh folder: taken as still being filled, so it stays.
        QTest::newRow("being filled") << "fresh" << QByteArray() << false;
        QTest::newRow("old, never started") << "old" << QByteArray() << true;
        // The entry is a link whose target looks like a dead profile. It must stay untouched.
        QTest::newRow("symbolic link to a folder") << "link" << record("999999", "1", host, boot) << false;
        // The instances folder itself is a link, so nothing behind it is removed.
        QTest::newRow("instances folder is a link") << "linked instances" << record("999999", "1", host, boot) << false;
    }

    void cleanUpRemovesOnlyWhatIsProvablyDead()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, pidFile);
        QFETCH(bool, removed);
        QTemporaryDir scratch;
        const QString cache = scratch.filePath(QStringLiteral("cache"));
        const QString instances = cache + QStringLiteral("/instances");
        const QString outside = scratch.filePath(QStringLiteral("outside"));
        QVERIFY(QDir().mkpath(outside));
        QFile precious(outside + QStringLiteral("/precious.txt"));
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("keep me\n");
        precious.close();
        // The entry checked in every row, inside the instances folder.
        QString entry = instances + QStringLiteral("/0123456789abcdef01234567");
        if (kind == QLatin1String("linked instances")) {
            QVERIFY(QDir().mkpath(cache));
            QVERIFY(QFile::link(outside, instances));
            entry = outside + QStringLiteral("/0123456789abcdef01234567");
            // The profile is written outside, where the linked instances folder leads.
            writeRecord(entry, pidFile);
        } else if (kind == QLatin1String("link")) {
            QVERIFY(QDir().mkpath(instances));
            // The target gets a dead record, so only the link check can keep it.
            writeRecord(outside, pidFile); // the target looks like a dead profile
            QVERIFY(QFile::link(outside, entry));
        } else {
            writeRecord(entry, pidFile);
            // writeRecord left an empty pid file. Removing it leaves the folder with no pid file
            // at all.
            if (pidFile.isEmpty())
                QFile::remove(entry + QLatin1Char('/') + calc::OfficeProcess::pidFileName());
            if (kind == QLatin1String("old")) {
                // The first element leaves the access time unchanged. The second sets the
                // modification time to one hour ago (now minus 3600 s). AT_SYMLINK_NOFOLLOW
                // applies both to the entry itself.
                const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 3600, 0}};
                QCOMPARE(::utimensat(AT_FDCWD, entry.toLocal8Bit().constData(), times, AT_SYMLINK_NOFOLLOW), 0);
            }
        }
        // The clean-up answers how many entries it removed: 1 or 0 here.
        QCOMPARE(calc::CalcBackend::cleanStaleProfiles(cache), removed ? 1 : 0);
        // Also true for a dangling link, so a removed link is told apart from one kept.
        QCOMPARE(QFileInfo::exists(entry) || QFileInfo(entry).isSymLink(), !removed);
        // Whatever the row, the clean-up never removes anything outside the cache.
        QVERIFY(QFileInfo::exists(outside + QStringLiteral("/precious.txt")));
    }

    // An ended instance's pipe sockets go, however it ended; another instance's
    // stay while it runs. An office asked to end removes its sockets itself; a
    // killed one (the batch kills an instance before it ends it) or one the user
    // closes after we let it go leaves them for us.
    void endedInstanceLeavesNoSocket_data()
    {
        // Each row names one way the instance under test ends.
        QTest::addColumn<QString>("how");
        QTest::newRow("ended by its client") << QStringLiteral("ended");
        QTest::newRow("started ahead, then discarded") << QStringLiteral("discarded");
        QTest::newRow("killed by its pid, then ended") << QStringLiteral("killed");
        QTest::newRow("shown, then closed by the user") << QStringLiteral("shown");
    }

    void endedInstanceLeavesNoSocket()
    {
        QFETCH(QString, how);
        calc::CalcBackend backend(headless());
        // A second instance that must survive every row untouched.
        auto other = backend.createApplication();
        // Its profile is found by the pid recorded in its pid file.
        const QString otherProfile = profileOf(backend.instancesFolder(), pid_t(calc::CalcBackend::processId(*other)));
        const QStringList otherSockets = socketsOf(otherProfile);
        QCOMPARE(otherSockets.size(), 2);

        std::unique_ptr<Application> app;
        // A spare whose profile appears alongside the other one's, hence the wait for two.
        if (how == QLatin1String("discarded")) {
            backend.prepareApplication(QString());
            QTRY_COMPARE_WITH_TIMEOUT(profileCount(backend), 2, 20000);
        } else {
            app = backend.createApplication();
        }
        QString profile;
        // The profile that is not the other instance's belongs to the instance under test.
        for (const QString& candidate : profiles(backend.instancesFolder())) {
            if (candidate != otherProfile)
                profile = candidate;
        }
        QVERIFY(!profile.isEmpty());
        // One started ahead may not have opened its pipes yet.
        QTRY_COMPARE_WITH_TIMEOUT(socketsOf(profile).size(), 2, 20000);
        // Taken again, now that both sockets exist.
        const QStringList sockets = socketsOf(profile);
        for (const QString& socket : sockets)
            QVERIFY2(socket.startsWith(QStringLiteral("/tmp/OSL_PIPE_%1_").arg(::getuid())), qPrintable(socket));

        // Registered groups are ended by the guard if a check fails first.
        Child guard; // ends what is left on every path
        if (how == QLatin1String("discarded")) {
            backend.discardPrepared();
        } else if (how == QLatin1String("killed")) {
            const pid_t pid = pid_t(calc::CalcBackend::processId(*app));
            // The group is registered before the kill, so the guard ends it if anything survives.
            guard.groups.push_back(pid);
            ::kill(-pid, SIGKILL);
            // Released after being killed: the back-end then has to clear what the dead office
            // left.
            app.reset();
        } else if (how == QLatin1String("shown")) {
            const pid_t pid = pid_t(calc::CalcBackend::processId(*app));
            guard.groups.push_back(pid);
            // A shown instance is let go on release instead of being ended.
            app->setVisible(true);
            app.reset(); // let go: the instance is the user's now
            QTest::qWait(300);
            // 300 ms after the release, the let-go instance is still running with its sockets.
            QCOMPARE(stillThere(sockets), sockets);
            ::kill(-pid, SIGTERM); // the user closes it
        } else {
            app.reset();
        }
        // Up to 15 s each for the sockets and then the profile to go.
        QTRY_COMPARE_WITH_TIMEOUT(stillThere(sockets), QStringList(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(profile), 15000);
        // The other instance still runs, reachable on its pipe.
        QCOMPARE(stillThere(otherSockets), otherSockets);
        // Still usable after the other instance has ended.
        other->openWorkbook(EngineTestFiles::copy(QStringLiteral("scopes.ods")));
        QCOMPARE(other->workbookCount(), 1);
        other.reset();
        // Releasing it removes its sockets too.
        QCOMPARE(stillThere(otherSockets), QStringList());
    }

    // Which sockets the clean-up removes: only a socket of this user that
    // nothing listens on, never a link or another kind of file.
    void onlyDeadSocketsOfOursAreRemoved_data()
    {
        // Each row builds one kind of file at the socket path and says whether it must be removed.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("removed");
        QTest::newRow("ours, nothing listening") << "dead" << true;
        QTest::newRow("ours, listening") << "listening" << false;
        QTest::newRow("another user's, nothing listening") << "foreign" << false;
        QTest::newRow("symbolic link to a dead socket") << "link" << false;
        QTest::newRow("a regular file") << "file" << false;
    }

    void onlyDeadSocketsOfOursAreRemoved()
    {
        QFETCH(QString, kind);
        QFETCH(bool, removed);
        // A short folder in /tmp, so the socket path fits sun_path.
        QTemporaryDir folder(QStringLiteral("/tmp/fvsXXXXXX"));
        const QString path = folder.filePath(QStringLiteral("OSL_PIPE_0_fontvane-test"));
        const QString target = folder.filePath(QStringLiteral("target"));
        int listener = -1;
        // "dead" and "foreign" both get a bound socket that nothing listens on.
        if (kind == QLatin1String("dead") || kind == QLatin1String("foreign")) {
            QCOMPARE(bindSocket(path, false), 0);
        } else if (kind == QLatin1String("listening")) {
            // The descriptor stays open, so the socket keeps listening during the check.
            listener = bindSocket(path, true);
            QVERIFY(listener >= 0);
        } else if (kind == QLatin1String("link")) {
            // The path becomes a link to a dead socket elsewhere in the same folder.
            QCOMPARE(bindSocket(target, false), 0);
            QVERIFY(QFile::link(target, path));
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // Another user's id is given to the socket. lchown fails unless the test runs as root, and
        // then the row is skipped.
        if (kind == QLatin1String("foreign") && ::lchown(path.toLocal8Bit().constData(), 65534, 65534) != 0)
            QSKIP("only root can give a socket to another user");
        // The result says whether the path was removed.
        QCOMPARE(calc::InstanceCleanup::removeDeadSocket(path.toStdString()), removed);
        QCOMPARE(QFileInfo(path).exists() || QFileInfo(path).isSymLink(), !removed);
        // Removing a link would still leave its target; neither may go.
        if (kind == QLatin1String("link"))
            QVERIFY(QFileInfo::exists(target));
        // Closed only after the check, so it listened the whole time.
        if (listener >= 0)
            ::close(listener);
    }

    // Folders a killed run left (the batch's work folder, a template being
    // built) record their process; a later start removes them once it is gone.
    void leftBehindFoldersOfGoneRunsGo_data()
    {
        // This run's host, boot, pid and start time, used to build the owner records.
        const QByteArray host = QByteArray::fromStdString(calc::InstanceCleanup::hostName());
        const QByteArray boot = QByteArray::fromStdString(calc::InstanceCleanup::bootId());
        const QByteArray self = QByteArray::number(::getpid());
        const QByteArray start = QByteArray::number(calc::InstanceCleanup::stat(::getpid())->startTime);
        // Every record carries this boot's id, so the rows vary only pid, start time and host.
        auto record = [&](const QByteArray& pid, const QByteArray& startTime, const QByteArray& hostName) {
            return "pid=" + pid + "\nstart=" + startTime + "\nhost=" + hostName + "\nboot=" + boot + '\n';
        };
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("owner");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("removed");
        // One name of each kind, each matching the pattern it is checked with below.
        const QString work = QStringLiteral("fontvane-batch-a1B2c3");
        const QString scratch = QStringLiteral("profile-7.4-1-s2.new-ab12");
        for (const QString& name : {work, scratch}) {
            const QByteArray what = name == work ? "work folder" : "template being built";
            // The columns are name, owner record, whether the entry is a link, and whether it must
            // be removed.
            QTest::newRow(what + ", run gone") << name << record("999999", "1", host) << false << true;
            QTest::newRow(what + ", pid now another process's") << name << record(self, "1", host) << false << true;
            QTest::newRow(what + ", run alive") << name << record(self, start, host) << false << false;
            QTest::newRow(what + ", another host")
                << name << record("999999", "1", "elsewhere.example") << false << false;
            // Without an owner record, nothing proves the folder left behind, so it stays.
            QTest::newRow(what + ", no record") << name << QByteArray() << false << false;
            // A link named like a left-behind folder, with a gone owner behind it, is not removed.
            QTest::newRow(what + ", symbolic link") << name << record("999999", "1", host) << true << false;
        }
        // A name that matches neither pattern stays, whatever its record says.
        QTest::newRow("another name") << QStringLiteral("fontvane-other") << record("999999", "1", host) << false
                                      << false;
    }

    void leftBehindFoldersOfGoneRunsGo()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, owner);
        QFETCH(bool, link);
        QFETCH(bool, removed);
        QTemporaryDir scratch;
        const QString parent = scratch.filePath(QStringLiteral("parent"));
        const QString outside = scratch.filePath(QStringLiteral("outside"));
        const QString entry = parent + QLatin1Char('/') + name;
        QVERIFY(QDir().mkpath(parent) && QDir().mkpath(outside));
        // For link rows, the contents are built outside and the entry later becomes a link to
        // them.
        const QString folder = link ? outside : entry;
        // A subfolder and a file, so removal has to go through a non-empty folder.
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/office")));
        QFile copy(folder + QStringLiteral("/book.xlsx"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.close();
        // The owner record is written only in rows that have one.
        if (!owner.isEmpty()) {
            QFile record(folder + QLatin1Char('/') + calc::PrivateFolders::ownerFileName());
            QVERIFY(record.open(QIODevice::WriteOnly));
            record.write(owner);
        }
        if (link)
            QVERIFY(QFile::link(outside, entry));
        // The patterns the batch and the template's start use.
        const QString pattern = name.startsWith(QLatin1String("profile-")) ? QStringLiteral("profile-*.new-*")
                                                                           : QStringLiteral("fontvane-batch-*");
        // Answers how many entries matching pattern it removed.
        QCOMPARE(calc::PrivateFolders::removeLeftBehind(parent, pattern), removed ? 1 : 0);
        QCOMPARE(QFileInfo::exists(entry) || QFileInfo(entry).isSymLink(), !removed);
        // The folder outside the parent survives every row.
        QVERIFY(QFileInfo::exists(outside));
    }

    // A start removes what a killed start left of a template; the template it
    // then makes records no owner.
    void startRemovesHalfBuiltTemplates()
    {
        QTemporaryDir scratch;
        auto options = headless();
        options.cacheFolder = scratch.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(options.cacheFolder));
        // The record of a process of this host and boot that row names elsewhere call gone.
        const QByteArray gone
            = "pid=999999\nstart=1\nhost=" + QByteArray::fromStdString(calc::InstanceCleanup::hostName())
            + "\nboot=" + QByteArray::fromStdString(calc::InstanceCleanup::bootId()) + '\n';
        // Two half-built templates: one with a gone owner, one without any record.
        const QString left = options.cacheFolder + QStringLiteral("/profile-7.4-old-s2.new-12ab");
        const QString foreign = options.cacheFolder + QStringLiteral("/profile-7.4-old-s2.new-34cd");
        QVERIFY(QDir().mkpath(left + QStringLiteral("/user")));
        QFile record(left + QLatin1Char('/') + calc::PrivateFolders::ownerFileName());
        QVERIFY(record.open(QIODevice::WriteOnly));
        record.write(gone);
        record.close();
        // This one must survive the start.
        QVERIFY(QDir().mkpath(foreign + QStringLiteral("/user"))); // no record: not provably ours to remove
        calc::CalcBackend backend(options);
        // A start builds the template. The instance is released at once.
        backend.createApplication().reset();
        QVERIFY(!QFileInfo::exists(left));
        QVERIFY(QFileInfo::exists(foreign));
        const QStringList templates
            = QDir(options.cacheFolder).entryList({QStringLiteral("profile-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
        // Two are left: the foreign half-built template and the newly finished one.
        QCOMPARE(templates.size(), 2);
        for (const QString& name : templates) {
            // Only the finished template, the one without ".new-", is checked for the absent owner
            // file.
            if (!name.contains(QLatin1String(".new-")))
                QVERIFY(!QFileInfo::exists(options.cacheFolder + QLatin1Char('/') + name + QLatin1Char('/')
                                           + calc::PrivateFolders::ownerFileName()));
        }
    }

    // What the watcher removes beside a workbook: only a lock file that names
    // the instance's own profile, never a link or another owner's lock.
    void onlyOwnLockFilesAreRemoved_data()
    {
        // Each row is a lock file's content, whether it is a link, and whether it must go.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("link");
        QTest::addColumn<bool>("removed");
        // The profile URL passed to the clean-up below. The rows vary the lock's last field around
        // it.
        const QByteArray ours = "file:///home/u/.cache/fontvane/instances/0a1b2c";
        // The last field before ";" names the profile.
        QTest::newRow("ours") << "Ann,ann,here,13.12.2026 10:00," + ours + ";" << false << true;
        // A trailing "/" still names the same profile.
        QTest::newRow("ours, trailing slash") << "Ann,ann,here,13.12.2026 10:00," + ours + "/;" << false << true;
        // An escaped comma in the first field must not shift the fields.
        QTest::newRow("escaped fields") << "Ann\\, B,ann,here,13.12.2026 10:00," + ours + ";" << false << true;
        // A URL that merely starts with ours belongs to another instance.
        QTest::newRow("another instance") << "Ann,ann,here,13.12.2026 10:00," + ours + "ff;" << false << false;
        QTest::newRow("the user's own office")
            << QByteArray("Ann,ann,here,13.12.2026 10:00,file:///home/u/.config/libreoffice/4;") << false << false;
        QTest::newRow("unreadable") << QByteArray("garbage") << false << false;
        // The same content as "ours", reached through a link.
        QTest::newRow("link to our lock") << "Ann,ann,here,13.12.2026 10:00," + ours + ";" << true << false;
    }

    void onlyOwnLockFilesAreRemoved()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, link);
        QFETCH(bool, removed);
        QTemporaryDir folder;
        // In link rows, the content goes to another file and the lock path becomes a link to it.
        QFile target(folder.filePath(link ? QStringLiteral("elsewhere") : QStringLiteral(".~lock.Book1.xlsx#")));
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write(content);
        target.close();
        const QString lock = folder.filePath(QStringLiteral(".~lock.Book1.xlsx#"));
        if (link)
            QVERIFY(QFile::link(target.fileName(), lock));
        // The URL is the same as "ours" in the data rows.
        QCOMPARE(calc::InstanceCleanup::removeOwnLockFile(lock.toStdString(),
                                                          "file:///home/u/.cache/fontvane/instances/0a1b2c"),
                 removed);
        QCOMPARE(QFileInfo::exists(lock) || QFileInfo(lock).isSymLink(), !removed);
        // The file a link pointed to is never removed.
        QVERIFY(QFileInfo::exists(target.fileName()) || !link);
    }

    // A killed client takes its hidden instances with it, the one it was still
    // starting included; the one it showed stays.
    void hiddenInstancesEndWithAKilledClient()
    {
        QTemporaryDir scratch;
        const QString cache = scratch.filePath(QStringLiteral("cache"));
        // Three hidden workbooks with distinct names, so each gets its own lock file.
        const QStringList hidden{EngineTestFiles::copy(QStringLiteral("scopes.ods"), QStringLiteral("first.ods")),
                                 EngineTestFiles::copy(QStringLiteral("scopes.ods"), QStringLiteral("second.ods")),
                                 EngineTestFiles::copy(QStringLiteral("scopes.ods"), QStringLiteral("third.ods"))};
        // The workbook the driver shows.
        const QString visible = EngineTestFiles::copy(QStringLiteral("scopes.ods"), QStringLiteral("shown.ods"));
        // The driver's instances folder lets the guard end whatever it started there.
        Child driver;
        driver.instancesFolder = cache + QStringLiteral("/instances");
        // The driver program gets the cache, the shown workbook, then the hidden ones, and
        // inherits this environment unchanged.
        QVERIFY(driver.start(QStringList{QStringLiteral(CALC_INSTANCE_DRIVER), cache, visible} + hidden,
                             environmentWith({})));
        std::vector<pid_t> hiddenGroups;
        pid_t visibleGroup = -1;
        // The driver reports "hidden <pid>" or "visible <pid>" lines until "ready". An empty line
        // means a timeout or its end.
        for (QByteArray line = driver.readLine(120000); line != "ready"; line = driver.readLine(120000)) {
            QVERIFY2(!line.isEmpty(), "the driver did not get ready");
            const QList<QByteArray> words = line.split(' ');
            if (words.at(0) == "hidden")
                hiddenGroups.push_back(pid_t(words.at(1).toLongLong()));
            if (words.at(0) == "visible")
                visibleGroup = pid_t(words.at(1).toLongLong());
            // Every reported group goes to the guard, so a failure ends them too.
            if (words.at(0) == "hidden" || words.at(0) == "visible")
                driver.groups.push_back(pid_t(words.at(1).toLongLong()));
        }
        QCOMPARE(hiddenGroups.size(), size_t(3));
        QVERIFY(visibleGroup > 0);
        // The cache's resolved path, so that paths built from it compare with the profile paths
        // listed below.
        const QString instances = QFileInfo(cache).canonicalFilePath() + QStringLiteral("/instances");
        const QString visibleProfile = profileOf(instances, visibleGroup);
        QVERIFY(!visibleProfile.isEmpty());
        for (const QString& workbook : hidden)
            QVERIFY2(QFileInfo::exists(calc::LockFile::pathFor(workbook)), qPrintable(workbook));
        // At least one process for each of the three hidden instances.
        QVERIFY(processesOf(instances, hiddenGroups).size() >= 3);
        QTest::qWait(300); // the instance started ahead is on its way
        QStringList hiddenSockets; // the one started ahead may have made its sockets too
        for (const QString& profile : profiles(instances)) {
            if (profile != visibleProfile)
                hiddenSockets += socketsOf(profile);
        }
        // Two sockets for each of the three hidden instances, plus any from the one started ahead.
        QVERIFY2(hiddenSockets.size() >= 6, qPrintable(hiddenSockets.join(QLatin1Char(' '))));
        const QStringList visibleSockets = socketsOf(visibleProfile);
        QCOMPARE(visibleSockets.size(), 2);

        // The client dies by SIGKILL, with no chance to end its instances.
        driver.kill();
        QElapsedTimer timer;
        timer.start();
        // Lists everything still left over: hidden processes outside the shown group and not using
        // the shown profile, other profiles, lock files and sockets. It reaps orphans each time.
        auto leftOver = [&] {
            reapOrphans();
            QStringList left;
            const std::vector<pid_t> shown
                = ProcessTable::processesUsingProfile(OfficePipes::profileUrl(visibleProfile));
            for (pid_t pid : processesOf(instances, hiddenGroups)) {
                const auto info = calc::InstanceCleanup::stat(pid);
                if (info && info->group != visibleGroup && std::find(shown.begin(), shown.end(), pid) == shown.end())
                    left << QStringLiteral("process %1").arg(pid);
            }
            for (const QString& profile : profiles(instances)) {
                if (profile != visibleProfile)
                    left << profile;
            }
            for (const QString& workbook : hidden) {
                if (QFileInfo::exists(calc::LockFile::pathFor(workbook)))
                    left << calc::LockFile::pathFor(workbook);
            }
            return left + stillThere(hiddenSockets);
        };
        QStringList left = leftOver();
        // Checks every 20 ms for up to 10 s.
        while (!left.isEmpty() && timer.elapsed() < 10000) {
            QTest::qWait(20);
            left = leftOver();
        }
        const double seconds = timer.elapsed() / 1000.0;
        QVERIFY2(left.isEmpty(), qPrintable(left.join(QStringLiteral(", "))));
        // The time measured is from the kill to the moment nothing hidden is left.
        qInfo("seconds from SIGKILL to the last hidden instance, lock file, socket and profile gone: %.2f", seconds);
        // The shown one is the user's, and so are its sockets.
        QCOMPARE(stillThere(visibleSockets), visibleSockets);
        // The group id is the leader's pid, so the shown instance's leader must still run.
        QVERIFY(ProcessTable::isAlive(visibleGroup));
        QVERIFY(QFileInfo::exists(visibleProfile));
        QVERIFY(processesUsing(visibleProfile) >= 1);
    }

    // The office's pipe sockets lie in a folder only we may enter, and our
    // client finds them there: in the cache when the socket paths fit, else
    // under XDG_RUNTIME_DIR, else in a new folder of /tmp.
    void socketsLiveInAPrivateFolder_data()
    {
        // The columns are cache depth, whether the runtime folder is short, where the sockets are
        // expected, and whether the client ends its instances.
        QTest::addColumn<int>("cacheDepth");
        QTest::addColumn<bool>("shortRuntime");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("endedByClient"); // else the client is killed
        QTest::newRow("short cache") << 0 << false << QStringLiteral("cache") << false;
        // With depth 12, the cache path grows by 12 × 14 = 168 characters of "/deeper-folder", too
        // long for socket names under it.
        QTest::newRow("deep cache, short runtime folder") << 12 << true << QStringLiteral("runtime") << false;
        QTest::newRow("deep cache, deep runtime folder") << 12 << false << QStringLiteral("tmp") << false;
        QTest::newRow("deep cache, deep runtime folder, instances ended")
            << 12 << false << QStringLiteral("tmp") << true;
    }

    void socketsLiveInAPrivateFolder()
    {
        QFETCH(int, cacheDepth);
        QFETCH(bool, shortRuntime);
        QFETCH(QString, expected);
        QFETCH(bool, endedByClient);
        // /tmp/<short>: room for the socket names below it.
        QTemporaryDir scratch(QStringLiteral("/tmp/fvXXXXXX"));
        QString cache = scratch.path();
        for (int i = 0; i < cacheDepth; ++i)
            cache += QStringLiteral("/deeper-folder");
        QVERIFY(QDir().mkpath(cache));
        // Either a short folder inside scratch, or a long name under the real runtime folder that
        // leaves no room.
        const QString runtime = shortRuntime ? scratch.filePath(QStringLiteral("run"))
                                             : qEnvironmentVariable("XDG_RUNTIME_DIR")
                + QStringLiteral("/a-folder-deep-enough-to-leave-no-room-for-sockets");
        QVERIFY(QDir().mkpath(runtime));
        // The runtime folder is made private first, mode 0700.
        QVERIFY(QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        Child driver;
        driver.instancesFolder = cache + QStringLiteral("/fontvane/instances");
        // The same driver as in the previous test, with "-" where that one passes the shown
        // workbook. DRIVER_END_INSTANCES is "1" or empty.
        QVERIFY(driver.start({QStringLiteral(CALC_INSTANCE_DRIVER), cache + QStringLiteral("/fontvane"),
                              QStringLiteral("-"), EngineTestFiles::copy(QStringLiteral("scopes.ods"))},
                             environmentWith({{QStringLiteral("XDG_CACHE_HOME"), cache},
                                              {QStringLiteral("XDG_RUNTIME_DIR"), runtime},
                                              {QStringLiteral("DRIVER_END_INSTANCES"),
                                               endedByClient ? QStringLiteral("1") : QString()}})));
        QString sockets;
        // "hidden <pid>" and "sockets <path>" lines arrive before "ready". mid(7) and mid(8) skip
        // those prefixes.
        for (QByteArray line = driver.readLine(120000); line != "ready"; line = driver.readLine(120000)) {
            QVERIFY2(!line.isEmpty(), "the driver did not connect to its office");
            if (line.startsWith("hidden "))
                driver.groups.push_back(pid_t(line.mid(7).toLongLong()));
            if (line.startsWith("sockets "))
                sockets = QString::fromLocal8Bit(line.mid(8));
        }
        // The folder the driver reports must be the expected one for the row.
        if (expected == QLatin1String("cache"))
            QCOMPARE(sockets, QFileInfo(cache).canonicalFilePath() + QStringLiteral("/fontvane/pipes"));
        else if (expected == QLatin1String("runtime"))
            QCOMPARE(sockets, QFileInfo(runtime).canonicalFilePath() + QStringLiteral("/fontvane"));
        else
            QVERIFY2(sockets.startsWith(QStringLiteral("/tmp/fontvane-")), qPrintable(sockets));
        // Socket paths built in that folder must fit.
        QVERIFY(calc::PrivateFolders::socketPathFits(sockets));
        // Only the owner may enter the folder.
        QCOMPARE(modeOf(sockets), mode_t(0700));
        QFileInfo folder(sockets);
        QCOMPARE(folder.ownerId(), ::getuid());
        // Both ends were given the folder, and the connection worked (the driver is
        // ready). The office (7.4) uses it only when /tmp and /var/tmp are not
        // writable, so the socket itself is checked too: reachable by us only.
        QCOMPARE(driver.groups.size(), size_t(1));
        int checked = 0;
        // Every process of that instance must carry the folder in its environment.
        for (pid_t pid : processesOf(cache + QStringLiteral("/fontvane"), driver.groups)) {
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            QVERIFY(environ.open(QIODevice::ReadOnly) && cmdline.open(QIODevice::ReadOnly));
            QVERIFY(environ.readAll().split('\0').contains("OSL_SOCKET_PATH=" + sockets.toLocal8Bit()));
            for (const QByteArray& argument : cmdline.readAll().split('\0')) {
                // "--accept=pipe,name=" is 19 characters. The pipe name runs from there to the
                // first ';'; for example, "--accept=pipe,name=abc;urp" gives "abc".
                if (!argument.startsWith("--accept=pipe,name="))
                    continue;
                const QString pipe = QString::fromUtf8(argument.mid(19, argument.indexOf(';') - 19));
                QStringList found;
                // Exactly one candidate path is a socket of this user with mode 0700.
                for (const QString& path : OfficePipes::socketPaths(pipe, sockets)) {
                    struct stat info;
                    if (::lstat(path.toLocal8Bit().constData(), &info) == 0 && S_ISSOCK(info.st_mode)
                        && info.st_uid == ::getuid() && (info.st_mode & 0777) == 0700)
                        found << path;
                }
                QCOMPARE(found.size(), 1);
                ++checked;
            }
        }
        QVERIFY(checked >= 1);
        if (endedByClient) {
            // The client lives on: the folder goes with its last instance, not with the client.
            QCOMPARE(driver.readLine(60000), QByteArray("ended"));
            QVERIFY(!QFileInfo::exists(sockets));
        }
        driver.kill();
        // The comma expression reaps before each count, and the test waits up to 10 s for every
        // process to go.
        QTRY_COMPARE_WITH_TIMEOUT(
            (reapOrphans(), processesOf(cache + QStringLiteral("/fontvane"), driver.groups).size()), size_t(0), 10000);
        // All the groups have ended, so the guard has nothing left to signal.
        driver.groups.clear();
        // The folder made in /tmp goes with the last of the killed client's
        // instances (the watchers remove it); the others are Fontvane's to keep.
        if (expected == QLatin1String("tmp"))
            QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(sockets), 10000);
        else
            QVERIFY(QFileInfo::exists(sockets));
    }

    void privateFoldersHaveMode0700()
    {
        QTemporaryDir scratch;
        auto options = headless();
        options.cacheFolder = scratch.filePath(QStringLiteral("cache"));
        QVERIFY(QDir().mkpath(options.cacheFolder));
        // The cache is made 0705, so the back-end has to tighten it to 0700 itself.
        QVERIFY(QFile::setPermissions(options.cacheFolder,
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther));
        calc::CalcBackend backend(options);
        auto app = backend.createApplication();
        const QStringList instanceFolders = profiles(backend.instancesFolder());
        QCOMPARE(instanceFolders.size(), 1);
        const QStringList templates = QDir(options.cacheFolder).entryList({QStringLiteral("profile-*")}, QDir::Dirs);
        QCOMPARE(templates.size(), 1);
        // The cache, the instances folder, the profile, the template and the socket folder must
        // all be 0700.
        for (const QString& folder :
             {options.cacheFolder, backend.instancesFolder(), instanceFolders.front(),
              options.cacheFolder + QLatin1Char('/') + templates.front(), calc::PrivateFolders::socketFolder()})
            QVERIFY2(modeOf(folder) == 0700,
                     qPrintable(QStringLiteral("%1: %2").arg(folder).arg(modeOf(folder), 0, 8)));
    }

    void memoryGuardRefusesAnotherInstance()
    {
        // The real memory reading works on this machine.
        QVERIFY(calc::CalcBackend::readAvailableMemoryKiB().value_or(0) > 0);
        // 100 MiB, injected through the option below.
        qint64 available = 100 * 1024;
        auto options = headless();
        // The lambda captures available by reference, so the later assignment raises what the
        // guard sees.
        options.availableMemoryKiB = [&] { return std::optional<qint64>(available); };
        calc::CalcBackend backend(options);
        const QString workbook = EngineTestFiles::copy(QStringLiteral("scopes.ods"));
        // The run's open (its line 116): a new instance, then the workbook.
        const auto refused = [&](const char* how) {
            try {
                backend.createApplication()->openWorkbook(workbook);
            } catch (const Failure& failure) {
                const QString text = failure.description();
                return text.contains(QStringLiteral("not enough free memory to open another workbook window"))
                    && text.contains(QStringLiteral("Close some windows and run the remaining files again"));
            }
            qWarning("%s: no failure", how);
            return false;
        };
        QVERIFY(refused("first"));
        QVERIFY(refused("again, memory still short"));
        // A spare loaded with the workbook ahead must be refused the same way.
        backend.prepareApplication(workbook); // an instance started ahead is held to it too
        QVERIFY(refused("started ahead"));
        // Refused starts leave no profile and no process behind.
        QCOMPARE(profileCount(backend), 0);
        QVERIFY(processesOf(backend.instancesFolder()).empty());
        // 1 MiB more than the needed amount, so the next open passes the guard.
        available = options.neededMemoryKiB + 1024;
        auto app = backend.createApplication();
        app->openWorkbook(workbook);
        QCOMPARE(app->workbookCount(), 1);
        QCOMPARE(profileCount(backend), 1);
    }

    // A template that lost a file is rebuilt at the next start.
    void damagedTemplateIsRebuilt_data()
    {
        // Each row names the template file that is deleted.
        QTest::addColumn<QString>("lost");
        QTest::newRow("registry settings") << QStringLiteral("user/registrymodifications.xcu");
        QTest::newRow("list of its files") << calc::ProfileTemplate::manifestName();
    }

    void damagedTemplateIsRebuilt()
    {
        QFETCH(QString, lost);
        QTemporaryDir scratch;
        auto options = headless();
        options.cacheFolder = scratch.filePath(QStringLiteral("cache"));
        calc::CalcBackend backend(options);
        // The first start builds the template; the instance is released at once.
        backend.createApplication().reset();
        const QStringList templates = QDir(options.cacheFolder).entryList({QStringLiteral("profile-*")}, QDir::Dirs);
        QCOMPARE(templates.size(), 1);
        const QString folder = options.cacheFolder + QLatin1Char('/') + templates.front();
        // A complete template reports no missing file.
        QVERIFY(calc::ProfileTemplate::missingFile(folder).isEmpty());
        QVERIFY(QFile::remove(folder + QLatin1Char('/') + lost));
        // missingFile names the lost file relative to the template folder.
        QCOMPARE(calc::ProfileTemplate::missingFile(folder), lost);

        std::unique_ptr<Application> app;
        // Standard error is captured during the start that has to notice the damage.
        const QByteArray log = standardErrorOf([&] { app = backend.createApplication(); });
        QVERIFY(app);
        app->openWorkbook(EngineTestFiles::copy(QStringLiteral("scopes.ods")));
        QVERIFY(QFileInfo::exists(folder + QLatin1Char('/') + lost));
        QVERIFY(calc::ProfileTemplate::missingFile(folder).isEmpty());
        // The rebuild must be logged.
        QVERIFY2(log.contains("rebuilding"), log.constData());
    }

    // Start-up's check keeps the design's box and writes the cause to standard error.
    void officeCheckLogsTheCause_data()
    {
        // The columns are the program (empty keeps the default), the cache below scratch, and the
        // cause that must reach the log.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("cache");
        QTest::addColumn<QString>("cause");
        QTest::newRow("office missing") << "/nonexistent/soffice"
                                        << "cache"
                                        << "/nonexistent/soffice";
        // A path below a regular file cannot be created as a folder.
        QTest::newRow("cache folder not writable") << ""
                                                   << "a-file/cache"
                                                   << "a-file/cache";
    }

    void officeCheckLogsTheCause()
    {
        QFETCH(QString, program);
        QFETCH(QString, cache);
        QFETCH(QString, cause);
        QTemporaryDir scratch;
        // The regular file that blocks the second row's cache path.
        QFile file(scratch.filePath(QStringLiteral("a-file")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        auto options = headless();
        if (!program.isEmpty())
            options.program = program;
        options.cacheFolder = scratch.filePath(cache);
        calc::CalcBackend backend(options);
        ScriptedDialogs dialogs;
        // Starts as true, so a false result can only come from the check.
        bool passed = true;
        const QByteArray log = standardErrorOf([&] { passed = IsInstalled::CheckExcelInstance(backend, dialogs); });
        QVERIFY(!passed);
        // Exactly one dialog is shown.
        QCOMPARE(dialogs.shown.size(), 1);
        QVERIFY(dialogs.shown.first().text.startsWith(
            QStringLiteral("Error 842001. A normal instance of Excel could not be created.\r\n\r\n1. Please make "
                           "sure Excel is installed on this computer.")));
        // The cause stays out of the dialog; it goes only to standard error.
        QVERIFY(!dialogs.shown.first().text.contains(cause));
        // The log line begins with the error number and contains the cause.
        QVERIFY2(log.startsWith("fontvane: error 842001: ") && log.contains(cause.toLocal8Bit()), log.constData());
    }

    // Reaps whatever the tests' orphans left.
    void cleanupTestCase() { reapOrphans(); }
};

int main(int argc, char** argv)
{
    // Client mode takes exactly one argument after the flag: the workbook.
    if (argc == 3 && std::strcmp(argv[1], "--visible-client") == 0) {
        // Qt needs an application object before the back-end is used.
        QCoreApplication app(argc, argv);
        return visibleClient(argv[2]);
    }
    QCoreApplication app(argc, argv);
    CalcLifecycleTest test;
    // Without the flag, the test slots run.
    return QTest::qExec(&test, argc, argv);
}

#include "test_calc_lifecycle.moc"
