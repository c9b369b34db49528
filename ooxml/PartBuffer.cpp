#include "ooxml/PartBuffer.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ooxml {

namespace {

bool writeAll(int fd, const char* data, qint64 length)
{
    while (length > 0) {
        const ssize_t put = ::write(fd, data, size_t(length));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        length -= put;
    }
    return true;
}

// A file no other process can name, gone with its last descriptor.
int unnamedFile()
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    QByteArray path = folder + "/fontvane-part-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(path.constData());
    return fd;
}

} // namespace

PartBuffer::PartBuffer(qint64 memoryBound)
    : m_memoryBound(memoryBound)
{
}

PartBuffer::~PartBuffer()
{
    if (m_file >= 0)
        ::close(m_file);
}

void PartBuffer::expect(qint64 size)
{
    if (m_file < 0 && size <= m_memoryBound)
        m_memory.reserve(size);
}

bool PartBuffer::spill()
{
    m_file = unnamedFile();
    if (m_file < 0) {
        setErrorString(
            QStringLiteral("no temporary file can be made (%1)").arg(QString::fromLocal8Bit(std::strerror(errno))));
        return false;
    }
    if (!writeAll(m_file, m_memory.constData(), m_memory.size())) {
        setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_memory = QByteArray();
    return true;
}

qint64 PartBuffer::writeData(const char* data, qint64 length)
{
    if (m_file < 0 && m_size + length > m_memoryBound && !spill())
        return -1;
    if (m_file >= 0) {
        if (!writeAll(m_file, data, length)) {
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
            return -1;
        }
    } else {
        m_memory.append(data, length);
    }
    m_size += length;
    return length;
}

qint64 PartBuffer::readAt(qint64 at, char* data, qint64 length) const
{
    length = std::max<qint64>(0, std::min(length, m_size - at));
    if (m_file < 0) {
        std::memcpy(data, m_memory.constData() + at, size_t(length));
        return length;
    }
    qint64 done = 0;
    while (done < length) {
        const ssize_t got = ::pread(m_file, data + done, size_t(length - done), off_t(at + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return -1;
        done += got;
    }
    return done;
}

} // namespace ooxml
