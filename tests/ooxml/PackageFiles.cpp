/*
 * Builds spreadsheet packages for the tests and reads them back without going through the code
 * under test. members() puts the content-types, relationship, workbook, sheet, styles and
 * shared-strings parts into an ordered list, and write() zips that list with libzip, giving every
 * member the same modification time. sheet(), styles(), plainStyles() and sharedStrings() produce
 * the XML for those parts. On the reading side, read() inflates a member through libzip, while
 * names(), rawMember(), place() and hasZip64() walk the raw bytes through centralEntries(), which
 * follows the Zip64 records when the classic end-record fields are saturated. cells(),
 * readStyles(), runFonts() and stringItems() pull values out of part XML, and encryptedWorkbook()
 * lays out a small compound file by hand.
 */
#include "PackageFiles.h"

#include <zip.h>

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace PackageFiles {

namespace {

// Every member written by write() gets this modification time, so no two runs differ in their
// timestamps.
constexpr time_t fixedTime = 1262304000; // 2010-01-01

// Turns a false condition into a std::runtime_error carrying the message, so a malformed package
// stops the test with a reason instead of being read further.
void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(what);
}

// Reads little-endian, which is how zip fields are stored: bytes 0x34 0x12 at at give 0x1234. u32
// and u64 are built from two halves of the next smaller size.
quint32 u16(const QByteArray& d, qint64 at)
{
    return quint32(quint8(d[int(at)])) | quint32(quint8(d[int(at + 1)])) << 8;
}

quint32 u32(const QByteArray& d, qint64 at)
{
    return u16(d, at) | u16(d, at + 2) << 16;
}

quint64 u64(const QByteArray& d, qint64 at)
{
    return quint64(u32(d, at)) | quint64(u32(d, at + 4)) << 32;
}

// The value of a central entry's Zip64 field that stands for the 0xFFFFFFFF
// at field (24 size, 20 compressed size, 42 place), or that field's value.
quint64 wideValue(const QByteArray& d, qint64 entry, int field)
{
    // A field below 0xFFFFFFFF is its own value. Only the saturated value sends the lookup into
    // the Zip64 extra field.
    if (u32(d, entry + field) != 0xFFFFFFFFu)
        return u32(d, entry + field);
    // The Zip64 field holds 8-byte values only for the saturated fields, in the order size,
    // compressed size, local offset, so taken counts the saturated fields ahead of this one.
    // Example: asking for the offset (42) when only the size is saturated gives taken 1, so the
    // value is read 8 bytes into the data.
    int taken = 0;
    for (int before : {24, 20, 42}) {
        if (before == field)
            break;
        if (u32(d, entry + before) == 0xFFFFFFFFu)
            ++taken;
    }
    // Extras begin after the 46-byte fixed header and the name, whose length is at 28. The total
    // extra length is at 30.
    qint64 e = entry + 46 + u16(d, entry + 28);
    const qint64 end = e + u16(d, entry + 30);
    // Each extra is a 2-byte id, a 2-byte data length and then the data. Id 1 is the Zip64 field.
    for (; e + 4 <= end; e += 4 + u16(d, e + 2)) {
        if (u16(d, e) == 1)
            return u64(d, e + 4 + 8 * taken);
    }
    throw std::runtime_error("no Zip64 field");
}

QByteArray fileBytes(const QByteArray& path)
{
    // By its bytes: the name need not be text.
    std::ifstream file(path.toStdString(), std::ios::binary);
    check(bool(file), "cannot read the package");
    // Reads the whole file into memory, and every raw walker in this file works on that copy.
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return QByteArray(data.data(), int(data.size()));
}

// Calls visit(name, central entry offset) for each central directory entry.
template <typename Visit> void centralEntries(const QByteArray& d, Visit visit)
{
    // The end-of-central-directory record is searched for from the back. Its entry count is at
    // offset 10 and the directory's start at offset 16.
    const int eocd = d.lastIndexOf(QByteArray("PK\x05\x06", 4));
    check(eocd >= 0, "no end of central directory");
    quint64 count = u16(d, eocd + 10);
    qint64 p = u32(d, eocd + 16);
    // A count of 0xFFFF or an offset of 0xFFFFFFFF means the real values are in the Zip64 end
    // record. That record is found through the 20-byte locator just before the classic record: the
    // record's offset is at locator offset 8, its count at 32 and the directory start at 48.
    if (count == 0xFFFF || p == 0xFFFFFFFF) {
        check(d.mid(eocd - 20, 4) == QByteArray("PK\x06\x07", 4), "no Zip64 end locator");
        const qint64 record = qint64(u64(d, eocd - 20 + 8));
        check(d.mid(int(record), 4) == QByteArray("PK\x06\x06", 4), "no Zip64 end record");
        count = u64(d, record + 32);
        p = qint64(u64(d, record + 48));
    }
    for (quint64 i = 0; i < count; ++i) {
        // Each entry must start with the central signature. The walk then advances past the 46
        // fixed bytes plus the name, extra and comment lengths.
        check(d.mid(int(p), 4) == QByteArray("PK\x01\x02", 4), "bad central entry");
        const quint32 nameLength = u16(d, p + 28);
        const quint32 extraLength = u16(d, p + 30);
        const quint32 commentLength = u16(d, p + 32);
        // Names are decoded as UTF-8 whatever the entry's flags say.
        visit(QString::fromUtf8(d.mid(int(p + 46), int(nameLength))), p);
        p += 46 + nameLength + extraLength + commentLength;
    }
}

// Reads the children of the current font or rPr element until that element ends. Each child's val
// attribute sets one field.
Font readFont(QXmlStreamReader& xml)
{
    Font font;
    const QString end = xml.name().toString();
    while (xml.readNextStartElement()) {
        const QString n = xml.name().toString();
        const auto a = xml.attributes();
        const QString val = a.value(QLatin1String("val")).toString();
        // Name (in styles) and rFont (in runs) both give the name. b, i and strike are set unless
        // val is "0", so an element without val sets them. u without val means single.
        if (n == QLatin1String("name") || n == QLatin1String("rFont"))
            font.name = val;
        else if (n == QLatin1String("sz"))
            font.size = val.toDouble();
        else if (n == QLatin1String("color")) {
            // rgb and theme are kept as text, and either may be empty.
            font.rgb = a.value(QLatin1String("rgb")).toString();
            font.theme = a.value(QLatin1String("theme")).toString();
        } else if (n == QLatin1String("b"))
            font.bold = val != QLatin1String("0");
        else if (n == QLatin1String("i"))
            font.italic = val != QLatin1String("0");
        else if (n == QLatin1String("u"))
            font.underline = val.isEmpty() ? QStringLiteral("single") : val;
        else if (n == QLatin1String("strike"))
            font.strike = val != QLatin1String("0");
        else if (n == QLatin1String("vertAlign"))
            font.vertAlign = val;
        else if (n == QLatin1String("family"))
            font.family = val;
        else if (n == QLatin1String("scheme"))
            font.scheme = true;
        // Skipping to each child's end lets the next readNextStartElement land on a sibling or
        // finish at the parent's end.
        xml.skipCurrentElement();
    }
    Q_UNUSED(end);
    return font;
}

} // namespace

