#include "batch/BatchRun.h"

#include "base/Failure.h"
#include "base/FileName.h"
#include "batch/BatchProgress.h"
#include "batch/CountingWorkbook.h"
#include "batch/FileFormat.h"
#include "batch/FileOutput.h"
#include "batch/NativeEngine.h"
#include "engine/Excel1.h"
#include "engine/calc/PrivateFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <chrono>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> stopFlag{false};

using Clock = std::chrono::steady_clock;

FileOutput::Placement placementOf(const BatchFile& file, const BatchOptions& options,
                                  const std::optional<FileIdentity>& read = std::nullopt)
{
    FileOutput::Placement placement;
    placement.target = file.output;
    placement.inPlace = options.inPlace;
    placement.backup = file.backup;
    placement.overwrite = options.overwrite;
    placement.root = file.outputRoot;
    placement.source = file.input;
    placement.sourceRead = read;
    return placement;
}

// ".xlsx" of "Book.xlsx": the office's type detection takes a hint from it.
// None when it is not a short run of letters and digits.
QByteArray extensionOf(const QByteArray& path)
{
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    const qsizetype dot = name.lastIndexOf('.');
    if (dot <= 0 || name.size() - dot > 10 || name.size() - dot < 2)
        return QByteArray();
    for (qsizetype i = dot + 1; i < name.size(); ++i) {
        const char c = name.at(i);
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return QByteArray();
    }
    return name.mid(dot);
}

// The office's text with our private copies' names, whole paths or bare file
// names, as the user knows those files; in one pass, so that a user's name
// holding a copy's is left alone.
QString userNames(const QString& text, const std::vector<std::pair<QString, QString>>& names)
{
    QStringList alternatives;
    for (const auto& name : names)
        alternatives << QRegularExpression::escape(name.first);
    const QRegularExpression pattern(QStringLiteral("(?<![\\w./-])(?:%1)(?![\\w/-])").arg(alternatives.join('|')));
    QString result;
    qsizetype at = 0;
    for (auto match = pattern.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        result += text.mid(at, found.capturedStart() - at);
        for (const auto& name : names) {
            if (name.first == found.captured()) {
                result += name.second;
                break;
            }
        }
        at = found.capturedEnd();
    }
    return result + text.mid(at);
}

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
    // A run the native engine does alone needs neither offices nor their folders.
    bool office = m_options.engine != BatchOptions::Engine::Native;
    for (const BatchFile& file : m_files)
        office = office || !ooxml::handles(QString::fromLatin1(extensionOf(file.input)));
    // The work folder records this run, so that a later run can remove it if
    // this one is killed; this run removes those of earlier ones.
    engine::calc::PrivateFolders::removeLeftBehind(QDir::tempPath(), QStringLiteral("fontvane-batch-*"));
    if (office) {
        m_work = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/fontvane-batch-XXXXXX"));
        if (m_work->isValid())
            engine::calc::PrivateFolders::writeOwner(m_work->path());
    }
    if (m_work && !m_work->isValid()) {
        for (const BatchFile& file : m_files) {
            FileResult result{file, FileResult::Status::Failed, 0, 0,
                              QStringLiteral("no private work folder could be made in %1").arg(QDir::tempPath())};
            progress.fileDone(result);
        }
        return;
    }
    // The offices keep their temporary files in our work folder: an office
    // ended mid-file leaves its own behind, and the folder goes at the end.
    // Set before any worker starts an office; the offices take our environment.
    if (m_work) {
        const QString officeTemporary = m_work->filePath(QStringLiteral("office"));
        QDir().mkpath(officeTemporary);
        qputenv("TMPDIR", QFile::encodeName(officeTemporary));
    }
    const int workers = int(std::min<size_t>(size_t(m_options.jobs), m_files.size()));
    for (int i = 0; i < workers; ++i) {
        auto worker = std::make_unique<Worker>();
        worker->number = i + 1;
        if (m_work) {
            worker->folder = m_work->filePath(QString::number(i + 1));
            QDir().mkpath(worker->folder + QStringLiteral("/stored"));
            worker->backend = m_makeBackend();
        }
        m_workers.push_back(std::move(worker));
    }
    m_running = workers;
    if (m_options.engine != BatchOptions::Engine::Office) {
        constexpr int committers = 8;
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
            for (const auto& worker : m_workers) {
                std::lock_guard<std::mutex> lock(worker->mutex);
                if (worker->application)
                    worker->application->abort();
            }
        }
        watch();
        if (m_running == 0 && m_commitsPending == 0) {
            std::lock_guard<std::mutex> lock(m_resultsMutex);
            if (m_results.empty())
                break;
        }
    }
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
    for (size_t i = std::min(m_next.load(), m_files.size()); i < m_files.size(); ++i)
        progress.fileDone(FileResult{m_files[i],
                                     FileResult::Status::Interrupted,
                                     0,
                                     0,
                                     QStringLiteral("not started: the run was interrupted"),
                                     {},
                                     {}});
}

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
            if (m_commits.empty())
                return;
            commit = std::move(m_commits.front());
            m_commits.pop_front();
            m_commitRoom.notify_one();
        }
        FileResult& result = commit->result;
        if (stopRequested()) {
            result.status = FileResult::Status::Interrupted;
            result.error = QStringLiteral("the run was interrupted");
            result.cells = 0;
        } else {
            try {
                commit->writer->commit();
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
        commit->writer.reset(); // an uncommitted file goes now
        result.seconds = commit->clock.elapsed() / 1000.0;
        {
            // Under the lock, so that the run's loop sees the last one end.
            std::lock_guard<std::mutex> lock(m_resultsMutex);
            m_results.push_back(std::move(result));
            --m_commitsPending;
        }
        m_resultsReady.notify_one();
    }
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
        std::unique_ptr<Commit> commit;
        FileResult result = process(worker, m_files[index], &commit);
        if (commit) {
            commit->result = std::move(result);
            submit(std::move(commit));
        } else {
            post(std::move(result));
        }
    }
    discardApplication(worker);
    {
        std::lock_guard<std::mutex> lock(m_resultsMutex);
        --m_running;
    }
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

