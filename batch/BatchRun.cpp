/*
 * Runs the edit over a list of workbooks. run() starts up to options.jobs worker threads that
 * claim files through an atomic index, check each one, produce its changed form with the native
 * engine or the office engine (made once, on first need), and either place the output at once or
 * queue a pending writer for up to eight committer threads. Workers and committers push results
 * into a deque under m_resultsMutex; only the calling thread hands them to BatchProgress, polls
 * the stop flag and aborts the engines, and finally reports unclaimed files as interrupted. A
 * single file runs wholly on the calling thread through runAlone.
 */
#include "batch/BatchRun.h"

#include "base/Failure.h"
#include "base/FileName.h"
#include "batch/BatchProgress.h"
#include "batch/FileFormat.h"
#include "batch/FileOutput.h"
#include "batch/InputFile.h"
#include "batch/NativeEngine.h"
#include "engine/calc/LockFile.h"

#include <QElapsedTimer>

#include <chrono>
#include <cstring>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by every run in the process and handed to the engines as a pointer so they can see a stop
// in the middle of a file; resetStop clears it for another run.
std::atomic<bool> stopFlag{false};

} // namespace

void BatchRun::requestStop()
{
    stopFlag.store(true);
}

bool BatchRun::stopRequested()
{
    return stopFlag.load();
}

void BatchRun::resetStop()
{
    stopFlag.store(false);
}

// The native engine is made at once; the office is made only when office() is first called.
BatchRun::BatchRun(BatchOptions options, std::vector<BatchFile> files, OfficeFactory makeOffice)
    : m_options(std::move(options))
    , m_files(std::move(files))
    , m_native(std::make_unique<NativeEngine>(m_options, &stopFlag))
    , m_makeOffice(std::move(makeOffice))
{
}

BatchRun::~BatchRun()
{
    // run already joins the workers; joinable() keeps a second join from happening here.
    for (const auto& worker : m_workers)
        if (worker->thread.joinable())
            worker->thread.join();
}

void BatchRun::post(FileResult result)
{
    {
        std::lock_guard<std::mutex> lock(m_resultsMutex);
        m_results.push_back(std::move(result));
    }
    // Notified after the lock is released so the woken loop can take the mutex at once.
    m_resultsReady.notify_one();
}

void BatchRun::run(BatchProgress& progress)
{
    progress.start(int(m_files.size()));
    if (m_files.size() == 1) {
        runAlone(progress);
        return;
    }
    // Example: jobs 4 with 2 files gives 2 workers.
    const int workers = int(std::min<size_t>(size_t(m_options.jobs), m_files.size()));
    for (int i = 0; i < workers; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->lane = i;
        m_workers.push_back(std::move(worker));
    }
    // Set before any thread starts, so the loop cannot see zero running before a worker has begun.
    m_running = workers;
    // Writers are only queued for commit when the office is not the sole engine.
    if (m_options.engine != BatchOptions::Engine::Office) {
        // Commits wait on the disk, so more of them than workers; no more than files.
        const int committers = int(std::min<size_t>(8, m_files.size()));
        for (int i = 0; i < committers; ++i)
            m_committers.emplace_back([this] { commitFiles(); });
    }
    for (const auto& worker : m_workers)
        worker->thread = std::thread([this, w = worker.get()] { work(*w); });

    bool stopping = false;
    for (;;) {
        std::deque<FileResult> done;
        {
            std::unique_lock<std::mutex> lock(m_resultsMutex);
            // Waits at most 100 ms, so the bar is redrawn and the stop flag polled even when no
            // result arrives.
            m_resultsReady.wait_for(lock, std::chrono::milliseconds(100),
                                    [&] { return !m_results.empty() || (m_running == 0 && m_commitsPending == 0); });
            done.swap(m_results);
        }
        for (const FileResult& result : done)
            progress.fileDone(result);
        progress.tick();
        if (stopRequested() && !stopping) {
            stopping = true;
            progress.interrupted();
            m_native->abort();
            if (FileEngine* office = m_officeMade.load())
                office->abort();
        }
        // Results may be pushed between the swap above and this check, so the loop ends only once
        // nothing is queued.
        if (m_running == 0 && m_commitsPending == 0) {
            std::lock_guard<std::mutex> lock(m_resultsMutex);
            if (m_results.empty())
                break;
        }
    }
    // Workers are joined first because only they submit commits; m_commitsEnd is set under the
    // commit mutex so a waiting committer cannot miss it, and committers drain the whole queue
    // before returning.
    for (const auto& worker : m_workers)
        worker->thread.join();
    {
        std::lock_guard<std::mutex> lock(m_commitMutex);
        m_commitsEnd = true;
    }
    m_commitReady.notify_all();
    for (std::thread& committer : m_committers)
        committer.join();
    FileOutput::syncFolders();
    // m_next can pass the end, since each worker increments it once more before stopping, so it is
    // clamped. Example: 10 files with m_next at 6 reports files 6 to 9 as not started.
    for (size_t i = std::min(m_next.load(), m_files.size()); i < m_files.size(); ++i)
        progress.fileDone(FileResult{m_files[i],
                                     FileResult::Status::Interrupted,
                                     0,
                                     0,
                                     QStringLiteral("not started: the run was interrupted"),
                                     {},
                                     {}});
}