void write(const QByteArray& path, const Members& members, const QStringList& stored)
{
    int error = 0;
    // ZIP_TRUNCATE starts from an empty archive even if a file exists at path. libzip writes
    // nothing until zip_close.
    zip_t* archive = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    check(archive, "cannot create the package");
    for (const auto& [name, bytes] : members) {
        // The buffer must outlive zip_close; libzip copies it when asked to free it.
        void* copy = malloc(size_t(std::max(1, int(bytes.size()))));
        memcpy(copy, bytes.constData(), size_t(bytes.size()));
        // The last argument 1 hands the buffer to libzip, which frees it.
        zip_source_t* source = zip_source_buffer(archive, copy, zip_uint64_t(bytes.size()), 1);
        check(source, "cannot make a source");
        const zip_int64_t index = zip_file_add(archive, name.toUtf8().constData(), source, ZIP_FL_ENC_UTF_8);
        check(index >= 0, "cannot add a member");
        // A member is stored when its name is in stored and deflated otherwise.
        zip_set_file_compression(archive, zip_uint64_t(index), stored.contains(name) ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 0);
        zip_file_set_mtime(archive, zip_uint64_t(index), fixedTime, 0);
    }
    // Any error from building the archive shows up here, when libzip writes the file.
    check(zip_close(archive) == 0, "cannot write the package");
}

