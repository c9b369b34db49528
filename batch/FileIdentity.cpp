/*
 * Builds a FileIdentity from the stat of an open descriptor or of a path, following links; two
 * identities are equal only when all five fields match.
 */
#include "batch/FileIdentity.h"

#include <sys/stat.h>

namespace {

qint64 nanoseconds(const timespec& time)
{
    // Nanoseconds since the epoch: 2 s and 5 ns give 2000000005.
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

FileIdentity identityOf(const struct stat& info)
{
    return FileIdentity{quint64(info.st_dev), quint64(info.st_ino), qint64(info.st_size), nanoseconds(info.st_mtim),
                        nanoseconds(info.st_ctim)};
}

} // namespace

std::optional<FileIdentity> FileIdentity::of(int fd)
{
    struct stat info;
    // A failed fstat gives no identity and leaves its errno for the caller.
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    return identityOf(info);
}

std::optional<FileIdentity> FileIdentity::ofPath(const QByteArray& path)
{
    struct stat info;
    if (::stat(path.constData(), &info) != 0)
        return std::nullopt;
    return identityOf(info);
}

bool FileIdentity::operator==(const FileIdentity& other) const
{
    // A write that keeps the size but moves only the status-change time still makes the identities
    // differ.
    return device == other.device && inode == other.inode && size == other.size && modifiedNs == other.modifiedNs
        && statusChangedNs == other.statusChangedNs;
}
