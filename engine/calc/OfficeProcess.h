#pragma once

#include "engine/calc/ProcessRecord.h"

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <memory>
#include <optional>

namespace engine::calc {

class InstanceWatcher;

// One office process started by us, with its own profile folder and pipe.
// It runs in its own session so that it can outlive this program.
class OfficeProcess
{
public:
    struct Options
    {
        QString program; // the soffice launcher
        QString instancesFolder; // profile folders of our instances live here
        QString templateFolder; // seeded profile copied for each instance
        QString socketFolder; // OSL_SOCKET_PATH: where the office puts its pipe sockets
        QString watcherProgram; // ends a hidden instance when we are gone
        QString temporaryFolder; // TMPDIR of the office; empty: ours
        bool headless = false;
    };

    // Copies the profile and starts the process; throws Failure.
    static std::unique_ptr<OfficeProcess> start(const Options& options);
    // Ends the process unless it was let go.
    ~OfficeProcess();

    OfficeProcess(const OfficeProcess&) = delete;
    OfficeProcess& operator=(const OfficeProcess&) = delete;

    pid_t pid() const { return m_pid; }
    const QString& pipeName() const { return m_pipeName; }
    const QString& profileFolder() const { return m_profileFolder; }
    QString profileUrl() const;

    // False once the process has exited (and was reaped).
    bool isRunning();
    // Waits up to waitMs for the process to exit by itself, then terminates it,
    // then kills it; reaps it and removes its profile folder.
    void end(int waitMs);
    // Leaves the process running; its profile folder goes once it exits.
    void letGo();
    // From now on the instance is the user's: it stays when this program ends.
    void releaseWatcher();
    // A lock file the instance may write beside a workbook it opens: removed
    // with the instance when it is ended, by us or by the watcher.
    void watchLockFile(const QString& lockPath);
    unsigned long long startTime() const { return m_startTime; }
    // Makes the office's pipe socket reachable by this user only, once it exists;
    // true once done. The office (7.4) puts it in /tmp whenever /tmp is
    // writable, and its mode there follows the umask.
    bool protectSocket();
    // The name of the file in a profile folder recording its process.
    static QString pidFileName();
    // What a profile folder's pid file records.
    static std::optional<ProcessRecord> readRecord(const QString& profileFolder);

private:
    OfficeProcess() = default;
    bool waitForExit(int ms);
    void removeLockFiles();
    // The ended instance's pipe sockets, and the socket folder when it was made
    // in /tmp for this program alone and is empty.
    void removeSockets();

    pid_t m_pid = -1;
    unsigned long long m_startTime = 0;
    std::unique_ptr<InstanceWatcher> m_watcher;
    QStringList m_lockFiles;
    bool m_reaped = false;
    bool m_letGo = false;
    QString m_pipeName;
    QString m_socketFolder;
    bool m_socketProtected = false;
    QString m_profileFolder;
};

} // namespace engine::calc
