// The package's zip layer on archives laid out byte by byte here, the way
// other writers lay them out: data descriptors, Zip64 fields and records,
// names in code page 437 or named again in a Unicode path field, an archive
// comment; damaged ones refused with the reason; and an edited package that
// libzip reads back, with its untouched members' records as they were.
#include "PackageFiles.h"
#include "ooxml/PackageError.h"
#include "ooxml/PartBuffer.h"
#include "ooxml/ZipPackage.h"

#include <zlib.h>

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

void put16(QByteArray& out, quint16 v)
{
    // Little-endian, as every zip field is: 0x1234 goes out as 0x34, then 0x12.
    out.append(char(v & 0xFF)).append(char(v >> 8));
}

void put32(QByteArray& out, quint32 v)
{
    put16(out, quint16(v & 0xFFFF));
    put16(out, quint16(v >> 16));
}

void put64(QByteArray& out, quint64 v)
{
    put32(out, quint32(v & 0xFFFFFFFF));
    put32(out, quint32(v >> 32));
}

// Raw deflate with windowBits -15, the form a member of method 8 holds; the buffer is deflateBound
// bytes, so one Z_FINISH call ends the stream and total_out is its length.
QByteArray rawDeflate(const QByteArray& data)
{
    z_stream z = {};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    out.truncate(int(z.total_out));
    deflateEnd(&z);
    return out;
}