QString BatchRun::refusal(const BatchFile& file) const
{
    const QString input = FileName::shown(file.input);
    struct stat info;
    if (::stat(file.input.constData(), &info) != 0)
        return QStringLiteral("The workbook %1 could not be opened: the file does not exist.").arg(input);
    if (!S_ISREG(info.st_mode))
        return QStringLiteral("The workbook %1 could not be opened: it is not a file.").arg(input);
    int error = 0;
    switch (FileFormat::of(file.input, &error)) {
    case FileFormat::Kind::Missing:
        return QStringLiteral("The workbook %1 could not be read: %2")
            .arg(input, QString::fromLocal8Bit(std::strerror(error)));
    case FileFormat::Kind::Empty:
        return QStringLiteral("The file %1 was left alone: it is empty.").arg(input);
    case FileFormat::Kind::Text:
        return QStringLiteral("The file %1 was left alone: it is a text file (CSV or similar), which holds no fonts.")
            .arg(input);
    case FileFormat::Kind::Container:
    case FileFormat::Kind::Markup:
    case FileFormat::Kind::Binary:
        break;
    }
    if (m_options.inPlace) {
        // The office's lock file beside it, ".~lock.<name>#", built from the
        // name's bytes: the engine's text form of it would lose some.
        const qsizetype slash = file.input.lastIndexOf('/');
        const QByteArray lock = file.input.left(slash + 1) + ".~lock." + file.input.mid(slash + 1) + '#';
        struct stat lockInfo;
        if (::lstat(lock.constData(), &lockInfo) == 0)
            return QStringLiteral("The workbook %1 was left alone: it is open in a spreadsheet application "
                                  "(lock file %2). Close it there and try again.")
                .arg(input, FileName::shown(lock));
    }
    const QString refused = FileOutput::refusal(placementOf(file, m_options));
    if (!refused.isEmpty())
        return QStringLiteral("The workbook %1 was not changed: %2.").arg(input, refused);
    return QString();
}

