/*
 * Wraps a connected office in the engine's Application, Workbook and Worksheet interfaces over
 * UNO. localContext() prepares the client side once per program. CalcApplication owns the office
 * process and its open workbooks. It loads files on a detached thread under a time bound, and asks
 * for passwords on the calling thread while the office waits. On destruction it ends the process,
 * or lets it go when it was shown. CalcWorkbook wraps one loaded document and hands out
 * CalcWorksheet objects that share it. throwFailure() turns UNO and standard exceptions into
 * Failure; the office's own wording of a refused file goes to standard error only.
 */
#include "engine/calc/CalcObjects.h"

#include "base/FailureNumber.h"
#include "engine/CellReference.h"
#include "engine/calc/InstanceCleanup.h"
#include "engine/calc/InteractionAbort.h"
#include "engine/calc/LockFile.h"
#include "engine/calc/OfficePipes.h"
#include "engine/calc/PrivateFolders.h"
#include "engine/calc/ProcessMemory.h"
#include "engine/calc/ProcessTable.h"
#include "engine/calc/XlsActiveSheet.h"

#include <com/sun/star/awt/XTopWindow.hpp>
#include <com/sun/star/awt/XWindow.hpp>
#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/MacroExecMode.hpp>
#include <com/sun/star/document/UpdateDocMode.hpp>
#include <com/sun/star/frame/XController.hpp>
#include <com/sun/star/frame/XFrame.hpp>
#include <com/sun/star/frame/XStorable.hpp>
#include <com/sun/star/lang/DisposedException.hpp>
#include <com/sun/star/lang/XComponent.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XSpreadsheetView.hpp>
#include <com/sun/star/sheet/XSpreadsheets.hpp>
#include <com/sun/star/util/CloseVetoException.hpp>
#include <com/sun/star/util/XCloseable.hpp>
#include <com/sun/star/util/XModifiable.hpp>
#include <com/sun/star/view/XSelectionSupplier.hpp>
#include <cppuhelper/bootstrap.hxx>
#include <osl/file.hxx>
#include <rtl/bootstrap.hxx>
#include <rtl/ref.hxx>

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <utility>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace css;

#ifndef FONTVANE_LO_PROGRAM_DIR
// Used only when the build does not set it. It names the office program folder whose fundamentalrc
// bootstraps the client below.
#define FONTVANE_LO_PROGRAM_DIR "/usr/lib/libreoffice/program"
#endif

namespace engine::calc {

// Must be called inside a catch block: the bare throw rethrows the exception being handled, and
// outside a handler it calls std::terminate. A disposed object, or a runtime error mentioning URP
// or disposed, means the office is gone. Any other message is appended, so doing "Could not list"
// with message "x" gives "Could not list: x".
void throwFailure(const QString& doing)
{
    const QString lost = doing + QStringLiteral(": the spreadsheet application is no longer running.");
    try {
        throw;
    } catch (const lang::DisposedException&) {
        throw Failure(lost);
    } catch (const uno::RuntimeException& e) {
        const QString message = toQString(e.Message);
        if (message.contains(QLatin1String("URP"), Qt::CaseInsensitive)
            || message.contains(QLatin1String("disposed"), Qt::CaseInsensitive))
            throw Failure(lost);
        throw Failure(doing + (message.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + message));
    } catch (const uno::Exception& e) {
        const QString message = toQString(e.Message);
        throw Failure(doing + (message.isEmpty() ? QStringLiteral(".") : QStringLiteral(": ") + message));
    } catch (const std::exception& e) {
        throw Failure(doing + QStringLiteral(": ") + QString::fromLocal8Bit(e.what()));
    } catch (...) {
        throw Failure(doing + QStringLiteral("."));
    }
}

// Builds the client's component context once per program. A failure is kept as well, so every
// later call throws the same Failure without trying again.
uno::Reference<uno::XComponentContext> localContext()
{
    static std::once_flag once;
    static uno::Reference<uno::XComponentContext> context;
    static QString error;
    std::call_once(once, [] {
        // The connection writes to a pipe: an office that ends mid-call must
        // fail that call, not end this program with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        try {
            // Our offices put their pipe sockets in a private folder; the client
            // must look for them there.
            rtl::Bootstrap::set(rtl::OUString("OSL_SOCKET_PATH"), toOUString(PrivateFolders::socketFolder()));
            // Both values are set before defaultBootstrap_InitialComponentContext(), which reads
            // them when it builds the context.
            rtl::Bootstrap::set(rtl::OUString("URE_BOOTSTRAP"),
                                rtl::OUString("vnd.sun.star.pathname:" FONTVANE_LO_PROGRAM_DIR "/fundamentalrc"));
            context = cppu::defaultBootstrap_InitialComponentContext();
        } catch (const uno::Exception& e) {
            error = toQString(e.Message);
        } catch (const Failure& failure) {
            error = failure.description();
        }
    });
    if (!context.is())
        throw Failure(QStringLiteral("Could not prepare the connection to the spreadsheet application: %1").arg(error));
    return context;
}

