/*
 * Starts office processes for the spreadsheet layer and connects to each one over its own pipe.
 * Every instance has its own profile under the instances folder of the cache folder.
 * startProcess() checks memory and the program, prepares the private folders and a profile
 * template, and hands over to OfficeProcess. connect() retries the pipe until the office answers,
 * its process ends or the connect bound runs out. prepareApplication() queues instances that are
 * started ahead on worker threads, and createApplication() takes them first, in queue order.
 */
#include "engine/calc/CalcBackend.h"

#include "engine/calc/CalcObjects.h"
#include "engine/calc/InstanceCleanup.h"
#include "engine/calc/InstanceWatcher.h"
#include "engine/calc/OfficePipes.h"
#include "engine/calc/OfficeProcess.h"
#include "engine/calc/PrivateFolders.h"
#include "engine/calc/ProcessTable.h"
#include "engine/calc/ProfileTemplate.h"

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <exception>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace css;

namespace engine::calc {

// One instance started ahead. path is the file it preloads, empty when an earlier pending entry
// loads the same file. The worker thread fills application or error, and it is joined before
// either is read.
struct CalcBackend::Ahead
{
    QString path;
    std::thread worker;
    std::unique_ptr<engine::Application> application;
    std::exception_ptr error;
};

CalcBackend::CalcBackend()
    : CalcBackend(Options())
{
}

CalcBackend::CalcBackend(Options options)
    : m_options(std::move(options))
{
    if (m_options.cacheFolder.isEmpty())
        m_options.cacheFolder = defaultCacheFolder();
    if (m_options.watcherProgram.isEmpty())
        m_options.watcherProgram = InstanceWatcher::defaultProgram();
    // Paths are compared by identity later: take the real one now when it can be
    // made; otherwise the first start says why it cannot.
    try {
        // When make() throws, the path is only cleaned: "a//b/../c" becomes "a/c". startProcess()
        // calls make() again on every start and reports why it fails.
        m_options.cacheFolder = PrivateFolders::make(m_options.cacheFolder);
    } catch (const Failure&) {
        m_options.cacheFolder = QDir::cleanPath(m_options.cacheFolder);
    }
}

CalcBackend::~CalcBackend()
{
    // Joins every worker that is still starting an instance before m_ahead is destroyed.
    // Destroying a joinable std::thread calls std::terminate, and a running worker writes through
    // this.
    discardPrepared();
}

QString CalcBackend::defaultProgram()
{
    // The program folder fixed at build time wins when soffice there can be run. Otherwise PATH is
    // searched. When PATH finds nothing, the build path is kept, so the start error names it.
    const QString installed = QStringLiteral(FONTVANE_LO_PROGRAM_DIR "/soffice");
    if (QFileInfo(installed).isExecutable())
        return installed;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    return found.isEmpty() ? installed : found;
}

QString CalcBackend::defaultCacheFolder()
{
    return PrivateFolders::cacheFolder();
}

QString CalcBackend::instancesFolder() const
{
    return m_options.cacheFolder + QStringLiteral("/instances");
}

std::optional<qint64> CalcBackend::readAvailableMemoryKiB()
{
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // MemAvailable:   23552048 kB
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        bool ok = false;
        // mid(13) skips the 13 characters of "MemAvailable:". For "MemAvailable:   23552048 kB",
        // trimming and splitting on spaces leaves 23552048 first. The first matching line decides,
        // and a value that does not parse gives nullopt.
        const qint64 value = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
        return ok ? std::optional<qint64>(value) : std::nullopt;
    }
    return std::nullopt;
}

