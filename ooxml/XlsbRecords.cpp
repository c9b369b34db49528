/*
 * Reads and writes binary workbook records. Each record has a type of one or two bytes and a size
 * of up to four bytes, each holding 7 bits per byte, low bits first, with the high bit marking
 * that another byte follows; the body comes after. readRecord parses one header from a whole
 * buffer, and RecordStream gathers arriving chunks and hands each complete record to a sink with
 * offsets counted from the start of the part. Body reads little-endian fields and throws
 * PackageError for any field past its end, and readWorkbook walks a workbook part for its sheets
 * and active tab.
 */
#include "ooxml/XlsbRecords.h"

#include "ooxml/PackageError.h"

#include <cstring>

namespace ooxml::xlsb {

namespace {

// Writes low 7-bit groups first. For example, 300 gives 0xAC, 0x02, and zero gives a single 0x00
// byte.
void appendVariable(QByteArray& out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        const quint8 low = quint8(value & 0x7F);
        value >>= 7;
        if (value == 0) {
            out.append(char(low));
            return;
        }
        out.append(char(low | 0x80));
    }
}

} // namespace

QByteArray header(quint32 type, qint64 size)
{
    // The caller must keep the type and size within the limits the two-byte and four-byte fields
    // can hold.
    Q_ASSERT(type <= mostType && size >= 0 && size <= mostSize);
    QByteArray out;
    appendVariable(out, type, 2);
    appendVariable(out, quint64(size), 4);
    return out;
}

QByteArray record(quint32 type, const QByteArray& body)
{
    return header(type, body.size()) + body;
}

bool readRecord(const char* data, qint64 length, qint64 at, Record& record, const QString& part)
{
    // Returns false only at the end of the data; any header or body cut short throws.
    if (at >= length)
        return false;
    const auto truncated
        = [&] { return PackageError(QStringLiteral("the part %1 ends inside a record at byte %2").arg(part).arg(at)); };
    qint64 p = at;
    quint32 type = 0;
    for (int i = 0;; ++i) {
        if (p >= length)
            throw truncated();
        const quint8 b = quint8(data[p++]);
        type |= quint32(b & 0x7F) << (7 * i);
        if (!(b & 0x80))
            break;
        // A continuation bit on the second type byte would need a third byte, which the format
        // does not allow.
        if (i == 1)
            throw PackageError(
                QStringLiteral("the part %1 has a record type longer than two bytes at byte %2").arg(part).arg(at));
    }
    qint64 size = 0;
    for (int i = 0;; ++i) {
        if (p >= length)
            throw truncated();
        const quint8 b = quint8(data[p++]);
        size |= qint64(b & 0x7F) << (7 * i);
        if (!(b & 0x80))
            break;
        if (i == 3)
            throw PackageError(
                QStringLiteral("the part %1 has a record size longer than four bytes at byte %2").arg(part).arg(at));
    }
    // Compared as a subtraction so that a large size cannot overflow the sum.
    if (size > length - p)
        throw truncated();
    record.type = type;
    record.start = at;
    record.body = p;
    record.size = size;
    return true;
}

void Body::tooShort() const
{
    throw PackageError(QStringLiteral("a record of type %1 in %2 is shorter than its fields").arg(m_type).arg(m_part));
}

void Body::need(qint64 at, qint64 length) const
{
    // Tests at and length apart, and compares length with m_size - at, so no sum can overflow.
    if (at < 0 || length < 0 || at > m_size || length > m_size - at)
        tooShort();
}

quint8 Body::u8(qint64 at) const
{
    need(at, 1);
    return quint8(m_data[at]);
}

QByteArray littleEndian(quint32 value, int bytes)
{
    QByteArray out(bytes, Qt::Uninitialized);
    putLittleEndian(out, 0, value, bytes);
    return out;
}

void putLittleEndian(QByteArray& body, int at, quint32 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        body[at + i] = char((value >> (8 * i)) & 0xFF);
}

quint16 Body::u16(qint64 at) const
{
    need(at, 2);
    return quint16(quint8(m_data[at]) | quint8(m_data[at + 1]) << 8);
}

quint32 Body::u24(qint64 at) const
{
    need(at, 3);
    return quint32(quint8(m_data[at])) | quint32(quint8(m_data[at + 1])) << 8 | quint32(quint8(m_data[at + 2])) << 16;
}

quint32 Body::u32(qint64 at) const
{
    need(at, 4);
    // The low three bytes come from u24, and the fourth is the high byte.
    return u24(at) | quint32(quint8(m_data[at + 3])) << 24;
}

