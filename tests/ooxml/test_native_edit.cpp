/*
 * Tests of ooxml::editFonts, which copies an xlsx package to a new file, giving the cells that
 * show something a new font name, size or colour. Each test builds a package from PackageFiles'
 * Book or Members, writes it into a QTemporaryDir, runs the edit on the whole workbook or on the
 * active sheet, and reads the output back with cells, readStyles, stringItems and runFonts. The
 * checks cover which cells move to new cell formats, what is added to the styles and shared
 * strings, and that every other member keeps its bytes. Only a Changed outcome leaves an output
 * file; Unchanged, Undecidable and NotNative leave none, and refusals throw Failure. Further tests
 * cover the cell asker, interruption, block compression on several threads, an input replaced
 * during the edit and randomly damaged packages.
 */
#include "PackageFiles.h"

#include "ooxml/BlockDeflate.h"
#include "ooxml/CellDisplay.h"
#include "ooxml/NativeEdit.h"
#include "ooxml/ThreadBudget.h"
#include "ooxml/UndecidedCells.h"

#include "base/Failure.h"

#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace PackageFiles;
using ooxml::EditOutcome;
using ooxml::EditScope;
using ooxml::FontEdit;

namespace {

// Sets all three attributes. The colour keeps red in its low byte and is written as alpha FF
// followed by red, green and blue: 0x563412 gives red 12, green 34, blue 56, so FF123456.
FontEdit fullEdit()
{
    FontEdit edit;
    edit.name = QStringLiteral("Liberation Serif");
    edit.size = 13;
    edit.color = 0x563412; // written as FF123456
    return edit;
}

// A null name, a size of 0 or less and a negative colour each leave that attribute unset, so a
// data row can ask for one attribute alone. For example editOf(QString(), 10.5, -1) sets only the
// size. A non-null blank name such as "  " is still set, which the "blank name" row relies on.
FontEdit editOf(const QString& name, double size, qint64 color)
{
    FontEdit edit;
    if (!name.isNull())
        edit.name = name;
    if (size > 0)
        edit.size = size;
    if (color >= 0)
        edit.color = quint32(color);
    return edit;
}

QByteArray fileBytes(const QByteArray& path)
{
    // Reads in binary mode. A file that cannot be opened yields an empty range, so the result is
    // empty rather than a thrown error.
    std::ifstream file(path.toStdString(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return QByteArray(data.data(), int(data.size()));
}

bool exists(const QByteArray& path)
{
    // Goes by the raw byte path, so names that are not valid text, such as the ones in
    // untouchedMembersKeepTheirBytes, can still be checked.
    return ::access(path.constData(), F_OK) == 0;
}

// A folder with book.xlsx and the place for its edited copy.
struct Files
{
    // Must stay declared before in and out: members are built in declaration order, and both paths
    // are made from this folder.
    QTemporaryDir dir;
    QByteArray in = QFile::encodeName(dir.filePath(QStringLiteral("book.xlsx")));
    QByteArray out = QFile::encodeName(dir.filePath(QStringLiteral("edited.xlsx")));
};

QString failureOf(const std::function<void()>& call)
{
    // Returns the Failure's description, or a null string when the call returns normally; any
    // other exception is left to propagate.
    try {
        call();
    } catch (const Failure& failure) {
        return failure.description();
    }
    return QString();
}

// How an edit ended: "changed", "unchanged", "undecidable: <reason>",
// "not native: <reason>" or "failed: <description>".
QString endOf(const std::function<EditOutcome()>& call)
{
    try {
        const EditOutcome outcome = call();
        // A Failure thrown by the call is caught below and turned into "failed: " plus its
        // description.
        switch (outcome.status) {
        case EditOutcome::Status::Changed:
            return QStringLiteral("changed");
        case EditOutcome::Status::Unchanged:
            return QStringLiteral("unchanged");
        case EditOutcome::Status::Undecidable:
            return QStringLiteral("undecidable: ") + outcome.reason;
        case EditOutcome::Status::NotNative:
            return QStringLiteral("not native: ") + outcome.reason;
        }
    } catch (const Failure& failure) {
        return QStringLiteral("failed: ") + failure.description();
    }
    // Reached only when the status is none of the four handled above.
    return QString();
}

// The same bytes with every cell's s attribute taken out.
QByteArray withoutCellStyles(const QByteArray& xml)
{
    // Matches a c start tag, with or without a prefix, up to its first s attribute with digits in
    // either quote style, and keeps only the part before the attribute. For example <x:c t="n"
    // s='1'> becomes <x:c t="n">. The \b stops <col> or <cfRule> from matching, and [^>] keeps the
    // match inside a single tag.
    static const QRegularExpression s(QStringLiteral("(<(?:\\w+:)?c\\b[^>]*?)\\s+s=(?:\"\\d+\"|'\\d+')"));
    return QString::fromUtf8(xml).replace(s, QStringLiteral("\\1")).toUtf8();
}

// A member's compressed bytes inflated with zlib as one raw stream that ends
// exactly where the member's bytes end; null otherwise.
QByteArray inflatedMember(const QByteArray& path, const QString& name)
{
    // A member's raw bytes open with a 30-byte ZIP local header; anything shorter cannot hold one.
    const QByteArray raw = rawMember(path, name);
    if (raw.size() < 30)
        return {};
    // Reads a little-endian 16-bit field. Offsets 26 and 28 of the local header hold the name
    // length and the extra-field length.
    const auto u16 = [&](int at) { return int(uchar(raw[at])) | int(uchar(raw[at + 1])) << 8; };
    // The compressed data starts after the fixed header, the name and the extra field: a
    // 24-character name with no extra field puts it at offset 54.
    const QByteArray data = raw.mid(30 + u16(26) + u16(28));
    QByteArray out;
    z_stream stream = {};
    // A window size of -15 asks zlib for a raw deflate stream, with no zlib header or trailer.
    if (inflateInit2(&stream, -15) != Z_OK)
        return {};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    char piece[1 << 16];
    int status = Z_OK;
    // Runs until inflate returns anything but Z_OK. That is Z_STREAM_END at the end of the stream,
    // Z_BUF_ERROR when the input runs out first, or a data error.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(piece);
        stream.avail_out = sizeof piece;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(piece, int(sizeof piece - stream.avail_out));
    }
    inflateEnd(&stream);
    // Bytes left over after the end of the stream show that the member does not end where the
    // stream ends, so they also give a null result.
    return status == Z_STREAM_END && stream.avail_in == 0 ? out : QByteArray();
}

int threadCount()
{
    // On Linux each thread of the process has its own directory under /proc/self/task, so the
    // entry count is the live thread count.
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// A sheet of rows rows of four numbers, and the same with every cell given
// the cell format style, as the edit splices it.
std::pair<QByteArray, QByteArray> largeSheet(int rows, int style)
{
    QByteArray data, edited;
    // The style attribute goes right after the r attribute of each cell. Values run r * 7 % 1000 +
    // 1, so they are never zero and every cell shows something; row 3 holds 22.
    const QByteArray s = " s=\"" + QByteArray::number(style) + "\"";
    for (int r = 1; r <= rows; ++r) {
        QByteArray row = "<row r=\"" + QByteArray::number(r) + "\">", editedRow = row;
        for (const char* column : {"A", "B", "C", "D"}) {
            const QByteArray tag = "<c r=\"" + QByteArray(column) + QByteArray::number(r) + "\"";
            const QByteArray rest = "><v>" + QByteArray::number(r * 7 % 1000 + 1) + "</v></c>";
            row += tag + rest;
            editedRow += tag + s + rest;
        }
        data += row + "</row>\n";
        edited += editedRow + "</row>\n";
    }
    // Both sheets get the same wrapping, so the edited copy differs from the original only by the
    // inserted s attributes.
    return {sheet(data), sheet(edited)};
}

// Answers the cells by "Sheet!A1" from a table, noting what it was asked.
class FakeAsker final : public ooxml::CellTextAsker
{
public:
    // Called by the edit with a descriptor of the input, the input's path and the cells the edit
    // cannot decide. It records what it was given, then answers from the answers table.
    std::vector<bool> showText(int input, const QByteArray& inputPath,
                               const std::vector<ooxml::AskedCell>& cells) override
    {
        ++calls;
        char magic[2] = {};
        // pread at offset 0 does not move the descriptor's position. The check only confirms the
        // descriptor is readable and starts with the "PK" of a zip file.
        inputReadable = ::pread(input, magic, 2, 0) == 2 && magic[0] == 'P' && magic[1] == 'K';
        path = inputPath;
        // The call, the descriptor check and the path are recorded before the throw, so a failing
        // asker still shows that it was asked.
        if (!failure.isEmpty())
            throw Failure(failure);
        std::vector<bool> shows;
        for (const ooxml::AskedCell& cell : cells) {
            // Names are built as sheet, "!", column letters and row, with no quoting, as in "Other
            // sheet!A1". A name missing from answers gets false from QMap::value.
            const QString name
                = cell.sheet + QLatin1Char('!') + ooxml::columnName(cell.column) + QString::number(cell.row);
            asked << name;
            shows.push_back(answers.value(name));
        }
        return shows;
    }

    // Keys are the names built above; any cell not listed is answered false.
    QMap<QString, bool> answers;
    // When not empty, showText throws a Failure with this text instead of answering.
    QString failure;
    int calls = 0;
    bool inputReadable = false;
    QByteArray path;
    // Every cell name asked, across all calls, in the order asked.
    QStringList asked;
};

// The usual font 0 of these books. It is a theme font, with colour theme 1 and scheme minor, so
// tests can check what an edit keeps or drops of a theme font.
const QByteArray fontCalibri = "<font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><family val=\"2\"/>"
                               "<scheme val=\"minor\"/></font>";

} // namespace

class TestNativeEdit final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each slot ending in _data supplies the rows that QtTest runs the slot of the same name with.
    void handledNames();
    void cellRule_data();
    void cellRule();
    void changedSheetDiffersOnlyInStyleAttributes();
    void untouchedMembersKeepTheirBytes();
    void partsFoundThroughRelationships();
    void stylesPartAddedWhereMissing_data();
    void stylesPartAddedWhereMissing();
    void newFont_data();
    void newFont();
    void newFontsAndFormatsShared();
    void richText_data();
    void richText();
    void insertedElementsInSchemaOrder_data();
    void insertedElementsInSchemaOrder();
    void secondRunAddsNothing_data();
    void secondRunAddsNothing();
    void fontsAndFormatsFoundByMeaning_data();
    void fontsAndFormatsFoundByMeaning();
    void scopes_data();
    void scopes();
    void protectedSheet_data();
    void protectedSheet();
    void valuesAndLimits_data();
    void valuesAndLimits();
    void badPackages_data();
    void badPackages();
    void askedCells();
    void askerLimitsAndFailures_data();
    void askerLimitsAndFailures();
    void interrupted();
    void largeSheetJoinedFromBlocks_data();
    void largeSheetJoinedFromBlocks();
    void interruptedMidPart();
    void inputNeverWritten();
    void inputChangedDuringTheEdit_data();
    void inputChangedDuringTheEdit();
    void damagedBytesFailCleanly();
};

void TestNativeEdit::handledNames()
{
    // The extension is matched regardless of case, and any leading folder is ignored.
    for (const char* name : {"a.xlsx", "B.XLSM", "c.Xltx", "/x/y/d.xltm", "e.XLSB"})
        QVERIFY2(ooxml::handles(QString::fromLatin1(name)), name);
    // A bare "xlsx" without a dot, and a handled extension followed by another one, are both
    // refused.
    for (const char* name : {"a.xls", "b.ods", "c.csv", "xlsx", "d.xlsx.bak", "e.xlsb.bak"})
        QVERIFY2(!ooxml::handles(QString::fromLatin1(name)), name);
}

void TestNativeEdit::cellRule_data()
{
    // Each row is one cell B3 on Sheet1. Cell format 1 is built from the number format id, the
    // optional custom code and the quote prefix. Extra markup can be placed before and after
    // sheetData, plus dxfs for conditional formats. The expected value says whether the edit must
    // count the cell as showing something.
    QTest::addColumn<QByteArray>("cell");
    QTest::addColumn<QByteArray>("code"); // format code of cell format 1, or none
    QTest::addColumn<int>("numFmtId"); // of cell format 1
    QTest::addColumn<bool>("quotePrefix"); // of cell format 1
    QTest::addColumn<QByteArray>("before"); // before sheetData
    QTest::addColumn<QByteArray>("after"); // after sheetData
    QTest::addColumn<QByteArray>("dxfs");
    QTest::addColumn<QString>("expected"); // "changed", "unchanged", or the reason

    const QByteArray none;
    const QByteArray zerosHidden = "<sheetViews><sheetView showZeros=\"0\" workbookViewId=\"0\"/></sheetViews>";
    // The trailing arguments default to empty, so most rows give only the cell, the format code,
    // the format id and the expected end.
    auto row = [&](const char* tag, const QByteArray& cell, const QByteArray& code, int id, const QString& expected,
                   const QByteArray& before = {}, const QByteArray& after = {}, const QByteArray& dxfs = {},
                   bool quote = false) {
        QTest::newRow(tag) << cell << code << id << quote << before << after << dxfs << expected;
    };
    const QString changed = QStringLiteral("changed");
    const QString unchanged = QStringLiteral("unchanged");
    // Cells written with s="1" use cell format 1, which cellRule builds from the row's id, code
    // and quote prefix.
    const QByteArray number5 = "<c r=\"B3\" s=\"1\"><v>5</v></c>";
    const QByteArray text = "<c r=\"B3\" s=\"1\" t=\"s\"><v>0</v></c>";
    const QByteArray zero = "<c r=\"B3\" s=\"1\"><v>0</v></c>";

    // cellRule's shared strings hold "hello" at 0 and an empty string at 1, so index 1 shows
    // nothing.
    row("shared string", "<c r=\"B3\" t=\"s\"><v>0</v></c>", none, 0, changed);
    row("empty shared string", "<c r=\"B3\" t=\"s\"><v>1</v></c>", none, 0, unchanged);
    row("inline string", "<c r=\"B3\" t=\"inlineStr\"><is><t>x</t></is></c>", none, 0, changed);
    row("inline space", "<c r=\"B3\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> </t></is></c>", none, 0, changed);
    row("empty inline string", "<c r=\"B3\" t=\"inlineStr\"><is><t/></is></c>", none, 0, unchanged);
    row("inline string without text", "<c r=\"B3\" t=\"inlineStr\"></c>", none, 0, unchanged);
    row("number", "<c r=\"B3\"><v>12.5</v></c>", none, 0, changed);
    row("zero", "<c r=\"B3\"><v>0</v></c>", none, 0, changed);
    // The sheet view with showZeros="0" goes before sheetData. It hides a zero number, including a
    // formula's cached zero.
    row("zero, zeros hidden", "<c r=\"B3\"><v>0</v></c>", none, 0, unchanged, zerosHidden);
    row("number, zeros hidden", "<c r=\"B3\"><v>3</v></c>", none, 0, changed, zerosHidden);
    row("formula zero, zeros hidden", "<c r=\"B3\"><f>A1-A1</f><v>0</v></c>", none, 0, unchanged, zerosHidden);
    // With zeros hidden, a zero stays hidden under the built-in formats 2, 9 and 14 too, and even
    // under a code with a text section for zero.
    row("zero as 0.00, zeros hidden", zero, none, 2, unchanged, zerosHidden);
    row("zero as a percentage, zeros hidden", zero, none, 9, unchanged, zerosHidden);
    row("zero as a date, zeros hidden", zero, none, 14, unchanged, zerosHidden);
    row("zero with text for zero, zeros hidden", zero, "0;-0;\"zero\"", 164, unchanged, zerosHidden);
    // A false logical and a text result of "0" are not numbers, so the sheet's zero setting does
    // not hide them.
    row("FALSE, zeros hidden", "<c r=\"B3\" t=\"b\"><v>0</v></c>", none, 0, changed, zerosHidden);
    row("text 0, zeros hidden", "<c r=\"B3\" t=\"str\"><f>\"0\"</f><v>0</v></c>", none, 0, changed, zerosHidden);
    // 0.001 is not zero, even though the format 0.00 shows it as 0.00.
    row("near zero as 0.00, zeros hidden", "<c r=\"B3\" s=\"1\"><v>0.001</v></c>", none, 2, changed, zerosHidden);
    row("boolean", "<c r=\"B3\" t=\"b\"><v>0</v></c>", none, 0, changed);
    row("error", "<c r=\"B3\" t=\"e\"><v>#N/A</v></c>", none, 0, changed);
    row("date", "<c r=\"B3\" t=\"d\"><v>2024-01-31T00:00:00</v></c>", none, 0, changed);
    row("formula with cached number", "<c r=\"B3\"><f>1+1</f><v>2</v></c>", none, 0, changed);
    row("formula with cached text", "<c r=\"B3\" t=\"str\"><f>\"a\"</f><v>a</v></c>", none, 0, changed);
    row("formula with empty text", "<c r=\"B3\" t=\"str\"><f>\"\"</f><v></v></c>", none, 0, unchanged);
    // The edit cannot tell what such a cell shows, so it stops with this reason rather than
    // choosing.
    row("formula without cached value", "<c r=\"B3\"><f>A1</f></c>", none, 0,
        QStringLiteral("Sheet1!B3: a formula without a cached value"));
    // Namespaces declared inside the sheet: a cell is a cell by its namespace, not its prefix.
    row("cell whose prefix is declared on it", "<m:c xmlns:m=\"" + mainNs + "\" r=\"B3\"><m:v>5</m:v></m:c>", none, 0,
        changed);
    // An element named c outside the main namespace is not a cell. Likewise, a value element under
    // another namespace is not the cell's value, so nothing is shown.
    row("cell taken out of the main namespace", "<c xmlns=\"urn:other\" r=\"B3\"><v>5</v></c>", none, 0, unchanged);
    row("cell under a prefix of another namespace",
        "<c r=\"B3\" xmlns:m=\"" + mainNs + "\"><x:v xmlns:x=\"urn:other\">5</x:v></c>", none, 0, unchanged);
    row("formula with empty number", "<c r=\"B3\"><f>A1</f><v></v></c>", none, 0,
        QStringLiteral("Sheet1!B3: a formula without a cached value"));
    // The format code is stored as id 164 in numFmts, and the cell's format points at it.
    row("styled blank cell", "<c r=\"B3\" s=\"1\"/>", ";;;", 164, unchanged);
    // ";;;" has empty positive, negative and zero sections and an empty text section, so numbers
    // and text show nothing; an error value still shows.
    row(";;; hides a number", number5, ";;;", 164, unchanged);
    row(";;; hides text", text, ";;;", 164, unchanged);
    row(";;; leaves errors", "<c r=\"B3\" s=\"1\" t=\"e\"><v>#DIV/0!</v></c>", ";;;", 164, changed);
    // Sections are positive;negative;zero;text. In "0;-0;;@" the empty third section hides zero,
    // -2 takes the second section, and text takes "@".
    row("empty zero section, zero", zero, "0;-0;;@", 164, unchanged);
    row("empty zero section, negative", "<c r=\"B3\" s=\"1\"><v>-2</v></c>", "0;-0;;@", 164, changed);
    row("text section shows text", text, "0;-0;;@", 164, changed);
    row("empty text section", text, "0;-0;0;", 164, unchanged);
    row("literal text section", text, "0;0;0;\"n/a\"", 164, changed);
    row("General text section", text, "0;0;0;General", 164, changed);
    row("section of only a colour", number5, "[Red];0", 164,
        QStringLiteral("Sheet1!B3: a number format section of only a colour or condition"));
    row("quoted text for zero", zero, "0;-0;\"zero\"", 164, changed);
    row("escaped character for zero", zero, "0;-0;\\-", 164, changed);
    // The semicolon inside quotes does not split a section. The code has three sections, and zero
    // falls in the empty third one.
    row("semicolon in quotes", zero, "0;\"a;b\";", 164, unchanged);
    // "#" shows no digit for a value that rounds to 0, so 0.3 shows nothing while 7 shows "7".
    row("optional digits round to nothing", "<c r=\"B3\" s=\"1\"><v>0.3</v></c>", "#", 164, unchanged);
    row("optional digits show", "<c r=\"B3\" s=\"1\"><v>7</v></c>", "#", 164, changed);
    // A trailing comma divides by 1000: 400 becomes 0.4 and rounds to nothing under "#", while
    // 4000 becomes 4.
    row("thousands scaled away", "<c r=\"B3\" s=\"1\"><v>400</v></c>", "#,", 164, unchanged);
    row("thousands shown", "<c r=\"B3\" s=\"1\"><v>4000</v></c>", "#,", 164, changed);
    // The bracketed currency symbol is literal text, so the cell shows something even though 0.2
    // rounds to no digit. A bracket with only a language tag adds no text.
    row("currency symbol shows", "<c r=\"B3\" s=\"1\"><v>0.2</v></c>", "[Red][$\u20ac-407]#;;", 164, changed);
    row("language tag alone", "<c r=\"B3\" s=\"1\"><v>0.2</v></c>", "[$-409]#", 164, unchanged);
    // A section may carry a condition. With no condition met and the rest empty, the cell shows
    // nothing. A condition that cannot be read makes the cell undecidable.
    row("condition met", "<c r=\"B3\" s=\"1\"><v>150</v></c>", "[>100]0;", 164, changed);
    row("condition not met", "<c r=\"B3\" s=\"1\"><v>50</v></c>", "[>100]0;", 164, unchanged);
    row("no condition met, empty rest", zero, "[>100]0;[<0]0;", 164, unchanged);
    row("condition not readable", number5, "[>abc]0;", 164,
        QStringLiteral("Sheet1!B3: a number format whose conditions cannot be told from the file"));
    // Built-in format 14 is a date and 49 is text. Format 5's text varies with the language, and
    // id 200 is neither built in nor defined, so both are undecidable.
    row("built-in date", "<c r=\"B3\" s=\"1\"><v>45000</v></c>", none, 14, changed);
    row("built-in text format", text, none, 49, changed);
    row("built-in by language", number5, none, 5,
        QStringLiteral("Sheet1!B3: the built-in number format 5, whose text depends on the language"));
    row("undefined format", number5, none, 200,
        QStringLiteral("Sheet1!B3: the number format 200, which the workbook does not define"));
    // A quote prefix marks text typed as text; its cell's format still applies.
    row("quote prefix under ;;;", text, ";;;", 164, unchanged, {}, {}, {}, true);
    row("quote prefix under General", text, none, 0, changed, {}, {}, {}, true);
    row("logical value in ;;;", "<c r=\"B3\" s=\"1\" t=\"b\"><v>1</v></c>", ";;;", 164,
        QStringLiteral("Sheet1!B3: a logical value in a number format that can hide some values"));
    // The vm attribute points at value metadata, so the cell may hold a rich value instead of its
    // #VALUE! text.
    row("picture in cell", "<c r=\"B3\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c>", none, 0,
        QStringLiteral("Sheet1!B3: a picture or other rich value in the cell"));
    // A rule on B3 that applies dxf 0 when the value equals 5. Rows vary the range, the dxf and
    // what follows it.
    const QByteArray cellIs = "<conditionalFormatting sqref=\"B3\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" "
                              "operator=\"equal\"><formula>5</formula></cfRule></conditionalFormatting>";
    row("conditional number format", "<c r=\"B3\"><v>5</v></c>", none, 0,
        QStringLiteral("Sheet1!B3: a conditional format that can change what the cell shows"), {}, cellIs,
        "<dxf><numFmt numFmtId=\"165\" formatCode=\";;;\"/></dxf>");
    // The same rule moved off B3 no longer concerns the cell.
    row("conditional number format, cell outside", "<c r=\"B3\"><v>5</v></c>", none, 0, changed, {},
        QByteArray(cellIs).replace("sqref=\"B3\"", "sqref=\"B4:C9\""),
        "<dxf><numFmt numFmtId=\"165\" formatCode=\";;;\"/></dxf>");
    // A blank cell shows nothing whatever format a rule gives it.
    row("conditional number format over a blank cell", "<c r=\"B3\" s=\"1\"/>", none, 0, unchanged, {}, cellIs,
        "<dxf><numFmt numFmtId=\"165\" formatCode=\";;;\"/></dxf>");
    // A rule that changes only the fill cannot change what the cell shows.
    row("conditional fill", "<c r=\"B3\"><v>5</v></c>", none, 0, changed, {}, cellIs,
        "<dxf><fill><patternFill><bgColor rgb=\"FFFF0000\"/></patternFill></fill></dxf>");
    // showValue="0" makes a data bar or icon set show only the bar or icon for a number. Its
    // ranges differ: B1:B5 here, and "A1 B2:C4" in the icon set below.
    const QByteArray noValueBar
        = "<conditionalFormatting sqref=\"B1:B5\"><cfRule type=\"dataBar\" priority=\"1\"><dataBar showValue=\"0\">"
          "<cfvo type=\"min\"/><cfvo type=\"max\"/><color "
          "rgb=\"FF638EC6\"/></dataBar></cfRule></conditionalFormatting>";
    const QByteArray noValueIcons
        = "<conditionalFormatting sqref=\"A1 B2:C4\"><cfRule type=\"iconSet\" priority=\"2\"><iconSet showValue=\"0\">"
          "<cfvo type=\"percent\" val=\"0\"/><cfvo type=\"percent\" val=\"50\"/></iconSet></cfRule>"
          "</conditionalFormatting>";
    // Icon sets and data bars apply to numbers: a number shows only its icon
    // or bar, anything else shows as it is.
    row("data bar without value", "<c r=\"B3\"><v>5</v></c>", none, 0, unchanged, {}, noValueBar);
    row("icon set without value", "<c r=\"B3\"><f>2+3</f><v>5</v></c>", none, 0, unchanged, {}, noValueIcons);
    row("icon set without value, date", "<c r=\"B3\" t=\"d\"><v>2024-01-31</v></c>", none, 0, unchanged, {},
        noValueIcons);
    row("icon set without value, text", "<c r=\"B3\" t=\"s\"><v>0</v></c>", none, 0, changed, {}, noValueIcons);
    row("icon set without value, logical", "<c r=\"B3\" t=\"b\"><v>1</v></c>", none, 0, changed, {}, noValueIcons);
    // The range "$C$1:D9", with absolute markers, does not cover B3.
    row("icon set without value elsewhere", "<c r=\"B3\"><v>5</v></c>", none, 0, changed, {},
        QByteArray(noValueIcons).replace("A1 B2:C4", "$C$1:D9"));
    // A rule before the icon set with stopIfTrue may keep the icon set from applying, so the cell
    // is undecidable.
    row("icon set without value after a rule that may stop it", "<c r=\"B3\"><v>5</v></c>", none, 0,
        QStringLiteral("Sheet1!B3: a number under an icon set or data bar that hides values, and a rule that may "
                       "stop it"),
        {},
        "<conditionalFormatting sqref=\"B3\"><cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" stopIfTrue=\"1\" "
        "operator=\"equal\"><formula>5</formula></cfRule></conditionalFormatting>"
            + noValueIcons,
        "<dxf><fill><patternFill><bgColor rgb=\"FFFF0000\"/></patternFill></fill></dxf>");
    // A conditional format of a number format that shows every value hides
    // nothing, but may show what the cell's own format hides.
    row("conditional 0.00", "<c r=\"B3\"><v>5</v></c>", none, 0, changed, {}, cellIs,
        "<dxf><numFmt numFmtId=\"2\" formatCode=\"0.00\"/></dxf>");
    row("conditional 0.00 over text", text, none, 0, changed, {}, cellIs,
        "<dxf><numFmt numFmtId=\"2\" formatCode=\"0.00\"/></dxf>");
    row("conditional 0.00 over ;;;", number5, ";;;", 164,
        QStringLiteral("Sheet1!B3: a conditional format that can show what the cell's format hides"), {}, cellIs,
        "<dxf><numFmt numFmtId=\"2\" formatCode=\"0.00\"/></dxf>");
    row("conditional 0.00 elsewhere than ;;;", number5, ";;;", 164, unchanged, {},
        QByteArray(cellIs).replace("sqref=\"B3\"", "sqref=\"B4\""),
        "<dxf><numFmt numFmtId=\"2\" formatCode=\"0.00\"/></dxf>");
    // Without showValue="0" a data bar shows the value as well.
    row("data bar with value", "<c r=\"B3\"><v>5</v></c>", none, 0, changed, {},
        "<conditionalFormatting sqref=\"B1:B5\"><cfRule type=\"dataBar\" priority=\"1\"><dataBar>"
        "<cfvo type=\"min\"/><cfvo type=\"max\"/><color rgb=\"FF638EC6\"/></dataBar></cfRule></conditionalFormatting>");
    // Rules in the extension list of the newer conditional formats are read too, with their ranges
    // in xm:sqref.
    row("newer conditional number format", "<c r=\"B3\"><v>5</v></c>", none, 0,
        QStringLiteral("Sheet1!B3: a conditional format that can change what the cell shows"), {},
        "<extLst><ext uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\" "
        "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"><x14:conditionalFormattings>"
        "<x14:conditionalFormatting xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">"
        "<x14:cfRule type=\"cellIs\" priority=\"2\" operator=\"equal\" id=\"{00000000-0000-0000-0000-000000000001}\">"
        "<xm:f>5</xm:f><x14:dxf><numFmt numFmtId=\"166\" formatCode=\";;;\"/></x14:dxf></x14:cfRule>"
        "<xm:sqref>B3:B4</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>");
    row("newer icon set without value", "<c r=\"B3\"><v>5</v></c>", none, 0, unchanged, {},
        "<extLst><ext uri=\"{78C0D931-6437-407d-A8EE-F0AAD7539E65}\" "
        "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"><x14:conditionalFormattings>"
        "<x14:conditionalFormatting xmlns:xm=\"http://schemas.microsoft.com/office/excel/2006/main\">"
        "<x14:cfRule type=\"iconSet\" priority=\"1\" id=\"{00000000-0000-0000-0000-000000000002}\">"
        "<x14:iconSet iconSet=\"3Triangles\" showValue=\"0\"><x14:cfvo type=\"percent\"><xm:f>0</xm:f></x14:cfvo>"
        "<x14:cfvo type=\"percent\"><xm:f>50</xm:f></x14:cfvo></x14:iconSet></x14:cfRule>"
        "<xm:sqref>B3</xm:sqref></x14:conditionalFormatting></x14:conditionalFormattings></ext></extLst>");
}

void TestNativeEdit::cellRule()
{
    QFETCH(QByteArray, cell);
    QFETCH(QByteArray, code);
    QFETCH(int, numFmtId);
    QFETCH(bool, quotePrefix);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    QFETCH(QByteArray, dxfs);
    QFETCH(QString, expected);

    // The ampersand is replaced first, so the entities added by the later replacements are not
    // escaped again.
    QByteArray escaped = code;
    escaped.replace("&", "&amp;").replace("\"", "&quot;").replace("<", "&lt;").replace(">", "&gt;");
    // The code becomes number format 164 only when the row gives one; rows using a built-in id
    // leave numFmts empty.
    const QByteArray numFmts
        = code.isEmpty() ? QByteArray() : "<numFmt numFmtId=\"164\" formatCode=\"" + escaped + "\"/>";
    // Cell format 1 carries the row's number format id and, when asked, quotePrefix="1". Cell
    // format 0 is the plain General one.
    const QByteArray xf1 = "<xf numFmtId=\"" + QByteArray::number(numFmtId) + "\" fontId=\"0\" fillId=\"0\" "
        + "borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"" + (quotePrefix ? " quotePrefix=\"1\"" : "") + "/>";
    Book book;
    // The row's before and after markup are passed to sheet() with the row, to sit around
    // sheetData.
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), sheet("<row r=\"3\">" + cell + "</row>", before, after), {}};
    book.styles = styles(fontCalibri, "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>" + xf1,
                         numFmts, dxfs);
    // The shared strings give index 0 as "hello" and index 1 as empty; the string rows depend on
    // this.
    book.sharedStrings = sharedStrings({"<t>hello</t>", "<t></t>"});
    Files files;
    write(files.in, members(book));

    const EditOutcome outcome = ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook);
    // A changed row must have exactly one cell edited, B3, and its new cell format must name a
    // font with all three new attributes.
    if (expected == QLatin1String("changed")) {
        QCOMPARE(outcome.status, EditOutcome::Status::Changed);
        QCOMPARE(outcome.cells, qint64(1));
        const auto after = cells(read(files.out, QStringLiteral("xl/worksheets/sheet1.xml")));
        const Styles s = readStyles(read(files.out, QStringLiteral("xl/styles.xml")));
        const Font& font = s.fontOf(after.value(QStringLiteral("B3")).style);
        QCOMPARE(font.name, QStringLiteral("Liberation Serif"));
        QCOMPARE(font.size, 13.0);
        QCOMPARE(font.rgb, QStringLiteral("FF123456"));
        return;
    }
    // Every other end must leave no output file.
    QVERIFY(!exists(files.out));
    if (expected == QLatin1String("unchanged")) {
        QCOMPARE(outcome.status, EditOutcome::Status::Unchanged);
        QCOMPARE(outcome.cells, qint64(0));
        return;
    }
    QCOMPARE(outcome.status, EditOutcome::Status::Undecidable);
    QCOMPARE(outcome.reason, expected);
}

