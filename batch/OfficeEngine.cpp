/*
 * Changes each file through a spreadsheet application instance that belongs to a lane, a numbered
 * worker. The input is copied into the lane's private folder, the instance opens the copy and
 * applies the run's font changes, and the stored result's name is handed back for the run to
 * place. A watcher thread wakes every 100 ms and aborts an instance whose armed deadline has
 * passed or whose run has stopped; arm() and disarm() bracket every office call, and the fired
 * flag becomes a timeout error. Lanes are made lazily under m_lanesMutex, and each lane's own
 * mutex guards what it shares with the watcher.
 */
#include "batch/OfficeEngine.h"

#include "base/Failure.h"
#include "base/FileName.h"
#include "batch/BatchProgress.h"
#include "batch/CountingWorkbook.h"
#include "engine/CellRuns.h"
#include "engine/Excel1.h"
#include "engine/calc/PrivateFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The office's text with our private copies' names, whole paths or bare file
// names, as the user knows those files; in one pass, so that a user's name
// holding a copy's is left alone.
QString userNames(const QString& text, const std::vector<std::pair<QString, QString>>& names)
{
    // Each name is escaped so that dots and other characters in a path match only themselves.
    QStringList alternatives;
    for (const auto& name : names)
        alternatives << QRegularExpression::escape(name.first);
    // The lookbehind refuses a match preceded by a word character, '.', '/' or '-', so a bare copy
    // name inside a longer path or file name is left as it is; a trailing '.' is allowed, so
    // "in.xlsx." at the end of a sentence still matches.
    const QRegularExpression pattern(QStringLiteral("(?<![\\w./-])(?:%1)(?![\\w/-])").arg(alternatives.join('|')));
    QString result;
    qsizetype at = 0;
    for (auto match = pattern.globalMatch(text); match.hasNext();) {
        const QRegularExpressionMatch found = match.next();
        result += text.mid(at, found.capturedStart() - at);
        // The match is exactly one of the escaped names, so comparing it with each name in turn
        // finds the replacement.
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

// Copies what input holds, from its start, into a new file at path; the error, or empty.
QString copyDescriptor(int input, const QString& path)
{
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return out.errorString();
    std::vector<char> buffer(1 << 20);
    // pread reads at an explicit offset, so the descriptor's own position is untouched and the
    // copy always starts at byte 0.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(input, buffer.data(), buffer.size(), at);
        // A read cut short by a signal is retried at the same offset.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return QString::fromLocal8Bit(std::strerror(errno));
        if (got == 0)
            break;
        // A short write counts as a failure, so a partial copy is never reported as done.
        if (out.write(buffer.data(), got) != got)
            return out.errorString();
        at += got;
    }
    if (!out.flush())
        return out.errorString();
    return QString();
}

// Which of cells (all on sheet) show text, by the rule the office path
// changes cells by: its search of the sheet, over the box around the cells.
void readShown(engine::Worksheet& sheet, const std::vector<ooxml::AskedCell>& cells, const std::vector<size_t>& asked,
               std::vector<bool>& shows)
{
    // Maps (row, column) to the cell's index in cells; rows and columns of the asked cells also
    // widen the box. The caller passes a non-empty asked, since front() is read first.
    std::map<std::pair<qint64, qint64>, size_t> wanted;
    qint64 top = cells[asked.front()].row, bottom = top;
    qint64 left = cells[asked.front()].column, right = left;
    for (size_t i : asked) {
        const ooxml::AskedCell& cell = cells[i];
        wanted.emplace(std::make_pair(cell.row, cell.column), i);
        top = std::min(top, cell.row);
        bottom = std::max(bottom, cell.row);
        left = std::min(left, cell.column);
        right = std::max(right, cell.column);
    }
    // For example, cells at (3,2) and (5,4) give a box starting at row 3, column 2, three rows
    // tall and three columns wide.
    const engine::CellRect box{int(top), int(left), int(bottom - top + 1), int(right - left + 1)};
    // Each range the sheet reports as non-blank is walked row by row; lower_bound jumps to the
    // first wanted cell at or after the range's first column, and the walk stops at the row's end
    // or past lastColumn. Non-blank cells that were not asked about are not in wanted and are
    // skipped.
    sheet.nonBlankRanges(box, [&](const std::vector<engine::CellRect>& piece) {
        for (const engine::CellRect& r : piece)
            for (int row = r.firstRow; row <= r.lastRow(); ++row)
                for (auto at = wanted.lower_bound({row, r.firstColumn});
                     at != wanted.end() && at->first.first == row && at->first.second <= r.lastColumn(); ++at)
                    shows[at->second] = true;
    });
}

} // namespace

