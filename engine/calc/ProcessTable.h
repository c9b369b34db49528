#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <set>
#include <utility>
#include <vector>

namespace engine::calc {

// What /proc tells about the processes of this machine.
class ProcessTable
{
public:
    // Alive: it exists and is not a zombie waiting to be reaped.
    static bool isAlive(pid_t pid);
    // The office's own processes (soffice.bin) of the given user.
    static std::vector<pid_t> officeProcesses(uid_t uid);
    // Processes started with -env:UserInstallation=<profileUrl>.
    static std::vector<pid_t> processesUsingProfile(const QString& profileUrl);
    // The identities (device, inode) of the profile folders that office
    // processes of the user run with.
    static std::set<std::pair<dev_t, ino_t>> profileFoldersInUse(uid_t uid);
    // Office processes of this user whose profile lies below the folder.
    static std::vector<pid_t> officeProcessesUnder(const QString& folder);

    // The pids listed in /proc, and one file of a process there (empty when gone).
    static std::vector<pid_t> allPids();
    static QByteArray readProcFile(pid_t pid, const char* name);
};

} // namespace engine::calc