void TestNativeEdit::changedSheetDiffersOnlyInStyleAttributes()
{
    // A sheet as other writers shape it: a prefixed main namespace, markup
    // compatibility, extensions, comments, single quotes, line breaks, entities
    // and cells without a reference.
    const QByteArray original
        = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
          "<!-- made by hand -->\r\n"
          "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
          "xmlns:mc=\"http://schemas.openxmlformats.org/markup-compatibility/2006\" "
          "xmlns:x14ac=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac\" "
          "xmlns:u=\"urn:unknown\" mc:Ignorable=\"x14ac u\">\r\n"
          "  <x:sheetPr><u:thing a='1'>keep</u:thing></x:sheetPr>\r\n"
          "  <x:sheetData>\r\n"
          "    <x:row r=\"1\" x14ac:dyDescent=\"0.25\">\r\n"
          "      <x:c r='A1' t='inlineStr'><x:is><x:t>a &amp; b</x:t></x:is></x:c>\r\n"
          "      <x:c t=\"n\" s='1'><x:v>1.50</x:v></x:c>\r\n" // B1
          "      <x:c r=\"C1\" s=\"1\"/>\r\n"
          "      <x:c   r=\"D1\"\r\n         t=\"b\"  ><x:v>1</x:v></x:c>\r\n"
          "      <x:c r=\"E1\" s=\"2\"><x:v>0</x:v></x:c><?pi data?>\r\n"
          "    </x:row>\r\n"
          "    <x:row><x:c><x:v>7</x:v></x:c></x:row>\r\n" // A2
          "  </x:sheetData>\r\n"
          "  <mc:AlternateContent><mc:Choice Requires=\"x14ac\"><u:extra/></mc:Choice>"
          "<mc:Fallback/></mc:AlternateContent>\r\n"
          "  <x:extLst><x:ext uri=\"{00000000-0000-0000-0000-0000000000AA}\"><u:data>\u00e9\u4e2d</u:data></x:ext>"
          "</x:extLst>\r\n"
          "</x:worksheet>";
    // Format 1 uses built-in 0.00. Format 2 uses "0;-0;", whose empty third section hides E1's
    // zero.
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), original, {}};
    book.styles = styles(fontCalibri,
                         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>",
                         "<numFmt numFmtId=\"164\" formatCode=\"0;-0;\"/>");
    Files files;
    write(files.in, members(book));

    const EditOutcome outcome = ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook);
    QCOMPARE(outcome.status, EditOutcome::Status::Changed);
    // Of the six cells, four show something. C1 is blank, and E1 is a zero under a format that
    // hides zero.
    QCOMPARE(outcome.cells, qint64(4)); // A1, B1, D1, A2; C1 is blank, E1's zero shows nothing

    const QByteArray edited = read(files.out, QStringLiteral("xl/worksheets/sheet1.xml"));
    // With every s attribute removed, both sheets are equal byte for byte. Line breaks, comments,
    // the processing instruction, entities, spacing and quote styles all survive; only style
    // attributes may differ.
    QCOMPARE(withoutCellStyles(edited), withoutCellStyles(original));
    QVERIFY(edited != original);
    const auto before = cells(original);
    const auto after = cells(edited);
    const Styles s = readStyles(read(files.out, QStringLiteral("xl/styles.xml")));
    QCOMPARE(after.keys(), before.keys());
    // A1 and D1 had no s attribute, so they were on format 0. Their new format must still use
    // number format 0.
    for (const QString& ref : {QStringLiteral("A1"), QStringLiteral("D1")}) {
        QCOMPARE(s.fontOf(after[ref].style).name, QStringLiteral("Liberation Serif"));
        QCOMPARE(s.cellFormats.at(size_t(after[ref].style)).numFmt, 0);
    }
    // B1 has no reference, A2 neither: both are found by their place.
    QVERIFY(edited.contains("<x:c t=\"n\" s='4'><x:v>1.50</x:v></x:c>"));
    QVERIFY(edited.contains("<x:row><x:c s=\"3\"><x:v>7</x:v></x:c></x:row>"));
    // C1 and E1 show nothing, so their tags are left exactly as they were.
    QVERIFY(edited.contains("<x:c r=\"C1\" s=\"1\"/>"));
    QVERIFY(edited.contains("<x:c r=\"E1\" s=\"2\"><x:v>0</x:v></x:c>"));
    // The new attribute follows the last attribute with one space, and the line break and spacing
    // inside the tag are kept.
    QVERIFY(edited.contains("<x:c   r=\"D1\"\r\n         t=\"b\" s=\""));
}

