/*
 * Keeps one read-only descriptor for an input and reads its first bytes by offset, so head() never
 * moves a file position that later readers share.
 */
#include "batch/InputFile.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

InputFile::~InputFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool InputFile::open(const QByteArray& path)
{
    if (m_fd >= 0)
        ::close(m_fd);
    // Cleared before the open so that a failed open leaves no identity from an earlier file
    // behind.
    m_read.reset();
    // Non-blocking for a pipe put there since the run looked; a regular file reads as ever.
    m_fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_fd < 0)
        return false;
    m_read = FileIdentity::of(m_fd);
    if (m_read)
        return true;
    // close() may change errno; it is restored so the caller learns why the identity lookup
    // failed.
    const int error = errno;
    ::close(m_fd);
    m_fd = -1;
    errno = error;
    return false;
}

bool InputFile::head(QByteArray& bytes, int size) const
{
    bytes.resize(size);
    ssize_t got = 0;
    do {
        got = ::pread(m_fd, bytes.data(), size_t(size), 0);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        bytes.clear();
        return false;
    }
    bytes.truncate(got);
    return true;
}
