#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <vector>

// Workbook packages made and read back by the tests, with libzip and Qt's
// XML reader, independently of the code under test.
namespace PackageFiles {

using Members = QList<QPair<QString, QByteArray>>; // name, bytes, in order

inline const QByteArray mainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline const QByteArray relNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Writes a zip with the members in order, deflated (stored where named), all
// with one fixed time.
void write(const QByteArray& path, const Members& members, const QStringList& stored = {});

// The parts of an ordinary workbook: content types, relationships, workbook
// with the sheets (name, xml, state), styles and, when given, shared strings.
struct Book
{
    struct Sheet
    {
        QString name;
        QByteArray xml;
        QString state; // "", "hidden"
        bool chart = false;
    };
    QList<Sheet> sheets;
    QByteArray styles;
    QByteArray sharedStrings;
    int activeTab = 0;
    Members extra; // more members, after the others
};
Members members(const Book& book);

// <worksheet> around the cells, with what comes before and after <sheetData>.
QByteArray sheet(const QByteArray& rows, const QByteArray& before = {}, const QByteArray& after = {});
// A styles part: fonts, cellXfs and optional numFmts and dxfs (inner XML).
QByteArray styles(const QByteArray& fonts, const QByteArray& cellXfs, const QByteArray& numFmts = {},
                  const QByteArray& dxfs = {});
// The default font and one cell format on it.
QByteArray plainStyles();
// A shared-strings part from <si> contents.
QByteArray sharedStrings(const QList<QByteArray>& items);

// A workbook protected with a password as its application stores one: a
// compound file (version 3, 512-byte sectors) holding the streams
// EncryptionInfo (agile encryption's header and descriptor) and
// EncryptedPackage (the package's size, then cipher blocks of pseudo-random
// bytes), both past the mini-stream cutoff so that they lie in whole sectors.
QByteArray encryptedWorkbook(qint64 packageSize = 6000);

// A member inflated, or a null array when absent.
QByteArray read(const QByteArray& path, const QString& name);
// Member names in order.
QStringList names(const QByteArray& path);
// A member's local header and compressed data, as they lie in the file.
QByteArray rawMember(const QByteArray& path, const QString& name);
// Where a member's entries lie in a package's bytes.
struct EntryPlace
{
    qint64 central = -1;
    qint64 local = -1;
};
EntryPlace place(const QByteArray& zipBytes, const QString& name);

// Whether any zip64 record or extra field is in the file.
bool hasZip64(const QByteArray& path);

struct Cell
{
    int style = 0;
    QString type;
    QString value;
};
// Cells of a worksheet part by reference ("B3").
QMap<QString, Cell> cells(const QByteArray& sheetXml);

struct Font
{
    QString name;
    double size = 0;
    QString rgb;
    QString theme;
    bool bold = false;
    bool italic = false;
    QString underline;
    bool strike = false;
    QString vertAlign;
    QString family;
    bool scheme = false;
};
struct CellFormat
{
    int font = 0;
    int numFmt = 0;
    int fill = 0;
    bool applyFont = false;
    QByteArray xml;
};
struct Styles
{
    std::vector<Font> fonts;
    std::vector<CellFormat> cellFormats;
    int fontsCount = -1; // the count attributes
    int cellFormatsCount = -1;
    const Font& fontOf(int style) const { return fonts.at(size_t(cellFormats.at(size_t(style)).font)); }
};
Styles readStyles(const QByteArray& stylesXml);

// The runs' fonts of a string item: one Font per <r> (empty name when it has no rPr).
std::vector<Font> runFonts(const QByteArray& itemXml);
// The <si> elements of a shared-strings part.
QList<QByteArray> stringItems(const QByteArray& sstXml);

} // namespace PackageFiles
