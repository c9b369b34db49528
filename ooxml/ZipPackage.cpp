/*
 * Opens a zip package through a file descriptor, reads its central directory, lets callers look
 * members up by name regardless of case, inflates members under size, ratio and checksum limits,
 * and writes an edited copy. The constructor reads the end of the file once into m_tail.
 * readDirectory parses the end records and the central directory from those bytes where it can,
 * and held() and readBytes() let every later read reuse them. Each read() or stream() first passes
 * checkedSize, which adds the member's declared size to a running total (m_read) kept across calls
 * and compared with m_readBudget. writeEditedPackage copies or replaces the original members in
 * their order, rebuilding each local header and central record from the original, then appends new
 * members, the directory, the end records and the original comment.
 */
#include "ooxml/ZipPackage.h"

#include "ooxml/PackageError.h"
#include "ooxml/PartBuffer.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace ooxml {

namespace {

// The records of a zip file (APPNOTE 6.3): signatures and fixed sizes.
constexpr quint32 localSignature = 0x04034b50;
constexpr quint32 centralSignature = 0x02014b50;
constexpr quint32 endSignature = 0x06054b50;
constexpr quint32 zip64EndSignature = 0x06064b50;
constexpr quint32 zip64LocatorSignature = 0x07064b50;
// Fixed sizes of the local header, the central record, the end record, the Zip64 end record and
// the Zip64 locator, not counting any name, extra field or comment that follows them.
constexpr qint64 localSize = 30;
constexpr qint64 centralSize = 46;
constexpr qint64 endSize = 22;
constexpr qint64 zip64EndSize = 56;
constexpr qint64 zip64LocatorSize = 20;
// The end record's comment length is a 16-bit field, so the end record can start at most this many
// bytes before the last place it fits.
constexpr qint64 mostComment = 0xFFFF;
constexpr quint16 zip64Field = 0x0001;
constexpr quint16 unicodePathField = 0x7075;
// A 32-bit size or offset holding this value means the real value sits in the Zip64 extra field.
constexpr quint32 wide32 = 0xFFFFFFFF;
constexpr quint16 encryptedFlag = 0x0001;
constexpr quint16 strongEncryptionFlag = 0x0040;
// Set when the CRC and sizes follow the data in a descriptor; copies clear it because their
// headers carry these values.
constexpr quint16 descriptorFlag = 0x0008;
constexpr quint16 utf8Flag = 0x0800;
constexpr int methodStored = 0;
constexpr int methodDeflated = 8;
// A central directory larger than this is not a workbook's.
constexpr qint64 mostDirectory = qint64(256) << 20;
// The end of the file read at once: room for the longest comment and the
// end records, and for the whole of most workbooks.
constexpr qint64 tailRead = qint64(256) << 10;

// Zip fields are little-endian; the cast to unsigned keeps bytes above 0x7F from sign-extending
// into the result.
quint16 get16(const char* p)
{
    const auto* u = reinterpret_cast<const unsigned char*>(p);
    return quint16(u[0] | u[1] << 8);
}

quint32 get32(const char* p)
{
    return quint32(get16(p)) | quint32(get16(p + 2)) << 16;
}

quint64 get64(const char* p)
{
    return quint64(get32(p)) | quint64(get32(p + 4)) << 32;
}

// Little-endian writes, the inverse of get16, get32 and get64.
void put16(char* p, quint16 v)
{
    p[0] = char(v & 0xFF);
    p[1] = char(v >> 8);
}

void put32(char* p, quint32 v)
{
    put16(p, quint16(v & 0xFFFF));
    put16(p + 2, quint16(v >> 16));
}

void put64(char* p, quint64 v)
{
    put32(p, quint32(v & 0xFFFFFFFF));
    put32(p + 4, quint32(v >> 32));
}

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// pread() to the end of buffer or of the file; the count, or -1.
ssize_t readAt(int fd, char* buffer, size_t size, qint64 at)
{
    // pread may return fewer bytes than asked, so the loop continues. EINTR retries, and a read of
    // 0 means end of file, so a count below size tells the caller the file ended early.
    size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, buffer + done, size - done, off_t(at + qint64(done)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += size_t(got);
    }
    return ssize_t(done);
}

// Whether a compound file holds an encrypted package: its directory names the
// stream "EncryptedPackage" (in UTF-16).
bool holdsEncryptedPackage(int fd)
{
    // Builds the UTF-16LE form of the name: each ASCII byte followed by a zero byte.
    QByteArray name;
    for (char c : QByteArray("EncryptedPackage"))
        name.append(c).append('\0');
    QByteArray window;
    std::vector<char> buffer(1 << 20);
    for (qint64 at = 0;;) {
        const ssize_t got = readAt(fd, buffer.data(), buffer.size(), at);
        // A read error, or the end of the file with no match, counts as no encrypted package.
        if (got <= 0)
            return false;
        at += got;
        // The last name.size() bytes of the previous window go before the new chunk, so a name
        // split across two 1 MiB reads is still found.
        window = window.right(name.size()) + QByteArray(buffer.data(), int(got));
        if (window.contains(name))
            return true;
    }
}

PackageError damagedDirectory(const char* what)
{
    return PackageError(QStringLiteral("its zip package cannot be read (%1)").arg(QLatin1String(what)));
}

// An extra-field block's field of the given id: its place and size, or -1.
std::pair<int, int> findField(const QByteArray& extra, quint16 id)
{
    // Walks 4-byte headers (id, then data size). A field whose size runs past the block stops the
    // walk, so a damaged tail counts as absent. E.g. for a block starting 01 00 10 00 followed by
    // 16 bytes, looking up id 1 gives {4, 16}.
    for (int at = 0; at + 4 <= extra.size();) {
        const int size = get16(extra.constData() + at + 2);
        if (at + 4 + size > extra.size())
            break;
        if (get16(extra.constData() + at) == id)
            return {at + 4, size};
        at += 4 + size;
    }
    return {-1, 0};
}

// The block without the field of the given id.
QByteArray withoutField(const QByteArray& extra, quint16 id)
{
    const auto [at, size] = findField(extra, id);
    if (at < 0)
        return extra;
    // at points past the field's 4-byte header, so left(at - 4) drops the header as well.
    return extra.left(at - 4) + extra.mid(at + size);
}

QByteArray field(quint16 id, const std::vector<quint64>& values)
{
    // A whole field: id, data size, then each value in 8 bytes; two values make 4 + 16 = 20 bytes.
    QByteArray bytes(4 + 8 * int(values.size()), '\0');
    put16(bytes.data(), id);
    put16(bytes.data() + 2, quint16(8 * values.size()));
    for (size_t i = 0; i < values.size(); ++i)
        put64(bytes.data() + 4 + 8 * int(i), values[i]);
    return bytes;
}

// Puts 64-bit values into the block's Zip64 field: in place when the field
// has room for them, else as a new field in place of the old one.
QByteArray withZip64Values(const QByteArray& extra, const std::vector<quint64>& values, const QByteArray& after = {})
{
    const auto [at, size] = findField(extra, zip64Field);
    // In place only when the old field's size matches exactly, the values plus the trailing bytes;
    // the trailing bytes already there then stay as they were. E.g. two values and a 4-byte disk
    // number fit a 20-byte field.
    if (at >= 0 && size == 8 * int(values.size()) + after.size()) {
        QByteArray patched = extra;
        for (size_t i = 0; i < values.size(); ++i)
            put64(patched.data() + at + 8 * int(i), values[i]);
        return patched;
    }
    // field() counted only the values in the size, so the size is written again to include after.
    QByteArray rebuilt = field(zip64Field, values) + after;
    put16(rebuilt.data() + 2, quint16(rebuilt.size() - 4));
    // The new field goes at the end of the block, and the other fields keep their order.
    return withoutField(extra, zip64Field) + rebuilt;
}

// Strict UTF-8: refuses invalid lead bytes, missing continuation bytes, overlong forms, surrogates
// and code points above 0x10FFFF.
bool isUtf8(const QByteArray& bytes)
{
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    while (p < end) {
        int follow = 0;
        quint32 code = *p;
        if (code < 0x80)
            follow = 0;
        else if ((code & 0xE0) == 0xC0)
            follow = 1, code &= 0x1F;
        else if ((code & 0xF0) == 0xE0)
            follow = 2, code &= 0x0F;
        else if ((code & 0xF8) == 0xF0)
            follow = 3, code &= 0x07;
        else
            return false;
        // end - p <= follow means fewer than follow bytes remain after the lead byte, a sequence
        // cut short.
        if (end - p <= follow)
            return false;
        for (int i = 1; i <= follow; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = code << 6 | (p[i] & 0x3F);
        }
        // least[follow] is the smallest code point that needs that many continuation bytes; C0 80
        // decodes to 0 with follow 1, below 0x80, so it is refused as overlong.
        static constexpr quint32 least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += follow + 1;
    }
    return true;
}

// Code page 437, the encoding of a name without the UTF-8 flag that is not
// UTF-8 either: its upper half.
QString fromCodePage437(const QByteArray& bytes)
{
    static const char16_t upper[128]
        = {0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
           0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
           0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
           0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
           0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
           0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
           0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
           0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
           0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
           0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};
    QString name;
    name.reserve(bytes.size());
    // Bytes below 0x80 are taken as ASCII; the rest are looked up at index u - 0x80.
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        name.append(u < 0x80 ? QChar(u) : QChar(upper[u - 0x80]));
    }
    return name;
}

