// Whole runs of fontvane-batch over workbooks the native edit takes only in
// part: under --engine auto, only a verdict on the workbook ends a file; what
// the edit does not take goes to the office, which says why in the report. And
// the same run repeated over its own output changes nothing.
#include "BatchTool.h"
#include "PackageFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <zip.h>

using namespace PackageFiles;

namespace {

// Namespaces swapped in for the transitional ones to make a Strict Open XML workbook, which the
// native edit hands to the office.
const QByteArray kStrictMain = "http://purl.oclc.org/ooxml/spreadsheetml/main";
const QByteArray kStrictRel = "http://purl.oclc.org/ooxml/officeDocument/relationships";
// initTestCase fails unless this font is installed; every changed workbook must name it at A1.
const QString kFont = QStringLiteral("Liberation Serif");

// One row with A1 holding the number 1; attributes are spliced into the c element, such as a type.
QByteArray cellRow(const QByteArray& attributes = {})
{
    return "<row r=\"1\"><c r=\"A1\"" + attributes + "><v>1</v></c></row>";
}

// A one-sheet workbook with default parts, the base that most cases alter.
Members plainBook()
{
    Book book;
    book.sheets << Book::Sheet{QStringLiteral("Sheet1"), sheet(cellRow()), {}};
    return members(book);
}

// Replaces the bytes of a member with that name; a name that is not present leaves the list as it
// was and adds nothing.
Members withPart(Members parts, const QString& name, const QByteArray& bytes)
{
    for (auto& part : parts) {
        if (part.first == name)
            part.second = bytes;
    }
    return parts;
}

// Removes every member with that name.
Members without(Members parts, const QString& name)
{
    parts.erase(std::remove_if(parts.begin(), parts.end(), [&](const auto& part) { return part.first == name; }),
                parts.end());
    return parts;
}

// Re-encodes the XML as UTF-16 little-endian with a byte-order mark and a matching declaration, so
// it stays well formed but is no longer UTF-8. Each QChar is written low byte first, so a
// character outside the basic plane goes out as its two surrogates.
QByteArray utf16(const QByteArray& utf8Xml)
{
    QString text = QString::fromUtf8(utf8Xml);
    text.replace(QLatin1String("encoding=\"UTF-8\""), QLatin1String("encoding=\"UTF-16\""));
    QByteArray out("\xFF\xFE", 2);
    for (QChar c : text) {
        out += char(c.unicode() & 0xFF);
        out += char(c.unicode() >> 8);
    }
    return out;
}

QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    // Empty for a missing or unreadable file, so later checks fail rather than throw.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The report's file lines by file name; warning lines are skipped.
QMap<QString, QJsonObject> reportLines(const QString& path)
{
    QMap<QString, QJsonObject> lines;
    for (const QByteArray& line : fileBytes(path).split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // Only lines with a status are file lines; they are keyed by the last path segment, so the
        // same name in two folders keeps the later line.
        if (object.contains(QLatin1String("status")))
            lines.insert(object.value(QLatin1String("path")).toString().section(QLatin1Char('/'), -1), object);
    }
    return lines;
}

// The font name of A1 on the first worksheet of a package.
QString fontOfA1(const QByteArray& path)
{
    QString sheetName;
    for (const QString& name : names(path)) {
        if (name.startsWith(QLatin1String("xl/worksheets/")) && name.endsWith(QLatin1String(".xml"))
            && !name.contains(QLatin1String("_rels"))) {
            sheetName = name;
            break;
        }
    }
    const Styles styles = readStyles(read(path, QStringLiteral("xl/styles.xml")));
    const int style = cells(read(path, sheetName)).value(QStringLiteral("A1")).style;
    // A style index past the cell formats gives an empty name, which fails the font comparison.
    if (size_t(style) >= styles.cellFormats.size())
        return QString();
    return styles.fontOf(style).name;
}

} // namespace

class TestNativeBatchRuns final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void autoHandsOnWhatTheEditDoesNotTake_data();
    void autoHandsOnWhatTheEditDoesNotTake();
    void repeatedRunsChangeNothing();
    void encryptedUnderNativeEndsOnlyItsFile();