BatchRun::Produced BatchRun::changeInOffice(Worker& worker, const BatchFile& file)
{
    Produced produced;
    // The office works on a private copy under a short name: it opens what it
    // loads for writing, keeps a lock file beside it whose name must fit, and
    // leaves its temporary files beside what it stores.
    const QByteArray extension = extensionOf(file.input);
    const QString copy = worker.folder + QStringLiteral("/in") + QString::fromLatin1(extension);
    const QString stored = worker.folder + QStringLiteral("/stored/out") + QString::fromLatin1(extension);
    QFile::remove(copy);
    QFile::remove(stored);
    const auto cleanUp = [&] {
        QFile::remove(copy);
        QFile::remove(stored);
    };
    try {
        // What the input was before the office read it: it is replaced only if it still is.
        produced.read = FileOutput::copy(file.input, QFile::encodeName(copy));
    } catch (const Failure& failure) {
        QFile::remove(copy);
        produced.error = QStringLiteral("The workbook %1 could not be read: %2")
                             .arg(FileName::shown(file.input), failure.description());
        return produced;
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
        produced.interrupted = stopRequested();
        produced.error = error;
        return produced;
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
        produced.cells = workbook.changedCells();
        if (produced.cells > 0)
            application.storeWorkbook(n, stored);
        application.closeWorkbook(n);
    } catch (const std::exception& e) {
        error = describeFailure(e);
        if (error.isEmpty())
            error = QStringLiteral("The workbook %1 could not be changed.").arg(copy);
    } catch (...) {
        // Whatever else an office call lets through ends this file, never the run.
        error = QStringLiteral("The workbook %1 could not be changed: the spreadsheet application failed.").arg(copy);
    }
    const bool fired = disarm(worker);

    if (stopRequested()) {
        discardApplication(worker);
        cleanUp();
        produced.cells = 0;
        produced.interrupted = true;
        produced.error = QStringLiteral("the run was interrupted");
        return produced;
    }
    if (fired)
        error = QStringLiteral("The workbook %1 was not done within %2; its office instance was ended.")
                    .arg(copy, BatchProgress::counted(m_options.timeoutSeconds, "second", "seconds"));
    if (!error.isEmpty()) {
        // The instance may be in any state now: the next file gets a new one.
        discardApplication(worker);
        cleanUp();
        produced.cells = 0;
        produced.error = userNames(error,
                                   {{QFileInfo(stored).absoluteFilePath(), FileName::shown(file.output)},
                                    {QFileInfo(copy).absoluteFilePath(), FileName::shown(file.input)},
                                    {QFileInfo(copy).fileName(), FileName::shown(file.input)}});
        return produced;
    }
    QFile::remove(copy);
    if (produced.cells > 0)
        produced.changed = QFile::encodeName(stored);

    ++worker.workbooks;
    const qint64 limit = qint64(m_options.memoryLimitMb) * 1024 * 1024;
    if (worker.workbooks >= m_options.recycleAfter || application.residentBytes() > limit)
        discardApplication(worker);
    return produced;
}

BatchRun::Produced BatchRun::changeNatively(const BatchFile& file, QString* why)
{
    Produced produced;
    // The original is only read; the changed package is written straight
    // into the temporary file beside its target, which takes the target's
    // name once the edit is done.
    // One descriptor for the whole edit: what it reads is one file, whatever
    // the name names meanwhile; the output replaces or joins it only while
    // the name still names that file unchanged.
    struct Input
    {
        int fd = -1;
        ~Input()
        {
            if (fd >= 0)
                ::close(fd);
        }
    } input;
    input.fd = ::open(file.input.constData(), O_RDONLY | O_CLOEXEC);
    if (input.fd >= 0)
        produced.read = FileIdentity::of(input.fd);
    if (!produced.read) {
        produced.error = QStringLiteral("The workbook %1 could not be read: %2")
                             .arg(FileName::shown(file.input), QString::fromLocal8Bit(std::strerror(errno)));
        return produced;
    }
    auto writer = std::make_unique<FileOutput::Writer>(placementOf(file, m_options, produced.read));
    QString placementError;
    const ooxml::OutputFile output = [&] {
        try {
            return writer->open();
        } catch (const Failure& failure) {
            placementError = failure.description();
            throw;
        }
    };
    ooxml::EditOutcome outcome;
    try {
        outcome = ooxml::editFonts(input.fd, file.input, output, NativeEngine::editOf(m_options.changes),
                                   NativeEngine::scopeOf(m_options.scope), &stopFlag);
    } catch (const std::exception& e) {
        if (!placementError.isEmpty()) {
            produced.error = QStringLiteral("The workbook %1 could not be written to %2: %3")
                                 .arg(FileName::shown(file.input), FileName::shown(file.output), placementError);
            return produced;
        }
        produced.error = describeFailure(e);
        if (produced.error.isEmpty())
            produced.error = QStringLiteral("The workbook %1 could not be changed.").arg(FileName::shown(file.input));
    }
    if (stopRequested()) {
        produced.interrupted = true;
        produced.error = QStringLiteral("the run was interrupted");
        return produced;
    }
    const bool undecidable = outcome.status == ooxml::EditOutcome::Status::Undecidable;
    if (produced.error.isEmpty() && (undecidable || outcome.status == ooxml::EditOutcome::Status::NotNative)) {
        if (m_options.engine == BatchOptions::Engine::Auto) {
            *why = outcome.reason;
            return produced;
        }
        produced.error = undecidable
            ? QStringLiteral("The workbook %1 needs the office to tell what some cells show "
                             "(%2); run it with --engine auto or office.")
                  .arg(FileName::shown(file.input), outcome.reason)
            : QStringLiteral("The workbook %1 cannot be edited: %2.").arg(FileName::shown(file.input), outcome.reason);
    }
    if (!produced.error.isEmpty()) {
        // The engine names the file by its decoded name; our messages name it
        // as given, with every byte of it.
        const QByteArray name = file.input.mid(file.input.lastIndexOf('/') + 1);
        const QString decoded = QFile::decodeName(name);
        const qsizetype at = produced.error.indexOf(decoded);
        if (at >= 0 && !produced.error.contains(QFile::decodeName(file.input)))
            produced.error.replace(at, decoded.size(), FileName::shown(file.input));
        return produced;
    }
    if (outcome.status == ooxml::EditOutcome::Status::Changed) {
        produced.cells = outcome.cells;
        produced.written = std::move(writer);
    }
    return produced;
}