// ---------------------------------------------------------------- CalcWorkbook

CalcWorkbook::CalcWorkbook(uno::Reference<sheet::XSpreadsheetDocument> document, QString path)
    : m_document(std::move(document))
    , m_path(std::move(path))
{
}

// Only the last path component. Every message about this workbook names it.
QString CalcWorkbook::fileName() const
{
    return QFileInfo(m_path).fileName();
}

uno::Reference<frame::XModel> CalcWorkbook::model() const
{
    return uno::Reference<frame::XModel>(m_document, uno::UNO_QUERY);
}

// Each call makes a new wrapper that shares the document. Two wrappers of one sheet are separate
// objects.
std::shared_ptr<CalcWorksheet> CalcWorkbook::wrap(const uno::Reference<sheet::XSpreadsheet>& sheet)
{
    return std::make_shared<CalcWorksheet>(m_document, sheet, fileName());
}

std::vector<std::shared_ptr<engine::Worksheet>> CalcWorkbook::worksheets()
{
    return guarded(QStringLiteral("Could not list the sheets of %1").arg(fileName()), [&] {
        uno::Reference<container::XIndexAccess> sheets(m_document->getSheets(), uno::UNO_QUERY_THROW);
        std::vector<std::shared_ptr<engine::Worksheet>> result;
        const sal_Int32 count = sheets->getCount();
        for (sal_Int32 i = 0; i < count; ++i)
            result.push_back(wrap(uno::Reference<sheet::XSpreadsheet>(sheets->getByIndex(i), uno::UNO_QUERY_THROW)));
        return result;
    });
}

// index counts from 0 as UNO does, unlike the 1-based cells of CellRect. getByIndex throws for an
// index out of range.
std::shared_ptr<CalcWorksheet> CalcWorkbook::sheetByIndex(int index)
{
    return guarded(QStringLiteral("Could not find a sheet of %1").arg(fileName()), [&] {
        uno::Reference<container::XIndexAccess> sheets(m_document->getSheets(), uno::UNO_QUERY_THROW);
        return wrap(uno::Reference<sheet::XSpreadsheet>(sheets->getByIndex(index), uno::UNO_QUERY_THROW));
    });
}

// An unknown name answers nullptr rather than a failure; blockFromReference() turns that into no
// block.
std::shared_ptr<CalcWorksheet> CalcWorkbook::sheetByName(const QString& name)
{
    return guarded(
        QStringLiteral("Could not find the sheet \"%1\" in %2").arg(name, fileName()),
        [&]() -> std::shared_ptr<CalcWorksheet> {
            uno::Reference<sheet::XSpreadsheets> sheets = m_document->getSheets();
            if (!sheets->hasByName(toOUString(name)))
                return nullptr;
            return wrap(uno::Reference<sheet::XSpreadsheet>(sheets->getByName(toOUString(name)), uno::UNO_QUERY_THROW));
        });
}

std::shared_ptr<engine::Worksheet> CalcWorkbook::activeSheet()
{
    return guarded(QStringLiteral("Could not find the active sheet of %1").arg(fileName()), [&] {
        uno::Reference<sheet::XSpreadsheetView> view(model()->getCurrentController(), uno::UNO_QUERY_THROW);
        return std::static_pointer_cast<engine::Worksheet>(wrap(view->getActiveSheet()));
    });
}

// Makes the view show the sheet that XlsActiveSheet reads as marked in the file. No mark, a mark
// of 0, or an index beyond the sheets leaves the view as it loaded.
void CalcWorkbook::openOnMarkedSheet()
{
    const std::optional<int> marked = XlsActiveSheet::read(m_path);
    if (!marked || *marked == 0)
        return;
    guarded(QStringLiteral("Could not find the active sheet of %1").arg(fileName()), [&] {
        uno::Reference<container::XIndexAccess> sheets(m_document->getSheets(), uno::UNO_QUERY_THROW);
        if (*marked >= sheets->getCount())
            return;
        uno::Reference<sheet::XSpreadsheetView> view(model()->getCurrentController(), uno::UNO_QUERY_THROW);
        view->setActiveSheet(uno::Reference<sheet::XSpreadsheet>(sheets->getByIndex(*marked), uno::UNO_QUERY_THROW));
    });
}