void BatchRun::runAlone(BatchProgress& progress)
{
    // One file has nothing to overlap with: it is edited and committed on
    // this thread. A stop is seen by the engines themselves (the native edit
    // asks the flag, the office engine's watch ends its offices).
    m_next = 1;
    std::unique_ptr<Commit> commit;
    FileResult result = process(0, m_files[0], &commit);
    if (commit) {
        commit->result = std::move(result);
        commitOne(*commit);
        result = std::move(commit->result);
    }
    m_native->release(0);
    if (FileEngine* office = m_officeMade.load())
        office->release(0);
    if (stopRequested())
        progress.interrupted();
    progress.fileDone(result);
    FileOutput::syncFolders();
}

// Blocks the worker while 32 commits are queued. m_commitsPending rises before the worker can
// lower m_running, so the loop's end test cannot pass while a commit is outstanding.
void BatchRun::submit(std::unique_ptr<Commit> commit)
{
    // Bounded, so that written files never pile up faster than they reach the disk.
    constexpr size_t mostQueued = 32;
    std::unique_lock<std::mutex> lock(m_commitMutex);
    m_commitRoom.wait(lock, [&] { return m_commits.size() < mostQueued; });
    ++m_commitsPending;
    m_commits.push_back(std::move(commit));
    m_commitReady.notify_one();
}

void BatchRun::commitFiles()
{
    for (;;) {
        std::unique_ptr<Commit> commit;
        {
            std::unique_lock<std::mutex> lock(m_commitMutex);
            m_commitReady.wait(lock, [&] { return !m_commits.empty() || m_commitsEnd; });
            // Returns only once the queue is empty and the end is set, so every submitted commit
            // is carried out.
            if (m_commits.empty())
                return;
            commit = std::move(m_commits.front());
            m_commits.pop_front();
            // Wakes a worker blocked in submit on the room just freed.
            m_commitRoom.notify_one();
        }
        commitOne(*commit);
        {
            // Under the lock, so that the run's loop sees the last one end.
            std::lock_guard<std::mutex> lock(m_resultsMutex);
            m_results.push_back(std::move(commit->result));
            --m_commitsPending;
        }
        m_resultsReady.notify_one();
    }
}

void BatchRun::commitOne(Commit& commit)
{
    FileResult& result = commit.result;
    // A stop discards the written file: the writer is reset below without commit.
    if (stopRequested()) {
        result.status = FileResult::Status::Interrupted;
        result.error = QStringLiteral("the run was interrupted");
        result.cells = 0;
    } else {
        try {
            commit.writer->commit();
        } catch (const FileOutput::SourceChanged& changed) {
            result.status = FileResult::Status::Failed;
            result.error = changed.description();
            result.cells = 0;
        } catch (const Failure& failure) {
            result.status = FileResult::Status::Failed;
            result.error = QStringLiteral("The workbook %1 could not be written to %2: %3")
                               .arg(FileName::shown(result.file.input), FileName::shown(result.file.output),
                                    failure.description());
            result.cells = 0;
        }
    }
    commit.writer.reset(); // an uncommitted file goes now
    // The clock was copied in process, so the time spans producing, queueing and committing.
    result.seconds = commit.clock.elapsed() / 1000.0;
}

void BatchRun::work(Worker& worker)
{
    for (;;) {
        // Checked before claiming an index, so files left behind are reported by run's not-started
        // loop instead of here.
        if (stopRequested())
            break;
        // The atomic post-increment hands each index to one worker only.
        const size_t index = m_next++;
        if (index >= m_files.size())
            break;
        std::unique_ptr<Commit> commit;
        FileResult result = process(worker.lane, m_files[index], &commit);
        if (commit) {
            commit->result = std::move(result);
            submit(std::move(commit));
        } else {
            post(std::move(result));
        }
    }
    m_native->release(worker.lane);
    if (FileEngine* office = m_officeMade.load())
        office->release(worker.lane);
    {
        std::lock_guard<std::mutex> lock(m_resultsMutex);
        // Lowered under the results mutex so the loop's wait predicate sees it.
        --m_running;
    }
    m_resultsReady.notify_one();
}