// A member's name as the package means it: UTF-8 when flagged or when it
// reads as UTF-8, else code page 437; a Unicode path field for these very
// bytes names it in UTF-8 instead.
QString memberName(const QByteArray& raw, quint16 flags, const QByteArray& extra)
{
    // A name that decodes as UTF-8 is taken as UTF-8 even without the flag; a name of plain ASCII
    // always passes this test.
    if (flags & utf8Flag || isUtf8(raw))
        return QString::fromUtf8(raw);
    const auto [at, size] = findField(extra, unicodePathField);
    // The Unicode path field holds version 1, a CRC-32 of the raw name and then the UTF-8 name. It
    // is used only when that CRC matches these raw bytes, so a field left over from an earlier
    // name is ignored; size > 5 asks for at least one name byte.
    if (at >= 0 && size > 5 && extra[at] == 1
        && get32(extra.constData() + at + 1)
            == quint32(crc32(0, reinterpret_cast<const Bytef*>(raw.constData()), uInt(raw.size())))) {
        const QByteArray utf8 = extra.mid(at + 5, size - 5);
        if (isUtf8(utf8))
            return QString::fromUtf8(utf8);
    }
    return fromCodePage437(raw);
}

// Writes to a file from its start through a buffer.
class Output
{
public:
    // Writes with pwrite at explicit offsets from 0, so the descriptor's own file position is
    // neither used nor moved.
    explicit Output(int fd)
        : m_fd(fd)
    {
        m_buffer.reserve(bufferSize);
    }

    // The file offset where the next byte written will land, buffered bytes included.
    qint64 place() const { return m_flushed + qint64(m_buffer.size()); }