private:
    // The tool runs with the temporary folder as its working directory, so relative paths such as
    // in, out and the report names resolve there.
    ToolRun runTool(const QStringList& arguments, int timeoutMs = 600000);

    QTemporaryDir m_dir;
    // Filled once in initTestCase and read by every row of autoHandsOnWhatTheEditDoesNotTake.
    QMap<QString, QJsonObject> m_auto; // the auto run's report lines
    // Kept for its standard error, which is shown when a file is missing from the report.
    ToolRun m_autoRun;
};

ToolRun TestNativeBatchRuns::runTool(const QStringList& arguments, int timeoutMs)
{
    QProcess tool;
    tool.setWorkingDirectory(m_dir.path());
    tool.start(QStringLiteral(FONTVANE_BATCH_EXECUTABLE), arguments);
    return finishedRun(tool, timeoutMs);
}

// The cases: file name, members (or bytes), the engine and status expected,
// and what the report's why (or error) says.
struct Case
{
    const char* file;
    QByteArray bytes;
    const char* engine;
    const char* status;
    // Text that the report's why, or its error for a failed file, must contain; empty for files
    // done natively.
    const char* says;
};

// Without bytes, only the big case's bytes are left out.
static QList<Case> cases(const QString& folder, bool bytes = true)
{
    // Every case is packed through one scratch file, read back into memory, and the file is
    // removed at the end.
    const QString scratch = folder + QStringLiteral("/scratch.xlsx");
    auto packed = [&](const Members& parts) {
        write(QFile::encodeName(scratch), parts);
        return fileBytes(scratch);
    };
    const Members plain = plainBook();
    QList<Case> out;

    {
        // [Content_Types].xml is left as it is; every other member has its main and relationship
        // namespaces replaced.
        Members strict = plain;
        for (auto& part : strict) {
            if (part.first == QLatin1String("[Content_Types].xml"))
                continue;
            part.second.replace(mainNs, kStrictMain);
            part.second.replace(relNs, kStrictRel);
        }
        out << Case{"strict.xlsx", packed(strict), "office", "changed", "Strict Open XML"};
    }
    // A UTF-16 sheet or styles part is handed to the office, which must still apply the font.
    out << Case{"utf16-sheet.xlsx",
                packed(withPart(plain, QStringLiteral("xl/worksheets/sheet1.xml"), utf16(sheet(cellRow())))), "office",
                "changed", "not in UTF-8"};
    out << Case{"utf16-styles.xlsx", packed(withPart(plain, QStringLiteral("xl/styles.xml"), utf16(plainStyles()))),
                "office", "changed", "not in UTF-8"};
    {
        QByteArray xfs;
        // 64,000 xf entries are written here; the report is expected to name 64,001 cell formats.
        for (int i = 0; i < 64000; ++i)
            xfs += "<xf numFmtId=\"0\" fontId=\"0\"/>";
        const QByteArray stylesXml = styles("<font><sz val=\"11\"/><name val=\"Calibri\"/></font>", xfs);
        out << Case{"many-formats.xlsx", packed(withPart(plain, QStringLiteral("xl/styles.xml"), stylesXml)), "office",
                    "changed", "64,001 cell formats"};
    }
    {
        Book book;
        // A2 refers to shared string 7, but the table holds only one string, index 0.
        book.sheets << Book::Sheet{QStringLiteral("Sheet1"),
                                   sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"A2\" t=\"s\"><v>7</v></c>"
                                         "</row>"),
                                   {}};
        book.sharedStrings = sharedStrings({"<t>one</t>"});
        out << Case{"missing-string.xlsx", packed(members(book)), "office", "changed", "shared string 7"};
    }
    // What the native edit does itself.
    out << Case{
        "no-fonts.xlsx",
        packed(withPart(plain, QStringLiteral("xl/styles.xml"),
                        "<?xml version=\"1.0\"?>\n<styleSheet xmlns=\"" + mainNs
                            + "\"><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\"/></cellXfs></styleSheet>")),
        "native", "changed", ""};
    // The opposite of no-fonts: a fonts list but no cellXfs; both are still edited natively.
    out << Case{"no-cell-formats.xlsx",
                packed(withPart(plain, QStringLiteral("xl/styles.xml"),
                                "<?xml version=\"1.0\"?>\n<styleSheet xmlns=\"" + mainNs
                                    + "\"><fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font>"
                                      "</fonts></styleSheet>")),
                "native", "changed", ""};
    {
        QByteArray prefixed = plainStyles();
        // Every tag gets the s prefix: "</" first becomes "<s:/" and is turned into "</s:", the
        // declaration is restored, and s is bound in place of the default namespace.
        prefixed.replace("<", "<s:").replace("<s:/", "</s:").replace("<s:?xml", "<?xml").replace("xmlns=", "xmlns:s=");
        out << Case{"prefixed-styles.xlsx", packed(withPart(plain, QStringLiteral("xl/styles.xml"), prefixed)),
                    "native", "changed", ""};
    }
    {
        // The relationship names "sheet 1.xml" percent-encoded, as a URI does.
        Members spaced;
        // The sheet part's name gets a space, and each member's bytes are rewritten to refer to it
        // as sheet%201.xml, which the edit must decode to find the part.
        for (auto part : plain) {
            if (part.first == QLatin1String("xl/worksheets/sheet1.xml"))
                part.first = QStringLiteral("xl/worksheets/sheet 1.xml");
            part.second.replace("worksheets/sheet1.xml", "worksheets/sheet%201.xml");
            spaced << part;
        }
        out << Case{"percent-encoded.xlsx", packed(spaced), "native", "changed", ""};
    }
    // Without _rels/.rels the edit must still find the workbook.
    out << Case{"no-package-relationships.xlsx", packed(without(plain, QStringLiteral("_rels/.rels"))), "native",
                "changed", ""};
    // Protected with a password: a compound file holding the encrypted package.
    out << Case{"encrypted.xlsx", encryptedWorkbook(), "native", "failed", "password"};
    // The same encrypted bytes under the binary workbook's extension must be refused in the same
    // way.
    out << Case{"encrypted.xlsb", encryptedWorkbook(), "native", "failed", "password"};
    {
        Book book;
        // Sheet protection makes the native engine fail the file instead of handing it on.
        book.sheets << Book::Sheet{
            QStringLiteral("Locked"), sheet(cellRow(), {}, "<sheetProtection sheet=\"1\"/>"), {}};
        out << Case{"protected.xlsx", packed(members(book)), "native", "failed", "is protected"};
    }
    {
        // Long repeated text: deflate shrinks it about a thousand times.
        const QByteArray text(30000, 'x');
        QByteArray rows;
        // With bytes false, the loop condition fails at once and an empty sheet is packed, so the
        // large part is never built.
        if (bytes)
            rows.reserve(100 << 20);
        // Rows of some 30,000 bytes each are added until the text passes 96 << 20 bytes, about
        // 3,350 rows; the 100 MiB reserve avoids regrowing the buffer.
        for (int r = 1; bytes && rows.size() < (96 << 20); ++r)
            rows += "<row r=\"" + QByteArray::number(r) + "\"><c r=\"A" + QByteArray::number(r)
                + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c></row>";
        out << Case{"repetitive.xlsx", packed(withPart(plain, QStringLiteral("xl/worksheets/sheet1.xml"), sheet(rows))),
                    "native", "changed", ""};
    }
    QFile::remove(scratch);
    return out;
}

