#include "batch/BatchRun.h"

#include "base/Failure.h"
#include "batch/BatchProgress.h"
#include "batch/CountingWorkbook.h"
#include "batch/FileOutput.h"
#include "batch/NativeEngine.h"
#include "engine/Excel1.h"
#include "engine/calc/LockFile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <chrono>
#include <thread>

namespace {

std::atomic<bool> stopFlag{false};

using Clock = std::chrono::steady_clock;

} // namespace

struct BatchRun::Worker
{
    int number = 0;
    QString folder; // private: the copy the office loads and the file it stores
    std::unique_ptr<engine::Backend> backend;
    int workbooks = 0; // done by the current instance
    std::thread thread;

    // Shared with the watchdog on the main thread.
    std::mutex mutex;
    std::unique_ptr<engine::Application> application;
    bool armed = false;
    bool fired = false;
    Clock::time_point deadline;
};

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

BatchRun::BatchRun(BatchOptions options, std::vector<BatchFile> files, BackendFactory makeBackend)
    : m_options(std::move(options))
    , m_files(std::move(files))
    , m_makeBackend(std::move(makeBackend))
    , m_work(QDir::tempPath() + QStringLiteral("/fontvane-batch-XXXXXX"))
{
}

BatchRun::~BatchRun()
{
    for (const auto& worker : m_workers) {
        if (worker->thread.joinable())
            worker->thread.join();
        discardApplication(*worker);
    }
}

void BatchRun::post(FileResult result)
{
    {
        std::lock_guard<std::mutex> lock(m_resultsMutex);
        m_results.push_back(std::move(result));
    }
    m_resultsReady.notify_one();
}

void BatchRun::run(BatchProgress& progress)
{
    progress.start(int(m_files.size()));
    if (!m_work.isValid()) {
        for (const BatchFile& file : m_files) {
            FileResult result{file,
                              FileResult::Status::Failed,
                              0,
                              0,
                              QStringLiteral("no private work folder could be made in %1").arg(QDir::tempPath()),
                              {},
                              {}};
            progress.fileDone(result);
        }
        return;
    }
    // The offices keep their temporary files in our work folder: an office
    // ended mid-file leaves its own behind, and the folder goes at the end.
    // Set before any worker starts an office; the offices take our environment.
    const QString officeTemporary = m_work.filePath(QStringLiteral("office"));
    QDir().mkpath(officeTemporary);
    qputenv("TMPDIR", QFile::encodeName(officeTemporary));
    const int workers = int(std::min<size_t>(size_t(m_options.jobs), m_files.size()));
    for (int i = 0; i < workers; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->number = i + 1;
        worker->folder = m_work.filePath(QString::number(i + 1));
        QDir().mkpath(worker->folder + QStringLiteral("/stored"));
        worker->backend = m_makeBackend();
        m_workers.push_back(std::move(worker));
    }
    m_running = workers;
    for (const auto& worker : m_workers)
        worker->thread = std::thread([this, w = worker.get()] { work(*w); });

    bool stopping = false;
    for (;;) {
        std::deque<FileResult> done;
        {
            std::unique_lock<std::mutex> lock(m_resultsMutex);
            m_resultsReady.wait_for(lock, std::chrono::milliseconds(100), [&] { return !m_results.empty(); });
            done.swap(m_results);
        }
        for (const FileResult& result : done)
            progress.fileDone(result);
        progress.tick();
        if (stopRequested() && !stopping) {
            stopping = true;
            progress.interrupted();
            for (const auto& worker : m_workers) {
                std::lock_guard<std::mutex> lock(worker->mutex);
                if (worker->application)
                    worker->application->abort();
            }
        }
        watch();
        if (m_running == 0) {
            std::lock_guard<std::mutex> lock(m_resultsMutex);
            if (m_results.empty())
                break;
        }
    }
    for (const auto& worker : m_workers)
        worker->thread.join();
    for (size_t i = std::min(m_next.load(), m_files.size()); i < m_files.size(); ++i)
        progress.fileDone(FileResult{m_files[i],
                                     FileResult::Status::Interrupted,
                                     0,
                                     0,
                                     QStringLiteral("not started: the run was interrupted"),
                                     {},
                                     {}});
}

void BatchRun::watch()
{
    const Clock::time_point now = Clock::now();
    for (const auto& worker : m_workers) {
        std::lock_guard<std::mutex> lock(worker->mutex);
        if (worker->armed && !worker->fired && now > worker->deadline && worker->application) {
            worker->fired = true;
            worker->application->abort();
        }
    }
}

