#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <vector>

// The records of the binary workbook format: a type of one or two bytes and a
// size of up to four, both seven bits a byte with the high bit saying another
// byte follows, then the body. Every field is read through Body, which checks
// it lies inside its record.
namespace ooxml::xlsb {

namespace type {
constexpr quint32 RowHdr = 0;
constexpr quint32 CellBlank = 1;
constexpr quint32 CellRk = 2;
constexpr quint32 CellError = 3;
constexpr quint32 CellBool = 4;
constexpr quint32 CellReal = 5;
constexpr quint32 CellSt = 6;
constexpr quint32 CellIsst = 7;
constexpr quint32 FmlaString = 8;
constexpr quint32 FmlaNum = 9;
constexpr quint32 FmlaBool = 10;
constexpr quint32 FmlaError = 11;
constexpr quint32 SstItem = 19;
constexpr quint32 Font = 43;
constexpr quint32 Fmt = 44;
constexpr quint32 Xf = 47;
constexpr quint32 ValueMeta = 50;
constexpr quint32 CellRString = 62;
constexpr quint32 BeginWsView = 137;
constexpr quint32 BundleSh = 156;
constexpr quint32 BookView = 158;
constexpr quint32 BeginSst = 159;
constexpr quint32 EndSst = 160;
constexpr quint32 BeginConditionalFormatting = 461;
constexpr quint32 EndConditionalFormatting = 462;
constexpr quint32 BeginCfRule = 463;
constexpr quint32 BeginIconSet = 465;
constexpr quint32 BeginDatabar = 467;
constexpr quint32 BeginDxfs = 505;
constexpr quint32 EndDxfs = 506;
constexpr quint32 Dxf = 507;
constexpr quint32 SheetProtection = 535;
constexpr quint32 BeginFonts = 611;
constexpr quint32 EndFonts = 612;
constexpr quint32 BeginCellXfs = 617;
constexpr quint32 EndCellXfs = 618;
constexpr quint32 SheetProtectionIso = 1006;
} // namespace type

// The low `bytes` bytes of value, least significant first, as records hold numbers.
QByteArray littleEndian(quint32 value, int bytes);
// The same, written over body's bytes from at.
void putLittleEndian(QByteArray& body, int at, quint32 value, int bytes);

// Two bytes of type, four of size, seven bits each.
constexpr quint32 mostType = (1u << 14) - 1;
constexpr qint64 mostSize = (qint64(1) << 28) - 1;
// A record held whole while a part streams by.
constexpr qint64 mostHeld = qint64(64) << 20;

struct Record
{
    quint32 type = 0;
    qint64 start = 0; // the header's place in the part
    qint64 body = 0; // the body's place in the part
    qint64 size = 0; // the body's size
    qint64 end() const { return body + size; }
};

// The header of a record of the given type and body size.
QByteArray header(quint32 type, qint64 size);
// A whole record.
QByteArray record(quint32 type, const QByteArray& body);

// Reads the header at data[at]; false at the end of the data. Throws
// PackageError for a header or body that runs past the end.
bool readRecord(const char* data, qint64 length, qint64 at, Record& record, const QString& part);

// A record's body with checked reads; a field past its end throws PackageError
// naming the part and the record.
class Body
{
public:
    Body(const char* data, qint64 size, quint32 type, const QString& part)
        : m_data(data)
        , m_size(size)
        , m_type(type)
        , m_part(part)
    {
    }

    qint64 size() const { return m_size; }
    const char* data() const { return m_data; }
    void need(qint64 at, qint64 length) const;
    quint8 u8(qint64 at) const;
    quint16 u16(qint64 at) const;
    quint32 u32(qint64 at) const;
    quint32 u24(qint64 at) const;
    double f64(qint64 at) const;
    // An XLWideString at at: its characters' count and where it ends.
    qint64 wideStringEnd(qint64 at) const;
    QString wideString(qint64 at) const;

private:
    [[noreturn]] void tooShort() const;

    const char* m_data;
    qint64 m_size;
    quint32 m_type;
    const QString& m_part;
};

// A number of an RkNumber.
double rkValue(quint32 rk);

// Splits a part's bytes, as they stream by, into whole records: each is held
// until its end has come, within mostHeld.
class RecordStream
{
public:
    using Sink = std::function<void(const Record&, const Body&)>;
    RecordStream(QString part, Sink sink);
    void feed(const char* data, qint64 length);
    // Throws PackageError when the part ends inside a record.
    void finish();
    qint64 offset() const { return m_offset; }

private:
    QString m_part;
    Sink m_sink;
    QByteArray m_pending;
    qint64 m_offset = 0; // part offset of m_pending[0]
};

// A binary workbook part's sheets in tab order and the tab it opens on.
struct WorkbookSheets
{
    struct Entry
    {
        QString name;
        QString relationship;
    };
    std::vector<Entry> sheets;
    int activeTab = 0;
};
WorkbookSheets readWorkbook(const QByteArray& part, const QString& partName);

} // namespace ooxml::xlsb
