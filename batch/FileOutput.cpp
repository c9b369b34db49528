#include "batch/FileOutput.h"

#include "base/Failure.h"
#include "base/FileName.h"

#include <QList>
#include <QRandomGenerator>
#include <QString>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString shown(const QByteArray& path)
{
    return FileName::shown(path);
}

// Closes the descriptor on every path.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Owner
{
    uid_t uid;
    gid_t gid;
};

// A new file at path, which must not exist, with the given mode; -1 and errno when there can be none.
int openNew(const QByteArray& path, mode_t mode)
{
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
}

[[noreturn]] void failCreating(const QByteArray& path)
{
    throw Failure(QStringLiteral("could not create %1: %2").arg(shown(path), systemError(errno)));
}

int createNew(const QByteArray& path, mode_t mode)
{
    const int fd = openNew(path, mode);
    if (fd < 0)
        failCreating(path);
    return fd;
}

// Copies source to out; what source was when it was opened.
FileIdentity copyInto(const QByteArray& source, int out, const QByteArray& path)
{
    Descriptor in;
    in.fd = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        throw Failure(QStringLiteral("could not read %1: %2").arg(shown(source), systemError(errno)));
    const std::optional<FileIdentity> read = FileIdentity::of(in.fd);
    if (!read)
        throw Failure(QStringLiteral("could not read %1: %2").arg(shown(source), systemError(errno)));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Failure(QStringLiteral("could not read %1: %2").arg(shown(source), systemError(errno)));
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw Failure(QStringLiteral("could not write %1: %2").arg(shown(path), systemError(errno)));
            done += put;
        }
    }
    return *read;
}

// Gives the new file its owner (where we may set it) and mode, flushes it to
// disk and closes it.
void finish(Descriptor& out, const QByteArray& path, mode_t mode, const Owner* owner)
{
    // Root may give the file away; anyone may try a group of their own.
    if (owner && ::fchown(out.fd, owner->uid, owner->gid) != 0)
        (void)::fchown(out.fd, uid_t(-1), owner->gid);
    // After the owner, which clears the set-id bits; explicit, as open()'s is reduced by the umask.
    if (::fchmod(out.fd, mode) != 0 || ::fsync(out.fd) != 0)
        throw Failure(QStringLiteral("could not write %1: %2").arg(shown(path), systemError(errno)));
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0)
        throw Failure(QStringLiteral("could not write %1: %2").arg(shown(path), systemError(errno)));
}

// Copies source into a new file at path (which must not exist), flushed to
// disk, with the given mode and, where we may set it, owner.
FileIdentity writeCopy(const QByteArray& source, const QByteArray& path, mode_t mode, const Owner* owner = nullptr)
{
    Descriptor out;
    out.fd = createNew(path, mode);
    const FileIdentity read = copyInto(source, out.fd, path);
    finish(out, path, mode, owner);
    return read;
}

// A test's moment for changing a file before it is checked: with
// FONTVANE_TEST_COMMIT_GATE naming a FIFO, each commit opens it and reads it
// to its end, which waits until the test has opened it for writing and closed it.
void passTestGate()
{
    static const QByteArray gate = qgetenv("FONTVANE_TEST_COMMIT_GATE");
    if (gate.isEmpty())
        return;
    Descriptor fifo;
    fifo.fd = ::open(gate.constData(), O_RDONLY | O_CLOEXEC);
    char buffer[64];
    while (fifo.fd >= 0) {
        const ssize_t got = ::read(fifo.fd, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
}

QByteArray folderOf(const QByteArray& path)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return QByteArrayLiteral(".");
    return slash == 0 ? QByteArrayLiteral("/") : path.left(slash);
}

void syncFolder(const QByteArray& folder)
{
    Descriptor dir;
    dir.fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

// Folders that took new names since they were last synced.
std::mutex foldersMutex;
std::set<QByteArray> foldersToSync;

void noteFolder(const QByteArray& folder)
{
    std::lock_guard<std::mutex> lock(foldersMutex);
    foldersToSync.insert(folder);
}

QString existsText(const QByteArray& target)
{
    return QStringLiteral("%1 already exists; it was left as it is (--overwrite replaces it)").arg(shown(target));
}

QString linkText(const QByteArray& path)
{
    return QStringLiteral("%1 is a symbolic link; nothing is written through a link in the output folder")
        .arg(shown(path));
}

// Gives from the name to, which must not exist yet.
void renameNew(const QByteArray& from, const QByteArray& to, const QString& existing)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without that kind of rename: a second name, then the first goes.
        if (::link(from.constData(), to.constData()) == 0) {
            ::unlink(from.constData());
            return;
        }
        error = errno;
    }
    if (error == EEXIST)
        throw Failure(existing);
    throw Failure(QStringLiteral("could not rename %1 to %2: %3").arg(shown(from), shown(to), systemError(error)));
}