void TestNativeEdit::untouchedMembersKeepTheirBytes()
{
    // Filled with a varying pattern, not one repeated byte, so a copy that recompressed the member
    // could differ from the original.
    QByteArray image(4096, '\0');
    for (int i = 0; i < image.size(); ++i)
        image[i] = char((i * 7919) % 251);
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("One"), sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), {}}
                << Book::Sheet{QStringLiteral("Two"), sheet("<row r=\"1\"><c r=\"A1\" s=\"0\"/></row>"), {}};
    book.extra << qMakePair(QStringLiteral("xl/theme/theme1.xml"), QByteArray(2000, 't'))
               << qMakePair(QStringLiteral("xl/media/image1.png"), image)
               << qMakePair(QStringLiteral("xl/vbaProject.bin"), image.repeated(3))
               << qMakePair(QStringLiteral("docProps/core.xml"), QByteArray("<core/>"));
    QTemporaryDir dir;
    // A name that is not UTF-8.
    const QByteArray in = QFile::encodeName(dir.path()) + "/b\xe9ta.xlsm";
    const QByteArray out = QFile::encodeName(dir.path()) + "/out\xff.xlsm";
    // The image is written stored, so both stored and compressed members are checked for being
    // copied.
    write(in, members(book), {QStringLiteral("xl/media/image1.png")});
    const QByteArray originalFile = fileBytes(in);

    const EditOutcome outcome = ooxml::editFonts(in, out, fullEdit(), EditScope::Workbook);
    QCOMPARE(outcome.status, EditOutcome::Status::Changed);
    // The input file must be left byte for byte as it was.
    QCOMPARE(fileBytes(in), originalFile);
    QCOMPARE(names(out), names(in));
    // The output must not use zip64 records when the input does not.
    QVERIFY(!hasZip64(out));
    const QStringList changed = {QStringLiteral("xl/styles.xml"), QStringLiteral("xl/worksheets/sheet1.xml")};
    for (const QString& name : names(in)) {
        if (changed.contains(name)) {
            QVERIFY2(read(out, name) != read(in, name), qPrintable(name));
            // Bytes 14 to 29 of the local header hold the CRC, the two sizes and the name and
            // extra lengths. They must change along with a rewritten member.
            QVERIFY2(rawMember(out, name).mid(14, 16) != rawMember(in, name).mid(14, 16), qPrintable(name));
        } else {
            QVERIFY2(!rawMember(in, name).isEmpty(), qPrintable(name));
            // Every other member, headers included, is copied byte for byte.
            QVERIFY2(rawMember(out, name) == rawMember(in, name), qPrintable(name));
        }
    }
    // The sheet with no cell to change (Two) is among the copied ones.
    QVERIFY(!changed.contains(QStringLiteral("xl/worksheets/sheet2.xml")));
    // Names that are not text are beyond QTemporaryDir's clean-up.
    ::unlink(in.constData());
    ::unlink(out.constData());
}

void TestNativeEdit::partsFoundThroughRelationships()
{
    const QByteArray relTypes = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
    Members parts;
    // The content types name no parts, so the parts can only be found by following relationships.
    parts << qMakePair(QStringLiteral("[Content_Types].xml"),
                       QByteArray("<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"))
          << qMakePair(QStringLiteral("_rels/.rels"),
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"a\" Type=\""
                           + relTypes
                           + "extended-properties\" Target=\"docProps/app.xml\"/>"
                             "<Relationship Id=\"b\" Type=\""
                           + relTypes
                           + "officeDocument\" Target=\"/book/main.xml\"/>"
                             "</Relationships>")
          << qMakePair(QStringLiteral("book/main.xml"),
                       "<workbook xmlns=\"" + mainNs + "\" xmlns:r=\"" + relNs
                           + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"s1\"/></sheets></workbook>")
          << qMakePair(QStringLiteral("book/_rels/main.xml.rels"),
                       "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                       "<Relationship Id=\"s1\" Type=\""
                           + relTypes
                           + "worksheet\" Target=\"../tabs/one%20sheet.xml\"/>"
                             "<Relationship Id=\"st\" Type=\""
                           + relTypes
                           + "styles\" Target=\"/look/Styles.xml\"/>"
                             "<Relationship Id=\"x\" Type=\""
                           + relTypes
                           + "hyperlink\" Target=\"http://example.invalid/\" TargetMode=\"External\"/>"
                             "</Relationships>")
          << qMakePair(QStringLiteral("tabs/one sheet.xml"), sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"))
          << qMakePair(QStringLiteral("look/styles.xml"), plainStyles())
          // Decoys at the usual places, which nothing names.
          << qMakePair(QStringLiteral("xl/styles.xml"), plainStyles())
          << qMakePair(QStringLiteral("xl/worksheets/sheet1.xml"),
                       sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"));
    // The decoys under xl/ are left byte for byte, which shows that no part is picked by its usual
    // name.
    Files files;
    write(files.in, parts);

    const EditOutcome outcome = ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook);
    QCOMPARE(outcome.status, EditOutcome::Status::Changed);
    QCOMPARE(outcome.cells, qint64(1));
    const Styles s = readStyles(read(files.out, QStringLiteral("look/styles.xml")));
    const auto after = cells(read(files.out, QStringLiteral("tabs/one sheet.xml")));
    QCOMPARE(s.fontOf(after[QStringLiteral("A1")].style).name, QStringLiteral("Liberation Serif"));
    for (const QString& decoy : {QStringLiteral("xl/styles.xml"), QStringLiteral("xl/worksheets/sheet1.xml")})
        QCOMPARE(rawMember(files.out, decoy), rawMember(files.in, decoy));
}

void TestNativeEdit::stylesPartAddedWhereMissing_data()
{
    QTest::addColumn<QByteArray>("types"); // [Content_Types].xml
    QTest::addColumn<QByteArray>("rels"); // the workbook part's relationships
    QTest::addColumn<QString>("added"); // the styles part's name
    QTest::addColumn<QByteArray>("relationship"); // how the new relationship starts

    // The Default entry covers every .xml member. An Override for the new part must be added
    // before the closing Types tag.
    const QByteArray typesStart = "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                                  "<Default Extension=\"xml\" ContentType=\"application/xml\"/>";
    const QByteArray packageNs = "http://schemas.openxmlformats.org/package/2006/relationships";
    const QByteArray sheetRelationship
        = "Relationship Id=\"rId1\" Type=\"" + relNs + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>";
    const QByteArray rels = "<Relationships xmlns=\"" + packageNs + "\"><" + sheetRelationship + "</Relationships>";
    // Each row gives the added part's name and the start of the new relationship. The id skips any
    // id already taken, and the relationship keeps the prefix the part uses.
    QTest::newRow("usual") << typesStart + "</Types>" << rels << QStringLiteral("xl/styles.xml")
                           << QByteArray("<Relationship Id=\"rId2\"");
    // An override left for a styles part that is not there names the new part otherwise.
    QTest::newRow("stale override") << typesStart
            + "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/xml\"/></Types>"
                                    << rels << QStringLiteral("xl/styles1.xml")
                                    << QByteArray("<Relationship Id=\"rId2\"");
    QTest::newRow("prefixed relationships, taken ids")
        << typesStart + "</Types>"
        << "<p:Relationships xmlns:p=\"" + packageNs + "\"><p:" + sheetRelationship
            + "<p:Relationship Id=\"rId2\" Type=\"" + relNs
            + "/hyperlink\" Target=\"http://example.invalid/\" TargetMode=\"External\"/></p:Relationships>"
        << QStringLiteral("xl/styles.xml") << QByteArray("<p:Relationship Id=\"rId3\"");
}

// A package without a styles part (the format allows it) gains one, with its
// relationship and content type; the cells take the new font on it.
void TestNativeEdit::stylesPartAddedWhereMissing()
{
    QFETCH(QByteArray, types);
    QFETCH(QByteArray, rels);
    QFETCH(QString, added);
    QFETCH(QByteArray, relationship);
    Book book;
    book.sheets << Book::Sheet{
        QStringLiteral("S"), sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"/></row>"), {}};
    Members parts;
    // The members are copied without the styles part, with this row's content types and workbook
    // relationships put in place.
    for (const auto& part : members(book)) {
        if (part.first == QLatin1String("xl/styles.xml"))
            continue;
        if (part.first == QLatin1String("[Content_Types].xml"))
            parts << qMakePair(part.first, types);
        else if (part.first == QLatin1String("xl/_rels/workbook.xml.rels"))
            parts << qMakePair(part.first, rels);
        else
            parts << part;
    }
    Files files;
    write(files.in, parts);

    const EditOutcome outcome = ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook);
    QCOMPARE(outcome.status, EditOutcome::Status::Changed);
    QCOMPARE(outcome.cells, qint64(1));
    // The new part is appended after all the input's members, in their original order.
    QCOMPARE(names(files.out), names(files.in) << added);

    // The relationship and the override are added to the parts' bytes, the
    // rest of which is kept.
    const QByteArray newRels = read(files.out, QStringLiteral("xl/_rels/workbook.xml.rels"));
    const int at = newRels.indexOf(relationship);
    QVERIFY2(at > 0, newRels.constData());
    const int end = newRels.indexOf("/>", at) + 2;
    // Taking the new element out again gives back the original bytes, so nothing else in the
    // relationships part changed.
    QCOMPARE(newRels.left(at) + newRels.mid(end), rels);
    // The target is relative to xl/: "xl/styles.xml" minus its first three characters gives
    // "styles.xml".
    const QByteArray target = added.mid(3).toUtf8();
    QVERIFY2(newRels.mid(at, end - at).contains("Type=\"" + relNs + "/styles\" Target=\"" + target + "\""),
             newRels.constData());
    const QByteArray override = "<Override PartName=\"/" + added.toUtf8()
        + "\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    QCOMPARE(read(files.out, QStringLiteral("[Content_Types].xml")),
             QByteArray(types).replace("</Types>", override + "</Types>"));

    const Styles styles = readStyles(read(files.out, added));
    const auto after = cells(read(files.out, QStringLiteral("xl/worksheets/sheet1.xml")));
    const Font& font = styles.fontOf(after[QStringLiteral("A1")].style);
    QCOMPARE(font.name, QStringLiteral("Liberation Serif"));
    QCOMPARE(font.size, 13.0);
    QCOMPARE(font.rgb, QStringLiteral("FF123456"));
    // B1 is blank and stays on format 0, whose font in the created part is Calibri.
    QCOMPARE(after[QStringLiteral("B1")].style, 0);
    QCOMPARE(styles.fontOf(0).name, QStringLiteral("Calibri"));
    for (const QString& kept : {QStringLiteral("_rels/.rels"), QStringLiteral("xl/workbook.xml")})
        QCOMPARE(rawMember(files.out, kept), rawMember(files.in, kept));
}