    void write(const char* data, qint64 size)
    {
        // Flushes first when the data would not fit, so bytes reach the file in the order they
        // were written.
        if (qint64(m_buffer.size()) + size > qint64(bufferSize))
            flush();
        // A piece at least as large as the buffer goes straight to the file after that flush,
        // without being copied into the buffer.
        if (size >= qint64(bufferSize)) {
            put(data, size);
            return;
        }
        m_buffer.insert(m_buffer.end(), data, data + size);
    }
    void write(const QByteArray& bytes) { write(bytes.constData(), bytes.size()); }

    void flush()
    {
        // The caller must flush at the end; bytes still in the buffer are not written otherwise.
        put(m_buffer.data(), qint64(m_buffer.size()));
        m_buffer.clear();
    }

private:
    void put(const char* data, qint64 size)
    {
        for (qint64 done = 0; done < size;) {
            const ssize_t put = ::pwrite(m_fd, data + done, size_t(size - done), off_t(m_flushed + done));
            if (put < 0 && errno == EINTR)
                continue;
            // A write of 0 with bytes left counts as failure, so the loop cannot spin.
            if (put <= 0)
                throw PackageError(QStringLiteral("it cannot be written (%1)").arg(systemErrorText(errno)));
            done += put;
        }
        // m_flushed moves only after the whole piece is written, and place() depends on it.
        m_flushed += size;
    }

    static constexpr size_t bufferSize = 1 << 18;
    int m_fd;
    qint64 m_flushed = 0;
    std::vector<char> m_buffer;
};

