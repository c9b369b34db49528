/*
 * Answers questions about running processes from /proc. Each query walks allPids and reads a
 * process's comm or cmdline through readProcFile. Where a query cares about the user, it takes the
 * process's owner from the uid of its /proc/<pid> folder. Profiles are matched by the
 * -env:UserInstallation= argument the office was started with, and isAlive drops zombies from the
 * answers that call it.
 */
#include "engine/calc/ProcessTable.h"

#include "engine/calc/InstanceCleanup.h"

#include <QByteArray>
#include <QFile>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

namespace engine::calc {

QByteArray ProcessTable::readProcFile(pid_t pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    // A process that ended or cannot be read answers an empty array, which then matches none of
    // the names or options compared below.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

std::vector<pid_t> ProcessTable::allPids()
{
    return InstanceCleanup::allPids();
}

bool ProcessTable::isAlive(pid_t pid)
{
    if (pid <= 0)
        return false;
    const std::optional<ProcessStat> stat = InstanceCleanup::stat(pid);
    return stat && !stat->zombie;
}

std::vector<pid_t> ProcessTable::officeProcesses(uid_t uid)
{
    std::vector<pid_t> result;
    for (pid_t pid : allPids()) {
        // comm holds the executable name followed by a newline, hence the trim before comparing.
        if (readProcFile(pid, "comm").trimmed() != "soffice.bin")
            continue;
        struct stat info;
        // The owner of /proc/<pid> is the process's user. A process that is gone by now fails stat
        // and is skipped.
        if (::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &info) != 0)
            continue;
        if (info.st_uid == uid && isAlive(pid))
            result.push_back(pid);
    }
    return result;
}

std::vector<pid_t> ProcessTable::processesUsingProfile(const QString& profileUrl)
{
    const QByteArray wanted = "-env:UserInstallation=" + profileUrl.toUtf8();
    std::vector<pid_t> result;
    for (pid_t pid : allPids()) {
        // cmdline separates the arguments with NUL bytes. An argument matches only when it equals
        // the option with profileUrl exactly.
        const QList<QByteArray> arguments = readProcFile(pid, "cmdline").split('\0');
        for (const QByteArray& argument : arguments) {
            if (argument == wanted) {
                if (isAlive(pid))
                    result.push_back(pid);
                break;
            }
        }
    }
    return result;
}

std::set<std::pair<dev_t, ino_t>> ProcessTable::profileFoldersInUse(uid_t uid)
{
    static const QByteArray option = "-env:UserInstallation=";
    std::set<std::pair<dev_t, ino_t>> result;
    for (pid_t pid : allPids()) {
        struct stat owner;
        if (::stat(QStringLiteral("/proc/%1").arg(pid).toLocal8Bit().constData(), &owner) != 0 || owner.st_uid != uid)
            continue;
        for (const QByteArray& argument : readProcFile(pid, "cmdline").split('\0')) {
            if (!argument.startsWith(option))
                continue;
            // The argument's URL is turned into a local path and identified by device and inode,
            // so two spellings of one folder give the same pair. A URL that is not a local file
            // gives an empty path and is skipped.
            const QString folder = QUrl(QString::fromUtf8(argument.mid(option.size()))).toLocalFile();
            struct stat info;
            if (!folder.isEmpty() && ::stat(folder.toLocal8Bit().constData(), &info) == 0)
                result.insert({info.st_dev, info.st_ino});
        }
    }
    return result;
}

std::vector<pid_t> ProcessTable::officeProcessesUnder(const QString& folder)
{
    // The trailing '/' lets only profiles inside folder match, not folder itself or a sibling
    // sharing its prefix: for /a/b the option must continue with /a/b/, so /a/bc does not match.
    const QByteArray wanted
        = "-env:UserInstallation=" + QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded).toUtf8() + '/';
    std::vector<pid_t> result;
    for (pid_t pid : officeProcesses(::getuid())) {
        const QList<QByteArray> arguments = readProcFile(pid, "cmdline").split('\0');
        for (const QByteArray& argument : arguments) {
            if (argument.startsWith(wanted)) {
                result.push_back(pid);
                break;
            }
        }
    }
    return result;
}

} // namespace engine::calc