void TestNativeEdit::newFont_data()
{
    // Each row gives font 0's markup, the edit's three attributes in the editOf convention, and
    // what A1's font must end with: name, size, rgb, theme colour and whether its scheme is kept.
    QTest::addColumn<QByteArray>("font");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("size");
    QTest::addColumn<qint64>("color");
    QTest::addColumn<QString>("newName");
    QTest::addColumn<double>("newSize");
    QTest::addColumn<QString>("newRgb");
    QTest::addColumn<QString>("newTheme");
    QTest::addColumn<bool>("scheme");

    const QString serif = QStringLiteral("Liberation Serif");
    const QString calibri = QStringLiteral("Calibri");
    // Giving a name drops the theme scheme. Giving a colour replaces theme colour 1 with an rgb
    // value; with no colour given, the theme colour stays.
    QTest::newRow("all, theme font") << fontCalibri << serif << 13.0 << qint64(0x563412) << serif << 13.0
                                     << QStringLiteral("FF123456") << QString() << false;
    QTest::newRow("name only") << fontCalibri << serif << 0.0 << qint64(-1) << serif << 11.0 << QString()
                               << QStringLiteral("1") << false;
    QTest::newRow("size only") << fontCalibri << QString() << 10.5 << qint64(-1) << calibri << 10.5 << QString()
                               << QStringLiteral("1") << true;
    QTest::newRow("colour only") << fontCalibri << QString() << 0.0 << qint64(0x0000FF) << calibri << 11.0
                                 << QStringLiteral("FFFF0000") << QString() << true;
    // A font with no children gets all three attributes written into it.
    QTest::newRow("font with nothing") << QByteArray("<font/>") << serif << 9.0 << qint64(0xFF0000) << serif << 9.0
                                       << QStringLiteral("FF0000FF") << QString() << false;
    QTest::newRow("foreign child kept") << QByteArray(
        "<font><sz val=\"11\"/><u:keep xmlns:u=\"urn:u\" a=\"1\"/><name val=\"Calibri\"/>"
        "<scheme val=\"minor\"/></font>")
                                        << serif << 13.0 << qint64(0x563412) << serif << 13.0
                                        << QStringLiteral("FF123456") << QString() << false;
    // A name with markup characters must be escaped in the styles part and read back unchanged.
    QTest::newRow("name with markup") << fontCalibri << QStringLiteral("A&B <\"x\">") << 0.0 << qint64(-1)
                                      << QStringLiteral("A&B <\"x\">") << 11.0 << QString() << QStringLiteral("1")
                                      << false;
}

void TestNativeEdit::newFont()
{
    QFETCH(QByteArray, font);
    QFETCH(QString, name);
    QFETCH(double, size);
    QFETCH(qint64, color);
    QFETCH(QString, newName);
    QFETCH(double, newSize);
    QFETCH(QString, newRgb);
    QFETCH(QString, newTheme);
    QFETCH(bool, scheme);

    // Cell format 1 is on a font with every other attribute set, which must stay.
    const QByteArray decorated = "<font><b/><i/><strike/><u val=\"double\"/><vertAlign val=\"superscript\"/>"
                                 "<sz val=\"8\"/><color indexed=\"10\"/><name val=\"Arial\"/><family val=\"2\"/>"
                                 "<charset val=\"1\"/></font>";
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"),
                               sheet("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>a</t></is></c>"
                                     "<c r=\"B1\" s=\"1\"><v>2</v></c></row>"),
                               {}};
    book.styles = styles(font + decorated,
                         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"0\">"
                         "<alignment horizontal=\"center\"/></xf>");
    Files files;
    write(files.in, members(book));

    const EditOutcome outcome = ooxml::editFonts(files.in, files.out, editOf(name, size, color), EditScope::Workbook);
    QCOMPARE(outcome.status, EditOutcome::Status::Changed);
    const QByteArray stylesXml = read(files.out, QStringLiteral("xl/styles.xml"));
    const Styles before = readStyles(read(files.in, QStringLiteral("xl/styles.xml")));
    const Styles s = readStyles(stylesXml);
    const auto after = cells(read(files.out, QStringLiteral("xl/worksheets/sheet1.xml")));

    const Font& a1 = s.fontOf(after[QStringLiteral("A1")].style);
    QCOMPARE(a1.name, newName);
    QCOMPARE(a1.size, newSize);
    QCOMPARE(a1.rgb, newRgb);
    QCOMPARE(a1.theme, newTheme);
    QCOMPARE(a1.scheme, scheme);

    const Font& b1 = s.fontOf(after[QStringLiteral("B1")].style);
    // B1's font changes only the attributes the edit gives. Font 1 has an indexed colour, so its
    // rgb stays empty unless a colour is set.
    QCOMPARE(b1.name, name.isNull() ? QStringLiteral("Arial") : name);
    QCOMPARE(b1.size, size > 0 ? size : 8.0);
    QCOMPARE(b1.rgb, color >= 0 ? newRgb : QString());
    QVERIFY(b1.bold && b1.italic && b1.strike);
    QCOMPARE(b1.underline, QStringLiteral("double"));
    QCOMPARE(b1.vertAlign, QStringLiteral("superscript"));
    QCOMPARE(b1.family, QStringLiteral("2"));

    // The old fonts and formats stay as they were; the new formats apply their font.
    QCOMPARE(s.fonts.size(), size_t(4));
    QCOMPARE(s.cellFormats.size(), size_t(4));
    QCOMPARE(s.fontsCount, 4);
    QCOMPARE(s.cellFormatsCount, 4);
    for (size_t i = 0; i < 2; ++i) {
        QCOMPARE(s.fonts[i].name, before.fonts[i].name);
        QCOMPARE(s.cellFormats[i].font, before.cellFormats[i].font);
    }
    // A foreign child of font 0 appears in both the original and its copy, so it counts twice;
    // when the row has none, the count is 0.
    QCOMPARE(stylesXml.count("<u:keep xmlns:u=\"urn:u\" a=\"1\"/>"), font.count("<u:keep") * 2);
    QVERIFY(s.cellFormats.at(size_t(after[QStringLiteral("B1")].style)).applyFont);
    QVERIFY(stylesXml.contains("applyFont=\"1\"><alignment horizontal=\"center\"/></xf>"));
}

void TestNativeEdit::newFontsAndFormatsShared()
{
    // Formats 0 and 1 share font 0; format 2 is on font 1.
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"),
                               sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"A2\"><v>2</v></c>"
                                     "<c r=\"A3\" s=\"1\"><v>3</v></c><c r=\"A4\" s=\"2\"><v>4</v></c></row>"),
                               {}};
    book.sheets << Book::Sheet{
        QStringLiteral("Sheet2"), sheet("<row r=\"1\"><c r=\"A1\" s=\"1\"><v>5</v></c></row>"), {}};
    // Two sheets use formats 0 to 2. Format 0 is on font 0, format 1 on font 0 with number format
    // 2, and format 2 on the bold font 1.
    book.styles = styles(fontCalibri + "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>",
                         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>");
    Files files;
    write(files.in, members(book));
    const EditOutcome outcome = ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook);
    // Five cells show something: A1 to A4 on the first sheet and A1 on the second.
    QCOMPARE(outcome.cells, qint64(5));
    const Styles s = readStyles(read(files.out, QStringLiteral("xl/styles.xml")));
    const auto one = cells(read(files.out, QStringLiteral("xl/worksheets/sheet1.xml")));
    const auto two = cells(read(files.out, QStringLiteral("xl/worksheets/sheet2.xml")));
    // One new font per old font in use gives 2 new fonts, and one new format per old format in use
    // gives 3 new formats.
    QCOMPARE(s.fonts.size(), size_t(4)); // two new fonts: plain and bold
    QCOMPARE(s.cellFormats.size(), size_t(6)); // three new formats
    // Cells on the same old format share the same new one, even across sheets. Formats that only
    // share a font get separate formats with the same new font.
    QCOMPARE(one[QStringLiteral("A1")].style, one[QStringLiteral("A2")].style);
    QCOMPARE(one[QStringLiteral("A3")].style, two[QStringLiteral("A1")].style);
    QVERIFY(one[QStringLiteral("A1")].style != one[QStringLiteral("A3")].style);
    QCOMPARE(s.cellFormats[size_t(one[QStringLiteral("A1")].style)].font,
             s.cellFormats[size_t(one[QStringLiteral("A3")].style)].font);
    QCOMPARE(s.cellFormats[size_t(one[QStringLiteral("A3")].style)].numFmt, 2);
    QVERIFY(s.fontOf(one[QStringLiteral("A4")].style).bold);
    QVERIFY(!s.fontOf(one[QStringLiteral("A1")].style).bold);
}

void TestNativeEdit::richText_data()
{
    QTest::addColumn<bool>("workbook");
    QTest::newRow("workbook") << true;
    QTest::newRow("active sheet") << false;
}

void TestNativeEdit::richText()
{
    QFETCH(bool, workbook);
    // String 0 has runs and is used by a changed cell (A1) and by a cell whose
    // format hides it (A2); string 1 has runs and is used by A3 and by the
    // second sheet; string 2 is plain.
    const QByteArray bold = "<r><rPr><b/><sz val=\"11\"/><color theme=\"1\"/><rFont val=\"Arial\"/>"
                            "<family val=\"2\"/><scheme val=\"minor\"/></rPr><t>bold</t></r>"
                            "<r><t xml:space=\"preserve\"> plain</t></r>";
    const QByteArray italic = "<r><rPr><i/><rFont val=\"Arial\"/></rPr><t>it</t></r><r><rPr><u/></rPr><t>u</t></r>";
    Book book;
    // Sheet First holds A1 and A2 on string 0, A3 on string 1, A4 on plain string 2 and A5 inline.
    // Sheet Second holds A1 on string 1.
    book.sheets << Book::Sheet{
        QStringLiteral("First"),
        sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"A2\" s=\"1\" t=\"s\"><v>0</v></c>"
              "<c r=\"A3\" t=\"s\"><v>1</v></c><c r=\"A4\" t=\"s\"><v>2</v></c>"
              "<c r=\"A5\" t=\"inlineStr\"><is><r><rPr><b/><rFont val=\"Arial\"/></rPr>"
              "<t>in</t></r><r><t>line</t></r></is></c></row>"),
        {}} << Book::Sheet{QStringLiteral("Second"), sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>"), {}};
    book.styles = styles(fontCalibri,
                         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>",
                         "<numFmt numFmtId=\"164\" formatCode=\";;;\"/>");
    book.sharedStrings = sharedStrings({bold, italic, "<t>plain</t>"});
    Files files;
    write(files.in, members(book));

    const EditOutcome outcome
        = ooxml::editFonts(files.in, files.out, fullEdit(), workbook ? EditScope::Workbook : EditScope::ActiveSheet);
    QCOMPARE(outcome.status, EditOutcome::Status::Changed);
    // A2 is hidden by ";;;", so the workbook counts five cells. The active sheet alone counts
    // four, leaving out Second's A1.
    QCOMPARE(outcome.cells, qint64(workbook ? 5 : 4));
    const QByteArray sst = read(files.out, QStringLiteral("xl/sharedStrings.xml"));
    const QList<QByteArray> items = stringItems(sst);
    const QList<QByteArray> originalItems = stringItems(read(files.in, QStringLiteral("xl/sharedStrings.xml")));
    const auto first = cells(read(files.out, QStringLiteral("xl/worksheets/sheet1.xml")));

    // String 0 is copied; A2 keeps the original, A1 points at the copy.
    QCOMPARE(items.size(), workbook ? 4 : 5);
    QVERIFY(sst.contains("uniqueCount=\"" + QByteArray::number(items.size()) + "\""));
    // The count attribute stays 3 while uniqueCount follows the item count. uniqueCount is 4 or 5,
    // so this substring can only match count.
    QVERIFY(sst.contains("count=\"3\""));
    QCOMPARE(items[0], originalItems[0]);
    QCOMPARE(items[2], originalItems[2]);
    QCOMPARE(first[QStringLiteral("A1")].value, QStringLiteral("3"));
    QCOMPARE(first[QStringLiteral("A2")].value, QStringLiteral("0"));
    QCOMPARE(first[QStringLiteral("A4")].value, QStringLiteral("2"));
    // The copy's bold run keeps its bold, takes the new name, size and colour, and drops the
    // scheme. The run with no properties stays without them.
    std::vector<Font> runs = runFonts(items[3]);
    QCOMPARE(runs.size(), size_t(2));
    QCOMPARE(runs[0].name, QStringLiteral("Liberation Serif"));
    QCOMPARE(runs[0].size, 13.0);
    QCOMPARE(runs[0].rgb, QStringLiteral("FF123456"));
    QVERIFY(runs[0].bold);
    QVERIFY(!runs[0].scheme);
    QCOMPARE(runs[1].name, QString()); // no properties: it shows the cell's new font

    // String 1: edited where it is when every cell using it changes, else copied.
    const int italicIndex = workbook ? 1 : 4;
    QCOMPARE(first[QStringLiteral("A3")].value, QString::number(italicIndex));
    if (!workbook)
        QCOMPARE(items[1], originalItems[1]);
    runs = runFonts(items[italicIndex]);
    QCOMPARE(runs.size(), size_t(2));
    QVERIFY(runs[0].italic && runs[1].underline == QLatin1String("single"));
    for (const Font& run : runs)
        QCOMPARE(run.name, QStringLiteral("Liberation Serif"));

    // The inline string's runs are edited in the sheet.
    const QByteArray sheetXml = read(files.out, QStringLiteral("xl/worksheets/sheet1.xml"));
    const int inlineAt = sheetXml.indexOf("<is>");
    // The slice runs from <is> through the closing </is>, whose five characters are added to the
    // end index.
    runs = runFonts(sheetXml.mid(inlineAt, sheetXml.indexOf("</is>") + 5 - inlineAt));
    QCOMPARE(runs.size(), size_t(2));
    QVERIFY(runs[0].bold);
    QCOMPARE(runs[0].name, QStringLiteral("Liberation Serif"));
    QCOMPARE(runs[0].size, 13.0);
    QCOMPARE(withoutCellStyles(sheetXml).size() > 0, true);
}