struct OfficeEngine::Lane
{
    // The folder's name is the lane number plus one, with a "stored" subfolder for results.
    QString folder; // private: the copy the office loads and the file it stores
    std::unique_ptr<engine::Backend> backend;
    // Reset to 0 whenever a new instance is started; done() compares it with the recycle limit.
    int workbooks = 0; // done by the current instance

    // Shared with the watch.
    std::mutex mutex;
    std::unique_ptr<engine::Application> application;
    bool armed = false;
    // Set by the watcher when it aborts the instance, so each arm() leads to at most one abort.
    bool fired = false;
    Clock::time_point deadline;
};

OfficeEngine::OfficeEngine(const BatchOptions& options, const std::atomic<bool>* stop, BackendFactory makeBackend)
    : m_options(options)
    , m_stop(stop)
    , m_makeBackend(std::move(makeBackend))
    , m_work([] {
        // The work folder records this run, so that a later run can remove it
        // if this one is killed; this run removes those of earlier ones.
        engine::calc::PrivateFolders::removeLeftBehind(QDir::tempPath(), QStringLiteral("fontvane-batch-*"));
        // The returned pattern names a fresh folder in the system temporary folder.
        return QDir::tempPath() + QStringLiteral("/fontvane-batch-XXXXXX");
    }())
{
    if (!m_work.isValid())
        throw Failure(QStringLiteral("no private work folder could be made in %1.").arg(QDir::tempPath()));
    engine::calc::PrivateFolders::writeOwner(m_work.path());
    // The offices keep their temporary files in our work folder: an office
    // ended mid-file leaves its own behind, and the folder goes at the end.
    m_temporary = m_work.filePath(QStringLiteral("office"));
    QDir().mkpath(m_temporary);
    // Started last, after m_work and m_temporary are ready, because the thread runs until the
    // destructor ends it.
    m_watcher = std::thread([this] { watch(); });
}

OfficeEngine::~OfficeEngine()
{
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        // Set under the watch mutex so the wait's predicate in watch() cannot miss it.
        m_ending = true;
    }
    m_watchEnd.notify_all();
    // Joined before the lanes are discarded, so the watcher no longer touches any of them.
    m_watcher.join();
    for (const auto& lane : m_lanes)
        if (lane)
            discardApplication(*lane);
}

OfficeEngine::Lane& OfficeEngine::laneOf(int number)
{
    std::lock_guard<std::mutex> lock(m_lanesMutex);
    // A larger lane number grows the vector with empty slots; Lane objects are held by pointer, so
    // references handed out earlier stay valid.
    if (size_t(number) >= m_lanes.size())
        m_lanes.resize(size_t(number) + 1);
    std::unique_ptr<Lane>& lane = m_lanes[size_t(number)];
    if (!lane) {
        lane = std::make_unique<Lane>();
        lane->folder = m_work.filePath(QString::number(number + 1));
        QDir().mkpath(lane->folder + QStringLiteral("/stored"));
        lane->backend = m_makeBackend(m_temporary);
    }
    return *lane;
}

void OfficeEngine::release(int number)
{
    Lane* lane = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_lanesMutex);
        // A lane that was never made has nothing to release; none is created here.
        if (size_t(number) < m_lanes.size())
            lane = m_lanes[size_t(number)].get();
    }
    // The application is discarded outside m_lanesMutex, so other lanes are not held up while an
    // instance ends.
    if (lane)
        discardApplication(*lane);
}

void OfficeEngine::abort()
{
    // Takes m_lanesMutex and then each lane's mutex, the same order watch() uses.
    std::lock_guard<std::mutex> lanes(m_lanesMutex);
    for (const auto& lane : m_lanes) {
        if (!lane)
            continue;
        std::lock_guard<std::mutex> lock(lane->mutex);
        if (lane->application)
            lane->application->abort();
    }
}

void OfficeEngine::watch()
{
    std::unique_lock<std::mutex> ending(m_watchMutex);
    // The wait returns true only once m_ending is set; every other wake, after 100 ms or a
    // spurious one, runs one scan of the lanes.
    while (!m_watchEnd.wait_for(ending, std::chrono::milliseconds(100), [&] { return m_ending; })) {
        const Clock::time_point now = Clock::now();
        // A stop ends the offices from here too: the run's own thread may be
        // the one waiting for an office.
        const bool stopping = stopped();
        std::lock_guard<std::mutex> lanes(m_lanesMutex);
        for (const auto& lane : m_lanes) {
            if (!lane)
                continue;
            std::lock_guard<std::mutex> lock(lane->mutex);
            // A stop aborts every live instance, armed or not; a timeout aborts only an armed lane
            // whose deadline has passed.
            if (lane->application && !lane->fired && (stopping || (lane->armed && now > lane->deadline))) {
                lane->fired = true;
                lane->application->abort();
            }
        }
    }
}

