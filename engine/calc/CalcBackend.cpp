#include "engine/calc/CalcBackend.h"

#include "engine/calc/CalcObjects.h"
#include "engine/calc/OfficeProcess.h"
#include "engine/calc/ProcessTable.h"
#include "engine/calc/ProfileTemplate.h"

#include <com/sun/star/bridge/UnoUrlResolver.hpp>
#include <com/sun/star/bridge/XUnoUrlResolver.hpp>
#include <com/sun/star/connection/NoConnectException.hpp>
#include <com/sun/star/frame/Desktop.hpp>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#include <exception>
#include <thread>

#include <unistd.h>

using namespace css;

namespace engine::calc {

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
}

CalcBackend::~CalcBackend()
{
    discardPrepared();
}

QString CalcBackend::defaultProgram()
{
    const QString installed = QStringLiteral(FONTVANE_LO_PROGRAM_DIR "/soffice");
    if (QFileInfo(installed).isExecutable())
        return installed;
    const QString found = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    return found.isEmpty() ? installed : found;
}

QString CalcBackend::defaultCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/fontvane");
}

QString CalcBackend::instancesFolder() const
{
    return m_options.cacheFolder + QStringLiteral("/instances");
}

std::unique_ptr<OfficeProcess> CalcBackend::startProcess()
{
    if (!QFileInfo(m_options.program).isExecutable())
        throw Failure(QStringLiteral("Could not start the spreadsheet application: %1 was not found or cannot be "
                                     "run. Install LibreOffice Calc.")
                          .arg(m_options.program));
    OfficeProcess::Options options;
    options.program = m_options.program;
    options.headless = m_options.headless;
    options.instancesFolder = instancesFolder();
    options.templateFolder = ProfileTemplate::ensure(m_options.cacheFolder, m_options.program);
    return OfficeProcess::start(options);
}

std::unique_ptr<engine::Application> CalcBackend::createApplication()
{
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
    const rtl::OUString url = toOUString(QStringLiteral("uno:pipe,name=%1;urp;StarOffice.ComponentContext")
                                             .arg(process->pipeName()));
    QString lastError;
    QElapsedTimer timer;
    timer.start();
    try {
        const uno::Reference<bridge::XUnoUrlResolver> resolver = bridge::UnoUrlResolver::create(local);
        while (!instance->context.is()) {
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
        if (instance->context.is())
            instance->desktop = frame::Desktop::create(instance->context);

    } catch (const uno::Exception& e) {
        lastError = toQString(e.Message);
        instance->context.clear();
        instance->desktop.clear();
    }
    if (!instance->desktop.is()) {
        process->end(0);
        throw Failure(QStringLiteral("Could not start the spreadsheet application (%1): %2.")
                          .arg(m_options.program, lastError));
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
    for (const auto& pending : m_ahead) {
        if (pending->path == path)
            path.clear();
    }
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
    const QString folder = (cacheFolder.isEmpty() ? defaultCacheFolder() : cacheFolder) + QStringLiteral("/instances");
    int removed = 0;
    const QFileInfoList profiles = QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QFileInfo& profile : profiles) {
        const QString path = profile.absoluteFilePath();
        if (!ProcessTable::processesUsingProfile(OfficeProcess::profileUrlOf(path)).empty())
            continue;
        // A folder without its pid file may be one that another start is filling right now.
        const bool started = QFileInfo::exists(path + QLatin1Char('/') + OfficeProcess::pidFileName());
        if (!started && profile.lastModified().secsTo(QDateTime::currentDateTime()) < 120)
            continue;
        if (QDir(path).removeRecursively())
            ++removed;
    }
    return removed;
}

qint64 CalcBackend::processId(const engine::Application& application)
{
    const auto* calc = dynamic_cast<const CalcApplication*>(&application);
    return calc ? calc->processId() : -1;
}

} // namespace engine::calc