void TestNativeEdit::insertedElementsInSchemaOrder_data()
{
    QTest::addColumn<QByteArray>("styles");
    // Every list a style sheet can hold, each followed by what the schema
    // puts after it.
    const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<styleSheet xmlns=\"" + mainNs + "\">";
    // The dataset adds every list to a style sheet in the schema's order. Each row drops some
    // lists, so the edit must create them in the right place.
    const QByteArray numFmts = "<numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\";;;\"/></numFmts>";
    const QByteArray fonts = "<fonts count=\"1\">" + fontCalibri + "</fonts>";
    const QByteArray middle = "<fills count=\"1\"><fill><patternFill patternType=\"none\"/></fill></fills>"
                              "<borders count=\"1\"><border/></borders>"
                              "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\"/></cellStyleXfs>";
    const QByteArray cellXfs = "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" xfId=\"0\"/>"
                               "<xf numFmtId=\"164\" fontId=\"0\" xfId=\"0\"/></cellXfs>";
    const QByteArray tail
        = "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
          "<dxfs count=\"0\"/><tableStyles count=\"0\"/><colors><mruColors><color rgb=\"FF00FF00\"/>"
          "</mruColors></colors><extLst><ext uri=\"{00000000-0000-0000-0000-000000000001}\"/></extLst>";
    QTest::newRow("every list") << head + numFmts + fonts + middle + cellXfs + tail + "</styleSheet>";
    QTest::newRow("no fonts") << head + numFmts + middle + cellXfs + tail + "</styleSheet>";
    QTest::newRow("no cell formats") << head + numFmts + fonts + middle + tail + "</styleSheet>";
    QTest::newRow("neither, nothing after") << head + numFmts + "</styleSheet>";
    // A self-closing prefixed styleSheet with no children. Every list the edit adds must take the
    // x: prefix.
    QTest::newRow("neither, prefixed, empty")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<x:styleSheet xmlns:x=\"" + mainNs + "\"/>");
    // Every tag gains x:, closing tags are repaired, the XML declaration is restored, and the
    // default namespace becomes the x prefix.
    QTest::newRow("prefixed") << QByteArray(head + numFmts + fonts + middle + cellXfs + tail + "</styleSheet>")
                                     .replace("<", "<x:")
                                     .replace("<x:/", "</x:")
                                     .replace("<x:?xml", "<?xml")
                                     .replace("xmlns=", "xmlns:x=");
}

// What the edit adds goes where the part's schema puts it: new fonts and cell
// formats inside their lists, missing lists in their place among the style
// sheet's children, string copies after the last string and before extLst.
void TestNativeEdit::insertedElementsInSchemaOrder()
{
    QFETCH(QByteArray, styles);
    // Each parent the edit adds to, with its children in the schema's order.
    const QMap<QString, QStringList> order{
        {QStringLiteral("styleSheet"),
         {"numFmts", "fonts", "fills", "borders", "cellStyleXfs", "cellXfs", "cellStyles", "dxfs", "tableStyles",
          "colors", "extLst"}},
        {QStringLiteral("fonts"), {"font"}},
        {QStringLiteral("cellXfs"), {"xf"}},
        {QStringLiteral("sst"), {"si", "extLst"}},
    };
    // True only in the rows that keep cellXfs, where cell format 1 uses the ";;;" number format
    // 164. There A2 is a hidden user of string 0.
    const bool hidingFormat = styles.contains("numFmtId=\"164\" fontId");
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"),
                               sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c>"
                                     + QByteArray(hidingFormat ? "<c r=\"A2\" s=\"1\" t=\"s\"><v>0</v></c>" : "")
                                     + "<c r=\"A3\"><v>3</v></c></row>"),
                               {}};
    book.sheets << Book::Sheet{
        QStringLiteral("Sheet2"), sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c></row>"), {}};
    book.activeTab = 0;
    book.styles = styles;
    // The sst ends with an extLst, so the copy of string 0 has to go between the last si and it.
    book.sharedStrings = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sst xmlns=\"" + mainNs
        + "\" count=\"3\" uniqueCount=\"2\"><si><r><rPr><b/><rFont val=\"Arial\"/></rPr><t>bold</t></r></si>"
          "<si><t>plain</t></si><extLst><ext uri=\"{00000000-0000-0000-0000-000000000002}\"/></extLst></sst>";
    Files files;
    write(files.in, members(book));
    // The active sheet only: the string is copied for A1, Sheet2 keeps it.
    QCOMPARE(ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::ActiveSheet).status,
             EditOutcome::Status::Changed);
    const QByteArray sst = read(files.out, QStringLiteral("xl/sharedStrings.xml"));
    // Two original items plus the copy made for A1. Sheet2's A1 is outside the active-sheet scope
    // and keeps the original.
    QCOMPARE(stringItems(sst).size(), 3);
    const QByteArray stylesOut = read(files.out, QStringLiteral("xl/styles.xml"));
    int checked = 0;
    for (const QByteArray& part : {stylesOut, sst}) {
        QXmlStreamReader xml(part);
        // One entry per open element: its name and the rank of its last child so far, which starts
        // at 0.
        QList<QPair<QString, int>> open; // parent, rank of its last child
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                const QString name = xml.name().toString();
                if (!open.isEmpty() && order.contains(open.last().first)) {
                    const QStringList& children = order[open.last().first];
                    const int rank = int(children.indexOf(name));
                    // A child the schema does not list under this parent, or one that comes before
                    // a sibling of lower rank, fails here. For example, fonts after cellXfs has
                    // rank 1, which is lower than 5.
                    QVERIFY2(rank >= 0, qPrintable(name + " in " + open.last().first));
                    QVERIFY2(
                        rank >= open.last().second,
                        qPrintable(name + " after " + children.value(open.last().second) + " in " + open.last().first));
                    open.last().second = rank;
                    ++checked;
                }
                // Every element, new ones included, must be in the main namespace. In the prefixed
                // rows this shows that added elements took the x prefix.
                QCOMPARE(xml.namespaceUri().toString(), QString::fromUtf8(mainNs));
                open.append({name, 0});
            } else if (xml.isEndElement()) {
                open.removeLast();
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    }
    // Guards against a walk that saw almost no checked children and so proved nothing.
    QVERIFY(checked > 6);
    const Styles after = readStyles(stylesOut);
    QCOMPARE(after.fontsCount, int(after.fonts.size()));
    QCOMPARE(after.cellFormatsCount, int(after.cellFormats.size()));
    const auto cellsOut = cells(read(files.out, QStringLiteral("xl/worksheets/sheet1.xml")));
    QCOMPARE(after.fontOf(cellsOut[QStringLiteral("A3")].style).name, QStringLiteral("Liberation Serif"));
    QCOMPARE(runFonts(stringItems(sst)[2])[0].name, QStringLiteral("Liberation Serif"));
    // A1 now points at the copy, index 2, which follows the two original items.
    QCOMPARE(cellsOut[QStringLiteral("A1")].value, QStringLiteral("2"));
}

void TestNativeEdit::secondRunAddsNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("size");
    QTest::addColumn<qint64>("color");
    QTest::addColumn<bool>("workbook");
    const QString serif = QStringLiteral("Liberation Serif");
    // Each row runs the edit twice more on its own output. "all, active sheet" also checks that a
    // workbook run then finds the second sheet still to do.
    QTest::newRow("all, workbook") << serif << 13.0 << qint64(0x563412) << true;
    QTest::newRow("all, active sheet") << serif << 13.0 << qint64(0x563412) << false;
    QTest::newRow("name") << serif << 0.0 << qint64(-1) << true;
    QTest::newRow("size") << QString() << 10.5 << qint64(-1) << true;
    QTest::newRow("colour") << QString() << 0.0 << qint64(0xFF) << true;
}

// The edit run again on its own output finds every font and format it would
// write, in the styles part and in the runs, so nothing is written; run on the
// original again it writes the same package.
void TestNativeEdit::secondRunAddsNothing()
{
    QFETCH(QString, name);
    QFETCH(double, size);
    QFETCH(qint64, color);
    QFETCH(bool, workbook);
    // A rich string used by a changed and a hidden cell (so it is copied), one
    // used by both sheets, an inline one, a bold font and a number format.
    const QByteArray rich = "<r><rPr><b/><sz val=\"11\"/><color theme=\"1\"/><rFont val=\"Arial\"/>"
                            "<family val=\"2\"/><scheme val=\"minor\"/></rPr><t>bold</t></r><r><t> plain</t></r>";
    const QByteArray italic = "<r><rPr><i/><rFont val=\"Arial\"/></rPr><t>it</t></r>";
    Book book;
    book.sheets << Book::Sheet{
        QStringLiteral("First"),
        sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"A2\" s=\"1\" t=\"s\"><v>0</v></c>"
              "<c r=\"A3\" t=\"s\"><v>1</v></c><c r=\"A4\" s=\"2\"><v>4</v></c><c r=\"A5\" s=\"3\"><v>5</v></c>"
              "<c r=\"A6\" t=\"inlineStr\"><is><r><rPr><u/><rFont val=\"Arial\"/></rPr><t>in</t></r></is></c>"
              "<c r=\"A7\"><v>7</v></c></row>"),
        {}} << Book::Sheet{QStringLiteral("Second"), sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>1</v></c></row>"), {}};
    book.styles = styles(fontCalibri + "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>",
                         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"2\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>",
                         "<numFmt numFmtId=\"164\" formatCode=\";;;\"/>");
    book.sharedStrings = sharedStrings({rich, italic});
    Files files;
    write(files.in, members(book));
    const FontEdit edit = editOf(name, size, color);
    const EditScope scope = workbook ? EditScope::Workbook : EditScope::ActiveSheet;

    QCOMPARE(ooxml::editFonts(files.in, files.out, edit, scope).status, EditOutcome::Status::Changed);
    const Styles first = readStyles(read(files.out, QStringLiteral("xl/styles.xml")));
    // The first run must have added fonts and formats, or the checks that follow would prove
    // nothing.
    QVERIFY(first.fonts.size() > 2 && first.cellFormats.size() > 4); // the first run adds what it needs
    const QByteArray firstBytes = fileBytes(files.out);

    const QByteArray second = QFile::encodeName(files.dir.filePath(QStringLiteral("second.xlsx")));
    // The output is edited again with the same scope and with the whole workbook. Both find
    // nothing left to write, except a workbook run after an active-sheet one.
    for (const EditScope again : {scope, EditScope::Workbook}) {
        const EditOutcome outcome = ooxml::editFonts(files.out, second, edit, again);
        if (!workbook && again == EditScope::Workbook) {
            // The second sheet was not in the first run's scope.
            QCOMPARE(outcome.status, EditOutcome::Status::Changed);
            ::unlink(second.constData());
            continue;
        }
        QCOMPARE(outcome.status, EditOutcome::Status::Unchanged);
        QCOMPARE(outcome.cells, qint64(0));
        QVERIFY(!exists(second));
    }
    // The hidden cell and the other sheet's string keep what they had.
    const QList<QByteArray> items = stringItems(read(files.out, QStringLiteral("xl/sharedStrings.xml")));
    // Item 0 is still used by the hidden A2, so it keeps the Arial run. Under the active-sheet
    // scope, item 1 is still used by Second's A1 and keeps it too.
    QCOMPARE(runFonts(items[0])[0].name, QStringLiteral("Arial"));
    if (!workbook)
        QCOMPARE(runFonts(items[1])[0].name, QStringLiteral("Arial"));

    // From the original, an equal run writes the same bytes.
    QCOMPARE(ooxml::editFonts(files.in, second, edit, scope).status, EditOutcome::Status::Changed);
    QCOMPARE(fileBytes(second), firstBytes);
}

void TestNativeEdit::fontsAndFormatsFoundByMeaning_data()
{
    // Font 1 and cell format 1 are the row's own, and the cell uses the given style. fontsAdded of
    // -1 means the edit must end Unchanged, because the cell already has the target font.
    QTest::addColumn<QByteArray>("font"); // font 1
    QTest::addColumn<QByteArray>("format"); // cell format 1
    QTest::addColumn<int>("style"); // of the cell
    QTest::addColumn<int>("fontsAdded"); // -1: the file stays as it is
    QTest::addColumn<int>("formatsAdded");
    QTest::addColumn<int>("newStyle"); // the cell's format after the edit
    // The edit: Liberation Serif, 13 points, FF123456.
    const QByteArray target = "<font><sz val=\"13\"/><color rgb=\"FF123456\"/><name val=\"Liberation Serif\"/></font>";
    const QByteArray plain = "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>";
    QTest::newRow("as the edit writes it") << target << plain << 1 << -1 << 0 << 1;
    // Different spellings of the same meaning, such as "false" for a boolean, lowercase rgb, tint
    // 0, u none, 13.0 and baseline, must count as equal to the target font.
    QTest::newRow("spelled otherwise")
        << QByteArray("<font><name val=\"Liberation Serif\"/><b val=\"false\"/><color rgb=\"ff123456\" tint=\"0\"/>"
                      "<u val=\"none\"/><sz val=\"13.0\"/><vertAlign val=\"baseline\"/></font>")
        << QByteArray("<xf applyFont=\"true\" fontId=\"1\" numFmtId=\"0\"><alignment horizontal=\"general\"/>"
                      "<protection locked=\"1\"/></xf>")
        << 1 << -1 << 0 << 1;
    // The edit keeps bold, so a bold cell whose font already has the three targets needs nothing.
    QTest::newRow("bold, which the edit keeps")
        << QByteArray("<font><b val=\"1\"/><sz val=\"13\"/><color rgb=\"FF123456\"/><name val=\"Liberation Serif\"/>"
                      "</font>")
        << plain << 1 << -1 << 0 << 1;
    // Font 0 after the edit: its family stays.
    const QByteArray edited = "<font><family val=\"2\"/><sz val=\"13\"/><color rgb=\"FF123456\"/>"
                              "<name val=\"Liberation Serif\"/></font>";
    // The cell is on format 0, and edited is exactly what font 0 becomes. Format 1 already applies
    // it, so the cell moves to 1 and nothing is added.
    QTest::newRow("another cell's font and format") << edited << plain << 0 << 0 << 0 << 1;
    // Without font 0's family, font 1 does not match what font 0 becomes. A new font and format
    // are added, and the cell moves to 2.
    QTest::newRow("another cell's font, its family left out") << target << plain << 0 << 1 << 1 << 2;
    // Format 1 lacks applyFont, so it does not count as applying font 1. The font is reused, and
    // one format that applies it is added.
    QTest::newRow("the font, not applied")
        << target << QByteArray("<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>") << 1 << 0
        << 1 << 2;
    // A theme colour, a theme scheme, another size, or an underline that the cell's font lacks:
    // each makes font 1 differ from the result, so a font and a format are added.
    QTest::newRow("a theme colour") << QByteArray("<font><sz val=\"13\"/><color theme=\"1\"/>"
                                                  "<name val=\"Liberation Serif\"/></font>")
                                    << plain << 1 << 1 << 1 << 2;
    QTest::newRow("a theme font's scheme")
        << QByteArray("<font><sz val=\"13\"/><color rgb=\"FF123456\"/><name val=\"Liberation Serif\"/>"
                      "<scheme val=\"minor\"/></font>")
        << plain << 1 << 1 << 1 << 2;
    QTest::newRow("another size") << QByteArray("<font><sz val=\"12\"/><color rgb=\"FF123456\"/>"
                                                "<name val=\"Liberation Serif\"/></font>")
                                  << plain << 1 << 1 << 1 << 2;
    QTest::newRow("underlined, unlike the other cell")
        << QByteArray("<font><u/><sz val=\"13\"/><color rgb=\"FF123456\"/><name val=\"Liberation Serif\"/></font>")
        << plain << 0 << 1 << 1 << 2;
    // The font matches, but format 1 adds an alignment that format 0 lacks, so only a new format
    // is added.
    QTest::newRow("a format with its own alignment")
        << edited
        << QByteArray("<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\">"
                      "<alignment wrapText=\"1\"/></xf>")
        << 0 << 0 << 1 << 2;
}