void OfficeEngine::arm(Lane& lane)
{
    std::lock_guard<std::mutex> lock(lane.mutex);
    lane.armed = true;
    lane.fired = false;
    // For example, a timeoutSeconds of 60 gives a deadline 60 seconds after this call; fired is
    // cleared so that a fresh abort can be recorded.
    lane.deadline = Clock::now() + std::chrono::seconds(m_options.timeoutSeconds);
}

bool OfficeEngine::disarm(Lane& lane)
{
    std::lock_guard<std::mutex> lock(lane.mutex);
    lane.armed = false;
    // True when the watcher aborted the instance after the last arm(), either for a timeout or for
    // a stop.
    return lane.fired;
}

QString OfficeEngine::startApplication(Lane& lane)
{
    // Turns any failure to start into an error text, so the callers decide what it means for the
    // file.
    try {
        ensureApplication(lane);
    } catch (const std::exception& e) {
        return describeFailure(e);
    } catch (...) {
        return QStringLiteral("The spreadsheet application could not be started.");
    }
    return QString();
}

void OfficeEngine::ensureApplication(Lane& lane)
{
    {
        std::lock_guard<std::mutex> lock(lane.mutex);
        // Only the check takes the lane mutex; the slow start below runs without it, so the
        // watcher is not blocked meanwhile.
        if (lane.application)
            return;
    }
    std::unique_ptr<engine::Application> application;
    // Until the first instance has started, starts take m_firstStart one at a time; after that,
    // lanes start theirs in parallel.
    if (m_started) {
        application = lane.backend->createApplication();
    } else {
        std::lock_guard<std::mutex> first(m_firstStart);
        application = lane.backend->createApplication();
        m_started = true;
    }
    std::lock_guard<std::mutex> lock(lane.mutex);
    lane.application = std::move(application);
    lane.workbooks = 0;
    // abort() and watch() only reach instances already stored in a lane, so a stop that came
    // during the start is applied here.
    if (stopped())
        lane.application->abort(); // the stop may have come while it started
}

void OfficeEngine::discardApplication(Lane& lane)
{
    std::unique_ptr<engine::Application> application;
    {
        std::lock_guard<std::mutex> lock(lane.mutex);
        // Moved out under the lock so the watcher and abort() can no longer reach the instance
        // while it is ended and destroyed.
        application = std::move(lane.application);
    }
    if (application) {
        // Ended first: an instance that failed may not answer a polite request.
        application->abort();
        application.reset();
    }
}