// Orders the members as: content types, package relationships, workbook, workbook relationships,
// sheets in book order, styles, shared strings, then book.extra. Sheet n (counting from 1) gets
// rIdn, sheetId n and the part worksheets/sheetn.xml or chartsheets/sheetn.xml, so a chart given
// second becomes rId2 at xl/chartsheets/sheet2.xml.
Members members(const Book& book)
{
    // Only the workbook gets an Override. Every other .xml part falls under the generic xml
    // Default.
    QByteArray types
        = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
          "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
          "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
          "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
          "<Override PartName=\"/xl/workbook.xml\" "
          "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
          "</Types>";
    const QByteArray packageRels
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
          "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
          "<Relationship Id=\"rId1\" "
          "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
          "Target=\"xl/workbook.xml\"/>"
          "</Relationships>";
    QByteArray workbook = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<workbook xmlns=\"" + mainNs + "\" xmlns:r=\""
        + relNs + "\"><bookViews><workbookView activeTab=\"" + QByteArray::number(book.activeTab)
        + "\"/></bookViews><sheets>";
    QByteArray rels = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    Members out;
    out << qMakePair(QStringLiteral("[Content_Types].xml"), types)
        << qMakePair(QStringLiteral("_rels/.rels"), packageRels);
    Members parts;
    int id = 1;
    for (const Book::Sheet& sheet : book.sheets) {
        const QByteArray rid = "rId" + QByteArray::number(id);
        const QByteArray kind = sheet.chart ? "chartsheet" : "worksheet";
        const QByteArray file
            = (sheet.chart ? "chartsheets/sheet" : "worksheets/sheet") + QByteArray::number(id) + ".xml";
        // Sheet names and states go in unescaped, so callers supply any XML escaping. The state
        // attribute is written only when non-empty.
        workbook += "<sheet name=\"" + sheet.name.toUtf8() + "\" sheetId=\"" + QByteArray::number(id) + "\""
            + (sheet.state.isEmpty() ? QByteArray() : " state=\"" + sheet.state.toUtf8() + "\"") + " r:id=\"" + rid
            + "\"/>";
        rels += "<Relationship Id=\"" + rid + "\" Type=\"" + relNs + "/" + kind + "\" Target=\"" + file + "\"/>";
        parts << qMakePair(QStringLiteral("xl/") + QString::fromUtf8(file), sheet.xml);
        ++id;
    }
    workbook += "</sheets></workbook>";
    // Styles are always related, as rIdS. Shared strings are related as rIdT only when present.
    // Neither id can match a numbered sheet id.
    rels += "<Relationship Id=\"rIdS\" Type=\"" + relNs + "/styles\" Target=\"styles.xml\"/>";
    // A null sharedStrings leaves out both the part and its relationship. An empty but non-null
    // one still writes them.
    if (!book.sharedStrings.isNull())
        rels += "<Relationship Id=\"rIdT\" Type=\"" + relNs + "/sharedStrings\" Target=\"sharedStrings.xml\"/>";
    rels += "</Relationships>";
    out << qMakePair(QStringLiteral("xl/workbook.xml"), workbook)
        << qMakePair(QStringLiteral("xl/_rels/workbook.xml.rels"), rels) << parts
        << qMakePair(QStringLiteral("xl/styles.xml"), book.styles.isNull() ? plainStyles() : book.styles);
    if (!book.sharedStrings.isNull())
        out << qMakePair(QStringLiteral("xl/sharedStrings.xml"), book.sharedStrings);
    out << book.extra;
    return out;
}

