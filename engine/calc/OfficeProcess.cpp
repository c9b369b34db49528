#include "engine/calc/OfficeProcess.h"

#include "base/Failure.h"
#include "engine/calc/ProcessTable.h"
#include "engine/calc/ProfileTemplate.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <QUrl>

#include <cerrno>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <langinfo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace engine::calc {

namespace {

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

QString OfficeProcess::profileUrlOf(const QString& folder)
{
    return QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
}

QString OfficeProcess::profileUrl() const
{
    return profileUrlOf(m_profileFolder);
}

std::unique_ptr<OfficeProcess> OfficeProcess::start(const Options& options)
{
    std::unique_ptr<OfficeProcess> process(new OfficeProcess);
    process->m_pipeName = QStringLiteral("fontvane-") + randomHex(16);
    process->m_profileFolder = options.instancesFolder + QLatin1Char('/') + randomHex(12);
    if (!QDir().mkpath(process->m_profileFolder))
        throw Failure(QStringLiteral("Could not start the spreadsheet application: the profile folder "
                                     "%1 could not be created.")
                          .arg(process->m_profileFolder));
    try {
        ProfileTemplate::copy(options.templateFolder, process->m_profileFolder);
    } catch (...) {
        QDir(process->m_profileFolder).removeRecursively();
        throw;
    }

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
    if (options.headless)
        arguments.insert(1, "--headless");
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
    posix_spawnattr_setsigmask(&setup.attributes, &noSignals);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setflags(&setup.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // File names are UTF-8; an office started in a locale of another character
    // set (POSIX, say) cannot open a path with other than ASCII letters in it.
    std::vector<QByteArray> environment;
    const bool utf8 = qstricmp(nl_langinfo(CODESET), "UTF-8") == 0;
    for (char** variable = environ; *variable; ++variable) {
        if (!utf8 && qstrncmp(*variable, "LC_ALL=", 7) == 0)
            continue;
        environment.emplace_back(*variable);
    }
    if (!utf8)
        environment.emplace_back("LC_ALL=C.UTF-8");
    std::vector<char*> envp;
    for (QByteArray& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (error != 0) {
        QDir(process->m_profileFolder).removeRecursively();
        throw Failure(QStringLiteral("Could not start the spreadsheet application %1: %2.")
                          .arg(options.program, QString::fromLocal8Bit(std::strerror(error))));
    }
    process->m_pid = pid;
    QFile pidFile(process->m_profileFolder + QLatin1Char('/') + pidFileName());
    if (pidFile.open(QIODevice::WriteOnly))
        pidFile.write(QByteArray::number(pid) + '\n');
    return process;
}

OfficeProcess::~OfficeProcess()
{
    if (!m_letGo)
        end(0);
}

bool OfficeProcess::isRunning()
{
    if (m_reaped)
        return false;
    int status = 0;
    const pid_t result = ::waitpid(m_pid, &status, WNOHANG);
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
    while (isRunning()) {
        if (timer.elapsed() >= ms)
            return false;
        QThread::msleep(10);
    }
    return true;
}

void OfficeProcess::endProfileUsers()
{
    // The launcher's child (soffice.bin) can outlive the launcher; find it by
    // its profile, never by name.
    QElapsedTimer timer;
    timer.start();
    std::vector<pid_t> users = ProcessTable::processesUsingProfile(profileUrl());
    while (!users.empty() && timer.elapsed() < 5000) {
        for (pid_t user : users)
            ::kill(user, timer.elapsed() < 1000 ? SIGTERM : SIGKILL);
        QThread::msleep(20);
        users = ProcessTable::processesUsingProfile(profileUrl());
    }
}

void OfficeProcess::end(int waitMs)
{
    if (m_pid > 0 && !waitForExit(waitMs)) {
        ::kill(-m_pid, SIGTERM);
        if (!waitForExit(3000)) {
            ::kill(-m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_reaped = true;
        }
    }
    endProfileUsers();
    QDir(m_profileFolder).removeRecursively();
    m_letGo = true; // nothing left to do
}

void OfficeProcess::letGo()
{
    if (m_letGo)
        return;
    m_letGo = true;
    if (m_reaped) {
        QDir(m_profileFolder).removeRecursively();
        return;
    }
    // Reap it when it ends so that it does not stay a zombie while we run.
    const pid_t pid = m_pid;
    const QString folder = m_profileFolder;
    const QString url = profileUrl();
    std::thread([pid, folder, url] {
        int status = 0;
        ::waitpid(pid, &status, 0);
        for (int i = 0; i < 100 && !ProcessTable::processesUsingProfile(url).empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (ProcessTable::processesUsingProfile(url).empty())
            QDir(folder).removeRecursively();
    }).detach();
}

} // namespace engine::calc