ProducedFile OfficeEngine::change(const BatchFile& file, int number)
{
    ProducedFile produced;
    Lane& lane = laneOf(number);
    // The office works on a private copy under a short name: it opens what it
    // loads for writing, keeps a lock file beside it whose name must fit, and
    // leaves its temporary files beside what it stores.
    const QByteArray extension = extensionOf(file.input);
    const QString copy = lane.folder + QStringLiteral("/in") + QString::fromLatin1(extension);
    const QString stored = lane.folder + QStringLiteral("/stored/out") + QString::fromLatin1(extension);
    // Leftovers from an earlier file in this lane are removed before the new copy is made.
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

    if (const QString error = startApplication(lane); !error.isEmpty()) {
        cleanUp();
        // A failed start after a stop is reported as an interruption, not as a failure of this
        // file.
        produced.interrupted = stopped();
        produced.error = error;
        return produced;
    }

    engine::Application& application = *lane.application;
    QString error;
    arm(lane);
    try {
        application.openWorkbook(copy);
        const int n = application.workbookCount();
        // The workbook is taken at the index equal to the count read just after opening it.
        CountingWorkbook workbook(application.workbook(n));
        for (const FontChange& change : m_options.changes) {
            if (m_options.scope == ChangeScope::ActiveSheetOnly)
                Excel1::ChangeActiveSheet(workbook, change);
            else
                Excel1::ChangeWorkbook(workbook, change);
        }
        produced.cells = workbook.changedCells();
        // Stored only when some cell changed; an unchanged file leaves no stored file and
        // produced.changed stays empty.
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
    const bool fired = disarm(lane);

    // Checked before fired, because a stop also sets fired; a stopped run is reported as
    // interrupted, never as timed out.
    if (stopped()) {
        discardApplication(lane);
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
        discardApplication(lane);
        cleanUp();
        produced.cells = 0;
        // The messages name the lane's private copy; the absolute paths and the bare copy name are
        // turned back into the user's input and output names.
        produced.error = userNames(error,
                                   {{QFileInfo(stored).absoluteFilePath(), FileName::shown(file.output)},
                                    {QFileInfo(copy).absoluteFilePath(), FileName::shown(file.input)},
                                    {QFileInfo(copy).fileName(), FileName::shown(file.input)}});
        return produced;
    }
    // The copy is no longer needed; the stored file stays for the run to place when cells were
    // changed.
    QFile::remove(copy);
    if (produced.cells > 0)
        produced.changed = QFile::encodeName(stored);

    // Only a file that went through without error counts towards recycling the instance.
    done(lane);
    return produced;
}

void OfficeEngine::done(Lane& lane)
{
    ++lane.workbooks;
    // The limit is in bytes: a memoryLimitMb of 512 gives 536870912. An instance is discarded once
    // its workbook count reaches recycleAfter or its resident size passes the limit, and the next
    // file starts a new one.
    const qint64 limit = qint64(m_options.memoryLimitMb) * 1024 * 1024;
    if (lane.workbooks >= m_options.recycleAfter || lane.application->residentBytes() > limit)
        discardApplication(lane);
}

std::vector<bool> OfficeEngine::showText(const BatchFile& file, int input, const std::vector<ooxml::AskedCell>& cells,
                                         int number)
{
    std::vector<bool> shows(cells.size(), false);
    // With no cells to ask about, no copy is made and no instance is started.
    if (cells.empty())
        return shows;
    Lane& lane = laneOf(number);
    const QString copy = lane.folder + QStringLiteral("/read") + QString::fromLatin1(extensionOf(file.input));
    QFile::remove(copy);
    // The copy is made from the open descriptor, not from the name, so the office reads the same
    // file that was checked.
    const QString copyError = copyDescriptor(input, copy);
    if (!copyError.isEmpty()) {
        QFile::remove(copy);
        throw Failure(
            QStringLiteral("The workbook %1 could not be read: %2").arg(FileName::shown(file.input), copyError));
    }

    if (const QString error = startApplication(lane); !error.isEmpty()) {
        QFile::remove(copy);
        throw Failure(error);
    }

    engine::Application& application = *lane.application;
    QString error;
    arm(lane);
    try {
        application.openWorkbookToRead(copy);
        const int n = application.workbookCount();
        // Indices are grouped by sheet name so that each sheet is searched once, for all of its
        // asked cells.
        std::map<QString, std::vector<size_t>> bySheet;
        for (size_t i = 0; i < cells.size(); ++i)
            bySheet[cells[i].sheet].push_back(i);
        for (const std::shared_ptr<engine::Worksheet>& sheet : application.workbook(n)->worksheets()) {
            const auto asked = bySheet.find(sheet->name());
            if (asked == bySheet.end())
                continue;
            readShown(*sheet, cells, asked->second, shows);
            bySheet.erase(asked);
        }
        // The sheets never found are left in the map; the error names the first of them in the
        // map's order.
        if (!bySheet.empty())
            error = QStringLiteral("The workbook %1 has no sheet named \"%2\" in the spreadsheet application.")
                        .arg(copy, bySheet.begin()->first);
        application.closeWorkbook(n);
    } catch (const std::exception& e) {
        error = describeFailure(e);
        if (error.isEmpty())
            error = QStringLiteral("The cells of %1 could not be read.").arg(copy);
    } catch (...) {
        error = QStringLiteral("The cells of %1 could not be read: the spreadsheet application failed.").arg(copy);
    }
    const bool fired = disarm(lane);
    // Removed on every path here, since nothing is stored from a read; failures throw instead of
    // returning an error.
    QFile::remove(copy);
    if (stopped()) {
        discardApplication(lane);
        throw Failure(QStringLiteral("the run was interrupted"));
    }
    if (fired)
        error = QStringLiteral("The cells of %1 were not read within %2; its office instance was ended.")
                    .arg(copy, BatchProgress::counted(m_options.timeoutSeconds, "second", "seconds"));
    if (!error.isEmpty()) {
        discardApplication(lane);
        throw Failure(userNames(error,
                                {{QFileInfo(copy).absoluteFilePath(), FileName::shown(file.input)},
                                 {QFileInfo(copy).fileName(), FileName::shown(file.input)}}));
    }
    done(lane);
    return shows;
}