// before lands between the root and sheetData (for example sheet views), and after follows
// sheetData.
QByteArray sheet(const QByteArray& rows, const QByteArray& before, const QByteArray& after)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"" + mainNs
        + "\" xmlns:r=\"" + relNs + "\">" + before + "<sheetData>" + rows + "</sheetData>" + after + "</worksheet>";
}

QByteArray styles(const QByteArray& fonts, const QByteArray& cellXfs, const QByteArray& numFmts, const QByteArray& dxfs)
{
    // The count attributes come from counting tags in the given XML: bare <font> plus <font/>, and
    // "<xf " openings. For the counts to match, fonts must use those forms. plainStyles() gives 1
    // and 1.
    const int fontCount = int(fonts.count("<font>") + fonts.count("<font/>"));
    const int xfCount = int(cellXfs.count("<xf "));
    // Fills, borders and cellStyleXfs are fixed at one each. numFmts and dxfs appear only when
    // non-empty.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<styleSheet xmlns=\"" + mainNs + "\">"
        + (numFmts.isEmpty() ? QByteArray() : "<numFmts>" + numFmts + "</numFmts>") + "<fonts count=\""
        + QByteArray::number(fontCount) + "\">" + fonts + "</fonts>"
        + "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
          "<borders count=\"1\"><border/></borders>"
          "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
          "<cellXfs count=\""
        + QByteArray::number(xfCount) + "\">" + cellXfs + "</cellXfs>"
        + (dxfs.isEmpty() ? QByteArray() : "<dxfs>" + dxfs + "</dxfs>") + "</styleSheet>";
}

