#pragma once

#include <QString>

#include <sys/types.h>

#include <memory>

namespace engine::calc {

// One office process started by us, with its own profile folder and pipe.
// It runs in its own session so that it can outlive this program.
class OfficeProcess
{
public:
    struct Options
    {
        QString program;          // the soffice launcher
        QString instancesFolder;  // profile folders of our instances live here
        QString templateFolder;   // seeded profile copied for each instance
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

    // The name of the file in a profile folder recording its process.
    static QString pidFileName();
    static QString profileUrlOf(const QString& folder);

private:
    OfficeProcess() = default;
    bool waitForExit(int ms);
    void endProfileUsers();

    pid_t m_pid = -1;
    bool m_reaped = false;
    bool m_letGo = false;
    QString m_pipeName;
    QString m_profileFolder;
};

} // namespace engine::calc
