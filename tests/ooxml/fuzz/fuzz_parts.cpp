// XML for the parts the edit parses, in an otherwise sound package: the
// input is the worksheet, the styles, the shared strings and the workbook
// part, split at NUL bytes (which XML never holds); a part not given is a
// plain one.
#include "FuzzFiles.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace {

const QByteArray mainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray relNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QList<QByteArray> given = QByteArray(reinterpret_cast<const char*>(data), int(size)).split('\0');
    auto part = [&](int i, const QByteArray& plain) { return i < given.size() ? given[i] : plain; };
    const QByteArray sheet = part(0, {});
    const QByteArray styles
        = part(1,
               "<styleSheet xmlns=\"" + mainNs
                   + "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
                     "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\"/></cellXfs></styleSheet>");
    const bool hasStrings = given.size() > 2;
    const QByteArray workbook = part(3,
                                     "<workbook xmlns=\"" + mainNs + "\" xmlns:r=\"" + relNs
                                         + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId1\"/></sheets>"
                                           "</workbook>");
    QList<QList<QByteArray>> bookRelationships{{"rId1", "worksheet", "worksheets/sheet1.xml"},
                                               {"rId2", "styles", "styles.xml"}};
    if (hasStrings)
        bookRelationships.append({"rId3", "sharedStrings", "sharedStrings.xml"});
    QList<QPair<const char*, QByteArray>> members{
        {"_rels/.rels", FuzzFiles::relationships({{"rId1", "officeDocument", "xl/workbook.xml"}})},
        {"xl/workbook.xml", workbook},
        {"xl/_rels/workbook.xml.rels", FuzzFiles::relationships(bookRelationships)},
        {"xl/worksheets/sheet1.xml", sheet},
        {"xl/styles.xml", styles}};
    if (hasStrings)
        members.append({"xl/sharedStrings.xml", given[2]});
    FuzzFiles::writePackage(members);
    FuzzFiles::editInput(false);
    return 0;
}
