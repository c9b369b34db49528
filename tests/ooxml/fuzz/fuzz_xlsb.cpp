// Records for the parts of a binary workbook, in an otherwise sound package:
// the first byte picks the part the rest of the input is (the worksheet, the
// styles, the shared strings or the workbook part); the others are plain ones.
#include "FuzzFiles.h"

#include "ooxml/XlsbRecords.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

namespace type = ooxml::xlsb::type;
using ooxml::xlsb::record;

// Four bytes, least significant first: 0x01020304 becomes 04 03 02 01; used for counts, columns
// and lengths.
QByteArray u32(quint32 value)
{
    QByteArray out(4, 0);
    for (int i = 0; i < 4; ++i)
        out[i] = char((value >> (8 * i)) & 0xFF);
    return out;
}

// A four-byte character count, then each UTF-16 unit low byte first: "S" gives 01 00 00 00 53 00.
QByteArray wide(const QString& text)
{
    QByteArray out = u32(quint32(text.size()));
    for (QChar c : text)
        out += char(c.unicode() & 0xFF) + QByteArray(1, char(c.unicode() >> 8));
    return out;
}

QByteArray cell(quint32 column, quint32 style, const QByteArray& value)
{
    // A four-byte column, the style's low three bytes, a zero byte, then the value.
    return u32(column) + u32(style).left(3) + QByteArray(1, 0) + value;
}

QByteArray plainSheet()
{
    // Three cells: a wide string, shared string 0 on style 1, and an RK value built as (7 << 2) |
    // 2, which is 30.
    return record(129, {}) + record(type::BeginWsView, QByteArray(28, 0x10)) + record(145, {})
        + record(type::RowHdr, u32(0) + QByteArray(13, 0)) + record(type::CellSt, cell(0, 0, wide("text")))
        + record(type::CellIsst, cell(1, 1, u32(0))) + record(type::CellRk, cell(2, 0, u32((7u << 2) | 2)))
        + record(146, {}) + record(130, {});
}

QByteArray plainStyles()
{
    const QByteArray font
        = QByteArray::fromHex("dc00000090010000000200000700000000000000") + QByteArray(1, 2) + wide("Calibri");
    const QByteArray xf = QByteArray(16, 0);
    // The second cell format holds the bytes a4 00 that also open the Fmt record of ";;;".
    return record(278, {}) + record(615, u32(1)) + record(type::Fmt, QByteArray::fromHex("a400") + wide(";;;"))
        + record(616, {}) + record(type::BeginFonts, u32(1)) + record(type::Font, font) + record(type::EndFonts, {})
        + record(type::BeginCellXfs, u32(2)) + record(type::Xf, xf)
        + record(type::Xf, QByteArray::fromHex("0000a400") + QByteArray(12, 0)) + record(type::EndCellXfs, {})
        + record(279, {});
}

QByteArray plainStrings()
{
    // One item, "rich", which the sheet's CellIsst index 0 names.
    return record(type::BeginSst, u32(1) + u32(1))
        + record(type::SstItem, QByteArray(1, 1) + wide("rich") + u32(1) + QByteArray::fromHex("00000000"))
        + record(type::EndSst, {});
}

QByteArray plainWorkbook()
{
    // The sheet entry names rId1, which xl/_rels/workbook.bin.rels leads to worksheets/sheet1.bin.
    return record(131, {}) + record(type::BookView, QByteArray(29, 0))
        + record(type::BundleSh, u32(0) + u32(1) + wide("rId1") + wide("S")) + record(132, {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte chooses the part, so an empty input has nothing to test.
    if (size == 0)
        return 0;
    const QByteArray given(reinterpret_cast<const char*>(data) + 1, int(size - 1));
    // A first byte of 6 gives 2, so the remaining bytes become xl/sharedStrings.bin.
    const int which = data[0] % 4;
    // All four parts are always reachable through relationships, so the fuzzed part is read
    // whichever it is, and the three others stay sound.
    FuzzFiles::writePackage({{"_rels/.rels", FuzzFiles::relationships({{"rId1", "officeDocument", "xl/workbook.bin"}})},
                             {"xl/workbook.bin", which == 3 ? given : plainWorkbook()},
                             {"xl/_rels/workbook.bin.rels",
                              FuzzFiles::relationships({{"rId1", "worksheet", "worksheets/sheet1.bin"},
                                                        {"rId2", "styles", "styles.bin"},
                                                        {"rId3", "sharedStrings", "sharedStrings.bin"}})},
                             {"xl/worksheets/sheet1.bin", which == 0 ? given : plainSheet()},
                             {"xl/styles.bin", which == 1 ? given : plainStyles()},
                             {"xl/sharedStrings.bin", which == 2 ? given : plainStrings()}});
    // The result is ignored; the harness returns 0 for every input.
    FuzzFiles::editInput(false);
    return 0;
}