quint32 crcOf(const QByteArray& data)
{
    // CRC-32 of the plain bytes, the value each zip record carries.
    return quint32(crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

// One member as archive lays it out; rows fill it in field order: name, data, method, flags,
// descriptor, zip64, extra, crcXor.
struct Entry
{
    QByteArray name;
    QByteArray data;
    // 8 deflates the data, and any other value stores it as it is while writing that number as the
    // method.
    int method = 8;
    quint16 flags = 0;
    bool descriptor = false; // sizes and CRC after the data (flag bit 3)
    bool zip64 = false; // sizes and place as 0xFFFFFFFF, the values in Zip64 fields
    QByteArray extra; // more extra fields, in both headers
    // XORed into the CRC written in the header, the descriptor and the central record, so any
    // nonzero value makes the checksum wrong.
    quint32 crcXor = 0; // spoils the CRC
};

struct Layout
{
    QByteArray comment;
    // Adds the Zip64 end record and its locator, and fills the plain end record's counts, size and
    // place with all-ones.
    bool zip64End = false;
    // Written as both this disk's number and the directory's disk; anything but 0 reads as a split
    // archive.
    quint16 disk = 0;
    qint64 directoryShift = 0; // moves the directory's place in the end record
};

// An archive as a writer other than ours lays it out.
QByteArray archive(const QList<Entry>& entries, const Layout& layout = {})
{
    // file gathers the local headers and data, and directory gathers the central records, which
    // are appended after all the data.
    QByteArray file, directory;
    for (const Entry& e : entries) {
        const QByteArray stored = e.method == 8 ? rawDeflate(e.data) : e.data;
        const quint32 crc = crcOf(e.data) ^ e.crcXor;
        const quint16 flags = e.flags | (e.descriptor ? 0x0008 : 0);
        // The offset of the member's local header, which the central record or its Zip64 field
        // points to.
        const qint64 place = file.size();
        QByteArray localExtra = e.extra, centralExtra = e.extra;
        // The Zip64 fields go first in each extra: the local one holds both sizes, 4 + 16 bytes,
        // and the central one adds the place, 4 + 24 = 28 bytes, the size writesEditedPackage
        // counts on.
        if (e.zip64) {
            QByteArray field;
            put16(field, 1);
            put16(field, 16);
            put64(field, quint64(e.data.size()));
            put64(field, quint64(stored.size()));
            localExtra = field + localExtra;
            QByteArray central;
            put16(central, 1);
            put16(central, 24);
            put64(central, quint64(e.data.size()));
            put64(central, quint64(stored.size()));
            put64(central, quint64(place));
            centralExtra = central + centralExtra;
        }
        put32(file, 0x04034b50);
        // 45 as the version needed when Zip64 fields are used, 20 otherwise.
        put16(file, e.zip64 ? 45 : 20);
        put16(file, flags);
        put16(file, quint16(e.method));
        put16(file, 0x6000); // 12:00
        put16(file, 0x5A21); // 2025-01-01
        // With a descriptor, the CRC and sizes in the local header are 0 and their values follow
        // the data.
        put32(file, e.descriptor ? 0 : crc);
        put32(file, e.descriptor ? 0 : e.zip64 ? 0xFFFFFFFF : quint32(stored.size()));
        put32(file, e.descriptor ? 0 : e.zip64 ? 0xFFFFFFFF : quint32(e.data.size()));
        put16(file, quint16(e.name.size()));
        put16(file, quint16(localExtra.size()));
        file += e.name + localExtra + stored;
        if (e.descriptor) {
            // The descriptor carries 32-bit sizes, whether or not the member is Zip64.
            put32(file, 0x08074b50);
            put32(file, crc);
            put32(file, quint32(stored.size()));
            put32(file, quint32(e.data.size()));
        }
        put32(directory, 0x02014b50);
        put16(directory, 0x031E);
        put16(directory, e.zip64 ? 45 : 20);
        put16(directory, flags);
        put16(directory, quint16(e.method));
        put16(directory, 0x6000);
        put16(directory, 0x5A21);
        put32(directory, crc);
        put32(directory, e.zip64 ? 0xFFFFFFFF : quint32(stored.size()));
        put32(directory, e.zip64 ? 0xFFFFFFFF : quint32(e.data.size()));
        put16(directory, quint16(e.name.size()));
        put16(directory, quint16(centralExtra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        // Unix mode 0100644 in the high half of the external attributes.
        put32(directory, 0100644u << 16);
        // A Zip64 member's place is only in its Zip64 field.
        put32(directory, e.zip64 ? 0xFFFFFFFF : quint32(place));
        directory += e.name + centralExtra;
    }
    // Taken before the directory is appended. The shift changes only the recorded offset, not
    // where the bytes are, so +5 points 5 bytes into the directory and -5 into the 5 bytes just
    // before it.
    const qint64 directoryPlace = file.size() + layout.directoryShift;
    file += directory;
    if (layout.zip64End) {
        // Where the Zip64 end record starts, for the locator that follows it to point at.
        const qint64 recordPlace = file.size();
        put32(file, 0x06064b50);
        // 44 is the record's size after its signature and this field.
        put64(file, 44);
        put16(file, 45);
        put16(file, 45);
        put32(file, 0);
        put32(file, 0);
        put64(file, quint64(entries.size()));
        put64(file, quint64(entries.size()));
        put64(file, quint64(directory.size()));
        put64(file, quint64(directoryPlace));
        put32(file, 0x07064b50);
        put32(file, 0);
        put64(file, quint64(recordPlace));
        // Total number of disks.
        put32(file, 1);
    }
    put32(file, 0x06054b50);
    put16(file, layout.disk);
    put16(file, layout.disk);
    put16(file, layout.zip64End ? 0xFFFF : quint16(entries.size()));
    put16(file, layout.zip64End ? 0xFFFF : quint16(entries.size()));
    put32(file, layout.zip64End ? 0xFFFFFFFF : quint32(directory.size()));
    put32(file, layout.zip64End ? 0xFFFFFFFF : quint32(directoryPlace));
    // The comment's length, then the comment, which ends the file.
    put16(file, quint16(layout.comment.size()));
    file += layout.comment;
    return file;
}

// A Unicode path field naming raw bytes in UTF-8.
QByteArray unicodePath(const QByteArray& raw, const QByteArray& utf8)
{
    // Field 0x7075: its length is 1 version byte, 4 CRC bytes and the UTF-8 name. The CRC is of
    // the raw header name; the rows in reads_data show the UTF-8 name is used only when that CRC
    // matches.
    QByteArray field;
    put16(field, 0x7075);
    put16(field, quint16(5 + utf8.size()));
    field.append(char(1));
    put32(field, crcOf(raw));
    return field + utf8;
}

// Owns one POSIX descriptor and closes it when destroyed. fd is -1 if open failed and is handed on
// as it is; the 0644 mode matters only with O_CREAT.
class Descriptor
{
public:
    explicit Descriptor(const QString& path, int flags = O_RDONLY)
        : fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0644))
    {
    }
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    const int fd;
};

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads every member whole, "name=contents" in order, or the error.
QStringList readAll(const QString& path)
{
    // Reads at most 64 members and stops at the first empty name. A PackageError adds its detail
    // as the last line, marked verdict when isVerdict holds, after the members already read.
    const Descriptor input(path);
    QStringList found;
    try {
        const ooxml::ZipPackage package(input.fd);
        for (qint64 i = 0; i < 64 && !package.name(i).isEmpty(); ++i)
            found << package.name(i) + QLatin1Char('=') + QString::fromUtf8(package.read(i));
    } catch (const ooxml::PackageError& error) {
        found << QStringLiteral("error: ") + error.detail() + (error.isVerdict() ? " (verdict)" : "");
    }
    return found;
}

} // namespace

class TestZipPackage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs before each test function; the temporary directory must exist.
    void init() { QVERIFY(m_dir.isValid()); }
    void reads_data();
    void reads();
    void writesEditedPackage_data();
    void writesEditedPackage();

private:
    // Writes bytes under name in the temporary directory, and returns an empty path if the open or
    // the write fails.
    QString write(const QByteArray& bytes, const QString& name = QStringLiteral("in.xlsx"))
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            return {};
        return path;
    }

    QTemporaryDir m_dir;
};