FileEngine* BatchRun::office(QString* error)
{
    std::lock_guard<std::mutex> lock(m_officeMutex);
    // A failure is kept in m_officeError, so later calls do not retry and every file needing the
    // office gets the same error.
    if (!m_office && m_officeError.isEmpty()) {
        try {
            m_office = m_makeOffice(m_options, &stopFlag);
            // The atomic copy lets the run loop and the lane releases reach the office without
            // m_officeMutex.
            m_officeMade = m_office.get();
        } catch (const std::exception& e) {
            m_officeError = describeFailure(e);
            if (m_officeError.isEmpty())
                m_officeError = QStringLiteral("The spreadsheet application could not be started.");
        }
    }
    *error = m_officeError;
    return m_office.get();
}

namespace {

// The office, made when the native edit first asks, telling what cells show.
class OfficeReader final : public ooxml::CellTextAsker
{
public:
    using Office = std::function<FileEngine*(QString* error)>;

    // Keeps a reference to the file, so the reader must not outlive the call that made it.
    OfficeReader(Office office, const BatchFile& file, int lane)
        : m_office(std::move(office))
        , m_file(file)
        , m_lane(lane)
    {
    }

    std::vector<bool> showText(int input, const QByteArray&, const std::vector<ooxml::AskedCell>& cells) override
    {
        // Set before the office is asked, so produce names the engine NativeWithOffice even when
        // asking throws.
        asked = true;
        QString error;
        FileEngine* engine = m_office(&error);
        if (!engine)
            throw Failure(
                QStringLiteral("The workbook %1 needs the office: %2").arg(FileName::shown(m_file.input), error));
        return engine->showText(m_file, input, cells, m_lane);
    }

    bool asked = false;

private:
    Office m_office;
    const BatchFile& m_file;
    int m_lane;
};

} // namespace

// The native engine takes the files whose extension it handles unless the engine is office; only
// in auto does it get the reader. With HandOff::None its output is final; with engine native a
// hand-off becomes an error, while in auto the reason is kept in why and the file goes whole to
// the office below. .xlsb files never reach the office, and their error says whether the native
// edit was tried.
ProducedFile BatchRun::produce(int lane, const BatchFile& file, const InputFile& input, FileResult& result)
{
    // auto: the native engine takes the files it handles, asking the office
    // what the cells it cannot decide show; it hands on to the office whole
    // those it does not take or has too many such cells in.
    if (m_options.engine != BatchOptions::Engine::Office && NativeEngine::handles(extensionOf(file.input))) {
        result.engine = m_native->kind();
        OfficeReader reader([this](QString* error) { return office(error); }, file, lane);
        ProducedFile produced
            = m_native->change(file, lane, m_options.engine == BatchOptions::Engine::Auto ? &reader : nullptr, &input);
        if (reader.asked) {
            result.engine = EngineKind::NativeWithOffice;
            result.why = produced.officeTold;
        }
        if (produced.handOff == ProducedFile::HandOff::None)
            return produced;
        if (m_options.engine != BatchOptions::Engine::Auto) {
            produced.error = produced.handOff == ProducedFile::HandOff::Undecidable
                ? QStringLiteral("The workbook %1 needs the office to tell what some cells show "
                                 "(%2); run it with --engine auto or office.")
                      .arg(FileName::shown(file.input), produced.handOffReason)
                : QStringLiteral("The workbook %1 cannot be edited: %2.")
                      .arg(FileName::shown(file.input), produced.handOffReason);
            return produced;
        }
        result.why = produced.handOffReason;
    }
    ProducedFile produced;
    // No office stores binary workbooks: the native edit is their only engine.
    if (extensionOf(file.input).toLower() == ".xlsb") {
        produced.error = result.why.isEmpty()
            ? QStringLiteral("The workbook %1 was left alone: the office cannot write binary workbooks (.xlsb); "
                             "use --engine native or auto.")
                  .arg(FileName::shown(file.input))
            : QStringLiteral("The workbook %1 was left alone: the native edit cannot do it alone (%2), and the "
                             "office cannot write binary workbooks (.xlsb).")
                  .arg(FileName::shown(file.input), result.why);
        return produced;
    }
    QString error;
    FileEngine* engine = office(&error);
    if (!engine) {
        produced.error = QStringLiteral("The workbook %1 needs the office: %2").arg(FileName::shown(file.input), error);
        return produced;
    }
    result.engine = engine->kind();
    return engine->change(file, lane);
}