void TestNativeBatchRuns::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Every font the run writes must be installed before anything is built.
    const QString missing = missingFonts({kFont});
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    QDir(m_dir.path()).mkpath(QStringLiteral("in"));
    // Writes each case under in/ with its full bytes, the large sheet included.
    for (const Case& c : cases(m_dir.path())) {
        QFile file(m_dir.filePath(QStringLiteral("in/") + QLatin1String(c.file)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
    }
    // One auto run over the whole in folder with a single job; its report feeds every row of the
    // data test.
    m_autoRun = runTool(
        {"--engine", "auto", "--font", kFont, "--jobs", "1", "--output-dir", "out", "--report", "auto.jsonl", "in"});
    m_auto = reportLines(m_dir.filePath(QStringLiteral("auto.jsonl")));
}

// A failed run may leave the tool's offices.
void TestNativeBatchRuns::cleanupTestCase()
{
    killBatchOffices();
}

void TestNativeBatchRuns::autoHandsOnWhatTheEditDoesNotTake_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("says");
    QTemporaryDir scratch;
    // Rows only need names and expectations, so the cases are built without the large sheet, in a
    // throwaway folder.
    for (const Case& c : cases(scratch.path(), false))
        QTest::newRow(c.file) << QString::fromLatin1(c.file) << QString::fromLatin1(c.engine)
                              << QString::fromLatin1(c.status) << QString::fromLatin1(c.says);
}

