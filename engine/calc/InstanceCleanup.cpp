/*
 * Finds, kills and cleans up after one office instance, reading process facts from /proc. stat
 * parses /proc/<pid>/stat into a ProcessStat. instanceProcesses walks allPids and keeps this
 * user's live processes started no earlier than notBefore that are in a checked group or carry the
 * profile argument. endProcesses repeats that scan, sending SIGKILL to survivors every 20 ms until
 * none remain or the deadline passes. The removal helpers use lstat to check the file's type, and
 * then its owner or lock content, before unlinking; recordedProcessGone weighs host, boot id and
 * start time.
 */
#include "engine/calc/InstanceCleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace engine::calc {

namespace {

// Reads at most limit bytes: the buffer is sized to limit and then trimmed to what was read, and a
// file that cannot be opened yields the same empty result as an empty file.
std::string readFile(const std::string& path, size_t limit = 1 << 20)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string content(limit, '\0');
    in.read(&content[0], std::streamsize(limit));
    content.resize(size_t(in.gcount()));
    return content;
}

bool usesProfile(pid_t pid, const std::string& wanted)
{
    // cmdline holds the arguments separated by NUL bytes; each one must equal wanted in full, so
    // an argument that only starts with it does not match.
    const std::string cmdline = readFile("/proc/" + std::to_string(pid) + "/cmdline");
    size_t start = 0;
    while (start < cmdline.size()) {
        const size_t end = cmdline.find('\0', start);
        const size_t length = (end == std::string::npos ? cmdline.size() : end) - start;
        if (cmdline.compare(start, length, wanted) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

} // namespace

std::vector<pid_t> InstanceCleanup::allPids()
{
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return pids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Entries such as "self" stop strtol at a letter and are skipped, so only numeric folders
        // count.
        if (pid > 0 && end && *end == '\0')
            pids.push_back(pid_t(pid));
    }
    ::closedir(proc);
    return pids;
}

std::optional<ProcessStat> InstanceCleanup::stat(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat owner;
    // The owner of the /proc/<pid> folder gives the process's uid, and this fails once the process
    // is gone.
    if (::stat(folder.c_str(), &owner) != 0)
        return std::nullopt;
    const std::string text = readFile(folder + "/stat", 4096);
    // The command name is in parentheses and may hold anything, so fields are
    // counted from the last ')'.
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // Skipping ") " leaves the state as field 3, the parent as field 4 and the group as field 5;
    // the loop then discards fields 6 to 21, so startTime is field 22.
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long long parent = 0, group = 0;
    fields >> state >> parent >> group;
    std::string skip;
    for (int field = 6; field < 22; ++field) // fields 6..21
        fields >> skip;
    unsigned long long startTime = 0;
    fields >> startTime;
    // A truncated or unparsable stat line fails the stream and gives no result.
    if (!fields)
        return std::nullopt;
    ProcessStat result;
    result.pid = pid;
    result.parent = pid_t(parent);
    result.group = pid_t(group);
    result.startTime = startTime;
    result.uid = owner.st_uid;
    // "Z" is a zombie and "X" or "x" a dead task; neither can be killed further.
    result.zombie = state == "Z" || state == "X" || state == "x";
    return result;
}

std::vector<pid_t> InstanceCleanup::instanceProcesses(pid_t group, unsigned long long notBefore,
                                                      const std::string& profileUrl)
{
    const std::string wanted = "-env:UserInstallation=" + profileUrl;
    const uid_t self = ::getuid();
    // A group id is ours only while its leader is the process we started (it may
    // be a zombie): once the group is gone its id can come back for another one.
    if (group > 0) {
        const auto leader = stat(group);
        // The leader must match the exact start time recorded for the instance, or else only the
        // profile argument can select processes.
        if (!leader || leader->uid != self || leader->group != group || leader->startTime != notBefore)
            group = -1;
    }
    std::vector<pid_t> result;
    for (pid_t pid : allPids()) {
        // Skipping our own pid keeps endProcesses from killing the caller.
        if (pid == ::getpid())
            continue;
        const auto info = stat(pid);
        // Zombies are left out, because SIGKILL cannot remove them and endProcesses would
        // otherwise wait until its deadline.
        if (!info || info->zombie || info->uid != self || info->startTime < notBefore)
            continue;
        if ((group > 0 && info->group == group) || (!profileUrl.empty() && usesProfile(pid, wanted)))
            result.push_back(pid);
    }
    return result;
}

bool InstanceCleanup::endProcesses(pid_t group, unsigned long long notBefore, const std::string& profileUrl, int waitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        const std::vector<pid_t> left = instanceProcesses(group, notBefore, profileUrl);
        if (left.empty())
            return true;
        // The deadline is checked only after a scan. With waitMs 0, an instance that has already
        // ended returns true, and a live one returns false without being killed.
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        for (pid_t pid : left)
            ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string InstanceCleanup::lockOwnerProfile(const std::string& content)
{
    // Fields are separated by ',', end with ';'; '\' escapes the next character.
    std::vector<std::string> fields;
    std::string field;
    for (size_t i = 0; i < content.size(); ++i) {
        const char c = content[i];
        // A trailing backslash with nothing after it is kept as a literal character.
        if (c == '\\' && i + 1 < content.size()) {
            field += content[++i];
        } else if (c == ',' || c == ';') {
            fields.push_back(field);
            field.clear();
            if (c == ';')
                break;
        } else {
            field += c;
        }
    }
    return fields.size() >= 5 ? fields[4] : std::string();
}

bool InstanceCleanup::removeOwnLockFile(const std::string& lockPath, const std::string& profileUrl)
{
    struct stat info;
    if (::lstat(lockPath.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const std::string owner = lockOwnerProfile(readFile(lockPath, 4096));
    if (owner.empty() || (owner != profileUrl && owner != profileUrl + "/"))
        return false;
    return ::unlink(lockPath.c_str()) == 0;
}

bool InstanceCleanup::removeTree(const std::string& path)
{
    struct stat info;
    // lstat reports a symbolic link as a link, not a folder, so it is refused here.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    std::error_code error;
    // remove_all removes symbolic links inside, never what they point at.
    std::filesystem::remove_all(path, error);
    return !error;
}

bool InstanceCleanup::nothingListensOn(const std::string& path)
{
    // Num RefCount Protocol Flags Type St Inode Path: a socket still bound to the
    // path is listed with it, one whose process ended is not.
    std::ifstream table("/proc/net/unix");
    if (table) {
        std::string line;
        while (std::getline(table, line)) {
            const size_t slash = line.find(" /");
            // Each line is matched from its first " /" to its end, so the path must equal the
            // whole rest of the line; abstract sockets, listed without a leading '/', never match.
            if (slash != std::string::npos && line.compare(slash + 1, std::string::npos, path) == 0)
                return false;
        }
        return true;
    }
    sockaddr_un address = {};
    // A path too long for sun_path is reported as in use, so it is never removed.
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool refused
        = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    // Only ECONNREFUSED counts as no listener; any other failure, such as EACCES, keeps the
    // socket.
    return refused;
}

bool InstanceCleanup::removeDeadSocket(const std::string& path, int waitMs)
{
    struct stat info;
    // lstat makes a symbolic link fail S_ISSOCK, and a socket owned by another uid is left alone.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid())
        return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!nothingListensOn(path)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ::unlink(path.c_str()) == 0;
}

bool InstanceCleanup::recordedProcessGone(pid_t pid, unsigned long long startTime, const std::string& host,
                                          const std::string& boot)
{
    // Only this machine can tell whether the process lives: another host's
    // folder (a home folder shared over the network) is never ours to remove.
    if (host.empty() || host != hostName())
        return false;
    // A different boot id means the recorded process belonged to an earlier boot and cannot be
    // running; a nonpositive pid records no process at all.
    if (boot != bootId() || pid <= 0)
        return true;
    const auto process = stat(pid);
    // A pid that has been reused shows a different start time, so it counts as gone.
    return !process || process->zombie || process->startTime != startTime;
}

std::string InstanceCleanup::hostName()
{
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

std::string InstanceCleanup::bootId()
{
    std::string id = readFile("/proc/sys/kernel/random/boot_id", 128);
    // Trailing newlines and spaces are trimmed so the value compares equal to a recorded boot id.
    while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
        id.pop_back();
    return id;
}

} // namespace engine::calc
