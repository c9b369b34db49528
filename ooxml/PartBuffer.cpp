#include "ooxml/PartBuffer.h"

#include "ooxml/PackageError.h"

#include <zlib.h>

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace ooxml {

namespace {

// zlib's own default level.
constexpr int deflateLevel = 6;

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

struct PartBuffer::Deflater
{
    z_stream stream = {};
    char out[1 << 16];
    ~Deflater() { deflateEnd(&stream); }
};

PartBuffer::PartBuffer(bool deflate, qint64 memoryBound)
    : m_deflate(deflate)
    , m_memoryBound(memoryBound)
{
}

PartBuffer::~PartBuffer()
{
    if (m_file >= 0)
        ::close(m_file);
}

bool PartBuffer::store(const char* data, qint64 length)
{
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
    if (!m_deflater) {
        // The state sized to the part: a small part's window and hash table
        // are small, which costs less to set up than deflating it.
        int windowBits = 9;
        while (windowBits < 15 && (m_expected < 0 || (qint64(1) << windowBits) < m_expected))
            ++windowBits;
        m_deflater = std::make_unique<Deflater>();
        if (deflateInit2(&m_deflater->stream, deflateLevel, Z_DEFLATED, -windowBits, std::max(1, windowBits - 7),
                         Z_DEFAULT_STRATEGY)
            != Z_OK) {
            setErrorString(QStringLiteral("no compression state can be made"));
            return false;
        }
        if (m_expected > 0 && m_expected <= m_memoryBound)
            m_memory.reserve(int(m_expected / 4 + 4096));
    }
    z_stream& stream = m_deflater->stream;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    do {
        // zlib counts in 32 bits.
        const qint64 piece = std::min<qint64>(length, 1 << 30);
        stream.avail_in = uInt(piece);
        const bool end = last && piece == length;
        int status = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(m_deflater->out);
            stream.avail_out = sizeof m_deflater->out;
            status = ::deflate(&stream, end ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR) {
                setErrorString(QStringLiteral("the part cannot be compressed"));
                return false;
            }
            if (!store(m_deflater->out, qint64(sizeof m_deflater->out - stream.avail_out)))
                return false;
        } while (stream.avail_out == 0 || (end && status != Z_STREAM_END));
        length -= piece;
    } while (length > 0);
    return true;
}

qint64 PartBuffer::writeData(const char* data, qint64 length)
{
    if (m_deflate) {
        for (qint64 done = 0; done < length;) {
            const qint64 piece = std::min<qint64>(length - done, 1 << 30);
            m_crc = quint32(crc32(m_crc, reinterpret_cast<const Bytef*>(data + done), uInt(piece)));
            done += piece;
        }
        if (!deflate(data, length, false))
            return -1;
    } else if (!store(data, length)) {
        return -1;
    }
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
    length = std::max<qint64>(0, std::min(length, m_storedSize - at));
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
