// XML for the parts the edit parses, in an otherwise sound package: the
// input is the worksheet, the styles, the shared strings and the workbook
// part, split at NUL bytes (which XML never holds); a part not given is a
// plain one.
#include "FuzzFiles.h"

#include <zip.h>

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const QByteArray mainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const QByteArray relNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
const QByteArray packageRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

QByteArray relationship(const QByteArray& id, const QByteArray& type, const QByteArray& target)
{
    return "<Relationship Id=\"" + id + "\" Type=\"" + relNs + "/" + type + "\" Target=\"" + target + "\"/>";
}

void add(zip_t* archive, const char* name, const QByteArray& bytes)
{
    // libzip takes the copy and frees it; it keeps no empty buffer, so none is made.
    void* copy = nullptr;
    if (!bytes.isEmpty()) {
        copy = std::malloc(size_t(bytes.size()));
        std::memcpy(copy, bytes.constData(), size_t(bytes.size()));
    }
    zip_source_t* source = zip_source_buffer(archive, copy, zip_uint64_t(bytes.size()), copy ? 1 : 0);
    const zip_int64_t index = source ? zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0 || zip_set_file_compression(archive, zip_uint64_t(index), ZIP_CM_STORE, 0) != 0) {
        std::fprintf(stderr, "fuzz: cannot build the package\n");
        std::abort();
    }
}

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

    int error = 0;
    zip_t* archive = zip_open(FuzzFiles::input().constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        std::fprintf(stderr, "fuzz: cannot create the package\n");
        std::abort();
    }
    add(archive, "_rels/.rels",
        "<Relationships xmlns=\"" + packageRelNs + "\">" + relationship("rId1", "officeDocument", "xl/workbook.xml")
            + "</Relationships>");
    add(archive, "xl/workbook.xml", workbook);
    add(archive, "xl/_rels/workbook.xml.rels",
        "<Relationships xmlns=\"" + packageRelNs + "\">" + relationship("rId1", "worksheet", "worksheets/sheet1.xml")
            + relationship("rId2", "styles", "styles.xml")
            + (hasStrings ? relationship("rId3", "sharedStrings", "sharedStrings.xml") : QByteArray())
            + "</Relationships>");
    add(archive, "xl/worksheets/sheet1.xml", sheet);
    add(archive, "xl/styles.xml", styles);
    if (hasStrings)
        add(archive, "xl/sharedStrings.xml", given[2]);
    if (zip_close(archive) != 0) {
        std::fprintf(stderr, "fuzz: cannot write the package\n");
        std::abort();
    }
    FuzzFiles::editInput(false);
    return 0;
}
