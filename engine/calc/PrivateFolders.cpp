/*
 * Prepares folders that only this user can reach. make() creates or checks a folder and forces
 * mode 0700, and socketFolder() picks, once per run, the first place where the office's longest
 * socket path fits. removeLeftBehind() removes folders whose recorded owner process is gone. The
 * /tmp fallback is kept in file-scope state so that isTemporarySocketFolder() can recognise it and
 * its users remove it when empty.
 */
#include "engine/calc/PrivateFolders.h"

#include "base/Failure.h"
#include "engine/calc/InstanceCleanup.h"
#include "engine/calc/ProcessRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace engine::calc {

namespace {

// Reads errno when called, so it must run right after the failing system call, before anything
// else can change errno.
QString reason()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString PrivateFolders::make(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    const QString parent = QFileInfo(clean).path();
    // Missing parents are created with default modes; only the last folder is made private.
    if (!QFileInfo::exists(parent) && !QDir().mkpath(parent))
        throw Failure(QStringLiteral("the folder %1 could not be created").arg(parent));
    const QByteArray local = clean.toLocal8Bit();
    // An existing path is accepted here and checked below, so a folder from an earlier run is
    // reused.
    if (::mkdir(local.constData(), 0700) != 0 && errno != EEXIST)
        throw Failure(QStringLiteral("the folder %1 could not be created: %2").arg(clean, reason()));
    struct stat info;
    // lstat does not follow a symlink, so a link placed at this path fails the folder test below.
    if (::lstat(local.constData(), &info) != 0)
        throw Failure(QStringLiteral("the folder %1 cannot be read: %2").arg(clean, reason()));
    if (!S_ISDIR(info.st_mode))
        throw Failure(QStringLiteral("%1 is not a folder").arg(clean));
    if (info.st_uid != ::getuid())
        throw Failure(QStringLiteral("the folder %1 belongs to another user").arg(clean));
    // A folder of ours with group or other bits, such as 0755, is set to 0700.
    if ((info.st_mode & 0777) != 0700 && ::chmod(local.constData(), 0700) != 0)
        throw Failure(QStringLiteral("the folder %1 could not be made private: %2").arg(clean, reason()));
    if (::access(local.constData(), W_OK | X_OK) != 0)
        throw Failure(QStringLiteral("the folder %1 is not writable: %2").arg(clean, reason()));
    // The canonical path resolves symlinks in the parents, so socket paths are built against the
    // real location.
    return QFileInfo(clean).canonicalFilePath();
}

bool PrivateFolders::socketPathFits(const QString& folder)
{
    // The office's own single-instance pipe has the longest name:
    // OSL_PIPE_<uid>_SingleOfficeIPC_<32 hex digits>.
    const QByteArray longest
        = "/OSL_PIPE_" + QByteArray::number(::getuid()) + "_SingleOfficeIPC_" + QByteArray(32, 'f');
    // sun_path also needs room for its terminating NUL, hence the strict comparison. For uid 1000
    // the name is 10 + 4 + 17 + 32 = 63 bytes, which leaves a folder up to 44 bytes where sun_path
    // holds 108, as on Linux.
    return size_t(folder.toLocal8Bit().size() + longest.size()) < sizeof(sockaddr_un::sun_path);
}

namespace {

// The name of the folder socketFolder() made in /tmp, if it did.
char temporary[] = "/tmp/fontvane-XXXXXX";
// Set only inside socketFolder()'s call_once, after mkdtemp has succeeded.
bool temporaryMade = false;

} // namespace

bool PrivateFolders::isTemporarySocketFolder(const QString& folder)
{
    // mkdtemp rewrites the template buffer in place with the created name; until that has happened
    // temporaryMade is false, so the bare template never matches.
    return temporaryMade && !folder.isEmpty() && folder == QString::fromLocal8Bit(temporary);
}

QString PrivateFolders::cacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/fontvane");
}

QString PrivateFolders::socketFolder()
{
    static std::once_flag once;
    static QString folder;
    static QString error;
    // call_once runs the search once per process even with concurrent callers, and a failure is
    // kept too, so every later call throws the same error.
    std::call_once(once, [] {
        QStringList tried;
        try {
            const QString cache = make(cacheFolder());
            // The length is checked before "pipes" is made, so an overlong cache path falls
            // through to the next candidate without creating a folder it cannot use.
            if (socketPathFits(cache + QStringLiteral("/pipes"))) {
                folder = make(cache + QStringLiteral("/pipes"));
                return;
            }
            tried << cache;
        } catch (const Failure& failure) {
            tried << failure.description();
        }
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        // An unset or relative XDG_RUNTIME_DIR is skipped.
        if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) {
            const QString candidate = QDir::cleanPath(runtime) + QStringLiteral("/fontvane");
            try {
                if (socketPathFits(candidate)) {
                    folder = make(candidate);
                    return;
                }
                tried << candidate;
            } catch (const Failure& failure) {
                tried << failure.description();
            }
        }
        // A new folder of a random name: mkdtemp creates it 0700 or fails.
        if (::mkdtemp(temporary)) {
            temporaryMade = true;
            folder = QString::fromLocal8Bit(temporary);
            // Empty once our offices are gone; a visible one keeps it.
            std::atexit([] { ::rmdir(temporary); });
            return;
        }
        tried << QStringLiteral("/tmp: %1").arg(reason());
        error = tried.join(QStringLiteral("; "));
    });
    if (folder.isEmpty())
        throw Failure(QStringLiteral("Could not prepare a private folder for the connection to the spreadsheet "
                                     "application (%1).")
                          .arg(error));
    if (temporaryMade) {
        // The instance that ended last removed it: made again, and refused if
        // another user took the name meanwhile.
        try {
            make(folder);
        } catch (const Failure& failure) {
            throw Failure(QStringLiteral("Could not prepare a private folder for the connection to the spreadsheet "
                                         "application (%1).")
                              .arg(failure.description()));
        }
    }
    return folder;
}

QString PrivateFolders::ownerFileName()
{
    return QStringLiteral("fontvane-owner.pid");
}

bool PrivateFolders::writeOwner(const QString& folder)
{
    QFile file(folder + QLatin1Char('/') + ownerFileName());
    // True only when the file was opened, at least one byte of the record was written and the
    // flush succeeded.
    return file.open(QIODevice::WriteOnly) && file.write(ProcessRecord::ofThisProcess()) > 0 && file.flush();
}

int PrivateFolders::removeLeftBehind(const QString& parent, const QString& pattern)
{
    int removed = 0;
    const QStringList names
        = QDir(parent).entryList({pattern}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = parent + QLatin1Char('/') + name;
        struct stat info;
        // Only real folders owned by this user are considered; symlinks, files and other users'
        // entries are skipped.
        if (::lstat(path.toLocal8Bit().constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
            continue;
        const auto record = ProcessRecord::read(path, ownerFileName());
        // A folder without a readable owner record is kept, and so is one for which
        // recordedProcessGone returns false.
        if (!record
            || !InstanceCleanup::recordedProcessGone(record->pid, record->startTime, record->host.toStdString(),
                                                     record->boot.toStdString()))
            continue;
        // Only removals that succeed are counted.
        if (InstanceCleanup::removeTree(path.toStdString()))
            ++removed;
    }
    return removed;
}

} // namespace engine::calc
