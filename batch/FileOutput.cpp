#include "batch/FileOutput.h"

#include "base/Failure.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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

// Copies source into a new file at path (which must not exist), flushed to disk.
void writeCopy(const QString& source, const QString& path, mode_t mode)
{
    Descriptor in;
    in.fd = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
    if (in.fd < 0)
        throw Failure(QStringLiteral("could not read %1: %2").arg(source, systemError(errno)));
    Descriptor out;
    out.fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (out.fd < 0)
        throw Failure(QStringLiteral("could not create %1: %2").arg(path, systemError(errno)));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Failure(QStringLiteral("could not read %1: %2").arg(source, systemError(errno)));
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out.fd, buffer + done, size_t(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0)
                throw Failure(QStringLiteral("could not write %1: %2").arg(path, systemError(errno)));
            done += put;
        }
    }
    // An explicit mode: the one of open() is reduced by the umask.
    if (::fchmod(out.fd, mode) != 0 || ::fsync(out.fd) != 0)
        throw Failure(QStringLiteral("could not write %1: %2").arg(path, systemError(errno)));
    const int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0)
        throw Failure(QStringLiteral("could not write %1: %2").arg(path, systemError(errno)));
}

void syncFolder(const QString& folder)
{
    Descriptor dir;
    dir.fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd >= 0)
        ::fsync(dir.fd);
}

void renameOver(const QString& from, const QString& to)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw Failure(QStringLiteral("could not rename %1 to %2: %3").arg(from, to, systemError(errno)));
}

} // namespace

QString FileOutput::temporaryNameFor(const QString& target)
{
    const QFileInfo info(target);
    return info.absolutePath()
        + QStringLiteral("/.fontvane-%1-").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'))
        + info.fileName();
}

void FileOutput::place(const QString& source, const QString& givenTarget, const QString& backup, bool keepMode)
{
    // A symbolic link stays a link: the file it leads to is replaced.
    const QString resolved
        = QFileInfo(givenTarget).isSymLink() ? QFileInfo(givenTarget).canonicalFilePath() : QString();
    const QString target = resolved.isEmpty() ? givenTarget : resolved;
    const QFileInfo info(target);
    const QString folder = info.absolutePath();
    if (!QDir().mkpath(folder))
        throw Failure(QStringLiteral("could not create the folder %1").arg(folder));

    // The umask can only be read by setting it: once, before workers race.
    static const mode_t mask = [] {
        const mode_t value = ::umask(0);
        ::umask(value);
        return value;
    }();
    mode_t mode = 0666 & ~mask;
    struct stat existing;
    if (keepMode && ::stat(QFile::encodeName(target).constData(), &existing) == 0)
        mode = existing.st_mode & 07777;

    const QString temporary = temporaryNameFor(target);
    QString backupTemporary;
    try {
        writeCopy(source, temporary, mode);
        if (!backup.isEmpty() && QFileInfo::exists(target)) {
            // The original keeps its bytes under the backup name: a second
            // link to it, which then replaces any older backup at once.
            backupTemporary = temporaryNameFor(backup);
            if (::link(QFile::encodeName(target).constData(), QFile::encodeName(backupTemporary).constData()) != 0) {
                struct stat original;
                const mode_t backupMode
                    = ::stat(QFile::encodeName(target).constData(), &original) == 0 ? original.st_mode & 07777 : mode;
                writeCopy(target, backupTemporary, backupMode);
            }
            renameOver(backupTemporary, backup);
            backupTemporary.clear();
        }
        renameOver(temporary, target);
    } catch (...) {
        QFile::remove(temporary);
        if (!backupTemporary.isEmpty())
            QFile::remove(backupTemporary);
        throw;
    }
    syncFolder(folder);
}