// mkdir -p on bytes.
void makePath(const QByteArray& path)
{
    struct stat info;
    if (::stat(path.constData(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            return;
        throw Failure(QStringLiteral("%1 is a file, not a folder").arg(shown(path)));
    }
    const QByteArray above = folderOf(path);
    if (above != path && above != ".")
        makePath(above);
    if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
        throw Failure(QStringLiteral("could not create the folder %1: %2").arg(shown(path), systemError(errno)));
}

// The folders from root down to the target's, made where missing; a link
// among those below root is refused, so that nothing is written through one.
void makeFolders(const QByteArray& root, const QByteArray& target)
{
    const QByteArray folder = folderOf(target);
    makePath(root);
    if (!folder.startsWith(root + '/'))
        return;
    QByteArray path = root;
    for (const QByteArray& part : folder.mid(root.size() + 1).split('/')) {
        if (part.isEmpty())
            continue;
        path += '/' + part;
        struct stat info;
        if (::lstat(path.constData(), &info) == 0) {
            if (S_ISLNK(info.st_mode))
                throw Failure(linkText(path));
            if (!S_ISDIR(info.st_mode))
                throw Failure(QStringLiteral("%1 is a file, not a folder").arg(shown(path)));
            continue;
        }
        if (::mkdir(path.constData(), 0777) != 0 && errno != EEXIST)
            throw Failure(QStringLiteral("could not create the folder %1: %2").arg(shown(path), systemError(errno)));
    }
}

// The umask can only be read by setting it: once, before workers race.
mode_t newFileMode()
{
    static const mode_t mask = [] {
        const mode_t value = ::umask(0);
        ::umask(value);
        return value;
    }();
    return 0666 & ~mask;
}

} // namespace

QByteArray FileOutput::temporaryNameFor(const QByteArray& target)
{
    return folderOf(target) + "/.fontvane-"
        + QByteArray::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0') + ".tmp";
}

FileIdentity FileOutput::copy(const QByteArray& source, const QByteArray& path)
{
    return writeCopy(source, path, newFileMode());
}

FileOutput::SourceChanged::SourceChanged(const QByteArray& source)
    : Failure(
        QStringLiteral("The workbook %1 changed while it was being edited; nothing was written.").arg(shown(source)))
{
}

QString FileOutput::refusal(const Placement& placement)
{
    struct stat info;
    if (placement.inPlace) {
        if (!placement.backup.isEmpty() && ::lstat(placement.backup.constData(), &info) == 0)
            return QStringLiteral("the backup %1 already exists; the original was left as it is")
                .arg(shown(placement.backup));
        return QString();
    }
    // The folders below the output folder that are there already.
    const QByteArray folder = folderOf(placement.target);
    if (!placement.root.isEmpty() && folder.startsWith(placement.root + '/')) {
        QByteArray path = placement.root;
        for (const QByteArray& part : folder.mid(placement.root.size() + 1).split('/')) {
            if (part.isEmpty())
                continue;
            path += '/' + part;
            if (::lstat(path.constData(), &info) != 0)
                break;
            if (S_ISLNK(info.st_mode))
                return linkText(path);
            if (!S_ISDIR(info.st_mode))
                return QStringLiteral("%1 is a file, not a folder").arg(shown(path));
        }
    }
    if (::lstat(placement.target.constData(), &info) != 0)
        return QString();
    if (S_ISLNK(info.st_mode))
        return linkText(placement.target);
    if (S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is a folder").arg(shown(placement.target));
    if (!placement.overwrite)
        return existsText(placement.target);
    return QString();
}

FileOutput::Writer::Writer(Placement placement)
    : m_placement(std::move(placement))
{
}

FileOutput::Writer::~Writer()
{
    discard();
}

void FileOutput::Writer::discard()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.isEmpty())
        ::unlink(m_temporary.constData());
    m_temporary.clear();
}

