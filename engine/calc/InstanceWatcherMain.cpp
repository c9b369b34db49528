// fontvane-watcher <profile folder> <profile URL>
//
// Watches one hidden office instance for Fontvane. Fontvane holds the other end
// of our standard input and writes lines to it:
//   pid <launcher pid> <start time>   the instance's process group and its start
//   lock <path>                        a lock file the instance may write
//   socket <path>                      a socket of the instance's pipes
//   folder <path>                      a socket folder of ours, removed when empty
//   release                            the instance is no longer ours to end
// When the input ends without "release" (Fontvane exited, crashed or was
// killed), the instance's processes are killed, then its lock files, its
// sockets that nothing listens on, the socket folder when empty and its
// profile folder are removed.

#include "engine/calc/InstanceCleanup.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

using engine::calc::InstanceCleanup;

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: fontvane-watcher <profile folder> <profile URL>\n");
        return 2;
    }
    // Our own session keeps the terminal's signals away; only our input counts.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    const std::string profileFolder = argv[1];
    const std::string profileUrl = argv[2];

    pid_t group = -1;
    unsigned long long startTime = 0;
    std::vector<std::string> lockFiles;
    std::vector<std::string> sockets;
    std::string socketFolder;
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        pending.append(buffer, size_t(got));
        size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            if (line == "release")
                return 0;
            if (line.rfind("lock ", 0) == 0) {
                lockFiles.push_back(line.substr(5));
            } else if (line.rfind("socket ", 0) == 0) {
                sockets.push_back(line.substr(7));
            } else if (line.rfind("folder ", 0) == 0) {
                socketFolder = line.substr(7);
            } else if (line.rfind("pid ", 0) == 0) {
                char* end = nullptr;
                group = pid_t(std::strtol(line.c_str() + 4, &end, 10));
                startTime = std::strtoull(end, nullptr, 10);
            }
        }
    }

    // Without a recorded start, processes of the instance are found by profile only.
    InstanceCleanup::endProcesses(group, group > 0 ? startTime : 0, profileUrl, 5000);
    for (const std::string& lockFile : lockFiles)
        InstanceCleanup::removeOwnLockFile(lockFile, profileUrl);
    for (const std::string& socket : sockets)
        InstanceCleanup::removeDeadSocket(socket, 2000);
    if (!socketFolder.empty())
        ::rmdir(socketFolder.c_str());
    InstanceCleanup::removeTree(profileFolder);
    return 0;
}