// The DOS date and time of now, as a new member's.
std::pair<quint16, quint16> dosNow()
{
    // DOS time stores seconds in 2-second steps and years 1980 to 2107, hence tm_sec / 2 and the
    // clamp; 14:30:45 gives 14 << 11 | 30 << 5 | 22.
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    const int year = std::clamp(local.tm_year + 1900, 1980, 2107);
    const auto time = quint16(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    const auto date = quint16((year - 1980) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    return {time, date};
}

// A local header and a central record share their fields from "version
// needed" on, at 4 in the one and at 6 in the other: offsets from there.
namespace entry {
// E.g. the CRC sits at 4 + 10 = 14 in a local header and at 6 + 10 = 16 in a central record; the
// name length sits at 26 and at 28.
constexpr int version = 0, flags = 2, method = 4, crc = 10, compressed = 14, size = 18, nameSize = 22, extraSize = 24;
constexpr int inLocal = 4, inCentral = 6;
} // namespace entry

// Patches what a rewritten member changes into its record's shared fields.
void patchEntry(char* fields, quint16 flags, int method, quint32 crc)
{
    put16(fields + entry::flags, flags);
    put16(fields + entry::method, quint16(method));
    put32(fields + entry::crc, crc);
}

// The record with another extra field block, what follows the block (a
// central record's comment) kept; a record that gains Zip64 values needs
// version 4.5 to be read.
QByteArray withExtra(QByteArray record, qint64 fixedSize, int fieldsAt, const QByteArray& extra, bool gainsZip64)
{
    // The extra field's length is a 16-bit field, so a larger block cannot be recorded.
    if (extra.size() > 0xFFFF)
        throw PackageError(QStringLiteral("it cannot be written (a member's extra field is too large)"));
    char* fields = record.data() + fieldsAt;
    // The block follows the fixed part and the name.
    const int blockAt = int(fixedSize) + get16(fields + entry::nameSize);
    const int oldSize = get16(fields + entry::extraSize);
    if (gainsZip64)
        put16(fields + entry::version, std::max<quint16>(get16(fields + entry::version), 45));
    put16(fields + entry::extraSize, quint16(extra.size()));
    // Splicing keeps whatever followed the old block.
    return record.left(blockAt) + extra + record.mid(blockAt + oldSize);
}

QByteArray extraOf(const QByteArray& record, qint64 fixedSize, int fieldsAt)
{
    const char* fields = record.constData() + fieldsAt;
    // The block's place comes from the record's own name and extra lengths.
    return record.mid(int(fixedSize) + get16(fields + entry::nameSize), get16(fields + entry::extraSize));
}

// The local header of a member: the original's, its sizes and CRC in it
// rather than in a descriptor after the data.
QByteArray localHeader(QByteArray header, quint16 flags, int method, quint32 crc, qint64 compressed, qint64 size)
{
    char* fields = header.data() + entry::inLocal;
    patchEntry(fields, flags, method, crc);
    const QByteArray extra = extraOf(header, localSize, entry::inLocal);
    // A Zip64 field counts only where the sizes say 0xFFFFFFFF.
    const bool hadWide = (get32(fields + entry::compressed) == wide32 || get32(fields + entry::size) == wide32)
        && findField(extra, zip64Field).first >= 0;
    // Once a header is wide, both 32-bit sizes say 0xFFFFFFFF and its Zip64 field carries the
    // size, then the compressed size.
    const bool wide = hadWide || compressed >= wide32 || size >= wide32;
    put32(fields + entry::compressed, wide ? wide32 : quint32(compressed));
    put32(fields + entry::size, wide ? wide32 : quint32(size));
    // A header that stays narrow keeps its extra field as it was.
    if (!wide)
        return header;
    // gainsZip64 holds only when the original had no Zip64 sizes that counted.
    return withExtra(header, localSize, entry::inLocal, withZip64Values(extra, {quint64(size), quint64(compressed)}),
                     !hadWide);
}

// The central record of a member written at `place`: the original's with
// what changed patched in, 64-bit values where they need it or where the
// original had them.
QByteArray centralRecord(QByteArray record, quint16 flags, int method, quint32 crc, qint64 compressed, qint64 size,
                         qint64 place)
{
    char* c = record.data();
    patchEntry(c + entry::inCentral, flags, method, crc);
    const quint64 values[3] = {quint64(size), quint64(compressed), quint64(place)};
    // The slots at 24 (size), 20 (compressed) and 42 (local header offset) are visited in the
    // order the Zip64 field lists its values, so wide gathers them in that order.
    const int offsets[3] = {24, 20, 42};
    std::vector<quint64> wide;
    bool hadWide = false;
    for (int i = 0; i < 3; ++i) {
        const bool wasWide = get32(c + offsets[i]) == wide32;
        hadWide = hadWide || wasWide;
        // A slot that already said 0xFFFFFFFF stays wide even when the new value fits, so the
        // record keeps its Zip64 layout; a compressed size of 100 still goes into the Zip64 field
        // then.
        if (values[i] >= wide32 || wasWide) {
            wide.push_back(values[i]);
            put32(c + offsets[i], wide32);
        } else {
            put32(c + offsets[i], quint32(values[i]));
        }
    }
    if (wide.empty())
        return record;
    const QByteArray extra = extraOf(record, centralSize, entry::inCentral);
    // A disk number in the Zip64 field stays after the values.
    QByteArray disk;
    const auto [z, zSize] = findField(extra, zip64Field);
    // A disk start of 0xFFFF at 34 means its 4-byte value follows the 8-byte values in the Zip64
    // field; those bytes are carried into the new field as after.
    if (z >= 0 && get16(c + 34) == 0xFFFF && zSize >= 8 * int(wide.size()) + 4)
        disk = extra.mid(z + 8 * int(wide.size()), 4);
    // The version is raised only for a record that had no wide slot before.
    return withExtra(record, centralSize, entry::inCentral, withZip64Values(extra, wide, disk), !hadWide);
}

} // namespace

// A member as the central directory describes it, with its record kept as
// written, so that a copy differs only where the copy must.
struct ZipPackage::Member
{
    // Decoded by memberName: flagged or valid UTF-8, else a matching Unicode path field, else code
    // page 437.
    QString name;
    QByteArray central; // the record: fixed part, name, extra field, comment
    quint16 flags = 0;
    int method = 0;
    quint32 crc = 0;
    // The sizes and the place are 64-bit values with the Zip64 field already applied.
    qint64 compressedSize = 0;
    qint64 size = 0;
    qint64 localPlace = 0;

    // At 28 and 30 are the name and extra lengths; the name follows the 46 fixed bytes and the
    // extra block follows the name.
    QByteArray rawName() const { return central.mid(int(centralSize), get16(central.constData() + 28)); }
    QByteArray extra() const
    {
        return central.mid(int(centralSize) + get16(central.constData() + 28), get16(central.constData() + 30));
    }
};

ZipPackage::ZipPackage(int fd)
    : m_fd(fd)
{
    struct stat file;
    if (::fstat(fd, &file) != 0)
        throw PackageError(QStringLiteral("it cannot be read (%1)").arg(systemErrorText(errno)));
    m_fileSize = qint64(file.st_size);
    // Reads up to tailRead bytes from the end once; readDirectory and any later read inside that
    // range use m_tail instead of the file.
    const qint64 tailSize = std::min(m_fileSize, tailRead);
    m_tailPlace = m_fileSize - tailSize;
    m_tail = QByteArray(int(tailSize), Qt::Uninitialized);
    if (readAt(fd, m_tail.data(), size_t(tailSize), m_tailPlace) != ssize_t(tailSize))
        throw PackageError(QStringLiteral("it cannot be read (%1)").arg(systemErrorText(errno)));
    // A file starting with the compound file signature is searched for an encrypted package before
    // being refused, so that case gets a Verdict about the password.
    char lead[8];
    if (readBytes(lead, sizeof lead, 0) == qint64(sizeof lead)
        && QByteArray(lead, sizeof lead) == QByteArray::fromHex("d0cf11e0a1b11ae1")) {
        if (holdsEncryptedPackage(fd))
            throw PackageError(QStringLiteral("it is protected with a password (an encrypted workbook)"),
                               PackageError::Kind::Verdict);
        throw PackageError(QStringLiteral("it is a compound file, such as a workbook in the older binary format, "
                                          "not a zip package"));
    }
    // The total budget for inflated bytes: mostRatio times the package's size, and never less than
    // mostStreamed, so a small package can still stream one large part.
    m_readBudget = std::max(mostStreamed, mostRatio * m_fileSize);
    readDirectory();
    m_byName.reserve(int(m_members.size()));
    for (size_t i = 0; i < m_members.size(); ++i) {
        const QString& name = m_members[i].name;
        // Part names are compared without regard to case: of two members
        // that differ only in case one reader takes one and another the other.
        const QString key = name.toLower();
        const auto at = m_byName.constFind(key);
        if (at == m_byName.cend()) {
            m_byName.insert(key, qint64(i));
        } else if (!name.endsWith(QLatin1Char('/'))) {
            // this->name is needed because the local variable name hides the member function.
            const QString first = this->name(at.value());
            if (first == name)
                throw PackageError(
                    QStringLiteral("it holds two members named %1, which is not a valid package").arg(name),
                    PackageError::Kind::Verdict);
            throw PackageError(QStringLiteral("it holds two members whose names differ only in letter case, %1 and "
                                              "%2, which is not a valid package: which one a program reads varies")
                                   .arg(first, name),
                               PackageError::Kind::Verdict);
        }
    }
}

ZipPackage::~ZipPackage() = default;

// Finds the end record (the last one whose comment ends the file or fits
// before its end), the Zip64 end record it may point to, and reads the
// central directory in one piece.
void ZipPackage::readDirectory()
{
    const QString notZip = QStringLiteral("it is not a zip package (truncated or damaged)");
    // Shorter than an end record, the file cannot be a zip package.
    if (m_fileSize < endSize)
        throw PackageError(notZip);
    const QByteArray& tail = m_tail;
    const qint64 tailSize = tail.size();
    const qint64 tailPlace = m_tailPlace;
    qint64 end = -1;
    // Scans back from the last place an end record fits, at most mostComment bytes further, and
    // takes the first signature whose comment ends within the tail; with a 10-byte comment the
    // scan stops at tailSize - 32.
    for (qint64 at = tailSize - endSize; at >= 0 && at >= tailSize - endSize - mostComment; --at) {
        const char* p = tail.constData() + at;
        if (get32(p) == endSignature && at + endSize + get16(p + 20) <= tailSize) {
            end = at;
            break;
        }
    }
    if (end < 0)
        throw PackageError(notZip);
    const char* e = tail.constData() + end;
    m_comment = QByteArray(e + endSize, get16(e + 20));
    // End record fields: disk numbers at 4 and 6, entries on this disk at 8, total entries at 10,
    // directory size at 12, directory offset at 16 and comment length at 20.
    quint64 count = get16(e + 10);
    quint64 directorySize = get32(e + 12);
    quint64 directoryPlace = get32(e + 16);
    // A disk number other than 0, or a count on this disk unequal to the total, marks a split
    // archive.
    bool split = get16(e + 4) != 0 || get16(e + 6) != 0 || get16(e + 8) != get16(e + 10);
    // Without Zip64 records, the directory must end by the start of the end record.
    qint64 directoryEnd = tailPlace + end;
    // A Zip64 locator sits right before the end record; when present, the Zip64 end record's
    // values replace the narrow ones.
    if (end >= zip64LocatorSize && get32(e - zip64LocatorSize) == zip64LocatorSignature) {
        const char* locator = e - zip64LocatorSize;
        const quint64 recordPlace = get64(locator + 8);
        char record[zip64EndSize];
        // The Zip64 end record must lie wholly before the locator, which is checked before it is
        // read.
        if (recordPlace > quint64(tailPlace + end - zip64LocatorSize - zip64EndSize)
            || readBytes(record, sizeof record, qint64(recordPlace)) != qint64(sizeof record)
            || get32(record) != zip64EndSignature)
            throw damagedDirectory("its Zip64 end record is missing");
        m_zip64End = true;
        split = split || get32(locator + 4) != 0 || get32(locator + 16) > 1 || get32(record + 16) != 0
            || get32(record + 20) != 0 || get64(record + 24) != get64(record + 32);
        count = get64(record + 32);
        directorySize = get64(record + 40);
        directoryPlace = get64(record + 48);
        // The directory must then end by the start of the Zip64 end record.
        directoryEnd = qint64(recordPlace);
    }
    if (split)
        throw damagedDirectory("it is split over several disks");
    // Written as a subtraction so that adding the offset to the size cannot overflow.
    if (directoryPlace > quint64(directoryEnd) || directorySize > quint64(directoryEnd) - directoryPlace)
        throw PackageError(notZip);
    // Every record is at least 46 bytes, so count cannot exceed size / 46; this also bounds the
    // reserve below.
    if (qint64(directorySize) > mostDirectory || count > directorySize / centralSize)
        throw damagedDirectory("its central directory is damaged");

    QByteArray directory;
    // When the directory lies in the tail, fromRawData uses m_tail's bytes without copying them.
    if (const char* bytes = held(qint64(directoryPlace), qint64(directorySize))) {
        directory = QByteArray::fromRawData(bytes, int(directorySize));
    } else {
        directory = QByteArray(int(directorySize), Qt::Uninitialized);
        if (readBytes(directory.data(), qint64(directorySize), qint64(directoryPlace)) != qint64(directorySize))
            throw PackageError(QStringLiteral("it cannot be read (%1)").arg(systemErrorText(errno)));
    }
    m_members.reserve(size_t(count));
    qint64 at = 0;
    for (quint64 i = 0; i < count; ++i) {
        const char* c = directory.constData() + at;
        // Room for the fixed part is checked before any of its fields is read.
        if (qint64(directorySize) - at < centralSize || get32(c) != centralSignature)
            throw damagedDirectory("its central directory is damaged");
        // The record's length adds the name (28), extra (30) and comment (32) lengths to the fixed
        // part.
        const qint64 recordSize = centralSize + get16(c + 28) + get16(c + 30) + get16(c + 32);
        if (at + recordSize > qint64(directorySize))
            throw damagedDirectory("its central directory is damaged");
        Member member;
        member.central = directory.mid(int(at), int(recordSize));
        member.flags = get16(c + 8);
        member.method = get16(c + 10);
        member.crc = get32(c + 16);
        // The Zip64 field lists only the values whose slot is 0xFFFFFFFF, in this order; if only
        // the offset is wide, the field's first 8 bytes hold the offset.
        quint64 values[3] = {get32(c + 24), get32(c + 20), get32(c + 42)}; // size, compressed, place
        const QByteArray extra = member.extra();
        const auto [z, zSize] = findField(extra, zip64Field);
        int taken = 0;
        for (quint64& value : values) {
            if (value != wide32)
                continue;
            if (z < 0 || zSize < 8 * (taken + 1))
                throw damagedDirectory("a member's Zip64 field is missing");
            value = get64(extra.constData() + z + 8 * taken++);
        }
        // A compressed size or place beyond the file is refused here; dataPlace checks the exact
        // fit later.
        if (values[1] > quint64(m_fileSize) || values[2] > quint64(m_fileSize))
            throw damagedDirectory("a member lies outside the package");
        member.size = qint64(values[0]);
        member.compressedSize = qint64(values[1]);
        member.localPlace = qint64(values[2]);
        member.name = memberName(member.rawName(), member.flags, extra);
        m_members.push_back(std::move(member));
        at += recordSize;
    }
}

const char* ZipPackage::held(qint64 at, qint64 size) const
{
    // Non-null only when the whole range lies in the tail, which ends at m_fileSize; e.g. with a 1
    // MiB file the tail starts at 768 KiB.
    if (at < m_tailPlace || size > m_fileSize - at)
        return nullptr;
    return m_tail.constData() + (at - m_tailPlace);
}

qint64 ZipPackage::readBytes(char* buffer, qint64 size, qint64 at) const
{
    // Never past the size it had when opened: a file cut or grown meanwhile reads as damaged.
    size = std::min(size, std::max<qint64>(m_fileSize - at, 0));
    if (const char* bytes = held(at, size)) {
        std::memcpy(buffer, bytes, size_t(size));
        return size;
    }
    // Outside the tail the file is read; callers treat a count below size, or -1, as failure.
    return readAt(m_fd, buffer, size_t(size), at);
}

qint64 ZipPackage::find(const QString& name) const
{
    // Lowercased like the keys of m_byName; -1 when no member has the name.
    return m_byName.value(name.toLower(), -1);
}

QString ZipPackage::name(qint64 index) const
{
    // An index out of range gives an empty string rather than throwing, unlike the accessors that
    // use at().
    return index >= 0 && index < qint64(m_members.size()) ? m_members[size_t(index)].name : QString();
}

int ZipPackage::compressionMethod(qint64 index) const
{
    return m_members.at(size_t(index)).method;
}

bool ZipPackage::isStored(qint64 index) const
{
    return compressionMethod(index) == methodStored;
}

qint64 ZipPackage::size(qint64 index) const
{
    return m_members.at(size_t(index)).size;
}

qint64 ZipPackage::checkedSize(qint64 index, qint64 most) const
{
    // Runs before each read or stream, refusing encryption, methods other than stored and deflate,
    // sizes over most and absurd ratios, then charging the size to the budget.
    const Member& member = m_members.at(size_t(index));
    if (member.flags & (encryptedFlag | strongEncryptionFlag))
        throw PackageError(QStringLiteral("the member %1 is encrypted").arg(member.name), PackageError::Kind::Verdict);
    if (member.method != methodStored && member.method != methodDeflated)
        throw PackageError(QStringLiteral("the member %1 is compressed with a method this edit does not read (%2)")
                               .arg(member.name)
                               .arg(member.method));
    if (member.size > most)
        throw PackageError(QStringLiteral("the member %1 declares %2 bytes, more than a workbook part can hold (%3)")
                               .arg(member.name)
                               .arg(member.size)
                               .arg(most));
    // The ratio counts only from ratioCheckedFrom bytes on, and a compressed size of 0 counts as
    // 1; the division is integer, so 1,000,500 bytes from 1,000 gives 1,000.
    if (member.size >= ratioCheckedFrom && member.size / std::max<qint64>(member.compressedSize, 1) > mostRatio)
        throw PackageError(QStringLiteral("the member %1 inflates %2 bytes to %3, an absurd compression ratio")
                               .arg(member.name)
                               .arg(member.compressedSize)
                               .arg(member.size));
    // The charge is the declared size and happens before any inflating, so a refused read never
    // starts; the charge stays even if the read fails later.
    m_read += member.size;
    if (m_read > m_readBudget)
        throw PackageError(QStringLiteral("its members inflate to more than %1 bytes in all, an absurd ratio to the "
                                          "package's size")
                               .arg(m_readBudget));
    return member.size;
}

// Where the member's stored bytes start, after its local header.
qint64 ZipPackage::dataPlace(qint64 index) const
{
    const Member& member = m_members.at(size_t(index));
    char local[localSize];
    if (readBytes(local, sizeof local, member.localPlace) != qint64(sizeof local) || get32(local) != localSignature)
        throw PackageError(QStringLiteral("the member %1 is damaged (its local header is missing)").arg(member.name));
    // The local header's own name and extra lengths (26 and 28) may differ from the central
    // record's, so the data start is taken from it.
    const qint64 place = member.localPlace + localSize + get16(local + 26) + get16(local + 28);
    if (place > m_fileSize || member.compressedSize > m_fileSize - place)
        throw PackageError(
            QStringLiteral("the member %1 is damaged (it runs past the end of the package)").arg(member.name));
    return place;
}

QByteArray ZipPackage::read(qint64 index) const
{
    // read holds the whole part in memory, hence the mostReadWhole limit; inflate refuses more
    // bytes than declared, so the reserve is enough.
    const qint64 declared = checkedSize(index, mostReadWhole);
    QByteArray data;
    data.reserve(int(declared));
    inflate(
        index, declared, [&](const char* piece, qint64 size) { data.append(piece, int(size)); }, [] {});
    return data;
}

void ZipPackage::stream(qint64 index, const std::function<void(const char*, qint64)>& sink,
                        const std::function<void()>& check) const
{
    // check runs before each read of input and each inflate call.
    inflate(index, checkedSize(index, mostStreamed), sink, check);
}

void ZipPackage::inflate(qint64 index, qint64 declared, const std::function<void(const char*, qint64)>& sink,
                         const std::function<void()>& check) const
{
    // Both ways of storage pass bytes to sink through take, which counts them against declared and
    // folds them into the CRC, so excess stops at once and the total and CRC are compared at the
    // end.
    const Member& member = m_members.at(size_t(index));
    const auto damaged = [&](const QString& why) {
        return PackageError(QStringLiteral("the member %1 is damaged (%2)").arg(member.name, why));
    };
    qint64 at = dataPlace(index);
    qint64 left = member.compressedSize;
    // Bytes held already are read where they are; others in pieces no
    // larger than the member, not zero-filled.
    const char* const inHeld = held(at, left);
    // The buffer takes the compressed size but at least 1 and at most 256 KiB; a 3,000-byte member
    // gets 3,000 bytes.
    const size_t inSize = inHeld ? 0 : size_t(std::clamp<qint64>(left, 1, 1 << 18));
    const std::unique_ptr<char[]> in(inHeld ? nullptr : new char[inSize]);
    const char* piece = nullptr;
    const auto readIn = [&]() {
        // Held bytes are served in pieces of at most 1 GiB so that each count fits zlib's uInt
        // avail_in.
        const qint64 want = inHeld ? std::min<qint64>(left, 1 << 30) : std::min<qint64>(left, qint64(inSize));
        if (inHeld) {
            // compressedSize - left bytes are already consumed, so piece points at the next byte
            // not yet read.
            piece = inHeld + (member.compressedSize - left);
        } else {
            if (readBytes(in.get(), want, at) != want)
                throw damaged(QStringLiteral("it cannot be read whole"));
            piece = in.get();
        }
        at += want;
        left -= want;
        return want;
    };
    qint64 total = 0;
    uLong crc = crc32(0, nullptr, 0);
    const auto take = [&](const char* piece, qint64 size) {
        total += size;
        if (total > declared)
            throw PackageError(QStringLiteral("the member %1 holds more than the %2 bytes it declares")
                                   .arg(member.name)
                                   .arg(declared));
        crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece), size_t(size));
        sink(piece, size);
    };

    if (member.method == methodStored) {
        // A stored member's compressed size must equal its size, and its bytes are passed on in
        // buffer-sized pieces.
        if (member.compressedSize != declared)
            throw damaged(QStringLiteral("its sizes disagree"));
        while (left > 0) {
            check();
            const qint64 got = readIn();
            take(piece, got);
        }
    } else {
        // The output buffer is one byte larger than declared (at most 256 KiB), so one call can
        // yield more than declared and take refuses it.
        const size_t outSize = size_t(std::clamp<qint64>(declared + 1, 1, 1 << 18));
        const std::unique_ptr<char[]> out(new char[outSize]);
        z_stream z = {};
        // -MAX_WBITS selects raw deflate with no zlib header, the form zip members use.
        if (inflateInit2(&z, -MAX_WBITS) != Z_OK)
            throw PackageError(QStringLiteral("the member %1 cannot be inflated (out of memory)").arg(member.name));
        // Ender calls inflateEnd on every way out, including a throw from check, sink or take.
        struct Ender
        {
            z_stream& z;
            ~Ender() { inflateEnd(&z); }
        } ender{z};
        for (int result = Z_OK; result != Z_STREAM_END;) {
            check();
            if (z.avail_in == 0) {
                // Input used up before Z_STREAM_END means the stream is cut short.
                if (left == 0)
                    throw damaged(QStringLiteral("%1 of its %2 bytes").arg(total).arg(declared));
                z.avail_in = uInt(readIn());
                z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece));
            }
            z.next_out = reinterpret_cast<Bytef*>(out.get());
            z.avail_out = uInt(outSize);
            result = ::inflate(&z, Z_NO_FLUSH);
            // Z_BUF_ERROR means no progress in this step; the loop then reads more input or makes
            // room in the output.
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR)
                throw damaged(z.msg ? QString::fromLatin1(z.msg) : QStringLiteral("inflate error %1").arg(result));
            take(out.get(), qint64(outSize - z.avail_out));
        }
    }
    // Catches a stream that ends before its declared size.
    if (total != declared)
        throw damaged(QStringLiteral("%1 of its %2 bytes").arg(total).arg(declared));
    if (quint32(crc) != member.crc)
        throw damaged(QStringLiteral("its checksum does not match"));
}

