#pragma once

#include "engine/Spreadsheet.h"

#include <QString>

#include <deque>
#include <memory>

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
        bool headless = false;     // force --headless (tests); otherwise the user's display is used
        QString cacheFolder;        // empty: $XDG_CACHE_HOME/fontvane
        int connectTimeoutMs = 20000;
        int loadTimeoutMs = 120000; // an office that takes longer to load a file is ended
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
    // Removes the profile folders of our instances whose process is gone; returns how many.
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
