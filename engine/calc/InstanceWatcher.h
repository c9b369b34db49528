#pragma once

#include <QString>

#include <sys/types.h>

namespace engine::calc {

// The Fontvane end of a fontvane-watcher process: as long as we hold the pipe,
// the watcher waits; when the pipe closes before release(), however this
// program ended, the watcher ends the instance and removes what it left.
class InstanceWatcher
{
public:
    // The watcher beside the program, or in the build tree's program folder.
    static QString defaultProgram();

    // Starts the watcher for a profile folder; throws Failure.
    InstanceWatcher(const QString& program, const QString& profileFolder, const QString& profileUrl);
    // Closes the pipe: unless released, the watcher ends the instance.
    ~InstanceWatcher();

    InstanceWatcher(const InstanceWatcher&) = delete;
    InstanceWatcher& operator=(const InstanceWatcher&) = delete;

    void setProcess(pid_t group, unsigned long long startTime);
    void watchLockFile(const QString& lockPath);
    // A socket of the instance's pipes, removed once nothing listens on it.
    void watchSocket(const QString& socketPath);
    // A folder of ours for the sockets, removed when empty.
    void watchSocketFolder(const QString& folder);
    // The instance is no longer ours to end (shown, or already ended by us).
    void release();
    pid_t pid() const { return m_pid; }

private:
    void send(const QByteArray& line);

    int m_fd = -1;
    pid_t m_pid = -1;
};

} // namespace engine::calc