void TestZipPackage::reads_data()
{
    QTest::addColumn<QByteArray>("zip");
    QTest::addColumn<QStringList>("expected");

    // 350 bytes of repeated text, which deflates well.
    const QByteArray text = QByteArray("<sheet>").repeated(50);
    QTest::newRow("deflated and stored") << archive({{"a.xml", text}, {"b.bin", "stored bytes", 0}})
                                         << QStringList{"a.xml=" + text, "b.bin=stored bytes"};
    {
        // 480000 stored bytes, so the archive is larger than the end of the file that the reader
        // keeps in memory.
        const QByteArray large = QByteArray("0123456789abcdef").repeated(30000);
        QTest::newRow("larger than the end held")
            << archive({{"a.xml", "<a/>"}, {"b.bin", large, 0}}) << QStringList{"a.xml=<a/>", "b.bin=" + large};
    }
    QTest::newRow("data descriptors") << archive({{"a.xml", text, 8, 0, true}, {"b.xml", "<b/>", 0, 0, true}})
                                      << QStringList{"a.xml=" + text, "b.xml=<b/>"};
    QTest::newRow("zip64 fields and records")
        << archive({{"a.xml", text, 8, 0, false, true}, {"b.xml", "<b/>", 0, 0, false, true}}, {{}, true})
        << QStringList{"a.xml=" + text, "b.xml=<b/>"};
    QTest::newRow("zip64 with descriptor")
        << archive({{"a.xml", text, 8, 0, true, true}}) << QStringList{"a.xml=" + text};
    // The comment holds the end record's signature bytes (0x06054b50, little-endian) in its 17
    // bytes; the reader must find the real end record, not this one.
    QTest::newRow("archive comment, with an end signature in it")
        << archive({{"a.xml", "<a/>"}}, {QByteArray("PK\x05\x06 not the end", 17)}) << QStringList{"a.xml=<a/>"};
    // Flag 0x0800 marks the name as UTF-8.
    QTest::newRow("utf-8 flag") << archive({{"caf\xc3\xa9.xml", "x", 8, 0x0800}})
                                << QStringList{QString::fromUtf8("caf\xc3\xa9.xml=x")};
    // No flag, but the bytes are valid UTF-8, so they are read as UTF-8.
    QTest::newRow("utf-8 without the flag")
        << archive({{"caf\xc3\xa9.xml", "x"}}) << QStringList{QString::fromUtf8("caf\xc3\xa9.xml=x")};
    // Neither flagged nor valid UTF-8, so the name is read as code page 437, one character per
    // byte.
    QTest::newRow("code page 437") << archive({{"caf\x82\xe1.xml", "x"}})
                                   << QStringList{QString::fromUtf8("caf\xc3\xa9\xc3\x9f.xml=x")};
    QTest::newRow("unicode path field") << archive(
        {{"x\x82.xml", "x", 8, 0, false, false, unicodePath("x\x82.xml", "\xc3\xb1-name.xml")}})
                                        << QStringList{QString::fromUtf8("\xc3\xb1-name.xml=x")};
    // The field's CRC is of other, not of the raw name, so the field is ignored and the raw name
    // is read as code page 437.
    QTest::newRow("unicode path field for other bytes")
        << archive({{"x\x82.xml", "x", 8, 0, false, false, unicodePath("other", "\xc3\xb1-name.xml")}})
        << QStringList{QString::fromUtf8("x\xc3\xa9.xml=x")};

    // Flag bit 0, encryption, is refused as a verdict.
    QTest::newRow("encrypted member") << archive({{"a.xml", "<a/>", 8, 0x0001}})
                                      << QStringList{"error: the member a.xml is encrypted (verdict)"};
    // Method 12 gets the data stored as it is, and the error gives the number.
    QTest::newRow("another method") << archive({{"a.xml", "<a/>", 12}})
                                    << QStringList{"error: the member a.xml is compressed with a method this edit "
                                                   "does not read (12)"};
    // crcXor 1 spoils the checksum in every record.
    QTest::newRow("checksum") << archive({{"a.xml", text, 8, 0, false, false, {}, 1}})
                              << QStringList{"error: the member a.xml is damaged (its checksum does not match)"};
    // Disk 1 in the end record.
    QTest::newRow("split archive") << archive({{"a.xml", "<a/>"}}, {{}, false, 1})
                                   << QStringList{"error: its zip package cannot be read (it is split over several "
                                                  "disks)"};
    // The +5 shift is seen as a truncated file, the -5 shift as a damaged directory.
    QTest::newRow("directory past its end") << archive({{"a.xml", "<a/>"}}, {{}, false, 0, 5})
                                            << QStringList{"error: it is not a zip package (truncated or damaged)"};
    QTest::newRow("directory before its place") << archive({{"a.xml", "<a/>"}}, {{}, false, 0, -5})
                                                << QStringList{"error: its zip package cannot be read (its central "
                                                               "directory is damaged)"};
    {
        QByteArray noLocal = archive({{"a.xml", "<a/>"}});
        // Spoils the first byte of the local header's signature, while the directory still points
        // there.
        noLocal[0] = 'X';
        QTest::newRow("local header missing")
            << noLocal << QStringList{"error: the member a.xml is damaged (its local header is missing)"};
    }
    {
        // The last member's stored bytes cut short, its records still there.
        const QByteArray whole = archive({{"a.xml", text, 0}});
        // The local header is 30 bytes and the name a.xml 5; the member is stored, so the data is
        // the 350 bytes of text. Keeping 100 of them and dropping the other 250 leaves the
        // directory and end record whole but 250 bytes earlier than their recorded places.
        const QByteArray cut = whole.left(30 + 5 + 100) + whole.mid(30 + 5 + text.size());
        QTest::newRow("records kept, data cut")
            << cut << QStringList{"error: it is not a zip package (truncated or damaged)"};
    }
}

