#pragma once

#include "batch/BatchOptions.h"
#include "batch/BatchPlan.h"
#include "batch/FileOutput.h"
#include "batch/FileResult.h"

#include "engine/Spreadsheet.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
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

    // What an engine made of one file.
    struct Produced
    {
        qint64 cells = 0;
        QByteArray changed; // the changed file, ours, to be placed; empty when no cell changed
        std::optional<FileIdentity> read; // what the input was when the engine read it
        // Or the changed file written beside its target, to be committed.
        std::unique_ptr<FileOutput::Writer> written;
        QString error;
        bool interrupted = false;
    };
    // A file written beside its target, whose result waits for its commit.
    struct Commit
    {
        std::unique_ptr<FileOutput::Writer> writer;
        FileResult result;
        QElapsedTimer clock;
    };

    void work(Worker& worker);
    // The file's result; or, for a file written beside its target, *commit.
    FileResult process(Worker& worker, const BatchFile& file, std::unique_ptr<Commit>* commit);
    // Commits take their own threads: each waits for its file to reach the
    // disk, and many such waits overlap, while the workers go on editing.
    void submit(std::unique_ptr<Commit> commit);
    void commitFiles();
    // Why a file is left alone before any engine sees it, or empty.
    QString refusal(const BatchFile& file) const;
    // The file changed by an office instance of the worker's.
    Produced changeInOffice(Worker& worker, const BatchFile& file);
    // The file changed and placed by the native engine. With *why set, the
    // file is the office's (engine auto) and nothing was done.
    Produced changeNatively(const BatchFile& file, QString* why);
    // Puts the changed file (or, unchanged to an output folder, the original)
    // in its place, unless the input is no longer what was read; the error, or empty.
    QString placeOutput(const BatchFile& file, const QByteArray& changed,
                        const std::optional<FileIdentity>& read) const;
    void ensureApplication(Worker& worker);
    void discardApplication(Worker& worker);
    void arm(Worker& worker);
    bool disarm(Worker& worker);
    void watch();
    void post(FileResult result);

    BatchOptions m_options;
    std::vector<BatchFile> m_files;
    BackendFactory m_makeBackend;
    std::unique_ptr<QTemporaryDir> m_work; // the offices' folders, made when a file may need one
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<size_t> m_next{0};
    std::atomic<int> m_running{0};
    // The first office start prepares the shared profile template; later ones may overlap.
    std::mutex m_firstStart;
    std::atomic<bool> m_started{false};

    std::mutex m_commitMutex;
    std::condition_variable m_commitReady; // a commit is queued, or the run ends
    std::condition_variable m_commitRoom; // the queue has room
    std::deque<std::unique_ptr<Commit>> m_commits;
    std::atomic<int> m_commitsPending{0}; // queued or being committed
    bool m_commitsEnd = false;
    std::vector<std::thread> m_committers;

    std::mutex m_resultsMutex;
    std::condition_variable m_resultsReady;
    std::deque<FileResult> m_results;
};