double Body::f64(qint64 at) const
{
    need(at, 8);
    // The two halves are assembled little-endian and copied bit for bit into the double.
    const quint64 bits = quint64(u32(at)) | quint64(u32(at + 4)) << 32;
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

qint64 Body::wideStringEnd(qint64 at) const
{
    // A count of UTF-16 units, then two bytes each; dividing the room left avoids overflowing 2 *
    // count. Three characters at 0 end at 10.
    const qint64 count = u32(at);
    if (count > (m_size - at - 4) / 2)
        tooShort();
    return at + 4 + 2 * count;
}

QString Body::wideString(qint64 at) const
{
    const qint64 end = wideStringEnd(at);
    QString text(int((end - at - 4) / 2), Qt::Uninitialized);
    for (int i = 0; i < text.size(); ++i)
        text[i] = QChar(u16(at + 4 + 2 * i));
    return text;
}

double rkValue(quint32 rk)
{
    double value;
    // With bit 1 set, the upper 30 bits are a signed integer; otherwise they are the high 32 bits
    // of a double whose low bits are zero. Bit 0 divides by 100, so 23 gives 5 / 100 = 0.05.
    if (rk & 2) {
        value = double(qint32(rk) >> 2);
    } else {
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return rk & 1 ? value / 100 : value;
}

RecordStream::RecordStream(QString part, Sink sink)
    : m_part(std::move(part))
    , m_sink(std::move(sink))
{
}

void RecordStream::feed(const char* data, qint64 length)
{
    // Bytes left from earlier chunks stay at the front, and m_offset counts what was already
    // consumed.
    m_pending.append(data, int(length));
    qint64 at = 0;
    const qint64 size = m_pending.size();
    while (at < size) {
        // A header is six bytes at most; one cut short waits for more.
        qint64 p = at;
        int typeBytes = 0;
        while (p < size && typeBytes < 2 && (quint8(m_pending[int(p)]) & 0x80)) {
            ++p;
            ++typeBytes;
        }
        if (p >= size)
            break;
        if (typeBytes == 2)
            throw PackageError(QStringLiteral("the part %1 has a record type longer than two bytes at byte %2")
                                   .arg(m_part)
                                   .arg(m_offset + at));
        // Steps past the type's last byte, which has no continuation bit.
        ++p;
        qint64 bodySize = 0;
        int sizeBytes = 0;
        bool complete = false;
        while (p < size) {
            const quint8 b = quint8(m_pending[int(p++)]);
            bodySize |= qint64(b & 0x7F) << (7 * sizeBytes);
            ++sizeBytes;
            if (!(b & 0x80)) {
                complete = true;
                break;
            }
            if (sizeBytes == 4)
                throw PackageError(QStringLiteral("the part %1 has a record size longer than four bytes at byte %2")
                                       .arg(m_part)
                                       .arg(m_offset + at));
        }
        if (!complete)
            break;
        // Large records are refused before waiting for their bodies to arrive.
        if (bodySize > mostHeld)
            throw PackageError(QStringLiteral("the part %1 has a record of %2 bytes at byte %3, more than this edit "
                                              "holds")
                                   .arg(m_part)
                                   .arg(bodySize)
                                   .arg(m_offset + at));
        if (bodySize > size - p)
            break;
        Record r;
        // Re-parsed with bounds checks now that the whole record is present. The body points into
        // m_pending and is valid only during the sink call.
        readRecord(m_pending.constData(), size, at, r, m_part);
        const Body body(m_pending.constData() + r.body, r.size, r.type, m_part);
        r.start += m_offset;
        r.body += m_offset;
        m_sink(r, body);
        at = p + bodySize;
    }
    // Only whole records are dropped, so a partial record stays for the next feed.
    m_pending.remove(0, int(at));
    m_offset += at;
}

void RecordStream::finish()
{
    // Bytes still pending mean the part ended inside a record.
    if (!m_pending.isEmpty())
        throw PackageError(QStringLiteral("the part %1 ends inside a record at byte %2").arg(m_part).arg(m_offset));
}

WorkbookSheets readWorkbook(const QByteArray& part, const QString& partName)
{
    WorkbookSheets result;
    bool sawView = false;
    Record r;
    for (qint64 at = 0; readRecord(part.constData(), part.size(), at, r, partName); at = r.end()) {
        const Body body(part.constData() + r.body, r.size, r.type, partName);
        if (r.type == type::BundleSh) {
            // hsState, iTabID, then the relationship (nullable) and the name.
            const quint32 relationshipCount = body.u32(8);
            QString relationship;
            qint64 next = 12;
            // An all-ones count marks a null relationship; the name then starts at 12, and the
            // empty relationship throws.
            if (relationshipCount != 0xFFFFFFFFu) {
                relationship = body.wideString(8);
                next = body.wideStringEnd(8);
            }
            if (relationship.isEmpty())
                throw PackageError(QStringLiteral("a sheet of %1 names no relationship").arg(partName));
            result.sheets.push_back({body.wideString(next), relationship});
        } else if (r.type == type::BookView && !sawView) {
            sawView = true;
            const quint32 tab = body.u32(24);
            // Only the first book view counts, and a tab number above 0xFFFF falls back to 0.
            result.activeTab = tab <= 0xFFFF ? int(tab) : 0;
        }
    }
    return result;
}

} // namespace ooxml::xlsb