void TestNativeEdit::fontsAndFormatsFoundByMeaning()
{
    QFETCH(QByteArray, font);
    QFETCH(QByteArray, format);
    QFETCH(int, style);
    QFETCH(int, fontsAdded);
    QFETCH(int, formatsAdded);
    QFETCH(int, newStyle);
    Book book;
    book.sheets << Book::Sheet{
        QStringLiteral("Sheet1"),
        sheet("<row r=\"1\"><c r=\"A1\" s=\"" + QByteArray::number(style) + "\"><v>1</v></c></row>"),
        {}};
    book.styles = styles(fontCalibri + font,
                         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>" + format);
    Files files;
    write(files.in, members(book));
    const EditOutcome outcome = ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook);
    if (fontsAdded < 0) {
        QCOMPARE(outcome.status, EditOutcome::Status::Unchanged);
        QVERIFY(!exists(files.out));
        return;
    }
    QCOMPARE(outcome.status, EditOutcome::Status::Changed);
    const Styles after = readStyles(read(files.out, QStringLiteral("xl/styles.xml")));
    // Two fonts and two formats were there before the edit.
    QCOMPARE(int(after.fonts.size()), 2 + fontsAdded);
    QCOMPARE(int(after.cellFormats.size()), 2 + formatsAdded);
    QCOMPARE(after.fontsCount, int(after.fonts.size()));
    QCOMPARE(after.cellFormatsCount, int(after.cellFormats.size()));
    QCOMPARE(cells(read(files.out, QStringLiteral("xl/worksheets/sheet1.xml")))[QStringLiteral("A1")].style, newStyle);
    const Font& shown = after.fontOf(newStyle);
    QCOMPARE(shown.name, QStringLiteral("Liberation Serif"));
    QCOMPARE(shown.size, 13.0);
    // Compared without regard to case, since a matched font may keep its own spelling of the
    // colour.
    QCOMPARE(shown.rgb.toUpper(), QStringLiteral("FF123456"));
    QVERIFY(!shown.scheme);
}

void TestNativeEdit::scopes_data()
{
    // Sheets are First, Hidden (veryHidden), Chart (a chart sheet) and Last. Each worksheet holds
    // the text cell C2, and the chart sheet holds no cells.
    QTest::addColumn<int>("scope"); // -1: workbook, else the active tab
    QTest::addColumn<QStringList>("changed"); // sheet parts that change
    QTest::newRow("workbook, hidden sheet included")
        << -1
        << QStringList{QStringLiteral("xl/worksheets/sheet1.xml"), QStringLiteral("xl/worksheets/sheet2.xml"),
                       QStringLiteral("xl/worksheets/sheet4.xml")};
    // A very hidden sheet is edited when it is the active one, and the workbook scope includes it.
    QTest::newRow("active hidden sheet") << 1 << QStringList{QStringLiteral("xl/worksheets/sheet2.xml")};
    // The active chart sheet has no cells, so the edit ends Unchanged.
    QTest::newRow("active chart sheet") << 2 << QStringList();
    QTest::newRow("active last sheet") << 3 << QStringList{QStringLiteral("xl/worksheets/sheet4.xml")};
    // A tab index past the last sheet falls back to the first sheet.
    QTest::newRow("active tab beyond the sheets") << 9 << QStringList{QStringLiteral("xl/worksheets/sheet1.xml")};
}

void TestNativeEdit::scopes()
{
    QFETCH(int, scope);
    QFETCH(QStringList, changed);
    Book book;
    const QByteArray text = sheet("<row r=\"2\"><c r=\"C2\" t=\"inlineStr\"><is><t>x</t></is></c></row>");
    book.sheets << Book::Sheet{QStringLiteral("First"), text, {}}
                << Book::Sheet{QStringLiteral("Hidden"), text, QStringLiteral("veryHidden")}
                << Book::Sheet{QStringLiteral("Chart"),
                               "<chartsheet xmlns=\"" + mainNs
                                   + "\"><sheetViews><sheetView workbookViewId=\"0\"/>"
                                     "</sheetViews></chartsheet>",
                               {},
                               true}
                << Book::Sheet{QStringLiteral("Last"), text, {}};
    // The workbook row gives -1, and any tab will do for it, so it is set to 0.
    book.activeTab = std::max(scope, 0);
    Files files;
    write(files.in, members(book));
    const EditOutcome outcome
        = ooxml::editFonts(files.in, files.out, fullEdit(), scope < 0 ? EditScope::Workbook : EditScope::ActiveSheet);
    // Each changed sheet holds one shown cell, so the cell count equals the number of changed
    // parts.
    QCOMPARE(outcome.cells, qint64(changed.size()));
    if (changed.isEmpty()) {
        QCOMPARE(outcome.status, EditOutcome::Status::Unchanged);
        QVERIFY(!exists(files.out));
        return;
    }
    for (const QString& name : names(files.in)) {
        // Only members whose names contain "sheets/" are compared; the other members are checked
        // elsewhere.
        if (!name.contains(QLatin1String("sheets/")))
            continue;
        QCOMPARE(rawMember(files.out, name) != rawMember(files.in, name), changed.contains(name));
    }
}

void TestNativeEdit::protectedSheet_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("size");
    QTest::addColumn<qint64>("color");
    QTest::addColumn<QString>("attribute");
    // The expected attribute is the first one given: the name when all three are set, otherwise
    // the size or the colour. The colour 0 is black and valid.
    QTest::newRow("all") << QStringLiteral("Liberation Serif") << 13.0 << qint64(0) << QStringLiteral("name");
    QTest::newRow("size") << QString() << 13.0 << qint64(-1) << QStringLiteral("size");
    QTest::newRow("colour") << QString() << 0.0 << qint64(0xFF) << QStringLiteral("colour");
}

void TestNativeEdit::protectedSheet()
{
    QFETCH(QString, name);
    QFETCH(double, size);
    QFETCH(qint64, color);
    QFETCH(QString, attribute);
    const QByteArray protection = "<sheetProtection sheet=\"1\" objects=\"1\" scenarios=\"1\"/>";
    Book book;
    // Three sheets: an open one with one number, a protected one whose only cell is blank, and a
    // protected one with a blank A2 and numbers in B2 and C2.
    book.sheets << Book::Sheet{QStringLiteral("Open"), sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), {}}
                << Book::Sheet{QStringLiteral("Empty but locked"),
                               sheet("<row r=\"1\"><c r=\"A1\"/></row>", {}, protection),
                               {}}
                << Book::Sheet{QStringLiteral("Locked"),
                               sheet("<row r=\"2\"><c r=\"A2\"/><c r=\"B2\"><v>1</v></c><c r=\"C2\"><v>2</v></c></row>",
                                     {}, protection),
                               {}};
    Files files;
    write(files.in, members(book));
    const QString failure
        = failureOf([&] { ooxml::editFonts(files.in, files.out, editOf(name, size, color), EditScope::Workbook); });
    // The refusal names the protected sheet and its first cell that shows something, B2, since A2
    // is blank.
    QCOMPARE(failure,
             QStringLiteral("The sheet \"Locked\" is protected; the font of its cells cannot be changed "
                            "(book.xlsx: could not set the font %1 of cell B2).")
                 .arg(attribute));
    QVERIFY(!exists(files.out));

    // A protected sheet with nothing to change is no obstacle.
    book.sheets.removeLast();
    write(files.in, members(book));
    const EditOutcome outcome = ooxml::editFonts(files.in, files.out, editOf(name, size, color), EditScope::Workbook);
    QCOMPARE(outcome.status, EditOutcome::Status::Changed);
    QCOMPARE(outcome.cells, qint64(1));
}

void TestNativeEdit::valuesAndLimits_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("size");
    QTest::addColumn<qint64>("color");
    QTest::addColumn<int>("formats"); // cell formats in the workbook
    QTest::addColumn<QString>("failure"); // empty: the edit succeeds
    const QString ok;
    // The size must lie between 1 and 409 inclusive. The name must not be blank and may have at
    // most 31 characters. The colour must fit in 24 bits; 0x1000000 is 16777216.
    QTest::newRow("size below 1") << QString() << 0.5 << qint64(-1) << 1
                                  << QStringLiteral(
                                         "The font size \"0.5\" is not valid; enter a number from 1 to 409.");
    QTest::newRow("size above 409") << QString() << 409.5 << qint64(-1) << 1
                                    << QStringLiteral(
                                           "The font size \"409.5\" is not valid; enter a number from 1 to 409.");
    QTest::newRow("size 409") << QString() << 409.0 << qint64(-1) << 1 << ok;
    QTest::newRow("blank name") << QStringLiteral("  ") << 0.0 << qint64(-1) << 1
                                << QStringLiteral("No font name is given; choose a font in the Font Style box.");
    QTest::newRow("name of 32 characters") << QString(32, QLatin1Char('n')) << 0.0 << qint64(-1) << 1
                                           << QStringLiteral("The font name \"%1\" is longer than the 31 characters a "
                                                             "workbook's font name can have.")
                                                  .arg(QString(32, QLatin1Char('n')));
    QTest::newRow("name of 31 characters") << QString(31, QLatin1Char('n')) << 0.0 << qint64(-1) << 1 << ok;
    QTest::newRow("colour beyond 24 bits") << QString() << 0.0 << qint64(0x1000000) << 1
                                           << QStringLiteral("The font colour 16777216 is not valid; a colour has red, "
                                                             "green and blue parts from 0 to 255.");
    // A1 on format 0 needs one new cell format. 63999 formats plus one make 64000, the limit;
    // 64000 plus one make 64001 and end NotNative.
    QTest::newRow("cell formats at the limit") << QString() << 12.0 << qint64(-1) << 63999 << ok;
    // Beyond the format's bound the office may still merge formats; the native edit hands the file on.
    QTest::newRow("cell formats beyond the limit")
        << QString() << 12.0 << qint64(-1) << 64000
        << QStringLiteral("not native: it would need 64,001 cell formats, more than the 64,000 a workbook can hold");
}

void TestNativeEdit::valuesAndLimits()
{
    QFETCH(QString, name);
    QFETCH(double, size);
    QFETCH(qint64, color);
    QFETCH(int, formats);
    QFETCH(QString, failure);
    QByteArray xfs;
    // Identical formats are repeated to reach the row's count; font 0 is the only font.
    for (int i = 0; i < formats; ++i)
        xfs += "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>";
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), {}};
    book.styles = styles(fontCalibri, xfs);
    Files files;
    write(files.in, members(book));
    const FontEdit edit = editOf(name, size, color);
    if (failure.isEmpty()) {
        QCOMPARE(ooxml::editFonts(files.in, files.out, edit, EditScope::Workbook).status, EditOutcome::Status::Changed);
        QVERIFY(exists(files.out));
        return;
    }
    const QString end = endOf([&] { return ooxml::editFonts(files.in, files.out, edit, EditScope::Workbook); });
    // A NotNative end is compared whole. Any other end must be a thrown Failure with exactly the
    // row's description.
    if (end.startsWith(QLatin1String("not native: ")))
        QCOMPARE(end, failure);
    else
        QCOMPARE(end, QStringLiteral("failed: ") + failure);
    QVERIFY(!exists(files.out));
}