bool CalcWorkbook::isModified()
{
    return guarded(QStringLiteral("Could not read the state of %1").arg(fileName()), [&] {
        uno::Reference<util::XModifiable> modifiable(m_document, uno::UNO_QUERY_THROW);
        return bool(modifiable->isModified());
    });
}

// close(true) passes ownership on, so a listener that vetoes the close takes over closing the
// document.
void CalcWorkbook::close()
{
    try {
        uno::Reference<util::XCloseable> closeable(m_document, uno::UNO_QUERY);
        if (closeable.is())
            closeable->close(true);
    } catch (const uno::Exception&) {
        // Closing is best effort: the process ends next anyway.
    }
}

// ------------------------------------------------------------- CalcApplication

CalcApplication::CalcApplication(std::unique_ptr<CalcInstance> instance, int loadTimeoutMs, QString instancesFolder)
    : m_instance(std::move(instance))
    , m_loadTimeoutMs(loadTimeoutMs)
    , m_instancesFolder(std::move(instancesFolder))
{
}

// A shown instance is left running: references are dropped and the process is let go. Otherwise
// each workbook is closed unsaved and the office is asked to terminate. Then end() gets 5000 when
// termination started, and 0 when it was refused or there was no desktop.
CalcApplication::~CalcApplication()
{
    if (m_visible) {
        m_workbooks.clear();
        m_instance->desktop.clear();
        m_instance->context.clear();
        m_instance->process->letGo();
        return;
    }
    for (const auto& workbook : m_workbooks)
        workbook->close();
    m_workbooks.clear();
    bool terminating = false;
    try {
        if (m_instance->desktop.is())
            terminating = m_instance->desktop->terminate();
    } catch (const uno::Exception&) {
        terminating = true; // the connection drops as the office ends
    }
    m_instance->desktop.clear();
    m_instance->context.clear();
    m_instance->process->end(terminating ? 5000 : 0);
}

qint64 CalcApplication::processId() const
{
    return m_instance->process->pid();
}

// Decides from the lock file beside the workbook whether it may be opened. With no lock file,
// opening goes on. On this host, a lock from one of our own profiles that no process uses is
// stale, so it is removed. A lock whose profile some process uses fails as already open. Every
// other case, other hosts included, fails naming the lock file.
void CalcApplication::checkLock(const QString& path)
{
    const QString lockPath = LockFile::pathFor(path);
    const auto owner = LockFile::read(lockPath);
    if (!owner)
        return;
    const QString name = QFileInfo(path).fileName();
    // With host "box", an owner host of "BOX" or "box.lan" counts as this host, and "boxer" does
    // not.
    const QString host = QString::fromStdString(InstanceCleanup::hostName());
    // The office may record the fully qualified name.
    const bool thisHost = owner->host.compare(host, Qt::CaseInsensitive) == 0
        || owner->host.startsWith(host + QLatin1Char('.'), Qt::CaseInsensitive);
    // Our profiles lie under the instances folder. The trailing slash stops a sibling folder whose
    // name merely starts the same way from matching.
    const QString ourProfiles = OfficePipes::profileUrl(m_instancesFolder) + QLatin1Char('/');
    if (thisHost && !owner->profileUrl.isEmpty()) {
        const bool inUse = !ProcessTable::processesUsingProfile(owner->profileUrl).empty();
        if (!inUse && owner->profileUrl.startsWith(ourProfiles)) {
            // Left by an instance of ours that is gone.
            QFile::remove(lockPath);
            return;
        }
        if (inUse)
            throw Failure(QStringLiteral("The workbook %1 could not be opened: it is open in another instance "
                                         "of the spreadsheet application. Close it there and try again.")
                              .arg(path),
                          FailureNumber::FileAlreadyOpen);
    }
    // The recorded user name wins over the system user. When both name and host are empty, the "
    // of ... on ..." clause is left out of the message.
    const QString who = owner->userName.isEmpty() ? owner->systemUser : owner->userName;
    throw Failure(QStringLiteral("The workbook %1 could not be opened: it is open in another instance of the "
                                 "spreadsheet application%2 (lock file %3). Close it there, or remove the "
                                 "lock file if that program is no longer running.")
                      .arg(path,
                           who.isEmpty() && owner->host.isEmpty()
                               ? QString()
                               : QStringLiteral(" of %1 on %2").arg(who, owner->host),
                           LockFile::nameFor(name)),
                  FailureNumber::FileAlreadyOpen);
}

