#pragma once

#include "engine/Spreadsheet.h"

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace engine::calc {

class OfficeProcess;

// The spreadsheet back-end over LibreOffice Calc: every instance is a separate
// office process with its own profile, reached over a private pipe.
class CalcBackend : public engine::Backend
{
public:
    struct Options
    {
        QString program = defaultProgram();
        bool headless = false; // force --headless (tests); otherwise the user's display is used
        QString cacheFolder; // empty: $XDG_CACHE_HOME/fontvane
        int connectTimeoutMs = 20000;
        int loadTimeoutMs = 120000; // an office that takes longer to load a file is ended
        QString watcherProgram; // empty: fontvane-watcher beside the program
        QString temporaryFolder; // TMPDIR of the offices; empty: ours
        // The memory the system has available for another instance, in KiB;
        // nullopt when unknown (no guard then). Reads /proc/meminfo unless replaced.
        std::function<std::optional<qint64>()> availableMemoryKiB = readAvailableMemoryKiB;
        // An office window with a workbook takes about 150 MB resident; the rest
        // is the margin that keeps the system clear of swapping.
        qint64 neededMemoryKiB = 512 * 1024;
    };

    CalcBackend();
    explicit CalcBackend(Options options);
    ~CalcBackend() override;

    std::unique_ptr<engine::Application> createApplication() override;
    bool isApplicationRunning() override;
    void prepareApplication(const QString& nextPath) override;
    void discardPrepared() override;

    // soffice from the office's program folder, or from PATH.
    static QString defaultProgram();
    static QString defaultCacheFolder();
    // MemAvailable of /proc/meminfo.
    static std::optional<qint64> readAvailableMemoryKiB();
    // Removes the profile folders of our instances that are provably dead: of
    // this host, and used by no process; never follows a symbolic link and never
    // leaves the instances folder. Returns how many were removed.
    static int cleanStaleProfiles(const QString& cacheFolder = QString());
    // The pid of the process started for an application of this back-end, -1 if none.
    static qint64 processId(const engine::Application& application);

    const Options& options() const { return m_options; }
    QString instancesFolder() const;

private:
    struct Ahead;

    std::unique_ptr<OfficeProcess> startProcess();
    std::unique_ptr<engine::Application> connect(std::unique_ptr<OfficeProcess> process);

    Options m_options;
    // Instances being started, and their files loaded, each on a thread of its
    // own, in the order createApplication() takes them.
    std::deque<std::unique_ptr<Ahead>> m_ahead;
};

} // namespace engine::calc