void TestNativeEdit::badPackages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("detail");

    QTemporaryDir dir;
    // Each call rewrites the same p.xlsx and returns its bytes. The rows keep the bytes, so later
    // calls do not disturb earlier rows.
    auto packageOf = [&](const Members& parts) {
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("p.xlsx")));
        write(path, parts);
        return fileBytes(path);
    };
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), {}};
    const Members good = members(book);
    const QByteArray valid = packageOf(good);
    // A copy of the good package with one member's bytes replaced and all others as they are.
    auto replaced = [&](const QString& name, const QByteArray& bytes) {
        Members parts = good;
        for (auto& part : parts) {
            if (part.first == name)
                part.second = bytes;
        }
        return packageOf(parts);
    };
    // Writes the uncompressed size into both the central directory entry, at offset 24, and the
    // local header, at offset 22, so the two agree.
    auto declaringSize = [&](const QString& name, quint32 size) {
        QByteArray bytes = valid;
        const EntryPlace p = place(bytes, name);
        // place returns the offsets of the member's central directory entry and local header in
        // the package bytes.
        for (qint64 at : {p.central + 24, p.local + 22}) {
            for (int i = 0; i < 4; ++i)
                bytes[int(at + i)] = char((size >> (8 * i)) & 0xFF);
        }
        return bytes;
    };

    QTest::newRow("not a zip") << QByteArray("hello, world") << QStringLiteral("it is not a zip package");
    QTest::newRow("empty file") << QByteArray() << QStringLiteral("it is not a zip package");
    QTest::newRow("truncated") << valid.left(valid.size() / 2) << QStringLiteral("it is not a zip package");
    {
        // A compound file's header, then a directory entry naming its stream.
        QByteArray directory(128, '\0');
        const QByteArray stream = "EncryptedPackage";
        for (int i = 0; i < stream.size(); ++i)
            directory[2 * i] = stream[i];
        // The eight bytes are the compound file signature, padded to the 512-byte header, and the
        // directory entry follows. A zeroed entry instead gives a compound file with no encrypted
        // stream.
        const QByteArray compound = QByteArray::fromHex("d0cf11e0a1b11ae1") + QByteArray(504, '\0');
        QTest::newRow("encrypted workbook")
            << compound + directory << QStringLiteral("it is protected with a password (an encrypted workbook)");
        QTest::newRow("compound file") << compound + QByteArray(128, '\0')
                                       << QStringLiteral("it is a compound file, such as a workbook in the older "
                                                         "binary format, not a zip package");
    }
    {
        QByteArray damaged = valid;
        const EntryPlace p = place(damaged, QStringLiteral("xl/worksheets/sheet1.xml"));
        // 30 is the fixed local header and 24 the length of "xl/worksheets/sheet1.xml", with no
        // extra field, so data is the member's first data byte.
        const qint64 data = p.local + 30 + 24; // after the header and the name
        // Twelve bytes from data + 4 onward are XORed with 0x5A, so the member's bytes no longer
        // give back what was stored.
        for (int i = 0; i < 12; ++i)
            damaged[int(data + 4 + i)] = char(damaged[int(data + 4 + i)] ^ 0x5A);
        QTest::newRow("damaged member") << damaged << QStringLiteral("the member xl/worksheets/sheet1.xml is damaged");
    }
    // 0x7FFFFFF0 is 2147483632 bytes.
    QTest::newRow("absurd size") << declaringSize(QStringLiteral("xl/styles.xml"), 0x7FFFFFF0u)
                                 << QStringLiteral("the member xl/styles.xml declares 2147483632 bytes");
    // 200 << 20 is 209715200 bytes from a member of a few hundred, which is refused as a
    // compression ratio.
    QTest::newRow("absurd compression ratio") << declaringSize(QStringLiteral("xl/worksheets/sheet1.xml"), 200u << 20)
                                              << QStringLiteral("to 209715200, an absurd compression ratio");
    // Declaring 100000 bytes, more than the member inflates to, makes its bytes not match and
    // reports it as damaged.
    QTest::newRow("size smaller than declared") << declaringSize(QStringLiteral("xl/worksheets/sheet1.xml"), 100000)
                                                << QStringLiteral("the member xl/worksheets/sheet1.xml is damaged");
    // The Strict namespace on the workbook refuses the package, whatever its other parts are.
    QTest::newRow("strict") << replaced(
        QStringLiteral("xl/workbook.xml"),
        "<workbook xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"><sheets/></workbook>")
                            << QStringLiteral("it is saved as Strict Open XML");
    {
        // Without them the workbook is found by its content type, unless that is not there either.
        Members parts = good;
        // The row's reason needs index 1 to be the package relationships and index 0 the content
        // types. Once the workbook's content type is renamed, nothing leads to the workbook part.
        parts.removeAt(1);
        parts[0].second.replace("spreadsheetml.sheet.main+xml", "spreadsheetml.sheet+xml");
        QTest::newRow("no package relationships, no workbook type")
            << packageOf(parts)
            << QStringLiteral("its relationships part _rels/.rels is missing, and its content types name no one "
                              "workbook part");
    }
    QTest::newRow("dangling relationship")
        << replaced(QStringLiteral("xl/_rels/workbook.xml.rels"),
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                    "<Relationship Id=\"rId1\" Type=\""
                        + relNs
                        + "/worksheet\" Target=\"worksheets/sheet9.xml\"/>"
                          "</Relationships>")
        << QStringLiteral("the relationship rId1 of xl/workbook.xml names xl/worksheets/sheet9.xml, which the "
                          "package does not have");
    QTest::newRow("sheet without its relationship")
        << replaced(QStringLiteral("xl/workbook.xml"),
                    "<workbook xmlns=\"" + mainNs + "\" xmlns:r=\"" + relNs
                        + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId7\"/></sheets></workbook>")
        << QStringLiteral(
               "the sheet \"S\" names the relationship rId7, which xl/_rels/workbook.xml.rels does not have");
    {
        // Two sheets on one part, or a sheet on the styles part: one member
        // would be edited twice.
        const QByteArray twoSheets = "<workbook xmlns=\"" + mainNs + "\" xmlns:r=\"" + relNs
            + "\"><sheets><sheet name=\"A\" sheetId=\"1\" r:id=\"rId1\"/>"
              "<sheet name=\"B\" sheetId=\"2\" r:id=\"rId2\"/></sheets></workbook>";
        auto relsOf = [&](const QByteArray& secondTarget) {
            return "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                   "<Relationship Id=\"rId1\" Type=\""
                + relNs + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + relNs
                + "/worksheet\" Target=\"" + secondTarget + "\"/><Relationship Id=\"rIdS\" Type=\"" + relNs
                + "/styles\" Target=\"styles.xml\"/></Relationships>";
        };
        // "/xl/worksheets/./sheet1.xml" resolves to sheet A's part, and "../xl/styles.xml"
        // resolves from xl/ to the styles part. Either way one member would be edited twice.
        for (const auto& [row, target, detail] :
             {std::make_tuple("two sheets on one part", QByteArray("/xl/worksheets/./sheet1.xml"),
                              QStringLiteral("the sheet \"B\" is the part xl/worksheets/sheet1.xml, which is the "
                                             "sheet \"A\" as well")),
              std::make_tuple(
                  "sheet on the styles part", QByteArray("../xl/styles.xml"),
                  QStringLiteral("the sheet \"B\" is the part xl/styles.xml, which is the styles as well"))}) {
            Members parts = good;
            for (auto& part : parts) {
                if (part.first == QLatin1String("xl/workbook.xml"))
                    part.second = twoSheets;
                else if (part.first == QLatin1String("xl/_rels/workbook.xml.rels"))
                    part.second = relsOf(target);
            }
            QTest::newRow(row) << packageOf(parts) << detail;
        }
    }
    // A row number past 64 bits is reported as the largest 64-bit value, 9223372036854775807.
    QTest::newRow("row beyond the sheet")
        << replaced(QStringLiteral("xl/worksheets/sheet1.xml"),
                    sheet("<row r=\"99999999999999999999\"><c><v>1</v></c></row><row><c><v>1</v></c></row>"))
        << QStringLiteral("the part xl/worksheets/sheet1.xml has a row numbered 9223372036854775807, beyond a "
                          "sheet's 1048576 rows");
    QTest::newRow("column beyond the sheet")
        << replaced(QStringLiteral("xl/worksheets/sheet1.xml"),
                    sheet("<row r=\"1\"><c r=\"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1\"><v>1</v></c></row>"))
        << QStringLiteral("the part xl/worksheets/sheet1.xml has a cell AAAAAAAAAAAAAAAAAAAAAAAAAAAAAA1, beyond a "
                          "sheet's 16384 columns");
    {
        // expat keeps a tag whole until its end: a stored member with one
        // tag past the bound.
        Members parts = good;
        for (auto& part : parts) {
            if (part.first == QLatin1String("xl/worksheets/sheet1.xml"))
                part.second = sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", {},
                                    "<ext a=\"" + QByteArray((9 << 20), 'a') + "\"/>");
        }
        const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("big.xlsx")));
        write(path, parts, {QStringLiteral("xl/worksheets/sheet1.xml")});
        QTest::newRow("tag beyond the bound")
            << fileBytes(path)
            << QStringLiteral("the part xl/worksheets/sheet1.xml has a tag or comment of more than 8 MB");
    }
    // 2000 nested ext elements in a sheet, and 100000 in the package relationships, are both past
    // the depth of 1000.
    QTest::newRow("elements nested too deep")
        << replaced(QStringLiteral("xl/worksheets/sheet1.xml"),
                    sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>", {},
                          "<extLst>" + QByteArray("<ext>").repeated(2000) + QByteArray("</ext>").repeated(2000)
                              + "</extLst>"))
        << QStringLiteral("the part xl/worksheets/sheet1.xml nests elements more than 1000 deep");
    QTest::newRow("relationships nested too deep")
        << replaced(QStringLiteral("_rels/.rels"),
                    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                        + QByteArray("<x>").repeated(100000) + QByteArray("</x>").repeated(100000) + "</Relationships>")
        << QStringLiteral("the part _rels/.rels nests elements more than 1000 deep");
    QTest::newRow("not a workbook") << replaced(QStringLiteral("xl/workbook.xml"), "<book/>")
                                    << QStringLiteral("the part xl/workbook.xml is not a spreadsheet workbook");
    QTest::newRow("malformed sheet") << replaced(QStringLiteral("xl/worksheets/sheet1.xml"),
                                                 sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></row>"))
                                     << QStringLiteral(
                                            "the part xl/worksheets/sheet1.xml is not well-formed XML (line 2");
    // Each snippet is a namespace error: a prefix never declared, an attribute named twice through
    // two prefixes bound to one namespace, or a prefix declared empty.
    for (const auto& [name, cells] : {std::pair{"unbound element prefix", "<y:c r=\"A1\"><v>1</v></y:c>"},
                                      std::pair{"unbound attribute prefix", "<c r=\"A1\" y:s=\"1\"><v>1</v></c>"},
                                      std::pair{"attribute twice through two prefixes",
                                                "<c xmlns:a=\"urn:u\" xmlns:b=\"urn:u\" r=\"A1\" a:x=\"1\" b:x=\"2\">"
                                                "<v>1</v></c>"},
                                      std::pair{"prefix declared empty", "<c xmlns:a=\"\" r=\"A1\"><v>1</v></c>"}}) {
        QTest::newRow(name) << replaced(QStringLiteral("xl/worksheets/sheet1.xml"),
                                        sheet("<row r=\"1\">" + QByteArray(cells) + "</row>"))
                            << QStringLiteral("the part xl/worksheets/sheet1.xml is not well-formed XML (line 2");
    }
    // The entities here are small, but any document type declaration is refused.
    QTest::newRow("entity declarations")
        << replaced(QStringLiteral("xl/worksheets/sheet1.xml"),
                    "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;\">]>"
                    "<worksheet xmlns=\""
                        + mainNs
                        + "\"><sheetData><row><c t=\"inlineStr\"><is><t>&b;</t></is></c>"
                          "</row></sheetData></worksheet>")
        << QStringLiteral("the part xl/worksheets/sheet1.xml has a document type declaration");
    QTest::newRow("sheet in another encoding") << replaced(
        QStringLiteral("xl/worksheets/sheet1.xml"),
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><worksheet xmlns=\"" + mainNs
            + "\"><sheetData><row><c t=\"inlineStr\"><is><t>\xe9</t></is></c></row></sheetData></worksheet>")
                                               << QStringLiteral("the part xl/worksheets/sheet1.xml is not in UTF-8");
    {
        // The declaration is changed to say UTF-16 and the text is written with a byte order mark.
        // It is still refused, since parts must be in UTF-8.
        const QString text = QString::fromUtf8(sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"))
                                 .replace(QLatin1String("UTF-8"), QLatin1String("UTF-16"));
        QByteArray utf16("\xff\xfe", 2);
        utf16.append(reinterpret_cast<const char*>(text.utf16()), int(text.size() * 2));
        QTest::newRow("sheet in UTF-16") << replaced(QStringLiteral("xl/worksheets/sheet1.xml"), utf16)
                                         << QStringLiteral("the part xl/worksheets/sheet1.xml is not in UTF-8");
    }
    {
        // A second member whose name differs from the sheet's only in case.
        Members twins = good;
        twins << qMakePair(QStringLiteral("xl/worksheets/SHEET1.xml"),
                           sheet("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"));
        QTest::newRow("members differing only in case")
            << packageOf(twins)
            << QStringLiteral("it holds two members whose names differ only in letter case, xl/worksheets/sheet1.xml "
                              "and xl/worksheets/SHEET1.xml, which is not a valid package");
    }
    QTest::newRow("strict styles") << replaced(QStringLiteral("xl/styles.xml"),
                                               "<styleSheet xmlns=\"http://purl.oclc.org/ooxml/spreadsheetml/main\"/>")
                                   << QStringLiteral("it is saved as Strict Open XML");
    // The good book's sheet cells are changed to refer to a shared string, or a cell format, that
    // the workbook lacks, or to hold text where a number belongs.
    QTest::newRow("missing shared string")
        << replaced(QStringLiteral("xl/worksheets/sheet1.xml"),
                    sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>7</v></c></row>"))
        << QStringLiteral("the cell Sheet1!A1 names the shared string 7, which the workbook does not have");
    QTest::newRow("missing cell format")
        << replaced(QStringLiteral("xl/worksheets/sheet1.xml"),
                    sheet("<row r=\"1\"><c r=\"A1\" s=\"4\"><v>1</v></c></row>"))
        << QStringLiteral("the cell Sheet1!A1 names the cell format 4, which the workbook does not have");
    QTest::newRow("text for a number") << replaced(QStringLiteral("xl/worksheets/sheet1.xml"),
                                                   sheet("<row r=\"1\"><c r=\"A1\"><v>abc</v></c></row>"))
                                       << QStringLiteral("the cell Sheet1!A1 holds \"abc\" where a number belongs");
}

void TestNativeEdit::badPackages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, detail);
    Files files;
    QFile file(QFile::decodeName(files.in));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    const QString end = endOf([&] { return ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook); });
    // A password, and case twins, which the office would read one of, are
    // verdicts on the workbook; the office may open the rest.
    const bool verdict = detail.contains(QLatin1String("password")) || detail.contains(QLatin1String("letter case"));
    QVERIFY2(end.startsWith(verdict ? QStringLiteral("failed: The workbook book.xlsx cannot be edited: ")
                                    : QStringLiteral("not native: ")),
             qPrintable(end));
    QVERIFY2(end.contains(detail), qPrintable(end));
    QVERIFY(!exists(files.out));
}

// With an asker, the cells the file does not decide are asked in one call
// and decided by the answers; of a conditional format's range only the
// cells with values are asked.
void TestNativeEdit::askedCells()
{
    // Range A3:C5 with dxf 0, which applies ";;;" when the value is 5.
    const QByteArray hideAll
        = "<conditionalFormatting sqref=\"A3:C5\"><cfRule type=\"cellIs\" dxfId=\"0\" "
          "priority=\"1\" operator=\"equal\"><formula>5</formula></cfRule></conditionalFormatting>";
    Book book;
    // B1 and C1 are formulas with no cached value, and D1 holds a rich value. A3 and B3 have
    // values inside the rule's range. C4 is blank in the range, so it is not asked, and A6 is
    // outside the range. The other sheet's A1 is another formula with no cached value.
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"),
                               sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><f>A1</f></c>"
                                     "<c r=\"C1\"><f>A1</f></c><c r=\"D1\" t=\"e\" vm=\"1\"><v>#VALUE!</v></c></row>"
                                     "<row r=\"3\"><c r=\"A3\"><v>5</v></c><c r=\"B3\" t=\"s\"><v>0</v></c></row>"
                                     "<row r=\"4\"><c r=\"C4\" s=\"1\"/></row>"
                                     "<row r=\"6\"><c r=\"A6\"><v>5</v></c></row>",
                                     {}, hideAll),
                               {}}
                << Book::Sheet{QStringLiteral("Other sheet"),
                               sheet("<row r=\"1\"><c r=\"A1\"><f>1/0</f></c><c r=\"B1\"><v>2</v></c></row>"),
                               {}};
    book.styles = styles(fontCalibri,
                         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>",
                         {}, "<dxf><numFmt numFmtId=\"165\" formatCode=\";;;\"/></dxf>");
    book.sharedStrings = sharedStrings({"<t>hello</t>"});
    Files files;
    write(files.in, members(book));

    FakeAsker asker;
    // C1 and B3 are not listed, so they are answered false. The four listed cells count as showing
    // something.
    asker.answers = {{QStringLiteral("Sheet1!B1"), true},
                     {QStringLiteral("Sheet1!D1"), true},
                     {QStringLiteral("Sheet1!A3"), true},
                     {QStringLiteral("Other sheet!A1"), true}};
    const EditOutcome outcome = ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook, nullptr, &asker);
    // All six undecided cells, across both sheets, are asked in a single call. The asker receives
    // a descriptor of the input, at a readable zip start, and the input's own path.
    QCOMPARE(asker.calls, 1);
    QVERIFY(asker.inputReadable);
    QCOMPARE(asker.path, files.in);
    QStringList asked = asker.asked;
    asked.sort();
    QCOMPARE(asked,
             (QStringList{QStringLiteral("Other sheet!A1"), QStringLiteral("Sheet1!A3"), QStringLiteral("Sheet1!B1"),
                          QStringLiteral("Sheet1!B3"), QStringLiteral("Sheet1!C1"), QStringLiteral("Sheet1!D1")}));
    QCOMPARE(outcome.status, EditOutcome::Status::Changed);
    QCOMPARE(outcome.askedCells, qint64(6));
    // Sheet1 contributes A1, A6 and the three asked cells answered true, and the other sheet A1
    // and B1, for a total of seven.
    QCOMPARE(outcome.cells, qint64(7));
    // Cells with the same reason are joined, and a sheet name with a space is quoted in the
    // reason.
    QCOMPARE(outcome.reason,
             QStringLiteral("Sheet1!B1, Sheet1!C1 and 'Other sheet'!A1: a formula without a cached value; Sheet1!D1: a "
                            "picture or other rich value in the cell; Sheet1!A3 and Sheet1!B3: a conditional format "
                            "that can change what the cell shows"));

    const Styles s = readStyles(read(files.out, QStringLiteral("xl/styles.xml")));
    auto changedOf = [&](const QString& member) {
        QStringList changed;
        const auto all = cells(read(files.out, member));
        for (auto cell = all.begin(); cell != all.end(); ++cell)
            if (s.fontOf(cell->style).name == QLatin1String("Liberation Serif"))
                changed << cell.key();
        changed.sort();
        return changed;
    };
    QCOMPARE(changedOf(QStringLiteral("xl/worksheets/sheet1.xml")),
             (QStringList{QStringLiteral("A1"), QStringLiteral("A3"), QStringLiteral("A6"), QStringLiteral("B1"),
                          QStringLiteral("D1")}));
    QCOMPARE(changedOf(QStringLiteral("xl/worksheets/sheet2.xml")),
             (QStringList{QStringLiteral("A1"), QStringLiteral("B1")}));
    // Only style indexes differ.
    for (const QString& member :
         {QStringLiteral("xl/worksheets/sheet1.xml"), QStringLiteral("xl/worksheets/sheet2.xml")})
        QCOMPARE(withoutCellStyles(read(files.out, member)), withoutCellStyles(read(files.in, member)));
}