namespace {

// Shared by the opening thread, the loading thread and the password callback. Every field is read
// and written under mutex, and done is signalled on each change. It is held by shared_ptr because
// the loading thread may outlive openWorkbook().
struct LoadState
{
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    uno::Reference<lang::XComponent> component;
    std::exception_ptr error;
    // The office's thread waits in the interaction handler while the thread
    // that opens asks the user for the password.
    bool passwordWanted = false;
    bool passwordAgain = false;
    bool answered = false;
    // Set once the opening thread stops waiting. A callback that asks after that gets no password
    // instead of waiting forever.
    bool abandoned = false;
    // Empty when the user cancelled. The callback takes the password and clears it.
    std::optional<rtl::OUString> password;
};

QString notAWorkbook(const QString& path)
{
    return QStringLiteral("The workbook %1 could not be opened: it is damaged or not a spreadsheet workbook.")
        .arg(path);
}

// What a path is when it is not a regular file, for the log.
const char* specialFileKind(const QString& path)
{
    // stat follows links, so a link to a named pipe counts as a pipe. A regular file, or a path
    // stat cannot read, gives null.
    struct stat status;
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || S_ISREG(status.st_mode))
        return nullptr;
    if (S_ISFIFO(status.st_mode))
        return "a named pipe";
    if (S_ISCHR(status.st_mode))
        return "a character device";
    if (S_ISBLK(status.st_mode))
        return "a block device";
    if (S_ISSOCK(status.st_mode))
        return "a socket";
    return "not a regular file";
}

beans::PropertyValue property(const char* name, const uno::Any& value)
{
    beans::PropertyValue p;
    p.Name = rtl::OUString::createFromAscii(name);
    p.Value = value;
    return p;
}

} // namespace

// Runs on a prepare thread, so an error is stored rather than thrown. The next openWorkbook() with
// the same path rethrows it, or returns at once when the load succeeded.
void CalcApplication::preload(const QString& path)
{
    try {
        openWorkbook(path);
    } catch (...) {
        m_preloadError = std::current_exception();
    }
    m_preloaded = true;
    m_preloadedPath = path;
}

// Example: with a.xlsx preloaded, the cleared path no longer matches a.xlsx. openWorkbook() closes
// the preloaded copy and loads the file again with ReadOnly set.
void CalcApplication::openWorkbookToRead(const QString& path)
{
    // A workbook loaded ahead was loaded for writing: openWorkbook() drops it.
    m_preloadedPath.clear();
    m_readOnly = true;
    // Clears m_readOnly when this call ends, by return or by exception, so a later openWorkbook()
    // loads for writing again.
    struct Reset
    {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_readOnly};
    openWorkbook(path);
}