int FileOutput::Writer::open()
{
    discard();
    const QString refused = refusal(m_placement);
    if (!refused.isEmpty())
        throw Failure(refused);

    m_target = m_placement.target;
    m_mode = newFileMode();
    m_keepOwner = false;
    if (m_placement.inPlace) {
        // A symbolic link stays a link: the file it leads to is replaced.
        char real[PATH_MAX];
        if (::realpath(m_target.constData(), real))
            m_target = QByteArray(real);
        struct stat original;
        if (::stat(m_target.constData(), &original) == 0) {
            m_mode = original.st_mode & 07777;
            m_uid = original.st_uid;
            m_gid = original.st_gid;
            m_keepOwner = true;
        }
    }
    // A target right in the output folder needs no folder checked below it:
    // the folder is made only when the file cannot be created for want of it.
    const bool makesFolders = !m_placement.inPlace && !m_placement.root.isEmpty();
    const bool inRoot = makesFolders && folderOf(m_target) == m_placement.root;
    if (makesFolders && !inRoot)
        makeFolders(m_placement.root, m_target);
    const QByteArray temporary = temporaryNameFor(m_target);
    int fd = openNew(temporary, m_mode);
    if (fd < 0 && inRoot && (errno == ENOENT || errno == ENOTDIR)) {
        makeFolders(m_placement.root, m_target);
        fd = openNew(temporary, m_mode);
    }
    if (fd < 0)
        failCreating(temporary);
    m_fd = fd;
    m_temporary = temporary;
    return m_fd;
}

void FileOutput::Writer::commit()
{
    if (m_fd < 0)
        throw Failure(QStringLiteral("no file was written for %1").arg(shown(m_placement.target)));
    const Owner owner{m_uid, m_gid};
    const mode_t mode = m_mode;
    Descriptor out;
    out.fd = m_fd;
    m_fd = -1;
    QByteArray backupMade;
    try {
        finish(out, m_temporary, mode, m_keepOwner ? &owner : nullptr);
        passTestGate();
        // Before the backup, whose second name changes the original's times.
        // The path naming the same file with the same size and times means
        // that file was neither replaced nor written since it was read,
        // whether through its name or through a descriptor open on it.
        if (m_placement.sourceRead && FileIdentity::ofPath(m_placement.source) != m_placement.sourceRead)
            throw SourceChanged(m_placement.source);
        const QByteArray& backup = m_placement.backup;
        if (!backup.isEmpty()) {
            // The original keeps its bytes under the backup name: a second name
            // for it, which never replaces a file of that name.
            if (::link(m_target.constData(), backup.constData()) != 0) {
                if (errno == EEXIST)
                    throw Failure(QStringLiteral("the backup %1 already exists; the original was left as it is")
                                      .arg(shown(backup)));
                const QByteArray backupTemporary = temporaryNameFor(backup);
                try {
                    writeCopy(m_target, backupTemporary, mode, m_keepOwner ? &owner : nullptr);
                    renameNew(backupTemporary, backup,
                              QStringLiteral("the backup %1 already exists; the original was left as it is")
                                  .arg(shown(backup)));
                } catch (...) {
                    ::unlink(backupTemporary.constData());
                    throw;
                }
            }
            backupMade = backup;
        }
        if (m_placement.inPlace || m_placement.overwrite) {
            // Checked above; a link put there since is replaced, never followed.
            if (::rename(m_temporary.constData(), m_target.constData()) != 0)
                throw Failure(QStringLiteral("could not rename %1 to %2: %3")
                                  .arg(shown(m_temporary), shown(m_target), systemError(errno)));
        } else {
            // Another run may have written the name since the check.
            renameNew(m_temporary, m_target, existsText(m_target));
        }
    } catch (...) {
        discard();
        if (!backupMade.isEmpty())
            ::unlink(backupMade.constData()); // the original is still there under its own name
        throw;
    }
    m_temporary.clear();
    noteFolder(folderOf(m_target));
}

void FileOutput::place(const QByteArray& source, const Placement& placement)
{
    Writer writer(placement);
    const int fd = writer.open();
    copyInto(source, fd, placement.target);
    writer.commit();
}

void FileOutput::syncFolders()
{
    std::set<QByteArray> folders;
    {
        std::lock_guard<std::mutex> lock(foldersMutex);
        folders.swap(foldersToSync);
    }
    for (const QByteArray& folder : folders)
        syncFolder(folder);
}