void TestNativeBatchRuns::autoHandsOnWhatTheEditDoesNotTake()
{
    QFETCH(QString, file);
    QFETCH(QString, engine);
    QFETCH(QString, status);
    QFETCH(QString, says);
    QVERIFY2(m_auto.contains(file), m_autoRun.err.constData());
    const QJsonObject line = m_auto.value(file);
    const QString text = QJsonDocument(line).toJson(QJsonDocument::Compact);
    QVERIFY2(line.value(QLatin1String("status")).toString() == status, qPrintable(text));
    QCOMPARE(line.value(QLatin1String("engine")).toString(), engine);
    const QString output = m_dir.filePath(QStringLiteral("out/") + file);
    // A failed file must name its reason in error and leave no output file.
    if (status == QLatin1String("failed")) {
        QVERIFY2(line.value(QLatin1String("error")).toString().contains(says), qPrintable(text));
        QVERIFY(!QFile::exists(output));
        return;
    }
    // Handed on: why is said; done natively: nothing to say.
    QVERIFY2(line.value(QLatin1String("why")).toString().contains(says), qPrintable(text));
    // An empty says always passes the contains check above, so files done natively are checked by
    // the absence of why.
    if (says.isEmpty())
        QVERIFY2(!line.contains(QLatin1String("why")), qPrintable(text));
    // Either way, A1 in the written workbook must carry the new font.
    QCOMPARE(fontOfA1(QFile::encodeName(output)), kFont);
}