void BatchRun::arm(Worker& worker)
{
    std::lock_guard<std::mutex> lock(worker.mutex);
    worker.armed = true;
    worker.fired = false;
    worker.deadline = Clock::now() + std::chrono::seconds(m_options.timeoutSeconds);
}

bool BatchRun::disarm(Worker& worker)
{
    std::lock_guard<std::mutex> lock(worker.mutex);
    worker.armed = false;
    return worker.fired;
}

void BatchRun::work(Worker& worker)
{
    for (;;) {
        if (stopRequested())
            break;
        const size_t index = m_next++;
        if (index >= m_files.size())
            break;
        post(process(worker, m_files[index]));
    }
    discardApplication(worker);
    --m_running;
    m_resultsReady.notify_one();
}

void BatchRun::ensureApplication(Worker& worker)
{
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        if (worker.application)
            return;
    }
    std::unique_ptr<engine::Application> application;
    if (m_started) {
        application = worker.backend->createApplication();
    } else {
        std::lock_guard<std::mutex> first(m_firstStart);
        application = worker.backend->createApplication();
        m_started = true;
    }
    std::lock_guard<std::mutex> lock(worker.mutex);
    worker.application = std::move(application);
    worker.workbooks = 0;
    if (stopRequested())
        worker.application->abort(); // the stop may have come while it started
}

void BatchRun::discardApplication(Worker& worker)
{
    std::unique_ptr<engine::Application> application;
    {
        std::lock_guard<std::mutex> lock(worker.mutex);
        application = std::move(worker.application);
    }
    if (application) {
        // Ended first: an instance that failed may not answer a polite request.
        application->abort();
        application.reset();
    }
}

FileResult BatchRun::process(Worker& worker, const BatchFile& file)
{
    QElapsedTimer clock;
    clock.start();
    FileResult result{file, FileResult::Status::Failed, 0, 0, QString(), QString(), QString()};
    const auto finished = [&](FileResult::Status status, const QString& error = QString()) {
        result.status = status;
        result.error = error;
        result.seconds = clock.elapsed() / 1000.0;
        return result;
    };
    if (stopRequested())
        return finished(FileResult::Status::Interrupted, QStringLiteral("not started: the run was interrupted"));

    const QFileInfo input(file.input);
    if (!input.exists())
        return finished(FileResult::Status::Failed,
                        QStringLiteral("The workbook %1 could not be opened: the file "
                                       "does not exist.")
                            .arg(file.input));
    if (!input.isFile())
        return finished(FileResult::Status::Failed,
                        QStringLiteral("The workbook %1 could not be opened: it is not a file.").arg(file.input));
    const QString lock = engine::calc::LockFile::pathFor(input.absoluteFilePath());
    if (m_options.inPlace && QFileInfo::exists(lock))
        return finished(FileResult::Status::Failed,
                        QStringLiteral("The workbook %1 was left alone: it is open in a spreadsheet application "
                                       "(lock file %2). Close it there and try again.")
                            .arg(file.input, lock));

    if (m_options.engine != BatchOptions::Engine::Office && ooxml::handles(input.fileName())) {
        if (editNatively(worker, file, result))
            return finished(result.status, result.error);
    }
    result.engine = QStringLiteral("office");

    // The office works on a private copy: it opens what it loads for writing and
    // leaves its temporary files beside what it stores.
    const QString copy = worker.folder + QLatin1Char('/') + input.fileName();
    const QString stored = worker.folder + QStringLiteral("/stored/") + input.fileName();
    QFile::remove(copy);
    QFile::remove(stored);
    const auto cleanUp = [&] {
        QFile::remove(copy);
        QFile::remove(stored);
    };
    {
        QFile original(file.input);
        if (!original.copy(copy))
            return finished(
                FileResult::Status::Failed,
                QStringLiteral("The workbook %1 could not be read: %2").arg(file.input, original.errorString()));
    }

    QString error;
    try {
        ensureApplication(worker);
    } catch (const std::exception& e) {
        error = describeFailure(e);
    } catch (...) {
        error = QStringLiteral("The spreadsheet application could not be started.");
    }
    if (!error.isEmpty()) {
        cleanUp();
        return finished(stopRequested() ? FileResult::Status::Interrupted : FileResult::Status::Failed, error);
    }

    engine::Application& application = *worker.application;
    arm(worker);
    try {
        application.openWorkbook(copy);
        const int n = application.workbookCount();
        CountingWorkbook workbook(application.workbook(n));
        for (const FontChange& change : m_options.changes) {
            if (m_options.scope == ChangeScope::ActiveSheetOnly)
                Excel1::ChangeActiveSheet(workbook, change);
            else
                Excel1::ChangeWorkbook(workbook, change);
        }
        result.cells = workbook.changedCells();
        if (result.cells > 0)
            application.storeWorkbook(n, stored);
        application.closeWorkbook(n);
    } catch (const std::exception& e) {
        error = describeFailure(e);
        if (error.isEmpty())
            error = QStringLiteral("The workbook %1 could not be changed.").arg(file.input);
    } catch (...) {
        // Whatever else an office call lets through ends this file, never the run.
        error = QStringLiteral("The workbook %1 could not be changed: the spreadsheet application failed.")
                    .arg(file.input);
    }
    const bool fired = disarm(worker);

    if (stopRequested()) {
        discardApplication(worker);
        cleanUp();
        result.cells = 0;
        return finished(FileResult::Status::Interrupted, QStringLiteral("the run was interrupted"));
    }
    if (fired)
        error = QStringLiteral("The workbook %1 was not done within %2 seconds; its office instance was ended.")
                    .arg(file.input)
                    .arg(m_options.timeoutSeconds);
    if (!error.isEmpty()) {
        // The instance may be in any state now: the next file gets a new one.
        discardApplication(worker);
        cleanUp();
        result.cells = 0;
        error.replace(QFileInfo(stored).absoluteFilePath(), file.output);
        error.replace(QFileInfo(copy).absoluteFilePath(), file.input);
        return finished(FileResult::Status::Failed, error);
    }
    QFile::remove(copy);

    const FileResult::Status status = result.cells > 0 ? FileResult::Status::Changed : FileResult::Status::Unchanged;
    error = placeOutput(file, stored, result.cells > 0);
    QFile::remove(stored);

    ++worker.workbooks;
    const qint64 limit = qint64(m_options.memoryLimitMb) * 1024 * 1024;
    if (worker.workbooks >= m_options.recycleAfter || application.residentBytes() > limit)
        discardApplication(worker);

    if (!error.isEmpty()) {
        result.cells = 0;
        return finished(FileResult::Status::Failed, error);
    }
    return finished(status);
}

