/*
 * Holds a new part's bytes for the zip writer. writeData either feeds a BlockDeflate, whose output
 * callback comes back through store, or stores the bytes itself with a running CRC-32. store keeps
 * everything in memory until the stored total would pass the bound, then moves it into an unnamed
 * temporary file and appends there; readAt copies from whichever of the two holds the bytes.
 * finish must follow the last write to end a deflated stream.
 */
#include "ooxml/PartBuffer.h"

#include "ooxml/BlockDeflate.h"
#include "ooxml/PackageError.h"

#include <QDir>
#include <QFile>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ooxml {

namespace {

// zlib's own default level.
constexpr int deflateLevel = 6;

// Retries a write interrupted by a signal; a write returning 0 counts as failure, so the loop
// cannot spin.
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
    // The mkostemp fallback is taken only when O_TMPFILE is not supported here; any other error
    // returns -1.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    QByteArray path = folder + "/fontvane-part-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    // The fallback file is unlinked at once, so it too vanishes with its descriptor.
    if (fd >= 0)
        ::unlink(path.constData());
    return fd;
}

} // namespace

PartBuffer::PartBuffer(bool deflate, qint64 memoryBound)
    : m_deflate(deflate)
    , m_memoryBound(memoryBound)
{
    if (m_deflate)
        m_deflater = std::make_unique<BlockDeflate>(
            deflateLevel, [this](const char* bytes, qint64 size) { return store(bytes, size); });
}

PartBuffer::~PartBuffer()
{
    // The deflater is destroyed first, as its callback stores through this buffer.
    m_deflater.reset();
    if (m_file >= 0)
        ::close(m_file);
}

bool PartBuffer::store(const char* data, qint64 length)
{
    // The spill happens once: with the 16 MiB default, 15 MiB held and 2 MiB more written, the 15
    // MiB go to the file, then the 2 MiB.
    if (m_file < 0 && m_storedSize + length > m_memoryBound) {
        m_file = unnamedFile();
        if (m_file < 0 || !writeAll(m_file, m_memory.constData(), m_memory.size())) {
            setErrorString(QStringLiteral("no temporary file can be written (%1)")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
            return false;
        }
        m_memory = QByteArray();
    }
    if (m_file >= 0) {
        if (!writeAll(m_file, data, length)) {
            setErrorString(QString::fromLocal8Bit(std::strerror(errno)));
            return false;
        }
    } else {
        m_memory.append(data, length);
    }
    m_storedSize += length;
    return true;
}

bool PartBuffer::deflate(const char* data, qint64 length, bool last)
{
    if (!m_started) {
        m_started = true;
        m_deflater->expect(m_expected);
        // Reserves about a quarter of the expected size: an expected 4 MiB reserves 1 MiB plus
        // 4096 bytes, and a part beyond the bound reserves nothing.
        if (m_expected > 0 && m_expected <= m_memoryBound)
            m_memory.reserve(int(m_expected / 4 + 4096));
    }
    if (m_deflater->write(data, length) && (!last || m_deflater->finish())) {
        if (last)
            m_crc = m_deflater->crc();
        return true;
    }
    if (!m_deflater->error().isEmpty())
        setErrorString(m_deflater->error());
    return false;
}

qint64 PartBuffer::writeData(const char* data, qint64 length)
{
    if (m_deflate ? !deflate(data, length, false) : !store(data, length))
        return -1;
    if (!m_deflate)
        m_crc = quint32(crc32_z(m_crc, reinterpret_cast<const Bytef*>(data), size_t(length)));
    m_size += length;
    return length;
}

void PartBuffer::finish()
{
    if (m_deflate && !deflate("", 0, true))
        throw PackageError(QStringLiteral("a new part cannot be held (%1)").arg(errorString()));
}

qint64 PartBuffer::readAt(qint64 at, char* data, qint64 length) const
{
    // Clamps to the bytes stored after at, so reading at or past the end copies nothing.
    length = std::max<qint64>(0, std::min(length, m_storedSize - at));
    if (m_file < 0) {
        std::memcpy(data, m_memory.constData() + at, size_t(length));
        return length;
    }
    qint64 done = 0;
    while (done < length) {
        // pread keeps the file offset unchanged, so any place can be read without a seek; an early
        // end of file gives -1.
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
