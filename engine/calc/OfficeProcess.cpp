/*
 * Starts one hidden office instance in its own session, with a fresh profile folder and a random
 * pipe name, and later ends or abandons it. start() creates the profile folder and then the
 * watcher process, which is told the sockets, lock files and process identity so it can clean up
 * if this program dies. It then copies the template profile and spawns the launcher. end() moves
 * from waiting to SIGTERM to SIGKILL on the process group, then removes what the instance left;
 * letGo() releases the watcher and leaves cleanup to a detached thread. After either has run,
 * m_letGo keeps the destructor from acting.
 */
#include "engine/calc/OfficeProcess.h"

#include "base/Failure.h"
#include "engine/calc/InstanceCleanup.h"
#include "engine/calc/InstanceWatcher.h"
#include "engine/calc/OfficePipes.h"
#include "engine/calc/PrivateFolders.h"
#include "engine/calc/ProcessTable.h"
#include "engine/calc/ProfileTemplate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace engine::calc {

namespace {

// Produces two hex digits per random byte from the system generator, so 16 bytes give 32 digits
// for the pipe name.
QString randomHex(int bytes)
{
    QByteArray data(bytes, '\0');
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return QString::fromLatin1(data.toHex());
}

// Closes what posix_spawn allocated, on every path.
struct SpawnSetup
{
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

QString OfficeProcess::pidFileName()
{
    return QStringLiteral("fontvane-instance.pid");
}

QString OfficeProcess::profileUrl() const
{
    return OfficePipes::profileUrl(m_profileFolder);
}

std::optional<ProcessRecord> OfficeProcess::readRecord(const QString& profileFolder)
{
    return ProcessRecord::read(profileFolder, pidFileName());
}

std::unique_ptr<OfficeProcess> OfficeProcess::start(const Options& options)
{
    std::unique_ptr<OfficeProcess> process(new OfficeProcess);
    process->m_pipeName = QStringLiteral("fontvane-") + randomHex(16);
    process->m_socketFolder = options.socketFolder;
    process->m_profileFolder = options.instancesFolder + QLatin1Char('/') + randomHex(12);
    // mkdir refuses an existing path, so a name clash fails the start instead of sharing another
    // instance's profile; mode 0700 keeps the folder to this user.
    if (::mkdir(process->m_profileFolder.toLocal8Bit().constData(), 0700) != 0)
        throw Failure(QStringLiteral("Could not start the spreadsheet application: the profile folder "
                                     "%1 could not be created: %2.")
                          .arg(process->m_profileFolder, QString::fromLocal8Bit(std::strerror(errno))));
    // If the watcher cannot start or the copy fails, the watcher is dropped unreleased, which
    // closes its pipe so it cleans up as well. The partial profile is then removed here before the
    // failure is rethrown.
    try {
        // The watcher first: from here on, whatever happens to us, it removes the profile.
        process->m_watcher = std::make_unique<InstanceWatcher>(options.watcherProgram, process->m_profileFolder,
                                                               process->profileUrl());
        // Sockets are registered before any of them exist, since their paths follow from names
        // alone.
        for (const QString& socket :
             OfficePipes::instanceSockets(process->m_pipeName, process->profileUrl(), process->m_socketFolder))
            process->m_watcher->watchSocket(socket);
        if (PrivateFolders::isTemporarySocketFolder(process->m_socketFolder))
            process->m_watcher->watchSocketFolder(process->m_socketFolder);
        ProfileTemplate::copy(options.templateFolder, process->m_profileFolder);
    } catch (...) {
        process->m_watcher.reset();
        InstanceCleanup::removeTree(process->m_profileFolder.toStdString());
        throw;
    }

    // posix_spawn uses argv[0] as the path without searching PATH. The profile URL and the random
    // pipe name keep this instance from sharing a profile or a pipe with any other office.
    QList<QByteArray> arguments{
        options.program.toLocal8Bit(),
        "--invisible",
        "--norestore",
        "--nologo",
        "--nodefault",
        "--nolockcheck",
        "-env:UserInstallation=" + process->profileUrl().toUtf8(),
        "--accept=pipe,name=" + process->m_pipeName.toUtf8() + ";urp;StarOffice.ComponentContext",
    };
    // Inserting at index 1 keeps it right after the program path: program, --headless,
    // --invisible, and so on.
    if (options.headless)
        arguments.insert(1, "--headless");
    // These pointers point into arguments, which must outlive the posix_spawn call below.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    // No terminal and none of our descriptors: a surviving instance must not keep
    // our pipes open.
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
    // An inherited copy of the watcher's pipe in a surviving instance would keep the watcher from
    // ever seeing the end of its input.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGHUP);
    sigaddset(&defaults, SIGCHLD);
    // A blocked or ignored signal would otherwise be inherited. An empty mask and default handling
    // of these five let SIGTERM end the office whatever this program set for itself.
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    // POSIX_SPAWN_SETSID gives the child a new session and process group whose id is its pid,
    // which is what kill(-m_pid) and the watcher's group rely on.
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // File names are UTF-8; an office started in a locale of another character
    // set (POSIX, say) cannot open a path with other than ASCII letters in it.
    // The pipe sockets go to our private folder, where our client looks for them.
    std::vector<QByteArray> environment;
    // LC_ALL is replaced only when this program's own codeset is not UTF-8, so a UTF-8 user's
    // locale reaches the office unchanged.
    const bool utf8 = qstricmp(nl_langinfo(CODESET), "UTF-8") == 0;
    for (char** variable = environ; *variable; ++variable) {
        if (!utf8 && qstrncmp(*variable, "LC_ALL=", 7) == 0)
            continue;
        // An inherited OSL_SOCKET_PATH is always dropped, and TMPDIR only when a temporary folder
        // is given, so the values appended below are the only ones.
        if (qstrncmp(*variable, "OSL_SOCKET_PATH=", 16) == 0)
            continue;
        if (!options.temporaryFolder.isEmpty() && qstrncmp(*variable, "TMPDIR=", 7) == 0)
            continue;
        environment.emplace_back(*variable);
    }
    if (!utf8)
        environment.emplace_back("LC_ALL=C.UTF-8");
    if (!options.socketFolder.isEmpty())
        environment.emplace_back("OSL_SOCKET_PATH=" + options.socketFolder.toLocal8Bit());
    if (!options.temporaryFolder.isEmpty())
        environment.emplace_back("TMPDIR=" + QFile::encodeName(options.temporaryFolder));
    std::vector<char*> envp;
    for (QByteArray& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    // posix_spawn returns its error code rather than setting errno, which is why that value goes
    // to strerror.
    const int error = posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0) {
        // The watcher is released rather than dropped because there is no process to end, and the
        // profile is removed right here.
        process->m_watcher->release();
        InstanceCleanup::removeTree(process->m_profileFolder.toStdString());
        throw Failure(QStringLiteral("Could not start the spreadsheet application %1: %2.")
                          .arg(options.program, QString::fromLocal8Bit(std::strerror(error))));
    }
    // pid is the launcher's; through SETSID it is also the id of the new process group.
    process->m_pid = pid;
    // The start time tells this process from a later one that is given the same pid.
    if (const auto stat = InstanceCleanup::stat(pid))
        process->m_startTime = stat->startTime;
    process->m_watcher->setProcess(pid, process->m_startTime);
    // The pid file lets a later run read this instance's identity back through readRecord(); if it
    // cannot be opened it is simply not written.
    QFile pidFile(process->m_profileFolder + QLatin1Char('/') + pidFileName());
    if (pidFile.open(QIODevice::WriteOnly)) {
        pidFile.write("pid=" + QByteArray::number(pid) + "\nstart=" + QByteArray::number(process->m_startTime)
                      + "\nhost=" + QByteArray::fromStdString(InstanceCleanup::hostName())
                      + "\nboot=" + QByteArray::fromStdString(InstanceCleanup::bootId())
                      + "\npipe=" + process->m_pipeName.toUtf8() + '\n');
    }
    return process;
}

OfficeProcess::~OfficeProcess()
{
    // An instance that was neither ended nor let go is ended without waiting: end(0) goes straight
    // to SIGTERM if it still runs.
    if (!m_letGo)
        end(0);
}

bool OfficeProcess::isRunning()
{
    // Once reaped, the pid may already belong to another process, so it is not asked about again.
    if (m_reaped)
        return false;
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
    // ECHILD also counts as exited, since there is then no child left to wait for under this pid.
    if (result == m_pid || (result < 0 && errno == ECHILD)) {
        m_reaped = true;
        return false;
    }
    return true;
}

bool OfficeProcess::waitForExit(int ms)
{
    QElapsedTimer timer;
    timer.start();
    // Polls every 10 ms; with ms of 0 a running process makes this return false after a single
    // check.
    while (isRunning()) {
        if (timer.elapsed() >= ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

void OfficeProcess::removeSockets()
{
    // Its processes are gone, but a killed one may take a moment to close its sockets.
    for (const QString& socket : OfficePipes::instanceSockets(m_pipeName, profileUrl(), m_socketFolder))
        InstanceCleanup::removeDeadSocket(socket.toStdString(), 2000);
    if (PrivateFolders::isTemporarySocketFolder(m_socketFolder))
        ::rmdir(m_socketFolder.toLocal8Bit().constData()); // only when empty: other instances may use it
}

bool OfficeProcess::protectSocket()
{
    if (m_socketProtected)
        return true;
    // Only the connection pipe's sockets are considered, and only a real socket owned by this
    // user; lstat keeps a symlink from counting.
    for (const QString& path : OfficePipes::socketPaths(m_pipeName, m_socketFolder)) {
        const QByteArray local = path.toLocal8Bit();
        struct stat info;
        if (::lstat(local.constData(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
            continue;
        // Connecting to a Unix socket takes write permission on it.
        if ((info.st_mode & 0077) == 0 || ::chmod(local.constData(), 0700) == 0) {
            m_socketProtected = true;
            return true;
        }
    }
    // Returns false while no socket exists yet or chmod failed, so the caller can try again;
    // success is remembered in m_socketProtected.
    return false;
}

void OfficeProcess::watchLockFile(const QString& lockPath)
{
    // Duplicates are ignored, so the list and the watcher get each path once.
    if (m_lockFiles.contains(lockPath))
        return;
    m_lockFiles << lockPath;
    // After releaseWatcher() the path is still kept for removeLockFiles(), but no watcher hears of
    // it.
    if (m_watcher)
        m_watcher->watchLockFile(lockPath);
}

void OfficeProcess::removeLockFiles()
{
    // Each lock file is checked against this instance's profile URL, the value a lock file records
    // as its owner's profile.
    const std::string url = profileUrl().toStdString();
    for (const QString& lockFile : std::as_const(m_lockFiles))
        InstanceCleanup::removeOwnLockFile(lockFile.toStdString(), url);
}

void OfficeProcess::releaseWatcher()
{
    if (m_watcher)
        m_watcher->release();
    // Resetting after release closes the pipe, and the released watcher leaves the instance alone.
    m_watcher.reset();
}

void OfficeProcess::end(int waitMs)
{
    // waitMs is the grace period for a voluntary exit; after it, SIGTERM goes to the whole process
    // group, which then gets 3 s before SIGKILL.
    if (m_pid > 0 && !waitForExit(waitMs)) {
        ::kill(-m_pid, SIGTERM);
        if (!waitForExit(3000)) {
            ::kill(-m_pid, SIGKILL);
            // After SIGKILL this blocking waitpid reaps the launcher so it is not left a zombie.
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_reaped = true;
        }
    }
    // The launcher's child (soffice.bin) can outlive the launcher; it is found by
    // its group or profile, and only a process of ours started after the launcher.
    InstanceCleanup::endProcesses(m_pid, m_startTime, profileUrl().toStdString(), 5000);
    // Processes are ended before their lock files, sockets and profile are removed, since a living
    // instance could write them again.
    removeLockFiles();
    removeSockets();
    InstanceCleanup::removeTree(m_profileFolder.toStdString());
    // The watcher is released only after the cleanup, so if this program dies midway the watcher
    // still does the rest.
    releaseWatcher();
    m_letGo = true; // nothing left to do
}

void OfficeProcess::letGo()
{
    if (m_letGo)
        return;
    // Set first, so a second call or the destructor does nothing more.
    m_letGo = true;
    releaseWatcher();
    // When the process has already been reaped and nothing else uses the profile, cleanup is done
    // now without a thread.
    if (m_reaped && ProcessTable::processesUsingProfile(profileUrl()).empty()) {
        removeSockets();
        InstanceCleanup::removeTree(m_profileFolder.toStdString());
        return;
    }
    // Reap it when it ends so that it does not stay a zombie while we run; what
    // it leaves goes once the user has closed it.
    const pid_t pid = m_pid;
    const bool reaped = m_reaped;
    const std::string folder = m_profileFolder.toStdString();
    const QString url = profileUrl();
    const QStringList sockets = OfficePipes::instanceSockets(m_pipeName, url, m_socketFolder);
    const QString socketFolder = PrivateFolders::isTemporarySocketFolder(m_socketFolder) ? m_socketFolder : QString();
    std::thread([pid, reaped, folder, url, sockets, socketFolder] {
        int status = 0;
        if (!reaped)
            ::waitpid(pid, &status, 0);
        // After the launcher exits, this waits up to 100 × 100 ms = 10 s for other processes using
        // the profile to go; if any remain, the folder and sockets are left.
        for (int i = 0; i < 100 && !ProcessTable::processesUsingProfile(url).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!ProcessTable::processesUsingProfile(url).empty())
            return;
        for (const QString& socket : sockets)
            InstanceCleanup::removeDeadSocket(socket.toStdString(), 2000);
        if (!socketFolder.isEmpty())
            ::rmdir(socketFolder.toLocal8Bit().constData());
        InstanceCleanup::removeTree(folder);
    }).detach();
}

} // namespace engine::calc