QString BatchRun::placeOutput(const BatchFile& file, const QString& stored, bool changed) const
{
    try {
        if (changed) {
            FileOutput::place(stored, file.output, file.backup, m_options.inPlace);
        } else if (!m_options.inPlace) {
            // Nothing to change: an output folder gets the original's bytes, and
            // an original changed in place stays as it is.
            FileOutput::place(file.input, file.output);
        }
    } catch (const Failure& failure) {
        return QStringLiteral("The workbook %1 could not be written to %2: %3")
            .arg(file.input, file.output, failure.description());
    }
    return {};
}

bool BatchRun::editNatively(Worker& worker, const BatchFile& file, FileResult& result)
{
    result.engine = QStringLiteral("native");
    // The original is only read; the changed package goes to our private
    // folder first and is then placed as the office's stored file is.
    const QString edited = worker.folder + QStringLiteral("/native-") + QFileInfo(file.input).fileName();
    QFile::remove(edited);
    ooxml::EditOutcome outcome;
    QString error;
    try {
        outcome = ooxml::editFonts(QFile::encodeName(file.input), QFile::encodeName(edited),
                                   NativeEngine::editOf(m_options.changes), NativeEngine::scopeOf(m_options.scope),
                                   &stopFlag);
    } catch (const std::exception& e) {
        error = describeFailure(e);
        if (error.isEmpty())
            error = QStringLiteral("The workbook %1 could not be changed.").arg(file.input);
    }
    if (stopRequested()) {
        QFile::remove(edited);
        result.status = FileResult::Status::Interrupted;
        result.error = QStringLiteral("the run was interrupted");
        return true;
    }
    if (error.isEmpty() && outcome.status == ooxml::EditOutcome::Status::Undecidable) {
        if (m_options.engine == BatchOptions::Engine::Auto) {
            result.why = outcome.reason;
            return false;
        }
        error = QStringLiteral("The workbook %1 needs the office to tell what some cells show (%2); "
                               "run it with --engine auto or office.")
                    .arg(file.input, outcome.reason);
    }
    if (!error.isEmpty()) {
        QFile::remove(edited);
        error.replace(QFileInfo(edited).absoluteFilePath(), file.output);
        result.status = FileResult::Status::Failed;
        result.error = error;
        return true;
    }
    const bool changed = outcome.status == ooxml::EditOutcome::Status::Changed;
    result.error = placeOutput(file, edited, changed);
    QFile::remove(edited);
    result.cells = result.error.isEmpty() && changed ? outcome.cells : 0;
    result.status = !result.error.isEmpty() ? FileResult::Status::Failed
        : changed                           ? FileResult::Status::Changed
                                            : FileResult::Status::Unchanged;
    return true;
}
