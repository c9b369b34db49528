#pragma once

// Plain POSIX, no Qt: the instance watcher links this file alone.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace engine::calc {

// What /proc/<pid>/stat and its owner tell about one process.
struct ProcessStat
{
    pid_t pid = -1;
    pid_t parent = -1;
    pid_t group = -1;
    unsigned long long startTime = 0; // clock ticks after boot
    uid_t uid = 0;
    bool zombie = false;
};

// Ending an office instance and removing what it leaves: its processes (found by
// process group or profile, and only those of this user that started no earlier
// than the instance), its lock files and its profile folder.
class InstanceCleanup
{
public:
    // The pids listed in /proc.
    static std::vector<pid_t> allPids();
    static std::optional<ProcessStat> stat(pid_t pid);
    // The processes of this user started at or after notBefore, in the group
    // `group` (when > 0 and its leader is still the process that started at
    // notBefore) or run with -env:UserInstallation=<profileUrl>.
    static std::vector<pid_t> instanceProcesses(pid_t group, unsigned long long notBefore,
                                                const std::string& profileUrl);
    // Kills those processes until none is left or waitMs passed; true when none is left.
    static bool endProcesses(pid_t group, unsigned long long notBefore, const std::string& profileUrl, int waitMs);
    // Removes the lock file when its owner field names this profile.
    static bool removeOwnLockFile(const std::string& lockPath, const std::string& profileUrl);
    // Removes a folder and everything in it, never following a symbolic link;
    // a symbolic link given as path is left alone.
    static bool removeTree(const std::string& path);
    // The profile URL field of an office lock file ("user,system user,host,time,url;").
    static std::string lockOwnerProfile(const std::string& content);
    // Removes a Unix socket of this user that nothing listens on (an ended
    // office's pipe), waiting up to waitMs for its listener to let go of it (a
    // killed process's threads may still be ending). A socket in use, another
    // user's, a symbolic link or a file of another kind stays.
    static bool removeDeadSocket(const std::string& path, int waitMs = 0);
    // Whether nothing listens on the Unix socket path: it is not bound in
    // /proc/net/unix or, where that cannot be read, a connection is refused.
    static bool nothingListensOn(const std::string& path);
    // Whether the process a folder of ours records (pid, start time, host, boot)
    // is provably gone: of this host, and of an earlier boot, or no longer
    // running, or its pid now another process's. Another host's is never gone.
    static bool recordedProcessGone(pid_t pid, unsigned long long startTime, const std::string& host,
                                    const std::string& boot);

    static std::string hostName();
    static std::string bootId();
};

} // namespace engine::calc