void writeEditedPackage(int output, const ZipPackage& original, const std::vector<NewMember>& members)
{
    using Member = ZipPackage::Member;
    // A member with index >= 0 replaces that original; the others are added after all originals,
    // in the order given. Two replacements for one index keep the later one.
    std::vector<const NewMember*> replacement(original.m_members.size(), nullptr);
    std::vector<const NewMember*> added;
    for (const NewMember& member : members) {
        if (member.index >= 0)
            replacement.at(size_t(member.index)) = &member;
        else
            added.push_back(&member);
    }
    Output out(output);
    std::vector<QByteArray> directory;
    directory.reserve(original.m_members.size() + added.size());
    std::vector<char> copyBuffer;

    // Copies stored bytes exactly: from m_tail when the range is held, otherwise through a buffer
    // of at most 1 MiB.
    const auto copyStored = [&](qint64 from, qint64 size, const QString& name) {
        if (const char* bytes = original.held(from, size)) {
            out.write(bytes, size);
            return;
        }
        copyBuffer.resize(size_t(std::clamp<qint64>(size, 1, 1 << 20)));
        for (qint64 done = 0; done < size;) {
            const qint64 piece = std::min<qint64>(size - done, qint64(copyBuffer.size()));
            if (original.readBytes(copyBuffer.data(), piece, from + done) != piece)
                throw PackageError(
                    QStringLiteral("the member %1 cannot be copied (it cannot be read whole)").arg(name));
            out.write(copyBuffer.data(), piece);
            done += piece;
        }
    };
    const auto writeNew = [&](const PartBuffer& bytes) {
        // Copies a PartBuffer's stored bytes; a read of 0 or less before storedSize is reached
        // throws instead of looping.
        copyBuffer.resize(size_t(std::clamp<qint64>(bytes.storedSize(), 1, 1 << 20)));
        for (qint64 done = 0; done < bytes.storedSize();) {
            const qint64 got = bytes.readAt(done, copyBuffer.data(), qint64(copyBuffer.size()));
            if (got <= 0)
                throw PackageError(QStringLiteral("it cannot be written (a new part cannot be read back)"));
            out.write(copyBuffer.data(), got);
            done += got;
        }
    };

    for (size_t i = 0; i < original.m_members.size(); ++i) {
        const Member& member = original.m_members[i];
        // The offset of the new local header, which goes into the central record.
        const qint64 place = out.place();
        const qint64 data = original.dataPlace(qint64(i));
        // The whole original local header, name and extra field included, is the base of the new
        // one.
        QByteArray header(int(data - member.localPlace), Qt::Uninitialized);
        if (original.readBytes(header.data(), header.size(), member.localPlace) != header.size())
            throw PackageError(
                QStringLiteral("the member %1 cannot be copied (it cannot be read whole)").arg(member.name));
        // The descriptor flag is cleared because the new local header carries the CRC and sizes
        // and no descriptor follows the data.
        const quint16 flags = member.flags & ~descriptorFlag;
        if (const NewMember* next = replacement[i]) {
            const PartBuffer& bytes = *next->bytes;
            const int method = bytes.deflated() ? methodDeflated : methodStored;
            // Compression option bits say how the old bytes were deflated.
            const quint16 newFlags = flags & ~quint16(0x0006);
            out.write(localHeader(header, newFlags, method, bytes.crc(), bytes.storedSize(), bytes.size()));
            writeNew(bytes);
            directory.push_back(
                centralRecord(member.central, newFlags, method, bytes.crc(), bytes.storedSize(), bytes.size(), place));
        } else {
            // An unchanged member still gets a rewritten header, with the descriptor flag gone and
            // the sizes taken from the central record.
            out.write(localHeader(header, flags, member.method, member.crc, member.compressedSize, member.size));
            // The data is copied without being inflated; only its offset may change, and the
            // central record holds that.
            copyStored(data, member.compressedSize, member.name);
            directory.push_back(centralRecord(member.central, flags, member.method, member.crc, member.compressedSize,
                                              member.size, place));
        }
    }

    // Every added member shares one timestamp.
    const auto [time, date] = dosNow();
    for (const NewMember* next : added) {
        const PartBuffer& bytes = *next->bytes;
        const QByteArray name = next->name.toUtf8();
        const bool ascii
            = std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        // The UTF-8 flag is set only when the name has a byte at or above 0x80.
        const quint16 flags = ascii ? 0 : utf8Flag;
        const int method = bytes.deflated() ? methodDeflated : methodStored;
        const qint64 place = out.place();
        QByteArray header(int(localSize), '\0');
        char* l = header.data();
        put32(l, localSignature);
        // Version needed 2.0; localHeader raises it to 4.5 when the sizes need Zip64 values.
        put16(l + 4, 20);
        put16(l + 10, time);
        put16(l + 12, date);
        put16(l + 26, quint16(name.size()));
        // The name follows the 30 fixed bytes, with an empty extra field that localHeader may
        // fill.
        out.write(localHeader(header + name, flags, method, bytes.crc(), bytes.storedSize(), bytes.size()));
        writeNew(bytes);
        QByteArray record(int(centralSize), '\0');
        char* c = record.data();
        put32(c, centralSignature);
        put16(c + 4, 20); // made by: MS-DOS, version 2.0
        put16(c + 6, 20);
        put16(c + 12, time);
        put16(c + 14, date);
        // Extra and comment lengths stay 0 here, and centralRecord may add a Zip64 field.
        put16(c + 28, quint16(name.size()));
        directory.push_back(
            centralRecord(record + name, flags, method, bytes.crc(), bytes.storedSize(), bytes.size(), place));
    }

    const qint64 directoryPlace = out.place();
    for (const QByteArray& record : directory)
        out.write(record);
    const qint64 directorySize = out.place() - directoryPlace;
    const quint64 count = directory.size();
    // Zip64 end records are written when the original had them or when a count or 32-bit field
    // would overflow; 70,000 members exceed 0xFFFF.
    const bool zip64 = original.m_zip64End || count >= 0xFFFF || directorySize >= wide32 || directoryPlace >= wide32;
    if (zip64) {
        const qint64 recordPlace = out.place();
        char record[zip64EndSize + zip64LocatorSize] = {};
        put32(record, zip64EndSignature);
        // The size field leaves out the 12 bytes of signature and size, so it holds 56 - 12 = 44.
        put64(record + 4, zip64EndSize - 12);
        // Version made by and version needed: 4.5.
        put16(record + 12, 45);
        put16(record + 14, 45);
        put64(record + 24, count);
        put64(record + 32, count);
        put64(record + 40, quint64(directorySize));
        put64(record + 48, quint64(directoryPlace));
        // The locator follows the Zip64 end record directly, so it sits right before the end
        // record, where readDirectory looks.
        char* locator = record + zip64EndSize;
        put32(locator, zip64LocatorSignature);
        put64(locator + 8, quint64(recordPlace));
        // The total number of disks: 1.
        put32(locator + 16, 1);
        out.write(record, sizeof record);
    }
    char end[endSize] = {};
    put32(end, endSignature);
    // Values saturate at 0xFFFF or 0xFFFFFFFF, and readers then take the real ones from the Zip64
    // end record.
    put16(end + 8, quint16(std::min<quint64>(count, 0xFFFF)));
    put16(end + 10, quint16(std::min<quint64>(count, 0xFFFF)));
    put32(end + 12, quint32(std::min<qint64>(directorySize, wide32)));
    put32(end + 16, quint32(std::min<qint64>(directoryPlace, wide32)));
    // The original comment is kept, with its length.
    put16(end + 20, quint16(original.m_comment.size()));
    out.write(end, sizeof end);
    out.write(original.m_comment);
    // Bytes still buffered reach the file only with this last flush.
    out.flush();
}

} // namespace ooxml