void CalcApplication::openWorkbook(const QString& path)
{
    // Only the first open after a preload looks at it. With the same path, a success returns at
    // once because the workbook is already loaded. A failure is rethrown, unless it was a password
    // failure and a prompt is now set; then the file loads again and the user is asked. With
    // another path, the preloaded workbooks are closed first.
    if (m_preloaded) {
        m_preloaded = false;
        const std::exception_ptr error = std::exchange(m_preloadError, nullptr);
        if (path == m_preloadedPath) {
            if (!error)
                return;
            // Nobody could be asked for the password ahead: ask now.
            if (!m_neededPassword || !m_passwordPrompt)
                std::rethrow_exception(error);
        } else {
            for (const auto& workbook : m_workbooks)
                workbook->close();
            m_workbooks.clear();
        }
    }
    // Reset before each load. It is set again below only when the office asked for a password,
    // which the preload check above relies on.
    m_neededPassword = false;
    const QFileInfo info(path);
    const QString absolute = info.absoluteFilePath();
    // These cases are caught before the office sees the path, so they get plain words instead of a
    // refused load.
    if (!info.exists())
        throw Failure(QStringLiteral("The workbook %1 could not be opened: the file does not exist.").arg(path));
    if (info.isDir())
        throw Failure(QStringLiteral("The workbook %1 could not be opened: it is a folder, not a file.").arg(path));
    if (!info.isReadable())
        throw Failure(QStringLiteral("The workbook %1 could not be opened: you are not allowed to read it.").arg(path));
    // A named pipe or a device would hold the office's type detection reading.
    if (const char* kind = specialFileKind(absolute)) {
        std::fprintf(stderr,
                     "fontvane: %s is %s, not a workbook file; it was not given to the spreadsheet application.\n",
                     QFile::encodeName(absolute).constData(), kind);
        std::fflush(stderr);
        throw Failure(notAWorkbook(path));
    }
    checkLock(absolute);
    // Told before the load: should we end while it loads, the lock still goes.
    m_instance->process->watchLockFile(LockFile::pathFor(absolute));

    rtl::OUString url;
    if (osl::FileBase::getFileURLFromSystemPath(toOUString(absolute), url) != osl::FileBase::E_None)
        throw Failure(QStringLiteral("The workbook %1 could not be opened: its path cannot be used.").arg(path));

    auto state = std::make_shared<LoadState>();
    InteractionAbort::PasswordAnswer answer;
    // Only with a prompt set does the handler get a way to ask. The callback runs on an office
    // thread and blocks there until the opening thread answers or gives up.
    if (m_passwordPrompt) {
        answer = [state](bool again) -> std::optional<rtl::OUString> {
            std::unique_lock<std::mutex> lock(state->mutex);
            if (state->abandoned)
                return std::nullopt;
            state->passwordWanted = true;
            state->passwordAgain = again;
            // Cleared so that a second request, after a wrong password with again set, waits for a
            // fresh answer.
            state->answered = false;
            state->done.notify_all();
            state->done.wait(lock, [&] { return state->answered || state->abandoned; });
            state->passwordWanted = false;
            return std::exchange(state->password, std::nullopt);
        };
    }
    rtl::Reference<InteractionAbort> handler(new InteractionAbort(std::move(answer)));
    // Loaded hidden, with macros never run and links not updated. setVisible() shows the window
    // later.
    std::vector<beans::PropertyValue> arguments{
        property("Hidden", uno::Any(true)),
        property("MacroExecutionMode", uno::Any(document::MacroExecMode::NEVER_EXECUTE)),
        property("UpdateDocMode", uno::Any(document::UpdateDocMode::NO_UPDATE)),
        property("InteractionHandler", uno::Any(uno::Reference<task::XInteractionHandler>(handler.get()))),
    };
    if (m_readOnly)
        arguments.push_back(property("ReadOnly", uno::Any(true)));
    const QString suffix = info.suffix().toLower();
    // Only the suffixes csv and txt, in any case, get the text filter. Every other file is left to
    // the office's type detection.
    if (suffix == QLatin1String("csv") || suffix == QLatin1String("txt")) {
        // Text import without its dialog: comma or tab separated, '"' quotes, UTF-8, from row 1.
        const char* options = suffix == QLatin1String("csv") ? "44,34,76,1" : "9,34,76,1";
        arguments.push_back(property("FilterName", uno::Any(rtl::OUString("Text - txt - csv (StarCalc)"))));
        arguments.push_back(property("FilterOptions", uno::Any(rtl::OUString::createFromAscii(options))));
    }

    // An up-cast, not a query: a query is a remote call, and an office that has
    // stopped answering would hold us there before the time bound below applies.
    const uno::Reference<frame::XComponentLoader> loader(
        static_cast<frame::XComponentLoader*>(m_instance->desktop.get()));
    if (!loader.is())
        throw Failure(QStringLiteral("The workbook %1 could not be opened: the spreadsheet application is no "
                                     "longer running.")
                          .arg(path));
    const uno::Sequence<beans::PropertyValue> descriptor(arguments.data(), sal_Int32(arguments.size()));
    // Loading runs on its own thread so that an office that stops answering
    // cannot hold us beyond the load time bound.
    std::thread([state, loader, url, descriptor] {
        uno::Reference<lang::XComponent> component;
        std::exception_ptr error;
        try {
            component = loader->loadComponentFromURL(url, rtl::OUString("_blank"), 0, descriptor);
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(state->mutex);
        state->component = component;
        state->error = error;
        state->finished = true;
        state->done.notify_all();
    }).detach();

    bool finished = false;
    {
        std::unique_lock<std::mutex> lock(state->mutex);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_loadTimeoutMs);
        // wait_until returns false only at the deadline with no result and no pending question,
        // which leaves finished false. With the default 120000 ms, a load that waited 30 s on the
        // user gets a fresh 120 s once the user answers.
        while (state->done.wait_until(lock, deadline,
                                      [&] { return state->finished || (state->passwordWanted && !state->answered); })) {
            if (state->finished) {
                finished = true;
                break;
            }
            // Asked here, on the thread that opens, never on the office's.
            const bool again = state->passwordAgain;
            // Unlocked while the user types, so the loading thread can still record that it
            // finished.
            lock.unlock();
            std::optional<QString> typed;
            try {
                typed = m_passwordPrompt(path, again);
            } catch (...) {
                // A prompt that cannot be shown counts as cancelled.
            }
            lock.lock();
            // Left unset when the prompt gave nothing or threw. The callback passes that on as a
            // cancel.
            if (typed)
                state->password = toOUString(*typed);
            state->answered = true;
            state->done.notify_all();
            // The time the user took is not the office's.
            deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_loadTimeoutMs);
        }
        // Set only on timeout. Waiters are woken so that a callback still asking returns with no
        // password.
        state->abandoned = !finished;
        state->done.notify_all();
    }
    if (!finished) {
        // Marked first, so residentBytes() and abort() no longer treat the pid as a live office of
        // ours.
        m_processEnded = true;
        m_instance->process->end(0); // unblocks the loading thread
        std::unique_lock<std::mutex> lock(state->mutex);
        // Waits at most 10 s for the loading thread, whose call fails once the office is gone.
        // After that the thread finishes on its own; state stays alive through its copy.
        state->done.wait_for(lock, std::chrono::seconds(10), [&] { return state->finished; });
        throw Failure(QStringLiteral("The workbook %1 could not be opened: the spreadsheet application did not "
                                     "finish loading it within %2 seconds and was ended.")
                          .arg(path)
                          .arg(m_loadTimeoutMs / 1000.0));
    }

    // The handler's first request explains an empty result. A password or lock request gets its
    // own message before the general error path.
    const auto request = handler->firstRequest();
    if (!state->component.is() && request == InteractionAbort::Request::Password) {
        m_neededPassword = true;
        throw Failure(
            QStringLiteral("The workbook %1 could not be opened: it is protected with a password.").arg(path));
    }
    if (!state->component.is() && request == InteractionAbort::Request::Locked)
        throw Failure(QStringLiteral("The workbook %1 could not be opened: it is open in another instance of the "
                                     "spreadsheet application.")
                          .arg(path),
                      FailureNumber::FileAlreadyOpen);
    // A vanished office becomes the usual lost-application Failure, through throwFailure() called
    // inside a catch block as it requires. Any other office error is logged with its text and
    // reported as not a workbook.
    if (state->error) {
        const QString opening = QStringLiteral("The workbook %1 could not be opened").arg(path);
        QString officeText;
        try {
            std::rethrow_exception(state->error);
        } catch (const lang::DisposedException&) {
            throwFailure(opening);
        } catch (const uno::RuntimeException& e) {
            officeText = toQString(e.Message);
            if (officeText.contains(QLatin1String("URP"), Qt::CaseInsensitive)
                || officeText.contains(QLatin1String("disposed"), Qt::CaseInsensitive))
                throwFailure(opening); // the office is gone
        } catch (const uno::Exception& e) {
            officeText = toQString(e.Message);
        } catch (...) {
            throwFailure(opening);
        }
        // The office's own words ("type detection failed" and a source line)
        // are for the log; the user gets one plain description.
        std::fprintf(stderr, "fontvane: the spreadsheet application refused %s: %s\n",
                     QFile::encodeName(absolute).constData(), officeText.toLocal8Bit().constData());
        std::fflush(stderr);
        throw Failure(notAWorkbook(path));
    }
    // No document and no exception: the office declined without an error. The request type, when
    // there was one, goes to the log.
    if (!state->component.is()) {
        const QString asked = toQString(handler->firstRequestType());
        std::fprintf(stderr, "fontvane: the spreadsheet application opened no document from %s%s\n",
                     QFile::encodeName(absolute).constData(),
                     asked.isEmpty() ? "" : qPrintable(QStringLiteral(" (it asked: %1)").arg(asked)));
        std::fflush(stderr);
        throw Failure(notAWorkbook(path));
    }
    // A remote call: the office may have ended since it loaded the file.
    const uno::Reference<sheet::XSpreadsheetDocument> document
        = guarded(QStringLiteral("The workbook %1 could not be opened").arg(path),
                  [&] { return uno::Reference<sheet::XSpreadsheetDocument>(state->component, uno::UNO_QUERY); });
    // The file loaded, but not as a spreadsheet. It is closed, or disposed when it cannot be
    // closed, so the instance keeps no stray document.
    if (!document.is()) {
        try {
            uno::Reference<util::XCloseable> closeable(state->component, uno::UNO_QUERY);
            if (closeable.is())
                closeable->close(true);
            else
                state->component->dispose();
        } catch (const uno::Exception&) {
        }
        throw Failure(QStringLiteral("The file %1 is not a spreadsheet workbook; it opened as another kind of "
                                     "document.")
                          .arg(path));
    }
    // Kept with the absolute path, which storeWorkbook() names in its messages.
    auto workbook = std::make_shared<CalcWorkbook>(document, absolute);
    workbook->openOnMarkedSheet();
    m_workbooks.push_back(std::move(workbook));
}