std::unique_ptr<OfficeProcess> CalcBackend::startProcess()
{
    // The guard runs only when a reader is set and it returns a value. With the default 512 MiB
    // needed, 400000 KiB available refuses the start with "390 MB available, 512 MB needed".
    if (m_options.availableMemoryKiB) {
        const std::optional<qint64> available = m_options.availableMemoryKiB();
        if (available && *available < m_options.neededMemoryKiB)
            throw Failure(QStringLiteral("There is not enough free memory to open another workbook window "
                                         "(%1 MB available, %2 MB needed). Close some windows and run the "
                                         "remaining files again.")
                              .arg(*available / 1024)
                              .arg(m_options.neededMemoryKiB / 1024));
    }
    if (!QFileInfo(m_options.program).isExecutable())
        throw Failure(QStringLiteral("Could not start the spreadsheet application: %1 was not found or cannot be "
                                     "run. Install LibreOffice Calc.")
                          .arg(m_options.program));
    OfficeProcess::Options options;
    options.program = m_options.program;
    options.headless = m_options.headless;
    options.watcherProgram = m_options.watcherProgram;
    options.temporaryFolder = m_options.temporaryFolder;
    try {
        const QString cache = PrivateFolders::make(m_options.cacheFolder);
        options.instancesFolder = PrivateFolders::make(cache + QStringLiteral("/instances"));
        options.socketFolder = PrivateFolders::socketFolder();
    } catch (const Failure& failure) {
        throw Failure(QStringLiteral("Could not start the spreadsheet application: %1.").arg(failure.description()));
    }
    options.templateFolder
        = ProfileTemplate::ensure(m_options.cacheFolder, m_options.program, m_options.temporaryFolder);
    return OfficeProcess::start(options);
}

std::unique_ptr<engine::Application> CalcBackend::createApplication()
{
    // A prepared instance is taken whenever one is queued, whatever file it preloaded.
    // openWorkbook() later keeps or closes that preload depending on the path it is given.
    if (!m_ahead.empty()) {
        const std::unique_ptr<Ahead> ahead = std::move(m_ahead.front());
        m_ahead.pop_front();
        ahead->worker.join();
        if (ahead->application)
            return std::move(ahead->application);
        // What failed ahead is tried again here, so the failure is reported now.
    }
    return connect(startProcess());
}