void TestNativeEdit::askerLimitsAndFailures_data()
{
    // Each row gives the number of rows with a formula without a cached value in column A, the
    // asker's failure if any, the expected end and the number of asker calls.
    QTest::addColumn<int>("undecided"); // formulas without a cached value on the sheet, above a number
    QTest::addColumn<QString>("failure"); // the asker's, or none
    QTest::addColumn<QString>("expected"); // endOf()
    QTest::addColumn<int>("calls");
    QTest::newRow("nothing undecided") << 0 << QString() << QStringLiteral("changed") << 0;
    // The asker's Failure passes through as the edit's own, and nothing is written.
    QTest::newRow("asker fails") << 2 << QStringLiteral("The office is gone.")
                                 << QStringLiteral("failed: The office is gone.") << 1;
    // The asker answers false for every cell, so only the number in column C changes.
    QTest::newRow("every asked cell empty") << 3 << QString() << QStringLiteral("changed") << 1;
    // One cell past mostAsked makes the edit undecidable without asking at all. The reason names
    // that cell, A at mostAsked + 1.
    const int most = int(ooxml::UndecidedCells::mostAsked);
    QTest::newRow("past the bound") << most + 1 << QString()
                                    << QStringLiteral("undecidable: Sheet1!A%1: a formula without a cached value, and "
                                                      "more than %2 such cells in the workbook")
                                           .arg(most + 1)
                                           .arg(most)
                                    << 0;
}

void TestNativeEdit::askerLimitsAndFailures()
{
    QFETCH(int, undecided);
    QFETCH(QString, failure);
    QFETCH(QString, expected);
    QFETCH(int, calls);
    QByteArray rows;
    rows.reserve(undecided * 40);
    // Rows 1 to undecided each hold a formula without a cached value in column A. A final row
    // holds the number 1 in column C.
    for (int r = 1; r <= undecided; ++r)
        rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r) + "\"><f>B1</f></c></row>";
    rows += "<row r=\"" + QByteArray::number(undecided + 1) + "\"><c r=\"C" + QByteArray::number(undecided + 1)
        + "\"><v>1</v></c></row>";
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), sheet(rows), {}};
    book.styles = plainStyles();
    Files files;
    write(files.in, members(book));
    FakeAsker asker;
    asker.failure = failure;
    QCOMPARE(
        endOf([&] { return ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook, nullptr, &asker); }),
        expected);
    QCOMPARE(asker.calls, calls);
    // An output exists only when the edit ends Changed.
    QCOMPARE(exists(files.out), expected == QLatin1String("changed"));
    if (exists(files.out)) {
        // Only the number took the font.
        const auto after = cells(read(files.out, QStringLiteral("xl/worksheets/sheet1.xml")));
        const Styles s = readStyles(read(files.out, QStringLiteral("xl/styles.xml")));
        for (auto cell = after.begin(); cell != after.end(); ++cell)
            QCOMPARE(s.fontOf(cell->style).name == QLatin1String("Liberation Serif"), cell.key().startsWith('C'));
    }
}

void TestNativeEdit::interrupted()
{
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), {}};
    Files files;
    write(files.in, members(book));
    // A stop flag already set before the call makes the edit end with the interruption failure,
    // without writing anything.
    const std::atomic<bool> stop{true};
    const QString failure
        = failureOf([&] { ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook, &stop); });
    QCOMPARE(failure, QStringLiteral("The edit of book.xlsx was interrupted; nothing was written."));
    QVERIFY(!exists(files.out));
    // A flag left false lets the same edit complete.
    const std::atomic<bool> go{false};
    QCOMPARE(ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook, &go).status,
             EditOutcome::Status::Changed);
}

void TestNativeEdit::largeSheetJoinedFromBlocks_data()
{
    QTest::addColumn<int>("rows");
    // About 110 bytes a row, 126 edited; the edited part's size decides the blocks.
    QTest::newRow("under one block") << 8000;
    QTest::newRow("just under one block") << int(ooxml::BlockDeflate::blockSize / 126) - 30;
    QTest::newRow("just over one block") << int(ooxml::BlockDeflate::blockSize / 126) + 30;
    QTest::newRow("many blocks") << 60000;
}

void TestNativeEdit::largeSheetJoinedFromBlocks()
{
    QFETCH(int, rows);
    const auto [original, expected] = largeSheet(rows, 1);
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), original, {}};
    Files files;
    write(files.in, members(book));
    const QString name = QStringLiteral("xl/worksheets/sheet1.xml");
    QByteArray first;
    // The stored member must be the same at 1, 2 and 4 cores.
    for (int cores : {1, 2, 4}) {
        ooxml::ThreadBudget::setCores(cores);
        const EditOutcome outcome = ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook);
        // The core budget is reset before the checks, so a failing check does not leave it set for
        // later tests.
        ooxml::ThreadBudget::setCores(0);
        QCOMPARE(outcome.status, EditOutcome::Status::Changed);
        QCOMPARE(outcome.cells, qint64(4) * rows);
        // The blocks compressed separately must join into one raw deflate stream that ends where
        // the member ends.
        const QByteArray inflated = inflatedMember(files.out, name);
        QVERIFY(inflated == expected); // not QCOMPARE: megabytes
        QVERIFY(read(files.out, name) == expected); // libzip, checking the CRC
        const QByteArray raw = rawMember(files.out, name);
        if (first.isNull())
            first = raw;
        else
            QVERIFY2(raw == first, qPrintable(QStringLiteral("%1 cores stored other bytes").arg(cores)));
        // The output is removed so that each core count writes a fresh file.
        QVERIFY(QFile::remove(QFile::decodeName(files.out)));
    }
}

void TestNativeEdit::interruptedMidPart()
{
    // Stopped while the sheet is read ahead and its blocks are deflated on
    // helper threads.
    ooxml::ThreadBudget::setCores(4);
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), largeSheet(150000, 1).first, {}};
    Files files;
    write(files.in, members(book));
    // Threads counted before this test's own two are started.
    const int before = threadCount();
    std::atomic<bool> stop{false};
    // Sets the stop flag once four more threads are live, or after 60 seconds at the latest.
    std::thread watcher([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // This thread, the edit's own, the one reading ahead, then a helper
        // compressing blocks.
        while (threadCount() < before + 4 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        stop = true;
    });
    QString failure;
    std::thread edit([&] {
        failure = failureOf([&] { ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook, &stop); });
    });
    edit.join();
    watcher.join();
    ooxml::ThreadBudget::setCores(0);
    QCOMPARE(failure, QStringLiteral("The edit of book.xlsx was interrupted; nothing was written."));
    QVERIFY(!exists(files.out));
    // Every helper thread has ended, and no temporary file is left in the folder beside the input.
    QCOMPARE(threadCount(), before);
    QCOMPARE(QDir(files.dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("book.xlsx")});
}

void TestNativeEdit::inputNeverWritten()
{
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), {}};
    Files files;
    write(files.in, members(book));
    const QByteArray original = fileBytes(files.in);
    const QByteArray link = QFile::encodeName(files.dir.filePath(QStringLiteral("link.xlsx")));
    // A symbolic link to the input as output must be refused just like the input's own name.
    QVERIFY(::symlink(files.in.constData(), link.constData()) == 0);
    // Both outputs end with the same refusal, and the input is left byte for byte as it was.
    for (const QByteArray& out : {files.in, link}) {
        QCOMPARE(failureOf([&] { ooxml::editFonts(files.in, out, fullEdit(), EditScope::Workbook); }),
                 QStringLiteral("The workbook book.xlsx cannot be edited: its edited copy would be written over it."));
        QCOMPARE(fileBytes(files.in), original);
    }
}

void TestNativeEdit::inputChangedDuringTheEdit_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("edited"); // else refused as changed
    // The output is asked for once all is read and before the members are
    // copied: the moment another program's save does the most harm.
    QTest::newRow("new file renamed over the name") << "rename" << true;
    QTest::newRow("rewritten in place") << "rewrite" << false;
    QTest::newRow("truncated") << "truncate" << false;
}

void TestNativeEdit::inputChangedDuringTheEdit()
{
    QFETCH(QString, change);
    QFETCH(bool, edited);
    Files files;
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), sheet("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>"), {}};
    book.extra << qMakePair(QStringLiteral("docProps/kept.xml"), QByteArray("<kept>original</kept>"));
    write(files.in, members(book));
    // A second copy of the original package, kept for comparing member names with the output.
    write(QFile::encodeName(files.dir.filePath(QStringLiteral("original.xlsx"))), members(book));
    const QByteArray original = fileBytes(files.in);
    // The other save: another layout, so that a member read at the original's
    // place finds other bytes there.
    Book saved;
    // A 5000-byte first member moves every other member, so reading at the original's offsets
    // finds other bytes.
    saved.extra << qMakePair(QStringLiteral("docProps/first.xml"), QByteArray(5000, 'x'));
    saved.sheets << Book::Sheet{QStringLiteral("Sheet1"), sheet("<row r=\"1\"><c r=\"A1\"><v>2</v></c></row>"), {}};
    const QByteArray newer = QFile::encodeName(files.dir.filePath(QStringLiteral("newer.xlsx")));
    write(newer, members(saved));
    const QByteArray newest = fileBytes(newer);

    int out = -1;
    bool changed = false;
    // The edit calls this to get the output descriptor. It first changes the input in the row's
    // way, then opens the output.
    const ooxml::OutputFile output = [&] {
        if (change == "rename") {
            changed = ::rename(newer.constData(), files.in.constData()) == 0;
        } else {
            // The same file, its bytes replaced or cut: a descriptor open on it sees them.
            const int fd = ::open(files.in.constData(), O_WRONLY | O_TRUNC);
            const QByteArray bytes = change == "rewrite" ? newest : original.left(original.size() / 2);
            changed = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
            ::close(fd);
        }
        out = ::open(files.out.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        return out;
    };
    EditOutcome outcome;
    const QString failure
        = failureOf([&] { outcome = ooxml::editFonts(files.in, output, fullEdit(), EditScope::Workbook); });
    ::close(out);
    QVERIFY(changed);
    if (!edited) {
        QCOMPARE(failure,
                 QStringLiteral("The workbook book.xlsx changed while it was being edited; nothing was written."));
        return;
    }
    // Done from the one file the edit opened: the original's members, the original's cell.
    QCOMPARE(failure, QString());
    QCOMPARE(outcome.status, EditOutcome::Status::Changed);
    QCOMPARE(names(files.out), names(QFile::encodeName(files.dir.filePath(QStringLiteral("original.xlsx")))));
    QCOMPARE(read(files.out, QStringLiteral("docProps/kept.xml")), QByteArray("<kept>original</kept>"));
    QCOMPARE(cells(read(files.out, QStringLiteral("xl/worksheets/sheet1.xml"))).value(QStringLiteral("A1")).value,
             QStringLiteral("1"));
    QCOMPARE(fileBytes(files.in), newest); // the save is untouched
}

void TestNativeEdit::damagedBytesFailCleanly()
{
    // Stored members, so damage reaches the XML parts as well as the zip
    // structure; every damaged package is either edited or refused, never more.
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"),
                               sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" s=\"1\"><v>2</v></c>"
                                     "<c r=\"C1\" t=\"inlineStr\"><is><r><rPr><b/></rPr><t>x</t></r></is></c></row>"),
                               {}};
    book.styles = styles(fontCalibri,
                         "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
                         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>",
                         "<numFmt numFmtId=\"164\" formatCode=\"0;-0;;@\"/>");
    book.sharedStrings = sharedStrings({"<r><rPr><i/><rFont val=\"Arial\"/></rPr><t>rich</t></r>"});
    Files files;
    // Every member is written stored, so random damage can reach the XML itself and not only the
    // zip structure.
    QStringList stored;
    for (const auto& member : members(book))
        stored << member.first;
    write(files.in, members(book), stored);
    const QByteArray valid = fileBytes(files.in);
    // A fixed seed and a linear congruential step give the same 400 damaged packages on every run;
    // next returns the upper 24 bits of the step.
    quint32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFF;
    };
    int edited = 0;
    int refused = 0;
    for (int round = 0; round < 400; ++round) {
        QByteArray damaged = valid;
        // Every fourth round cuts the package at a random length. The other rounds set one to
        // three random bytes to random values.
        if (round % 4 == 3) {
            damaged.truncate(int(next() % quint32(valid.size())));
        } else {
            for (int flips = 1 + int(next() % 3); flips > 0; --flips)
                damaged[int(next() % quint32(valid.size()))] = char(next() & 0xFF);
        }
        QFile file(QFile::decodeName(files.in));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(damaged);
        file.close();
        ::unlink(files.out.constData());
        try {
            const EditOutcome outcome = ooxml::editFonts(files.in, files.out, fullEdit(), EditScope::Workbook);
            // An output file exists exactly when the edit ends Changed, and it is then a readable
            // package.
            QCOMPARE(exists(files.out), outcome.status == EditOutcome::Status::Changed);
            if (outcome.status == EditOutcome::Status::Changed)
                QVERIFY(!names(files.out).isEmpty());
            // A NotNative end must give a reason and counts as refused; Changed, Unchanged and
            // Undecidable count as edited.
            if (outcome.status == EditOutcome::Status::NotNative) {
                QVERIFY(!outcome.reason.isEmpty());
                ++refused;
            } else {
                ++edited;
            }
        } catch (const Failure& failure) {
            // Any thrown failure must be one that refuses the workbook and leaves no output.
            QVERIFY2(failure.description().startsWith(QStringLiteral("The workbook book.xlsx cannot be edited: ")),
                     qPrintable(failure.description()));
            QVERIFY(!exists(files.out));
            ++refused;
        }
    }
    // At least one of the 400 rounds must have been refused; the counts are printed for
    // information.
    QVERIFY(refused > 0);
    qInfo("damaged packages: %d edited, %d refused", edited, refused);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestNativeEdit)
#include "test_native_edit.moc"