int CalcApplication::workbookCount()
{
    return int(m_workbooks.size());
}

std::shared_ptr<engine::Workbook> CalcApplication::workbook(int n)
{
    // n counts from 1. With 2 open, asking for 3 gives "There is no workbook number 3 open; 2 are
    // open."
    if (n < 1 || n > int(m_workbooks.size()))
        throw Failure(
            QStringLiteral("There is no workbook number %1 open; %2 are open.").arg(n).arg(m_workbooks.size()));
    return m_workbooks.at(size_t(n - 1));
}

void CalcApplication::setVisible(bool visible)
{
    for (const auto& workbook : m_workbooks) {
        guarded(QStringLiteral("Could not show the window of %1").arg(workbook->fileName()), [&] {
            uno::Reference<frame::XController> controller = workbook->model()->getCurrentController();
            uno::Reference<awt::XWindow> window = controller->getFrame()->getContainerWindow();
            window->setVisible(visible);
            if (visible) {
                uno::Reference<awt::XTopWindow> top(window, uno::UNO_QUERY);
                if (top.is())
                    top->toFront();
            }
        });
    }
    // m_visible decides the destructor's path: a shown instance is let go rather than closed and
    // ended.
    m_visible = visible;
    // A window the user has seen stays with the user, whatever happens to us.
    if (visible)
        m_instance->process->releaseWatcher();
}

