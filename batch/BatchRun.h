#pragma once

#include "batch/BatchOptions.h"
#include "batch/BatchPlan.h"
#include "batch/FileEngine.h"
#include "batch/FileOutput.h"
#include "batch/FileResult.h"

#include <QElapsedTimer>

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
class InputFile;
class NativeEngine;

// A pool of workers going through the files of a run, each file through the
// native engine or the office engine as the options choose; the files the
// native engine writes beside their targets are committed on threads of
// their own.
class BatchRun
{
public:
    // Makes the office engine, when the first file needs it; throws Failure
    // with a sentence a file needing the office fails with.
    using OfficeFactory
        = std::function<std::unique_ptr<FileEngine>(const BatchOptions& options, const std::atomic<bool>* stop)>;

    BatchRun(BatchOptions options, std::vector<BatchFile> files, OfficeFactory makeOffice);
    ~BatchRun();

    // Works through every file, telling progress of each from the calling thread.
    void run(BatchProgress& progress);

    // Asks every run to stop: offices are ended, no file is left half written.
    // Safe in a signal handler.
    static void requestStop();
    static bool stopRequested();
    static void resetStop();

private:
    struct Worker
    {
        int lane = 0;
        std::thread thread;
    };
    // A file written beside its target, whose result waits for its commit.
    struct Commit
    {
        std::unique_ptr<FileOutput::Writer> writer;
        FileResult result;
        QElapsedTimer clock;
    };

    // A run of one file, on the calling thread.
    void runAlone(BatchProgress& progress);
    void work(Worker& worker);
    // The file's result; or, for a file written beside its target, *commit.
    FileResult process(int lane, const BatchFile& file, std::unique_ptr<Commit>* commit);
    // The file through the engine the options choose for it.
    // input: the file open since its check.
    ProducedFile produce(int lane, const BatchFile& file, const InputFile& input, FileResult& result);
    // The office engine, made when first asked for; nullptr, and *error, when it cannot be.
    FileEngine* office(QString* error);
    // Commits take their own threads: each waits for its file to reach the
    // disk, and many such waits overlap, while the workers go on editing.
    void submit(std::unique_ptr<Commit> commit);
    void commitFiles();
    // Commits the file, or leaves it uncommitted when the run stops; sets its result.
    void commitOne(Commit& commit);
    // Why a file is left alone before any engine sees it, or empty; input
    // is the file, opened to be checked.
    QString refusal(const BatchFile& file, InputFile& input) const;
    // Puts the changed file (or, unchanged to an output folder, the original)
    // in its place, unless the input is no longer what was read; the error, or empty.
    QString placeOutput(const BatchFile& file, const QByteArray& changed,
                        const std::optional<FileIdentity>& read) const;
    void post(FileResult result);

    BatchOptions m_options;
    std::vector<BatchFile> m_files;
    std::unique_ptr<NativeEngine> m_native;
    OfficeFactory m_makeOffice;
    std::mutex m_officeMutex;
    std::unique_ptr<FileEngine> m_office;
    QString m_officeError; // why the office engine could not be made
    std::atomic<FileEngine*> m_officeMade{nullptr}; // m_office once made, for abort()
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::atomic<size_t> m_next{0};
    std::atomic<int> m_running{0};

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
