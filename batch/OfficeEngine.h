#pragma once

#include "batch/FileEngine.h"

#include "engine/Spreadsheet.h"

#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// The engine that has office instances load, change, store and close the
// files, one instance per lane, each working on private copies in a folder of
// its own. An instance is replaced when it fails, passes the time bound for a
// file, has done options.recycleAfter workbooks or uses more memory than
// options.memoryLimitMb.
class OfficeEngine final : public FileEngine
{
public:
    // Makes the back-end of one lane; its offices keep their temporary files
    // in the folder given.
    using BackendFactory = std::function<std::unique_ptr<engine::Backend>(const QString& temporaryFolder)>;

    // Makes the run's private work folder, removing those earlier runs left
    // behind; throws Failure when it cannot. stop: the run's stop flag.
    OfficeEngine(const BatchOptions& options, const std::atomic<bool>* stop, BackendFactory makeBackend);
    ~OfficeEngine() override;

    EngineKind kind() const override { return EngineKind::Office; }
    ProducedFile change(const BatchFile& file, int lane) override;
    void release(int lane) override;
    void abort() override;
    // Loads the copy hidden, its macros off, and asks each sheet for its
    // cells with displayed text as change() does, over the area of the cells asked.
    std::vector<bool> showText(const BatchFile& file, int input, const std::vector<ooxml::AskedCell>& cells,
                               int lane) override;

private:
    struct Lane;

    Lane& laneOf(int lane);
    void ensureApplication(Lane& lane);
    // The lane's application started; empty, or what failed.
    QString startApplication(Lane& lane);
    void discardApplication(Lane& lane);
    void arm(Lane& lane);
    bool disarm(Lane& lane);
    // After a workbook the lane's instance loaded: recycled when it has done
    // its share or uses too much memory.
    void done(Lane& lane);
    // Ends the instances past their file's time bound, until the engine goes.
    void watch();
    bool stopped() const { return m_stop && m_stop->load(); }

    const BatchOptions& m_options;
    const std::atomic<bool>* m_stop;
    BackendFactory m_makeBackend;
    QTemporaryDir m_work; // the instances' folders; goes last
    QString m_temporary; // the offices' temporary files
    std::mutex m_lanesMutex;
    std::vector<std::unique_ptr<Lane>> m_lanes;
    // The first office start prepares the shared profile template; later ones may overlap.
    std::mutex m_firstStart;
    std::atomic<bool> m_started{false};

    std::mutex m_watchMutex;
    std::condition_variable m_watchEnd;
    bool m_ending = false;
    std::thread m_watcher;
};