// Finds the workbook whose model is the desktop's current component, compared as XInterface
// identities. When none matches or the call fails, the last one opened is used.
std::shared_ptr<CalcWorkbook> CalcApplication::activeWorkbook()
{
    if (m_workbooks.empty())
        return nullptr;
    try {
        uno::Reference<lang::XComponent> current = m_instance->desktop->getCurrentComponent();
        for (const auto& workbook : m_workbooks) {
            if (current.is()
                && uno::Reference<uno::XInterface>(workbook->model(), uno::UNO_QUERY)
                    == uno::Reference<uno::XInterface>(current, uno::UNO_QUERY))
                return workbook;
        }
    } catch (const uno::Exception&) {
    }
    return m_workbooks.back();
}

std::optional<engine::Block> CalcApplication::currentSelection()
{
    const std::vector<engine::Block> areas = currentSelectionAreas();
    if (areas.empty())
        return std::nullopt;
    return areas.front();
}

// A single range and a multi-area selection both become a list of addresses. Any other selection
// gives an empty list.
std::vector<engine::Block> CalcApplication::currentSelectionAreas()
{
    const auto workbook = activeWorkbook();
    if (!workbook)
        return {};
    return guarded(QStringLiteral("Could not read the selection in %1").arg(workbook->fileName()),
                   [&]() -> std::vector<engine::Block> {
                       uno::Reference<view::XSelectionSupplier> supplier(workbook->model()->getCurrentController(),
                                                                         uno::UNO_QUERY_THROW);
                       const uno::Any selection = supplier->getSelection();
                       uno::Sequence<table::CellRangeAddress> addresses;
                       uno::Reference<sheet::XCellRangeAddressable> single(selection, uno::UNO_QUERY);
                       uno::Reference<sheet::XSheetCellRanges> areas(selection, uno::UNO_QUERY);
                       if (single.is()) {
                           const table::CellRangeAddress only = single->getRangeAddress();
                           addresses = uno::Sequence<table::CellRangeAddress>(&only, 1);
                       } else if (areas.is()) {
                           addresses = areas->getRangeAddresses();
                       }
                       std::vector<engine::Block> blocks;
                       for (const table::CellRangeAddress& address : std::as_const(addresses)) {
                           engine::Block block;
                           block.worksheet = workbook->sheetByIndex(address.Sheet);
                           // UNO addresses are 0-based and inclusive; CellRect is 1-based with
                           // sizes. Rows 2..4 and columns 0..1 become row 3, column 1, 3 rows by 2
                           // columns.
                           block.rect = CellRect{address.StartRow + 1, address.StartColumn + 1,
                                                 address.EndRow - address.StartRow + 1,
                                                 address.EndColumn - address.StartColumn + 1};
                           blocks.push_back(block);
                       }
                       return blocks;
                   });
}

// A reference that does not parse, or no workbook, gives no block. A reference without a sheet
// name uses the active sheet of the active workbook.
std::optional<engine::Block> CalcApplication::blockFromReference(const QString& reference)
{
    const auto parsed = CellReference::parse(reference);
    const auto workbook = activeWorkbook();
    if (!parsed || !workbook)
        return std::nullopt;
    std::shared_ptr<engine::Worksheet> sheet;
    if (parsed->sheetName.isEmpty())
        sheet = workbook->activeSheet();
    else
        sheet = workbook->sheetByName(parsed->sheetName);
    if (!sheet)
        return std::nullopt;
    return engine::Block{sheet, parsed->rect};
}

QString CalcApplication::blockAddress(const engine::Block& block)
{
    return CellReference::format(block.worksheet ? block.worksheet->name() : QString(), block.rect);
}

// ------------------------------------------------- CalcApplication, many files

// The flag of a filter that writes its format (com.sun.star.document.FilterFlags).
constexpr sal_Int32 exportFlag = 0x00000002;

