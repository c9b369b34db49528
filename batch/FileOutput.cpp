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

// Copies source into a new file at path (which must not exist), flushed to
// disk, with the given mode and, where we may set it, owner.
void writeCopy(const QByteArray& source, const QByteArray& path, mode_t mode, const Owner* owner = nullptr)
{
    Descriptor in;
    in.fd = ::open(source.constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        throw Failure(QStringLiteral("could not read %1: %2").arg(shown(source), systemError(errno)));
    Descriptor out;
    out.fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode & 0777);
    if (out.fd < 0)
        throw Failure(QStringLiteral("could not create %1: %2").arg(shown(path), systemError(errno)));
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
            const ssize_t put = ::write(out.fd, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw Failure(QStringLiteral("could not write %1: %2").arg(shown(path), systemError(errno)));
            done += put;
        }
    }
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

void FileOutput::copy(const QByteArray& source, const QByteArray& path)
{
    writeCopy(source, path, newFileMode());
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

void FileOutput::place(const QByteArray& source, const Placement& placement)
{
    const QString refused = refusal(placement);
    if (!refused.isEmpty())
        throw Failure(refused);

    QByteArray target = placement.target;
    mode_t mode = newFileMode();
    Owner owner{};
    bool keepOwner = false;
    if (placement.inPlace) {
        // A symbolic link stays a link: the file it leads to is replaced.
        char real[PATH_MAX];
        if (::realpath(target.constData(), real))
            target = QByteArray(real);
        struct stat original;
        if (::stat(target.constData(), &original) == 0) {
            mode = original.st_mode & 07777;
            owner = Owner{original.st_uid, original.st_gid};
            keepOwner = true;
        }
    } else if (!placement.root.isEmpty()) {
        makeFolders(placement.root, target);
    }

    const QByteArray temporary = temporaryNameFor(target);
    QByteArray backupMade;
    try {
        writeCopy(source, temporary, mode, keepOwner ? &owner : nullptr);
        if (!placement.backup.isEmpty()) {
            // The original keeps its bytes under the backup name: a second name
            // for it, which never replaces a file of that name.
            if (::link(target.constData(), placement.backup.constData()) != 0) {
                if (errno == EEXIST)
                    throw Failure(QStringLiteral("the backup %1 already exists; the original was left as it is")
                                      .arg(shown(placement.backup)));
                const QByteArray backupTemporary = temporaryNameFor(placement.backup);
                try {
                    writeCopy(target, backupTemporary, mode, keepOwner ? &owner : nullptr);
                    renameNew(backupTemporary, placement.backup,
                              QStringLiteral("the backup %1 already exists; the original was left as it is")
                                  .arg(shown(placement.backup)));
                } catch (...) {
                    ::unlink(backupTemporary.constData());
                    throw;
                }
            }
            backupMade = placement.backup;
        }
        if (placement.inPlace || placement.overwrite) {
            // Checked above; a link put there since is replaced, never followed.
            if (::rename(temporary.constData(), target.constData()) != 0)
                throw Failure(QStringLiteral("could not rename %1 to %2: %3")
                                  .arg(shown(temporary), shown(target), systemError(errno)));
        } else {
            // Another run may have written the name since the check.
            renameNew(temporary, target, existsText(target));
        }
    } catch (...) {
        ::unlink(temporary.constData());
        if (!backupMade.isEmpty())
            ::unlink(backupMade.constData()); // the original is still there under its own name
        throw;
    }
    syncFolder(folderOf(target));
}