// Checks run from cheapest to costliest and the first refusal wins; an empty result means the file
// may be edited, and opened stays open for produce to read. Any stat failure is reported as a
// missing file.
QString BatchRun::refusal(const BatchFile& file, InputFile& opened) const
{
    // Named only when refused.
    const auto input = [&] { return FileName::shown(file.input); };
    struct stat info;
    if (::stat(file.input.constData(), &info) != 0)
        return QStringLiteral("The workbook %1 could not be opened: the file does not exist.").arg(input());
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("The workbook %1 could not be opened: it is not a file.").arg(input());
    QByteArray head;
    // errno here is the one left by the failed open or read.
    if (!opened.open(file.input) || !opened.head(head, FileFormat::headSize)) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        return QStringLiteral("The workbook %1 could not be read: %2").arg(input(), reason);
    }
    switch (FileFormat::ofContent(head)) {
    case FileFormat::Kind::Empty:
        return QStringLiteral("The file %1 was left alone: it is empty.").arg(input());
    case FileFormat::Kind::Text:
        return QStringLiteral("The file %1 was left alone: it is a text file (CSV or similar), which holds no fonts.")
            .arg(input());
    case FileFormat::Kind::Missing: // of a path only
    case FileFormat::Kind::Container:
    case FileFormat::Kind::Markup:
    case FileFormat::Kind::Binary:
        break;
    }
    if (m_options.inPlace) {
        // The office's lock file beside it, from the name's bytes: a text form
        // of it would lose some.
        const QByteArray lock = engine::calc::LockFile::bytePathFor(file.input);
        struct stat lockInfo;
        // lstat, so the lock entry counts even when it is a symlink pointing nowhere.
        if (::lstat(lock.constData(), &lockInfo) == 0)
            return QStringLiteral("The workbook %1 was left alone: it is open in a spreadsheet application "
                                  "(lock file %2). Close it there and try again.")
                .arg(input(), FileName::shown(lock));
    }
    // Last, the placement itself is checked, so nothing is produced when the output cannot go
    // where it should.
    const QString refused = FileOutput::refusal(placementOf(file, m_options));
    if (!refused.isEmpty())
        return QStringLiteral("The workbook %1 was not changed: %2.").arg(input(), refused);
    return QString();
}

QString BatchRun::placeOutput(const BatchFile& file, const QByteArray& changed,
                              const std::optional<FileIdentity>& read) const
{
    // changed names a temporary file. With no change and a separate output, the input's bytes are
    // placed so the output still exists; in place with no change nothing is written. read lets
    // place raise SourceChanged when the input moved on since it was read.
    try {
        if (!changed.isEmpty())
            FileOutput::place(changed, placementOf(file, m_options, read));
        else if (!m_options.inPlace)
            FileOutput::place(file.input, placementOf(file, m_options, read)); // the original's bytes
        // Nothing changed in place: the original stays as it is.
    } catch (const FileOutput::SourceChanged& changed) {
        return changed.description();
    } catch (const Failure& failure) {
        return QStringLiteral("The workbook %1 could not be written to %2: %3")
            .arg(FileName::shown(file.input), FileName::shown(file.output), failure.description());
    }
    return QString();
}

FileResult BatchRun::process(int lane, const BatchFile& file, std::unique_ptr<Commit>* commit)
{
    QElapsedTimer clock;
    clock.start();
    // Starts as Failed with no error; every path out goes through finished.
    FileResult result{file, FileResult::Status::Failed, 0, 0, QString()};
    const auto finished = [&](FileResult::Status status, const QString& error = QString()) {
        result.status = status;
        result.error = error;
        result.seconds = clock.elapsed() / 1000.0;
        // Cells count only for files that ended changed or unchanged.
        if (status != FileResult::Status::Changed && status != FileResult::Status::Unchanged)
            result.cells = 0;
        return result;
    };
    if (stopRequested())
        return finished(FileResult::Status::Interrupted, QStringLiteral("not started: the run was interrupted"));
    InputFile input;
    const QString refused = refusal(file, input);
    if (!refused.isEmpty())
        return finished(FileResult::Status::Failed, refused);

    ProducedFile produced = produce(lane, file, input, result);
    if (produced.interrupted)
        return finished(FileResult::Status::Interrupted, produced.error);
    if (!produced.error.isEmpty())
        return finished(FileResult::Status::Failed, produced.error);
    result.cells = produced.cells;
    // A pending writer goes to a committer: Changed is provisional, since commitOne can still turn
    // it Failed or Interrupted.
    if (produced.written) {
        *commit = std::make_unique<Commit>();
        (*commit)->writer = std::move(produced.written);
        (*commit)->clock = clock;
        return finished(FileResult::Status::Changed);
    }
    const QString error = placeOutput(file, produced.changed, produced.read);
    // The temporary file is removed whether or not placing it succeeded.
    if (!produced.changed.isEmpty())
        ::unlink(produced.changed.constData());
    if (!error.isEmpty())
        return finished(FileResult::Status::Failed, error);
    return finished(produced.changed.isEmpty() ? FileResult::Status::Unchanged : FileResult::Status::Changed);
}