// Writes a copy to path with the filter and options the file was loaded with, overwriting any file
// there. storeToURL leaves the document tied to its own file.
void CalcApplication::storeWorkbook(int n, const QString& path)
{
    const auto stored = std::static_pointer_cast<CalcWorkbook>(workbook(n));
    const QString doing = QStringLiteral("The workbook %1 could not be stored as %2").arg(stored->path(), path);
    guarded(doing, [&] {
        rtl::OUString url;
        if (osl::FileBase::getFileURLFromSystemPath(toOUString(QFileInfo(path).absoluteFilePath()), url)
            != osl::FileBase::E_None)
            throw Failure(doing + QStringLiteral(": the path cannot be used."));
        // The filter (and its options, for text files) the office chose when it loaded the file.
        rtl::OUString filter;
        uno::Any filterOptions;
        // The model's arguments are those of the load. FilterName is the filter the office chose,
        // or the text filter set for csv and txt.
        const uno::Sequence<beans::PropertyValue> loaded = stored->model()->getArgs();
        for (const beans::PropertyValue& argument : loaded) {
            if (argument.Name == "FilterName")
                argument.Value >>= filter;
            else if (argument.Name == "FilterOptions")
                filterOptions = argument.Value;
        }
        if (filter.isEmpty())
            throw Failure(doing + QStringLiteral(": the format it was loaded in is not known."));
        // Some formats the office reads it cannot write (a binary workbook of
        // 2007 and later, Excel 5.0 and 95): said so plainly, before the
        // store fails with the office's own words.
        const uno::Reference<container::XNameAccess> filters(
            m_instance->context->getServiceManager()->createInstanceWithContext(
                rtl::OUString("com.sun.star.document.FilterFactory"), m_instance->context),
            uno::UNO_QUERY_THROW);
        uno::Sequence<beans::PropertyValue> described;
        if (filters->hasByName(filter))
            filters->getByName(filter) >>= described;
        // flags starts with the export bit set, so a filter the factory does not describe is tried
        // rather than refused. The office then fails the store itself if it must.
        sal_Int32 flags = exportFlag;
        rtl::OUString formatName = filter;
        for (const beans::PropertyValue& property : std::as_const(described)) {
            if (property.Name == "Flags")
                property.Value >>= flags;
            else if (property.Name == "UIName")
                property.Value >>= formatName;
        }
        if (!(flags & exportFlag))
            throw Failure(QStringLiteral("The workbook %1 was not changed: the spreadsheet application reads its "
                                         "format (%2) but cannot write it; save it as .xlsx or .ods and change "
                                         "that copy instead.")
                              .arg(stored->path(), toQString(formatName)));
        std::vector<beans::PropertyValue> arguments{
            property("FilterName", uno::Any(filter)),
            property("Overwrite", uno::Any(true)),
        };
        if (filterOptions.hasValue())
            arguments.push_back(property("FilterOptions", filterOptions));
        const uno::Reference<frame::XStorable> storable(stored->model(), uno::UNO_QUERY_THROW);
        storable->storeToURL(url, uno::Sequence<beans::PropertyValue>(arguments.data(), sal_Int32(arguments.size())));
    });
}

// An n out of range is ignored. Each close moves the later workbooks down by one, so closing from
// last to first keeps the numbers valid.
void CalcApplication::closeWorkbook(int n)
{
    if (n < 1 || n > int(m_workbooks.size()))
        return;
    m_workbooks.at(size_t(n - 1))->close();
    m_workbooks.erase(m_workbooks.begin() + (n - 1));
}

// Sums the resident memory of the office's process group. The member list is cached and is rebuilt
// when it is empty or a member can no longer be read. During a rebuild, unreadable members count
// as 0. After a timed-out load ended the process, the answer is -1.
qint64 CalcApplication::residentBytes()
{
    if (m_processEnded)
        return -1;
    qint64 total = 0;
    for (pid_t member : m_members) {
        const qint64 bytes = ProcessMemory::residentBytes(member);
        if (bytes < 0) {
            total = -1; // one is gone: look again
            break;
        }
        total += bytes;
    }
    if (m_members.empty() || total < 0) {
        m_members = ProcessMemory::groupMembers(pid_t(processId()));
        total = 0;
        for (pid_t member : m_members)
            total += std::max<qint64>(0, ProcessMemory::residentBytes(member));
    }
    return total;
}

void CalcApplication::abort()
{
    // The instance runs in a process group of its own, led by the process we started.
    const pid_t pid = pid_t(processId());
    // The negative pid sends SIGKILL to the whole process group, children included. Nothing is
    // sent once the process has been ended here.
    if (pid > 0 && !m_processEnded)
        ::kill(-pid, SIGKILL);
}

} // namespace engine::calc
