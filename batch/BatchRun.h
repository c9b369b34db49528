#pragma once

#include "batch/BatchOptions.h"
#include "batch/BatchPlan.h"
#include "batch/FileResult.h"

#include "engine/Spreadsheet.h"

#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class BatchProgress;

// A pool of office instances working through the files of a run: each
// instance loads, changes, stores and closes one workbook after the other, and
// is replaced when it fails, passes the time bound for a file, has done
// options.recycleAfter workbooks or uses more memory than options.memoryLimitMb.
class BatchRun
{
public:
    using BackendFactory = std::function<std::unique_ptr<engine::Backend>()>;

    BatchRun(BatchOptions options, std::vector<BatchFile> files, BackendFactory makeBackend);
    ~BatchRun();

    // Works through every file, telling progress of each from the calling thread.
    void run(BatchProgress& progress);

    // Asks every run to stop: offices are ended, no file is left half written.
    // Safe in a signal handler.
    static void requestStop();
    static bool stopRequested();
    static void resetStop();

private:
    struct Worker;

    void work(Worker& worker);
    FileResult process(Worker& worker, const BatchFile& file);
    // True when the native engine did the file (result holds the outcome);
    // false when it goes to the office (result.why says why).
    bool editNatively(Worker& worker, const BatchFile& file, FileResult& result);
    // Puts a stored workbook (changed) or the original (unchanged) in its
    // place; returns the error, or nothing.
    QString placeOutput(const BatchFile& file, const QString& stored, bool changed) const;
    void ensureApplication(Worker& worker);
    void discardApplication(Worker& worker);
    void arm(Worker& worker);
    bool disarm(Worker& worker);
    void watch();
    void post(FileResult result);

    BatchOptions m_options;
    std::vector<BatchFile> m_files;
    BackendFactory m_makeBackend;
    QTemporaryDir m_work;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<size_t> m_next{0};
    std::atomic<int> m_running{0};
    // The first office start prepares the shared profile template; later ones may overlap.
    std::mutex m_firstStart;
    std::atomic<bool> m_started{false};

    std::mutex m_resultsMutex;
    std::condition_variable m_resultsReady;
    std::deque<FileResult> m_results;
};