std::unique_ptr<engine::Application> CalcBackend::connect(std::unique_ptr<OfficeProcess> process)
{
    auto instance = std::make_unique<CalcInstance>();
    const uno::Reference<uno::XComponentContext> local = localContext();
    const rtl::OUString url
        = toOUString(QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext").arg(process->pipeName()));
    QString lastError;
    QElapsedTimer timer;
    timer.start();
    try {
        const uno::Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(local);
        // Polls every 15 ms until one of three things happens: the office connects, its process
        // ends, or the bound passes. lastError keeps the latest cause so the failure below can
        // name it. With the default 20000 ms the text reads "within 20 seconds".
        while (!instance->context.is()) {
            process->protectSocket();
            try {
                instance->context.set(resolver->resolve(url), uno::UNO_QUERY);
                if (!instance->context.is())
                    lastError = QStringLiteral("it did not offer its component context");
            } catch (const connection::NoConnectException& e) {
                lastError = toQString(e.Message);
            }
            if (instance->context.is())
                break;
            if (!process->isRunning()) {
                lastError = QStringLiteral("the process ended before it accepted a connection");
                break;
            }
            if (timer.elapsed() > m_options.connectTimeoutMs) {
                lastError = QStringLiteral("it did not accept a connection within %1 seconds")
                                .arg(m_options.connectTimeoutMs / 1000.0);
                break;
            }
            QThread::msleep(15);
        }
        // A connection whose socket could not be made private is refused. No desktop is made, so
        // the check below ends the process.
        if (instance->context.is() && !process->protectSocket())
            lastError = QStringLiteral("its pipe socket could not be made private");
        else if (instance->context.is())
            instance->desktop = frame::Desktop::create(instance->context);

    } catch (const uno::Exception& e) {
        lastError = toQString(e.Message);
        instance->context.clear();
        instance->desktop.clear();
    }
    // Success means a desktop, not just a context. On every failure the process is ended with
    // end(0) before the throw, so no unconnected office stays behind.
    if (!instance->desktop.is()) {
        process->end(0);
        throw Failure(
            QStringLiteral("Could not start the spreadsheet application (%1): %2.").arg(m_options.program, lastError));
    }
    instance->process = std::move(process);
    return std::make_unique<CalcApplication>(std::move(instance), m_options.loadTimeoutMs, instancesFolder());
}

bool CalcBackend::isApplicationRunning()
{
    return !ProcessTable::officeProcesses(::getuid()).empty();
}

void CalcBackend::prepareApplication(const QString& nextPath)
{
    // Two loads of one file would race for its lock; the later one waits for its turn.
    QString path = nextPath;
    // Example: preparing a.xlsx twice queues two instances, and the second has an empty path. Only
    // the first preloads a.xlsx. The second starts bare, and its own openWorkbook(a.xlsx) later
    // loads the file as usual.
    for (const auto& pending : m_ahead) {
        if (pending->path == path)
            path.clear();
    }
    // The entry is queued before its thread starts. The Ahead object lives on the heap, so the raw
    // pointer the thread holds stays valid while the deque grows. It stays valid until the entry
    // is joined and released.
    m_ahead.push_back(std::make_unique<Ahead>());
    Ahead* ahead = m_ahead.back().get();
    ahead->path = path;
    ahead->worker = std::thread([this, ahead, nextPath = path] {
        try {
            std::unique_ptr<engine::Application> application = connect(startProcess());
            if (!nextPath.isEmpty())
                static_cast<CalcApplication&>(*application).preload(nextPath);
            ahead->application = std::move(application);
        } catch (...) {
            // Every exception is caught, so the thread always ends normally. createApplication()
            // then starts afresh and throws its own failure.
            ahead->error = std::current_exception();
        }
    });
}

void CalcBackend::discardPrepared()
{
    for (const auto& ahead : m_ahead)
        ahead->worker.join();
    m_ahead.clear(); // instances never shown end with their release
}

int CalcBackend::cleanStaleProfiles(const QString& cacheFolder)
{
    // An empty argument means the default cache folder. canonicalFilePath() is empty for a path
    // that does not exist, so a missing cache removes nothing.
    const QString cache = QFileInfo(cacheFolder.isEmpty() ? defaultCacheFolder() : cacheFolder).canonicalFilePath();
    if (cache.isEmpty())
        return 0;
    const QString folder = cache + QStringLiteral("/instances");
    struct stat info;
    // An instances folder that is a link leads out of our cache: not ours to clean.
    if (::lstat(folder.toLocal8Bit().constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return 0;
    // Keys are device and inode pairs, so a profile in use is recognised however its path is
    // spelled.
    const auto inUse = ProcessTable::profileFoldersInUse(::getuid());
    int removed = 0;
    const QStringList names
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = folder + QLatin1Char('/') + name;
        const QByteArray local = path.toLocal8Bit();
        if (::lstat(local.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue; // links and files are not profiles of ours
        if (inUse.count({info.st_dev, info.st_ino}))
            continue;
        const auto record = OfficeProcess::readRecord(path);
        // With no record, the folder's age decides. A folder changed 60 seconds ago is kept; one
        // changed 120 seconds ago or more is removed.
        if (!record) {
            // A folder without its pid file may be one that another start is filling right now.
            if (QDateTime::fromSecsSinceEpoch(info.st_mtim.tv_sec).secsTo(QDateTime::currentDateTime()) < 120)
                continue;
        } else if (!InstanceCleanup::recordedProcessGone(record->pid, record->startTime, record->host.toStdString(),
                                                         record->boot.toStdString())) {
            // The pid alone is not the test: the recorded start time, host and boot are checked
            // too before the folder counts as dead.
            continue;
        }
        if (record && !record->pipe.isEmpty()) {
            // Its sockets stay in /tmp when it was killed or shown to the user.
            for (const QString& socket : OfficePipes::instanceSockets(record->pipe, OfficePipes::profileUrl(path),
                                                                      cache + QStringLiteral("/pipes")))
                InstanceCleanup::removeDeadSocket(socket.toStdString(), 1000);
        }
        if (InstanceCleanup::removeTree(local.toStdString()))
            ++removed;
    }
    return removed;
}

qint64 CalcBackend::processId(const engine::Application& application)
{
    // The cast gives null for an application of another back-end, so the answer is then -1.
    const auto* calc = dynamic_cast<const CalcApplication*>(&application);
    return calc ? calc->processId() : -1;
}

} // namespace engine::calc