QString BatchRun::placeOutput(const BatchFile& file, const QByteArray& changed,
                              const std::optional<FileIdentity>& read) const
{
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

FileResult BatchRun::process(Worker& worker, const BatchFile& file, std::unique_ptr<Commit>* commit)
{
    QElapsedTimer clock;
    clock.start();
    FileResult result{file, FileResult::Status::Failed, 0, 0, QString()};
    const auto finished = [&](FileResult::Status status, const QString& error = QString()) {
        result.status = status;
        result.error = error;
        result.seconds = clock.elapsed() / 1000.0;
        if (status != FileResult::Status::Changed && status != FileResult::Status::Unchanged)
            result.cells = 0;
        return result;
    };
    if (stopRequested())
        return finished(FileResult::Status::Interrupted, QStringLiteral("not started: the run was interrupted"));
    const QString refused = refusal(file);
    if (!refused.isEmpty())
        return finished(FileResult::Status::Failed, refused);

    Produced produced;
    if (m_options.engine != BatchOptions::Engine::Office
        && ooxml::handles(QString::fromLatin1(extensionOf(file.input)))) {
        result.engine = QStringLiteral("native");
        produced = changeNatively(file, &result.why);
    }
    if ((result.engine.isEmpty() || !result.why.isEmpty()) && extensionOf(file.input).toLower() == ".xlsb") {
        // No office stores this format: the native edit is its only one.
        if (result.why.isEmpty())
            return finished(FileResult::Status::Failed,
                            QStringLiteral("The workbook %1 was left alone: the office cannot write binary workbooks "
                                           "(.xlsb); use --engine native or auto.")
                                .arg(FileName::shown(file.input)));
        return finished(FileResult::Status::Failed,
                        QStringLiteral("The workbook %1 was left alone: the native edit cannot do it alone (%2), and "
                                       "the office cannot write binary workbooks (.xlsb).")
                            .arg(FileName::shown(file.input), result.why));
    }
    if (result.engine.isEmpty() || !result.why.isEmpty()) {
        result.engine = QStringLiteral("office");
        produced = changeInOffice(worker, file);
    }
    if (produced.interrupted)
        return finished(FileResult::Status::Interrupted, produced.error);
    if (!produced.error.isEmpty())
        return finished(FileResult::Status::Failed, produced.error);
    result.cells = produced.cells;
    if (produced.written) {
        *commit = std::make_unique<Commit>();
        (*commit)->writer = std::move(produced.written);
        (*commit)->clock = clock;
        return finished(FileResult::Status::Changed);
    }
    const QString error = placeOutput(file, produced.changed, produced.read);
    if (!produced.changed.isEmpty())
        ::unlink(produced.changed.constData());
    if (!error.isEmpty())
        return finished(FileResult::Status::Failed, error);
    return finished(produced.changed.isEmpty() ? FileResult::Status::Unchanged : FileResult::Status::Changed);
}