// Three identical runs in place: the first changes the workbook, the second
// and third find every font and format there and leave its bytes as they are.
void TestNativeBatchRuns::repeatedRunsChangeNothing()
{
    Book book;
    // A1 and A2 show a shared string with a bold Arial run; A3 holds an italic Arial run inline;
    // A4 uses format 2 with the bold font.
    book.sheets << Book::Sheet{
        QStringLiteral("Sheet1"),
        sheet("<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"A2\" s=\"1\" t=\"s\"><v>0</v></c>"
              "<c r=\"A3\" t=\"inlineStr\"><is><r><rPr><i/><rFont val=\"Arial\"/></rPr><t>in</t></r></is></c>"
              "<c r=\"A4\" s=\"2\"><v>4</v></c></row>"),
        {}};
    // Two fonts, plain and bold, and three cell formats; format 1 uses number format 164, whose
    // ";;;" code hides the value.
    book.styles = styles("<font><sz val=\"11\"/><color theme=\"1\"/><name val=\"Calibri\"/><scheme val=\"minor\"/>"
                         "</font><font><b/><sz val=\"11\"/><name val=\"Calibri\"/></font>",
                         "<xf numFmtId=\"0\" fontId=\"0\"/><xf numFmtId=\"164\" fontId=\"0\"/>"
                         "<xf numFmtId=\"2\" fontId=\"1\"/>",
                         "<numFmt numFmtId=\"164\" formatCode=\";;;\"/>");
    book.sharedStrings = sharedStrings({"<r><rPr><b/><rFont val=\"Arial\"/></rPr><t>bold</t></r><r><t>x</t></r>"});
    const QString path = m_dir.filePath(QStringLiteral("again.xlsx"));
    write(QFile::encodeName(path), members(book));
    const QStringList arguments{"--engine", "native",  "--font",     kFont,      "--size",      "13",
                                "--color",  "#123456", "--in-place", "--report", "again.jsonl", "again.xlsx"};
    // bytes[0] is the workbook before any run, and bytes[1] to bytes[3] follow each of the three
    // runs.
    QList<QByteArray> bytes{fileBytes(path)};
    QStringList statuses;
    std::vector<Styles> styles;
    for (int run = 0; run < 3; ++run) {
        const ToolRun done = runTool(arguments, 120000);
        QVERIFY2(done.status == 0, done.err.constData());
        statuses << reportLines(m_dir.filePath(QStringLiteral("again.jsonl")))
                        .value(QStringLiteral("again.xlsx"))
                        .value(QLatin1String("status"))
                        .toString();
        bytes << fileBytes(path);
        styles.push_back(readStyles(read(QFile::encodeName(path), QStringLiteral("xl/styles.xml"))));
    }
    // Only the first run reports a change; the next two must find nothing to do.
    QCOMPARE(statuses, (QStringList{"changed", "unchanged", "unchanged"}));
    // bytes[2] and bytes[3] must equal bytes[1]: an unchanged file is not rewritten at all.
    QVERIFY(bytes[1] != bytes[0]);
    QVERIFY(bytes[2] == bytes[1]);
    QVERIFY(bytes[3] == bytes[1]);
    QCOMPARE(styles[0].fonts.size(), size_t(4)); // plain and bold, each in the new font
    // The later runs add no fonts and no cell formats; they reuse the ones the first run made.
    QCOMPARE(styles[2].fonts.size(), styles[0].fonts.size());
    QCOMPARE(styles[2].cellFormats.size(), styles[0].cellFormats.size());
    QCOMPARE(fontOfA1(QFile::encodeName(path)), kFont);
}

// Under --engine native as under auto, an encrypted workbook of either
// format is refused with the verdict, nothing is written for it, and the
// run goes on to the next file.
void TestNativeBatchRuns::encryptedUnderNativeEndsOnlyItsFile()
{
    QDir(m_dir.path()).mkpath(QStringLiteral("locked"));
    for (const char* name : {"locked/encrypted.xlsb", "locked/encrypted.xlsx"}) {
        QFile file(m_dir.filePath(QLatin1String(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(encryptedWorkbook(20000));
    }
    // A plain workbook in the same folder shows that the run goes on past the refused files.
    write(QFile::encodeName(m_dir.filePath(QStringLiteral("locked/plain.xlsx"))), plainBook());
    const ToolRun done = runTool({"--engine", "native", "--font", kFont, "--jobs", "1", "--output-dir", "locked-out",
                                  "--report", "locked.jsonl", "locked"});
    // The run as a whole exits non-zero because files failed.
    QVERIFY2(done.status != 0, done.err.constData());
    const QMap<QString, QJsonObject> lines = reportLines(m_dir.filePath(QStringLiteral("locked.jsonl")));
    for (const QString file : {QStringLiteral("encrypted.xlsb"), QStringLiteral("encrypted.xlsx")}) {
        const QString text = QJsonDocument(lines.value(file)).toJson(QJsonDocument::Compact);
        QCOMPARE(lines.value(file).value(QLatin1String("status")).toString(), QStringLiteral("failed"));
        const QString error = lines.value(file).value(QLatin1String("error")).toString();
        // The error must name both the password protection and the file.
        QVERIFY2(error.contains(QLatin1String("protected with a password")) && error.contains(file), qPrintable(text));
        QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("locked-out/") + file)));
    }
    QCOMPARE(lines.value(QStringLiteral("plain.xlsx")).value(QLatin1String("status")).toString(),
             QStringLiteral("changed"));
    // The plain workbook is written to the output folder with the new font.
    QCOMPARE(fontOfA1(QFile::encodeName(m_dir.filePath(QStringLiteral("locked-out/plain.xlsx")))), kFont);
}

QTEST_GUILESS_MAIN(TestNativeBatchRuns)
#include "test_native_batch_runs.moc"
