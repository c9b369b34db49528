#include "engine/calc/InstanceWatcher.h"

#include "base/Failure.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

#ifndef FONTVANE_BUILD_PROGRAM_DIR
#define FONTVANE_BUILD_PROGRAM_DIR ""
#endif

namespace engine::calc {

QString InstanceWatcher::defaultProgram()
{
    const QString name = QStringLiteral("/fontvane-watcher");
    if (QCoreApplication::instance()) {
        const QString beside = QCoreApplication::applicationDirPath() + name;
        if (QFileInfo(beside).isExecutable())
            return beside;
    }
    // Tests and tools run from the build tree, where the program folder is build/program.
    return QStringLiteral(FONTVANE_BUILD_PROGRAM_DIR) + name;
}

InstanceWatcher::InstanceWatcher(const QString& program, const QString& profileFolder, const QString& profileUrl)
{
    if (!QFileInfo(program).isExecutable())
        throw Failure(QStringLiteral("Could not start the spreadsheet application: its watcher %1 was not found "
                                     "or cannot be run.")
                          .arg(program));
    int fds[2];
    // Close-on-exec: no other child of ours may hold the pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw Failure(QStringLiteral("Could not start the spreadsheet application: no pipe for its watcher: %1.")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    QByteArray programPath = program.toLocal8Bit();
    QByteArray folder = profileFolder.toLocal8Bit();
    QByteArray url = profileUrl.toUtf8();
    char* argv[] = {programPath.data(), folder.data(), url.data(), nullptr};

    // posix_spawn does only async-signal-safe work between its fork and exec.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    // Its own session: a terminal's hang-up or interrupt reaching our group must
    // not end the watcher before it has cleaned up.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    const int error = posix_spawn(&m_pid, argv[0], &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(fds[0]);
    if (error != 0) {
        ::close(fds[1]);
        throw Failure(QStringLiteral("Could not start the spreadsheet application: its watcher %1 could not be "
                                     "started: %2.")
                          .arg(program, QString::fromLocal8Bit(std::strerror(error))));
    }
    m_fd = fds[1];
}

InstanceWatcher::~InstanceWatcher()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    // The watcher now ends the instance; reap it when it is done.
    const pid_t pid = m_pid;
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

void InstanceWatcher::send(const QByteArray& line)
{
    if (m_fd < 0)
        return;
    // A watcher that is gone must not take this program with it through SIGPIPE:
    // block it in this thread and swallow the one the write raised.
    sigset_t pipeSignal, previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    const QByteArray data = line + '\n';
    qsizetype written = 0;
    bool broken = false;
    while (written < data.size()) {
        const ssize_t n = ::write(m_fd, data.constData() + written, size_t(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            broken = errno == EPIPE;
            break;
        }
        written += n;
    }
    if (broken) {
        const timespec now{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void InstanceWatcher::setProcess(pid_t group, unsigned long long startTime)
{
    send("pid " + QByteArray::number(group) + ' ' + QByteArray::number(startTime));
}

void InstanceWatcher::watchLockFile(const QString& lockPath)
{
    if (lockPath.contains(QLatin1Char('\n')))
        return; // cannot travel in a line; the next start removes it as ours
    send("lock " + lockPath.toLocal8Bit());
}

void InstanceWatcher::watchSocket(const QString& socketPath)
{
    if (!socketPath.contains(QLatin1Char('\n')))
        send("socket " + socketPath.toLocal8Bit());
}

void InstanceWatcher::watchSocketFolder(const QString& folder)
{
    if (!folder.contains(QLatin1Char('\n')))
        send("folder " + folder.toLocal8Bit());
}

void InstanceWatcher::release()
{
    if (m_fd < 0)
        return;
    send("release");
    ::close(m_fd);
    m_fd = -1;
    ::waitpid(m_pid, nullptr, 0);
}

} // namespace engine::calc