namespace {

// Overwrites size existing bytes starting at at, lowest byte first: putLe(h, 30, 9, 2) stores 09
// 00.
void putLe(QByteArray& bytes, int at, quint64 value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

} // namespace

// Lays out sector 0 as the allocation table and sector 1 as the directory, followed by the info
// and package streams, each padded to whole sectors.
QByteArray encryptedWorkbook(qint64 packageSize)
{
    constexpr int sector = 512;
    constexpr quint32 endOfChain = 0xFFFFFFFE, freeSector = 0xFFFFFFFF, fatSector = 0xFFFFFFFD;
    constexpr quint32 noStream = 0xFFFFFFFF;

    QByteArray info;
    info += QByteArray::fromHex("04000400"
                                "40000000"); // version 4.4, agile
    QByteArray descriptor = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
                            "<encryption xmlns=\"http://schemas.microsoft.com/office/2006/encryption\">"
                            "<keyData saltSize=\"16\" blockSize=\"16\" keyBits=\"256\" hashSize=\"64\" "
                            "cipherAlgorithm=\"AES\" cipherChaining=\"ChainingModeCBC\" hashAlgorithm=\"SHA512\" "
                            "saltValue=\"AAAAAAAAAAAAAAAAAAAAAA==\"/></encryption>";
    // Past the cutoff of 4096 bytes, so no mini stream is needed.
    descriptor += QByteArray(4200 - descriptor.size(), ' ');
    // With the 8-byte version header, info is 4208 bytes.
    info += descriptor;
    QByteArray package(8, '\0');
    // The package stream starts with its plaintext size as 8 little-endian bytes.
    putLe(package, 0, quint64(packageSize), 8);
    // The size is rounded up to whole 16-byte blocks: 6001 gives 6016, 6000 stays 6000. A fixed
    // seed makes the filler bytes the same on every run.
    const qint64 blocks = (packageSize + 15) / 16 * 16;
    quint32 seed = 0x2545F491;
    for (qint64 i = 0; i < blocks; ++i) {
        seed = seed * 1103515245 + 12345;
        package += char(seed >> 24);
    }

    // Sector 0 holds the allocation table, 1 the directory, then the streams.
    auto sectors = [](const QByteArray& stream) { return int((stream.size() + sector - 1) / sector); };
    // With the defaults, info is 4208 bytes, or 9 sectors (2 to 10). The package is 6008 bytes, or
    // 12 sectors from 11, so total is 23.
    const int infoStart = 2, packageStart = infoStart + sectors(info);
    const int total = packageStart + sectors(package);
    // One allocation sector holds 128 four-byte entries, so every sector in use must be numbered
    // below 128.
    if (total > sector / 4)
        throw std::runtime_error("the encrypted package is too large for one allocation sector");

    QByteArray header(sector, '\0');
    header.replace(0, 8, QByteArray::fromHex("d0cf11e0a1b11ae1"));
    putLe(header, 24, 0x003E, 2); // minor version
    putLe(header, 26, 0x0003, 2); // major version
    putLe(header, 28, 0xFFFE, 2); // little-endian
    putLe(header, 30, 9, 2); // 512-byte sectors
    putLe(header, 32, 6, 2); // 64-byte mini sectors
    putLe(header, 44, 1, 4); // allocation sectors
    putLe(header, 48, 1, 4); // first directory sector
    putLe(header, 56, 4096, 4); // mini stream cutoff
    putLe(header, 60, endOfChain, 4); // no mini allocation table
    putLe(header, 68, endOfChain, 4); // no more allocation sectors
    putLe(header, 76, 0, 4); // the allocation table's sector
    // The header's table of allocation sectors lists sector 0 first and marks its 108 other slots
    // free.
    for (int i = 1; i < 109; ++i)
        putLe(header, 76 + 4 * i, freeSector, 4);

    // Every entry starts free. Entry 0 marks sector 0 as the table, and entry 1 ends the
    // directory's one-sector chain.
    QByteArray fat(sector, '\xFF');
    putLe(fat, 0, fatSector, 4);
    putLe(fat, 4, endOfChain, 4);
    // Links each sector to the next and ends the last one: chain(2, 9) sets entries 2 to 9 to 3 to
    // 10 and entry 10 to end of chain.
    auto chain = [&](int start, int count) {
        for (int i = 0; i < count; ++i)
            putLe(fat, 4 * (start + i), i + 1 < count ? quint32(start + i + 1) : endOfChain, 4);
    };
    chain(infoStart, sectors(info));
    chain(packageStart, sectors(package));

    QByteArray directory(sector, '\0');
    // Fills one 128-byte entry with the UTF-16 name, then the name's byte length including the
    // terminator ("Root Entry" gives 22), type, color, left, right and child ids, first sector and
    // size.
    auto entry = [&](int index, const QString& name, int type, int color, quint32 left, quint32 right, quint32 child,
                     quint32 start, qint64 size) {
        const int at = index * 128;
        for (int i = 0; i < name.size(); ++i)
            putLe(directory, at + 2 * i, name.at(i).unicode(), 2);
        putLe(directory, at + 64, 2 * (name.size() + 1), 2);
        directory[at + 66] = char(type);
        directory[at + 67] = char(color);
        putLe(directory, at + 68, left, 4);
        putLe(directory, at + 72, right, 4);
        putLe(directory, at + 76, child, 4);
        putLe(directory, at + 116, start, 4);
        putLe(directory, at + 120, quint64(size), 8);
    };
    // Siblings are ordered by name length first: EncryptionInfo, then EncryptedPackage.
    entry(0, QStringLiteral("Root Entry"), 5, 1, noStream, noStream, 1, endOfChain, 0);
    entry(1, QStringLiteral("EncryptionInfo"), 2, 1, noStream, 2, noStream, infoStart, info.size());
    entry(2, QStringLiteral("EncryptedPackage"), 2, 0, noStream, noStream, noStream, packageStart, package.size());
    // The fourth slot in the directory sector is unused, and its sibling and child ids are set to
    // none.
    for (int i = 3; i < 4; ++i) {
        putLe(directory, i * 128 + 68, noStream, 4);
        putLe(directory, i * 128 + 72, noStream, 4);
        putLe(directory, i * 128 + 76, noStream, 4);
    }

    auto padded = [](QByteArray stream) {
        // The outer % sector means a stream that is already a multiple of 512 gets no padding.
        stream.append(QByteArray((sector - stream.size() % sector) % sector, '\0'));
        return stream;
    };
    return header + fat + directory + padded(info) + padded(package);
}

QByteArray plainStyles()
{
    // One font and one xf, so both counts come to 1.
    return styles("<font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
                  "<scheme val=\"minor\"/></font>",
                  "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>");
}

QByteArray sharedStrings(const QList<QByteArray>& items)
{
    // count and uniqueCount are both the number of items. Items go inside <si> unchanged.
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst xmlns=\"" + mainNs + "\" count=\""
        + QByteArray::number(items.size()) + "\" uniqueCount=\"" + QByteArray::number(items.size()) + "\">";
    for (const QByteArray& item : items)
        out += "<si>" + item + "</si>";
    return out + "</sst>";
}

QByteArray read(const QByteArray& path, const QString& name)
{
    int error = 0;
    zip_t* archive = zip_open(path.constData(), ZIP_RDONLY, &error);
    check(archive, "cannot open the package");
    QByteArray data;
    zip_file_t* file = zip_fopen(archive, name.toUtf8().constData(), 0);
    if (file) {
        // A found member gives a non-null array even when it is empty. Only a missing member
        // leaves data null.
        data = QByteArray("");
        char buffer[65536];
        zip_int64_t got;
        // Reads in 64 KiB chunks. zip_fread returns 0 at the end and -1 on error.
        while ((got = zip_fread(file, buffer, sizeof buffer)) > 0)
            data.append(buffer, int(got));
        check(got == 0, "cannot inflate a member");
        zip_fclose(file);
    }
    // Closes without writing anything back.
    zip_discard(archive);
    return data;
}

QStringList names(const QByteArray& path)
{
    QStringList result;
    // Names come in central-directory order.
    centralEntries(fileBytes(path), [&](const QString& name, qint64) { result << name; });
    return result;
}

// Result is empty when no entry has that name. If names repeat, the last match wins.
QByteArray rawMember(const QByteArray& path, const QString& name)
{
    const QByteArray d = fileBytes(path);
    QByteArray result;
    centralEntries(d, [&](const QString& entry, qint64 p) {
        if (entry != name)
            return;
        // Uses the 32-bit compressed size and offset as they are, with no Zip64 lookup.
        const quint32 compressed = u32(d, p + 20);
        const qint64 local = u32(d, p + 42);
        check(d.mid(int(local), 4) == QByteArray("PK\x03\x04", 4), "bad local header");
        // The local header is 30 bytes plus its own name and extra lengths (at 26 and 28), which
        // may differ from the central entry's.
        const qint64 end = local + 30 + u16(d, local + 26) + u16(d, local + 28) + compressed;
        result = d.mid(int(local), int(end - local));
    });
    return result;
}

// Both places stay -1 when the name is absent. The local offset goes through wideValue, so a Zip64
// offset is followed.
EntryPlace place(const QByteArray& zipBytes, const QString& name)
{
    EntryPlace result;
    centralEntries(zipBytes, [&](const QString& entry, qint64 p) {
        if (entry == name) {
            result.central = p;
            result.local = qint64(wideValue(zipBytes, p, 42));
        }
    });
    return result;
}

bool hasZip64(const QByteArray& path)
{
    const QByteArray d = fileBytes(path);
    // A Zip64 end record or locator signature anywhere in the bytes counts.
    if (d.contains(QByteArray("PK\x06\x06", 4)) || d.contains(QByteArray("PK\x06\x07", 4)))
        return true;
    bool found = false;
    // Otherwise any extra field with id 1 in any central entry counts.
    centralEntries(d, [&](const QString& name, qint64 p) {
        qint64 e = p + 46 + u16(d, p + 28);
        const qint64 end = e + u16(d, p + 30);
        while (e + 4 <= end) {
            if (u16(d, e) == 1)
                found = true;
            e += 4 + u16(d, e + 2);
        }
        Q_UNUSED(name);
    });
    return found;
}

// Keyed by the r attribute. The value joins the text of every v and t element after the cell
// starts, so a rich inline string's runs are concatenated.
QMap<QString, Cell> cells(const QByteArray& sheetXml)
{
    QMap<QString, Cell> result;
    QXmlStreamReader xml(sheetXml);
    QString current;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("c")) {
            current = xml.attributes().value(QLatin1String("r")).toString();
            Cell cell;
            // A missing s gives 0, and a missing t gives an empty type.
            cell.style = xml.attributes().value(QLatin1String("s")).toInt();
            cell.type = xml.attributes().value(QLatin1String("t")).toString();
            result.insert(current, cell);
        } else if (xml.isStartElement() && (xml.name() == QLatin1String("v") || xml.name() == QLatin1String("t"))) {
            result[current].value += xml.readElementText();
        }
    }
    if (xml.hasError())
        throw std::runtime_error("a sheet is not well-formed");
    return result;
}