void TestZipPackage::reads()
{
    QFETCH(QByteArray, zip);
    QFETCH(QStringList, expected);
    QCOMPARE(readAll(write(zip)), expected);
}

namespace {

// Bytes that do not compress, so that a package holding them is larger than
// the end the reader holds in memory.
QByteArray noise(int size)
{
    QByteArray bytes(size, '\0');
    quint32 x = 2463534242u;
    // Shift-and-xor steps from a nonzero seed, whose bytes do not compress.
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x & 0xFF);
    }
    return bytes;
}

} // namespace

void TestZipPackage::writesEditedPackage_data()
{
    QTest::addColumn<bool>("zip64");
    QTest::addColumn<QByteArray>("app");
    QTest::newRow("zip32") << false << QByteArray("<app/>");
    QTest::newRow("zip64") << true << QByteArray("<app/>");
    QTest::newRow("zip32, a member read from the file") << false << noise(400000);
    QTest::newRow("zip64, a member read from the file") << true << noise(400000);
}

// One member replaced, one stored member replaced, one added: libzip reads
// the result; the untouched members keep their stored bytes and every field
// of their records but the place (and the descriptor moved into the header).
void TestZipPackage::writesEditedPackage()
{
    QFETCH(bool, zip64);
    QFETCH(QByteArray, app);
    const QByteArray text = QByteArray("<row/>").repeated(300);
    // Five members mixing descriptors, a Unicode path field and a stored member; zip64 puts Zip64
    // fields on each member and the Zip64 end record below.
    const QList<Entry> entries{
        {"[Content_Types].xml", "<Types/>", 8, 0, true, zip64},
        {"xl/styles.xml", text, 8, 0, false, zip64, unicodePath("xl/styles.xml", "xl/styles.xml")},
        {"xl/media/x.bin", "raw bytes", 0, 0, true, zip64},
        {"docProps/app.xml", app, 8, 0, false, zip64},
        {"docProps/core.xml", "<core/>", 8, 0, true, zip64},
    };
    const QByteArray comment = "kept comment";
    const QString input = write(archive(entries, {comment, zip64}));
    const QString output = m_dir.filePath(QStringLiteral("out.xlsx"));
    {
        const Descriptor in(input);
        const ooxml::ZipPackage package(in.fd);
        // true deflates and false stores: media replaces a stored member with stored bytes.
        ooxml::PartBuffer styles(true), media(false), added(true);
        for (ooxml::PartBuffer* part : {&styles, &media, &added})
            QVERIFY(part->open(QIODevice::WriteOnly));
        styles.write("<styleSheet/>");
        styles.finish();
        media.write("new raw bytes");
        media.finish();
        added.write("<added/>");
        added.finish();
        const Descriptor out(output, O_WRONLY | O_CREAT | O_TRUNC);
        // Each edit names either an existing member's index with no new name, or -1 with the name
        // of a member to add.
        ooxml::writeEditedPackage(out.fd, package,
                                  {{package.find("xl/styles.xml"), {}, &styles},
                                   {package.find("xl/media/x.bin"), {}, &media},
                                   {-1, QString::fromUtf8("xl/\xc3\xb1.xml"), &added}});
    }
    const QStringList names{"[Content_Types].xml", "xl/styles.xml",     "xl/media/x.bin",
                            "docProps/app.xml",    "docProps/core.xml", QString::fromUtf8("xl/\xc3\xb1.xml")};
    // Replaced members keep their place in the order, and the added one comes last.
    QCOMPARE(PackageFiles::names(output.toUtf8()), names);
    QCOMPARE(PackageFiles::read(output.toUtf8(), "xl/styles.xml"), QByteArray("<styleSheet/>"));
    QCOMPARE(PackageFiles::read(output.toUtf8(), "xl/media/x.bin"), QByteArray("new raw bytes"));
    QCOMPARE(PackageFiles::read(output.toUtf8(), QString::fromUtf8("xl/\xc3\xb1.xml")), QByteArray("<added/>"));
    QCOMPARE(PackageFiles::read(output.toUtf8(), "docProps/app.xml"), app);
    QCOMPARE(PackageFiles::read(output.toUtf8(), "docProps/core.xml"), QByteArray("<core/>"));
    QCOMPARE(PackageFiles::read(output.toUtf8(), "[Content_Types].xml"), QByteArray("<Types/>"));
    // Our reader takes what our writer wrote as libzip does.
    const QStringList contents{names[0] + "=<Types/>",      names[1] + "=<styleSheet/>",
                               names[2] + "=new raw bytes", names[3] + "=" + QString::fromUtf8(app),
                               names[4] + "=<core/>",       names[5] + "=<added/>"};
    QCOMPARE(readAll(output), contents);

    const QByteArray before = fileBytes(input), after = fileBytes(output);
    // The archive comment is carried over to the end of the new file.
    QVERIFY(after.endsWith(comment));
    QCOMPARE(PackageFiles::hasZip64(output.toUtf8()), zip64);
    const auto u16
        = [](const QByteArray& b, qint64 at) { return quint16(quint8(b[int(at)]) | quint8(b[int(at) + 1]) << 8); };
    const auto u32
        = [&](const QByteArray& b, qint64 at) { return quint32(u16(b, at)) | quint32(u16(b, at + 2)) << 16; };
    // Only the untouched members are compared byte by byte.
    for (const char* name : {"[Content_Types].xml", "docProps/app.xml", "docProps/core.xml"}) {
        const PackageFiles::EntryPlace was = PackageFiles::place(before, name), is = PackageFiles::place(after, name);
        const int nameSize = int(qstrlen(name));
        // The central record: all but the place (in the Zip64 field when wide).
        const int recordSize = 46 + nameSize + (zip64 ? 28 : 0);
        QByteArray record = before.mid(int(was.central), recordSize),
                   recordNow = after.mid(int(is.central), recordSize);
        // Byte 8 is the low byte of the flags. The descriptor bit is cleared in the old record
        // because the new header holds the CRC and sizes instead.
        record[8] = char(record[8] & ~0x08);
        // The place is at byte 42 of the fixed part, or in the last 8 bytes of the Zip64 field. It
        // can differ because members before it changed size, so both records drop it.
        const int placeAt = zip64 ? recordSize - 8 : 42;
        record.remove(placeAt, zip64 ? 8 : 4);
        recordNow.remove(placeAt, zip64 ? 8 : 4);
        QCOMPARE(recordNow, record);
        // The local header: the same fields, the descriptor's CRC in it.
        QByteArray fields = before.mid(int(was.local) + 4, 10);
        fields[2] = char(fields[2] & ~0x08);
        QCOMPARE(after.mid(int(is.local) + 4, 10), fields);
        // The local header's CRC at 14 must equal the central record's CRC at 16, and be nonzero
        // where the old header held 0 before a descriptor.
        QCOMPARE(u32(after, is.local + 14), u32(before, was.central + 16));
        QVERIFY(u32(after, is.local + 14) != 0);
        // The stored bytes.
        const qint64 storedSize = zip64 ? u32(before, was.central + 46 + nameSize + 12) : u32(before, was.central + 20);
        // Data starts after the 30-byte local header, the name and the local extra, whose length
        // is at 28 and may differ between the two files.
        const qint64 data = was.local + 30 + nameSize + u16(before, was.local + 28);
        const qint64 dataNow = is.local + 30 + nameSize + u16(after, is.local + 28);
        // The stored bytes are the same as in the input.
        QCOMPARE(after.mid(int(dataNow), int(storedSize)), before.mid(int(data), int(storedSize)));
    }
}

QTEST_GUILESS_MAIN(TestZipPackage)
#include "test_zip_package.moc"