Styles readStyles(const QByteArray& stylesXml)
{
    Styles styles;
    QXmlStreamReader xml(stylesXml);
    // list holds the last list element opened, so an xf under cellStyleXfs, for example, is not
    // collected.
    QString list;
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        const QString n = xml.name().toString();
        const auto a = xml.attributes();
        if (n == QLatin1String("fonts") || n == QLatin1String("cellXfs") || n == QLatin1String("cellStyleXfs")
            || n == QLatin1String("dxfs")) {
            list = n;
            // The count attributes are kept as written and stay -1 when absent, so a test can
            // compare them with the parsed lengths.
            if (n == QLatin1String("fonts") && a.hasAttribute(QLatin1String("count")))
                styles.fontsCount = a.value(QLatin1String("count")).toInt();
            if (n == QLatin1String("cellXfs") && a.hasAttribute(QLatin1String("count")))
                styles.cellFormatsCount = a.value(QLatin1String("count")).toInt();
        } else if (n == QLatin1String("font") && list == QLatin1String("fonts")) {
            // readFont consumes the font's children, so the loop resumes after this font.
            styles.fonts.push_back(readFont(xml));
        } else if (n == QLatin1String("xf") && list == QLatin1String("cellXfs")) {
            CellFormat f;
            // Missing ids read as 0. applyFont holds only for the exact value "1".
            f.font = a.value(QLatin1String("fontId")).toInt();
            f.numFmt = a.value(QLatin1String("numFmtId")).toInt();
            f.fill = a.value(QLatin1String("fillId")).toInt();
            f.applyFont = a.value(QLatin1String("applyFont")) == QLatin1String("1");
            styles.cellFormats.push_back(f);
        }
    }
    if (xml.hasError())
        throw std::runtime_error("the styles are not well-formed");
    return styles;
}

std::vector<Font> runFonts(const QByteArray& itemXml)
{
    std::vector<Font> fonts;
    QXmlStreamReader xml(itemXml);
    xml.setNamespaceProcessing(false);
    while (!xml.atEnd()) {
        xml.readNext();
        // Each run starts with a default Font, and a following rPr replaces it, so a run without
        // rPr keeps an empty name.
        if (xml.isStartElement() && xml.name() == QLatin1String("r"))
            fonts.push_back(Font());
        else if (xml.isStartElement() && xml.name() == QLatin1String("rPr"))
            fonts.back() = readFont(xml);
    }
    return fonts;
}

QList<QByteArray> stringItems(const QByteArray& sstXml)
{
    QList<QByteArray> items;
    // Non-greedy and dot-matches-everything, so each match is one <si> element, line breaks
    // included, from the opening tag up to its first closing tag.
    static const QRegularExpression si(QStringLiteral("<si>.*?</si>"), QRegularExpression::DotMatchesEverythingOption);
    auto it = si.globalMatch(QString::fromUtf8(sstXml));
    while (it.hasNext())
        items << it.next().captured(0).toUtf8();
    return items;
}

} // namespace PackageFiles
