/*
 * Changes the fonts of a binary workbook's cells in place by streaming each worksheet part record
 * by record through SheetPass. For every cell SheetPass decides whether the cell shows text, and
 * for cells that do it rewrites the three-byte style index and any inline run fonts through a
 * SpliceWriter. XlsbEdit::run reads the styles part and a flag byte per shared string first, then
 * scans the sheets in scope. When no shared string is rich and undecided cells are not being
 * collected, one pass per sheet both decides and writes. Otherwise every sheet is decided first,
 * the other sheets are read only to mark the strings they use, and the sheet, string and styles
 * parts are written afterwards. SharedStrings carries the flags between these passes, and the
 * styles part is written last because string runs may add fonts.
 */
#include "ooxml/XlsbEdit.h"

#include "ooxml/CellDisplay.h"
#include "ooxml/NumberFormat.h"
#include "ooxml/PackageError.h"
#include "ooxml/PartBuffer.h"
#include "ooxml/ReadAhead.h"
#include "ooxml/SharedStrings.h"
#include "ooxml/SpliceWriter.h"
#include "ooxml/XlsbRecords.h"
#include "ooxml/XlsbStyles.h"
#include "ooxml/ZipPackage.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace ooxml {

namespace {

// Row and column numbers in records are zero-based, so the checks below reject any value equal to
// or above these sheet limits, and conditional ranges are clamped to one below them.
constexpr quint32 mostRows = 1048576;
constexpr quint32 mostColumns = 16384;
// A cell record: the column, then the style index in three bytes.
constexpr qint64 cellStyle = 4;
// The cell's value starts at byte 8, after the column's four bytes, the three style bytes and one
// more byte.
constexpr qint64 cellValue = 8;
// Conditional format types whose rules name no differential format.
constexpr quint32 colorScaleRule = 3;
constexpr quint32 dataBarRule = 4;
constexpr quint32 iconSetRule = 6;

bool isCell(quint32 type)
{
    // Any type numbered from CellBlank through FmlaError counts as a cell record, and CellRString,
    // named apart, does too.
    return (type >= xlsb::type::CellBlank && type <= xlsb::type::FmlaError) || type == xlsb::type::CellRString;
}

// The runs of a rich string (RichStr: flags, the text, then the runs when
// its first bit is set): where each run's font index lies in the body.
std::vector<qint64> runFontPlaces(const xlsb::Body& body, qint64 at)
{
    // The returned offsets are relative to the body, so callers add the record's body offset
    // before splicing.
    std::vector<qint64> places;
    const quint8 flags = body.u8(at);
    // An empty result is what readStrings takes to mean the string is not rich.
    if (!(flags & 1))
        return places;
    // The text starts one byte after at, past the flags. With three characters at at = 8, the text
    // ends at 9 + 4 + 6 = 19. The run count sits at 19, the first run at 23, and its font at 25.
    const qint64 runs = body.wideStringEnd(at + 1);
    const qint64 count = body.u32(runs);
    // The whole run array is checked before reserve, so a count larger than the body throws
    // instead of allocating for it.
    body.need(runs + 4, count * 4);
    places.reserve(size_t(count));
    for (qint64 i = 0; i < count; ++i)
        places.push_back(runs + 4 + 4 * i + 2);
    return places;
}

// The passes over one worksheet part, as for the XML sheets: scan decides
// every cell and marks the shared strings, references marks the strings of a
// sheet that does not change, write puts the new style indexes in place.
class SheetPass
{
public:
    // Scan decides and counts, References only marks the rich strings, and Write replays a decided
    // sheet into a new part.
    enum class Mode { Scan, References, Write };

    // known: the sheet's conditional formats, read by an earlier pass.
    SheetPass(const ZipPackage& package, const WorkbookPackage::Sheet& sheet, const XlsbStyles& styles,
              SharedStrings& strings, Mode mode, UndecidedCells* undecided,
              std::shared_ptr<const SheetConditions> known = {})
        : m_package(package)
        , m_sheet(sheet)
        , m_partName(package.name(sheet.member))
        , m_styles(styles)
        , m_strings(strings)
        , m_mode(mode)
        , m_undecided(undecided)
        , m_known(std::move(known))
    {
    }

    // Returns a result with rescan set, and leaves out unfinished, when conditional formats found
    // at the end of the part change cells that were decided without them.
    SheetScan run(const std::function<void()>& check, QIODevice* out = nullptr, XlsbStyles::Edit* edit = nullptr)
    {
        // The writer lives only for this call, so m_writer must not be used after run returns.
        std::optional<SpliceWriter> writer;
        if (out)
            writer.emplace(*out);
        m_writer = writer ? &*writer : nullptr;
        m_styleEdit = edit;
        xlsb::RecordStream records(m_partName, [&](const xlsb::Record& r, const xlsb::Body& body) {
            // Replacements for a record are made inside onRecord, before the writer may flush
            // through that record's end.
            onRecord(r, body);
            if (m_writer)
                m_writer->flushTo(r.end());
        });
        // When out is a PartBuffer, its blocks go to ReadAhead::stream; for any other device, or
        // none, null is passed.
        const auto* part = dynamic_cast<const PartBuffer*>(out);
        ReadAhead::stream(
            m_package, m_sheet.member,
            [&](const char* data, qint64 size) {
            // The raw bytes reach the writer before the parser, so a record's bytes are already
            // held when its sink asks for splices inside it.
            if (m_writer)
                m_writer->append(data, size);
            records.feed(data, size);
            },
            check, part ? part->blocks() : nullptr);
        records.finish();
        // The conditional formats come after the cells: where they change
        // cells decided without them, what was written is void and the
        // sheet is read again knowing them.
        if (!m_known && m_found->changeDecided(m_numbersShown, m_hiddenByFormat, m_valueCells)) {
            SheetScan again;
            again.rescan = true;
            again.conditions = m_found;
            return again;
        }
        // Skipped on the rescan return above, so the output of a pass that asked for a rescan is
        // never finished.
        if (m_writer)
            m_writer->finish();
        // In a first pass m_known is null. In a second or Write pass it is the set of conditions
        // found earlier, which run keeps for the later write.
        m_result.conditions = m_known;
        return m_result;
    }

private:
    // Converts the zero-based position to a reference: row 0 and column 2 give columnName(3)
    // followed by 1.
    QString cellName() const { return columnName(qint64(m_column) + 1) + QString::number(qint64(m_row) + 1); }
    QString where() const { return Worksheet::cellReference(m_sheet.name, cellName()); }

    void onRecord(const xlsb::Record& r, const xlsb::Body& body)
    {
        switch (r.type) {
        case xlsb::type::BeginWsView:
            // Only the first sheet view sets whether zeros show, from bit 0x10 of its first two
            // bytes.
            if (!m_sawView)
                m_showZeros = body.u16(0) & 0x10;
            m_sawView = true;
            break;
        case xlsb::type::SheetProtection:
            m_result.isProtected = body.u32(2) != 0;
            break;
        case xlsb::type::SheetProtectionIso:
            m_result.isProtected = body.u32(4) != 0;
            break;
        case xlsb::type::RowHdr:
            // The row stays in effect for every cell record until the next row header.
            m_row = body.u32(0);
            if (m_row >= mostRows)
                throw PackageError(QStringLiteral("the part %1 has a row numbered %2, beyond a sheet's %3 rows")
                                       .arg(m_partName)
                                       .arg(qint64(m_row) + 1)
                                       .arg(mostRows));
            break;
        case xlsb::type::ValueMeta:
            // Returning here skips the reset at the end, so the flag holds for exactly the one
            // record that follows this one.
            m_valueMeta = true;
            return;
        case xlsb::type::BeginConditionalFormatting:
            startConditional(body);
            break;
        case xlsb::type::BeginCfRule: {
            // iType, iTemplate, dxfId, iPri, iParam, two reserved, then the
            // flags, of which the second stops the rules after a true one.
            const quint32 kind = body.u32(0);
            if (kind != colorScaleRule && kind != dataBarRule && kind != iconSetRule)
                m_rules.numberFormat(m_styles.dxfNumberFormat(qint32(body.u32(8))));
            if (body.u16(28) & 0x02)
                m_rules.mayStop = true;
            break;
        }
        case xlsb::type::BeginDatabar:
            // bLenMin, bLenMax, fShowValue.
            if (body.u8(2) == 0)
                m_rules.hideValues = true;
            break;
        case xlsb::type::BeginIconSet:
            // iSet, then fIcon: the icon alone, without the value.
            if (body.u8(4) & 0x01)
                m_rules.hideValues = true;
            break;
        case xlsb::type::EndConditionalFormatting:
            // The rules gathered since the begin record are added for every range of this block,
            // then cleared for the next block.
            m_rules.addTo(*m_found, m_areas);
            m_rules = SheetConditions::Rules();
            m_areas.clear();
            break;
        default:
            if (isCell(r.type))
                cell(r, body);
            break;
        }
        // Every record other than ValueMeta clears the flag, so a value-metadata record marks only
        // the cell right after it.
        m_valueMeta = false;
    }

    void startConditional(const xlsb::Body& body)
    {
        // ccf, fPivot, then the ranges: their count and each range's first and
        // last row and column.
        m_rules = SheetConditions::Rules();
        m_areas.clear();
        // The range count sits at byte 8, and 16 bytes per range follow from byte 12; the product
        // is taken in 64 bits so a large count cannot wrap before need checks it.
        const quint32 count = body.u32(8);
        body.need(12, 16 * qint64(count));
        QStringList ranges;
        for (quint32 i = 0; i < count; ++i) {
            const qint64 at = 12 + 16 * qint64(i);
            // Clamping keeps an oversized range inside the sheet, and areas are stored one-based
            // to match the row and column numbers used elsewhere.
            const quint32 firstRow = std::min(body.u32(at), mostRows - 1);
            const quint32 lastRow = std::min(body.u32(at + 4), mostRows - 1);
            const quint32 firstColumn = std::min(body.u32(at + 8), mostColumns - 1);
            const quint32 lastColumn = std::min(body.u32(at + 12), mostColumns - 1);
            m_areas.push_back(
                {qint64(firstRow) + 1, qint64(firstColumn) + 1, qint64(lastRow) + 1, qint64(lastColumn) + 1});
            // Only the first 16 ranges go into the text form, but every range still counts as an
            // area.
            if (i >= 16)
                continue;
            QString range = columnName(qint64(firstColumn) + 1) + QString::number(qint64(firstRow) + 1);
            // A single-cell range is written without a colon part.
            if (firstRow != lastRow || firstColumn != lastColumn)
                range += QLatin1Char(':') + columnName(qint64(lastColumn) + 1) + QString::number(qint64(lastRow) + 1);
            ranges << range;
        }
        m_sqref = ranges.join(QLatin1Char(','));
    }

    qint64 sharedString(const xlsb::Body& body) const
    {
        // Throws rather than returns for an index past the strings read, so every caller may use
        // the index to look up flags.
        const quint32 index = body.u32(cellValue);
        if (qint64(index) >= m_strings.count())
            throw PackageError(
                QStringLiteral("the cell %1 names the shared string %2, which the workbook does not have")
                    .arg(where())
                    .arg(index));
        return index;
    }

    CellDisplay::Sheet displaySheet() const { return CellDisplay::Sheet{m_showZeros, m_known.get()}; }

    // The office's import of binary workbooks carries no conditional formats:
    // whether a rule stops an icon set or data bar that hides the cell's value
    // is not the office's to tell, and such a cell stays undecided.
    bool officeCanTell() const
    {
        const qint64 row = qint64(m_row) + 1, column = qint64(m_column) + 1;
        return !(m_known && SheetConditions::covers(m_known->valuesHidden, row, column)
                 && SheetConditions::covers(m_known->mayStop, row, column));
    }

    Display textDisplay(bool hasText) const
    {
        return CellDisplay::text(hasText, m_styles.numberFormat(m_format), displaySheet(), qint64(m_row) + 1,
                                 qint64(m_column) + 1, &m_byFormat);
    }

    Display numberDisplay(double value) const
    {
        if (!std::isfinite(value))
            throw PackageError(QStringLiteral("the cell %1 holds a number that is not finite").arg(where()));
        return CellDisplay::number(value, m_styles.numberFormat(m_format), displaySheet(), qint64(m_row) + 1,
                                   qint64(m_column) + 1, &m_byFormat);
    }

    // The window's rule: does the cell show any text?
    Display decide(quint32 type, const xlsb::Body& body) const
    {
        // Reset first because textDisplay and numberDisplay set it through a pointer; mutable
        // because decide is const.
        m_byFormat = false;
        if (m_valueMeta)
            return Display::unknown(QStringLiteral("a picture or other rich value in the cell"));
        // Any non-blank cell that a condition may restyle is answered before its value is read.
        if (type != xlsb::type::CellBlank
            && CellDisplay::mayChange(displaySheet(), qint64(m_row) + 1, qint64(m_column) + 1))
            return CellDisplay::changedByCondition();
        switch (type) {
        case xlsb::type::CellBlank:
            return Display::no();
        case xlsb::type::CellRk:
            return numberDisplay(xlsb::rkValue(body.u32(cellValue)));
        case xlsb::type::CellReal:
        case xlsb::type::FmlaNum:
            return numberDisplay(body.f64(cellValue));
        case xlsb::type::CellError:
        case xlsb::type::FmlaError:
            // The value byte is read only so that a record too short to hold it throws.
            body.u8(cellValue);
            return Display::yes();
        case xlsb::type::CellBool:
        case xlsb::type::FmlaBool:
            body.u8(cellValue);
            return CellDisplay::boolean(m_styles.numberFormat(m_format));
        case xlsb::type::CellSt:
        case xlsb::type::FmlaString:
            // An empty string ends at cellValue + 4, so only a string of at least one character
            // shows text.
            return textDisplay(body.wideStringEnd(cellValue) > cellValue + 4);
        case xlsb::type::CellRString:
            // The runs are read only to check their bounds. The text follows a flags byte, so it
            // starts one byte later than in CellSt.
            runFontPlaces(body, cellValue);
            return textDisplay(body.wideStringEnd(cellValue + 1) > cellValue + 5);
        case xlsb::type::CellIsst:
            // Empty was set by readStrings when the string has no characters.
            return textDisplay(!(m_strings.flags(sharedString(body)) & SharedStrings::Empty));
        default:
            return Display::no();
        }
    }

    void cell(const xlsb::Record& r, const xlsb::Body& body)
    {
        m_column = body.u32(0);
        if (m_column >= mostColumns)
            throw PackageError(QStringLiteral("the part %1 has a cell in column %2, beyond a sheet's %3 columns")
                                   .arg(m_partName)
                                   .arg(qint64(m_column) + 1)
                                   .arg(mostColumns));
        // The style index is three bytes at cellStyle and must name an existing cell format in
        // every mode.
        m_format = int(body.u24(cellStyle));
        if (m_format >= m_styles.cellFormatCount())
            throw PackageError(QStringLiteral("the cell %1 names the cell format %2, which the workbook does not have")
                                   .arg(where())
                                   .arg(m_format));
        // For a shared-string cell this also checks the index against the string count, in every
        // mode.
        const bool richString
            = r.type == xlsb::type::CellIsst && (m_strings.flags(sharedString(body)) & SharedStrings::Rich);
        // A References pass decides nothing and writes nothing: it only records that a sheet left
        // as it is uses the rich string.
        if (m_mode == Mode::References) {
            if (richString)
                m_strings.mark(sharedString(body), SharedStrings::UsedByUnchanged);
            return;
        }
        Display display = decide(r.type, body);
        // A cell that conditions may hide in a way the office's import cannot see stays unknown,
        // and the next step throws Undecided.
        if (display.shows == Display::Shows::Unknown && m_undecided && officeCanTell())
            display = m_undecided->decide(m_sheet.name, qint64(m_row) + 1, qint64(m_column) + 1, where(), display.why);
        if (m_mode == Mode::Scan) {
            // Counting starts only once the cell is known, so an undecided cell stops the scan
            // before any counter moves.
            if (display.shows == Display::Shows::Unknown)
                throw Undecided{where() + QStringLiteral(": ") + display.why};
            if (r.type != xlsb::type::CellBlank)
                ++m_valueCells;
            const bool changes = display.shows == Display::Shows::Yes;
            const bool number
                = r.type == xlsb::type::CellRk || r.type == xlsb::type::CellReal || r.type == xlsb::type::FmlaNum;
            if (changes && number)
                ++m_numbersShown;
            if (!changes && m_byFormat)
                ++m_hiddenByFormat;
            // The post-increment tests the count before this cell, so the first changing cell's
            // name is kept.
            if (changes && m_result.changedCells++ == 0)
                m_result.firstChanged = cellName();
            if (changes && m_styleEdit && editChanges(r, body))
                ++m_result.differingCells;
            // A rich shared string used by both changed and unchanged cells is what strings.plan
            // later turns into a copy.
            if (richString)
                m_strings.mark(sharedString(body),
                               changes ? SharedStrings::UsedByChanged : SharedStrings::UsedByUnchanged);
        } else if (display.shows == Display::Shows::Unknown) {
            throw PackageError(QStringLiteral("the cell %1 changed between two readings").arg(where()));
        }
        if (m_writer && display.shows == Display::Shows::Yes)
            editCell(r, body);
    }

    // Whether the edit changes the cell's font: its format, or its text's runs.
    bool editChanges(const xlsb::Record& r, const xlsb::Body& body) const
    {
        if (m_styleEdit->newFormat(m_format) != m_format)
            return true;
        if (r.type == xlsb::type::CellIsst) {
            const quint8 flags = m_strings.flags(sharedString(body));
            return (flags & SharedStrings::Rich) && (flags & SharedStrings::EditChanges);
        }
        if (r.type == xlsb::type::CellRString) {
            for (qint64 place : runFontPlaces(body, cellValue)) {
                if (!m_styleEdit->keepsFont(body.u16(place)))
                    return true;
            }
        }
        return false;
    }

    void editCell(const xlsb::Record& r, const xlsb::Body& body)
    {
        // A cell that already has the font keeps its bytes.
        if (!editChanges(r, body))
            return;
        // In Write mode the counter starts at zero, so it counts the cells actually rewritten.
        if (m_mode == Mode::Write)
            ++m_result.changedCells;
        const int format = m_styleEdit->newFormat(m_format);
        // Three bytes replace three, so the record and the part keep their lengths.
        if (format != m_format)
            m_writer->replace(r.body + cellStyle, r.body + cellStyle + 3, xlsb::littleEndian(quint32(format), 3));
        if (r.type == xlsb::type::CellIsst) {
            const qint64 copy = m_strings.copyOf(sharedString(body));
            // A negative copyOf means the string is edited in place by writeStrings, so the cell
            // keeps its index.
            if (copy >= 0)
                m_writer->replace(r.body + cellValue, r.body + cellValue + 4, xlsb::littleEndian(quint32(copy), 4));
        } else if (r.type == xlsb::type::CellRString) {
            for (qint64 place : runFontPlaces(body, cellValue)) {
                // Each run's two-byte font index is replaced in place, so the inline string keeps
                // its length.
                const int font = m_styleEdit->newFont(body.u16(place));
                m_writer->replace(r.body + place, r.body + place + 2, xlsb::littleEndian(quint32(font), 2));
            }
        }
    }

    const ZipPackage& m_package;
    const WorkbookPackage::Sheet& m_sheet;
    QString m_partName;
    const XlsbStyles& m_styles;
    SharedStrings& m_strings;
    Mode m_mode;
    UndecidedCells* m_undecided; // none: an undecided cell throws Undecided
    SpliceWriter* m_writer = nullptr;
    XlsbStyles::Edit* m_styleEdit = nullptr;
    SheetScan m_result;
    // Zero-based; set by RowHdr and checked there against mostRows.
    quint32 m_row = 0;
    quint32 m_column = 0;
    int m_format = 0;
    bool m_valueMeta = false;
    bool m_showZeros = true;
    bool m_sawView = false;
    qint64 m_valueCells = 0;
    qint64 m_numbersShown = 0;
    qint64 m_hiddenByFormat = 0;
    mutable bool m_byFormat = false; // the last cell's own number format hid it
    // Null on a first pass; otherwise the conditions a previous pass found, used for display
    // decisions.
    std::shared_ptr<const SheetConditions> m_known;
    // Filled during this pass and handed back through the rescan result.
    std::shared_ptr<SheetConditions> m_found = std::make_shared<SheetConditions>();
    SheetConditions::Rules m_rules;
    std::vector<SheetConditions::Area> m_areas;
    QString m_sqref;
};

// Decides every cell of a sheet, writing it to out along the way when out is
// given; a sheet whose conditional formats came too late for that pass is
// read again knowing them (and then not written: rescan says so).
SheetScan scanSheet(const ZipPackage& package, const WorkbookPackage::Sheet& sheet, const XlsbStyles& styles,
                    SharedStrings& strings, const std::function<void()>& check, UndecidedCells* undecided,
                    QIODevice* out = nullptr, XlsbStyles::Edit* edit = nullptr)
{
    // The second pass writes nothing, because out already holds the first pass's unfinished bytes.
    SheetScan scan = SheetPass(package, sheet, styles, strings, SheetPass::Mode::Scan, undecided).run(check, out, edit);
    if (!scan.rescan)
        return scan;
    SheetScan again = SheetPass(package, sheet, styles, strings, SheetPass::Mode::Scan, undecided, scan.conditions)
                          .run(check, nullptr, edit);
    // Setting rescan when out was given tells the caller to discard that part; run then writes the
    // sheet later with the conditions.
    again.rescan = out != nullptr;
    return again;
}

// The shared-strings part: a byte of flags per string.
void readStrings(const ZipPackage& package, qint64 member, const XlsbStyles::Edit& edit, SharedStrings& strings,
                 const std::function<void()>& check)
{
    // Strings are appended in record order, so the position of each SstItem is its shared-string
    // index.
    xlsb::RecordStream records(package.name(member), [&](const xlsb::Record& r, const xlsb::Body& body) {
        if (r.type != xlsb::type::SstItem)
            return;
        quint8 flags = 0;
        // The text starts after one flags byte, so an end at 5 means zero characters.
        if (body.wideStringEnd(1) == 5)
            flags |= SharedStrings::Empty;
        const std::vector<qint64> runs = runFontPlaces(body, 0);
        if (!runs.empty())
            flags |= SharedStrings::Rich;
        for (qint64 place : runs) {
            // One run whose font the edit changes is enough to mark the whole string.
            if (!edit.keepsFont(body.u16(place))) {
                flags |= SharedStrings::EditChanges;
                break;
            }
        }
        strings.append(member, flags);
    });
    package.stream(
        member, [&](const char* data, qint64 size) { records.feed(data, size); }, check);
    records.finish();
}

// Writes the shared-strings part with the runs of the strings changed cells
// use in their new fonts; a string unchanged cells use as well is copied to
// the end of the list, and the changed cells point at the copy.
void writeStrings(const ZipPackage& package, const SharedStrings& strings, XlsbStyles::Edit& styles, QIODevice& out,
                  const std::function<void()>& check)
{
    const qint64 member = strings.member();
    // Counts the strings strings.plan chose to copy; each adds one string at the end of the list.
    qint64 copyCount = 0;
    for (qint64 i = 0; i < strings.count(); ++i)
        copyCount += strings.copyOf(i) >= 0;
    SpliceWriter writer(out);
    QByteArray copies;
    qint64 index = 0;
    xlsb::RecordStream records(package.name(member), [&](const xlsb::Record& r, const xlsb::Body& body) {
        // Only cstUnique, at bytes 4 to 8, is raised by the number of copies; with 10 strings and
        // 2 copies it becomes 12.
        if (r.type == xlsb::type::BeginSst && copyCount > 0) {
            // cstTotal, then cstUnique.
            const quint32 unique = quint32(strings.count() + copyCount);
            body.need(4, 4);
            writer.replace(r.body + 4, r.body + 8, xlsb::littleEndian(unique, 4));
        } else if (r.type == xlsb::type::SstItem) {
            // Records beyond the strings read get no flags and pass through unchanged.
            const quint8 f = index < strings.count() ? strings.flags(index) : 0;
            if ((f & SharedStrings::Rich) && (f & SharedStrings::UsedByChanged) && (f & SharedStrings::EditChanges)) {
                const std::vector<qint64> places = runFontPlaces(body, 0);
                // The original keeps its old fonts for the unchanged cells, and the rewritten copy
                // is held until the end of the list.
                if (strings.copyOf(index) >= 0) {
                    QByteArray copy(body.data(), int(body.size()));
                    for (qint64 place : places) {
                        const QByteArray font = xlsb::littleEndian(quint32(styles.newFont(body.u16(place))), 2);
                        copy.replace(int(place), 2, font);
                    }
                    copies += xlsb::record(xlsb::type::SstItem, copy);
                    // The copies go into a single splice, so their total is held to the same limit
                    // as a record.
                    if (copies.size() > xlsb::mostHeld)
                        throw PackageError(QStringLiteral("the copies of strings of %1 are larger than a workbook "
                                                          "part can hold")
                                               .arg(package.name(member)));
                } else {
                    for (qint64 place : places)
                        writer.replace(r.body + place, r.body + place + 2,
                                       xlsb::littleEndian(quint32(styles.newFont(body.u16(place))), 2));
                }
            }
            ++index;
        } else if (r.type == xlsb::type::EndSst && !copies.isEmpty()) {
            // An empty range at the start of EndSst inserts the copies just before it, after the
            // last string, in the order of the strings they copy.
            writer.replace(r.start, r.start, copies);
            copies.clear();
        }
        writer.flushTo(r.end());
    });
    package.stream(
        member,
        [&](const char* data, qint64 size) {
        writer.append(data, size);
        records.feed(data, size);
        },
        check);
    records.finish();
    // Copies left over mean no EndSst was seen, so the copies have no place to go.
    if (!copies.isEmpty())
        throw PackageError(QStringLiteral("the part %1 has no end of its strings").arg(package.name(member)));
    writer.finish();
}

} // namespace

XlsbEdit::XlsbEdit(const ZipPackage& package, const WorkbookPackage& workbook, const FontEdit& edit,
                   const std::function<void()>& check, UndecidedCells* undecided)
    : m_package(package)
    , m_workbook(workbook)
    , m_edit(edit)
    , m_check(check)
    , m_undecided(undecided)
{
}

EditOutcome XlsbEdit::run(const std::vector<size_t>& inScope, const SheetChanges& sheetChanges, const NewPart& newPart)
{
    // Cell formats cannot be checked or changed without the styles part.
    if (m_workbook.styles < 0)
        throw PackageError(QStringLiteral("its relationships name no styles part"));
    const XlsbStyles styles(m_package.read(m_workbook.styles), m_package.name(m_workbook.styles));
    XlsbStyles::Edit styleEdit(styles, m_edit);
    SharedStrings strings;
    if (m_workbook.sharedStrings >= 0)
        readStrings(m_package, m_workbook.sharedStrings, styleEdit, strings, m_check);

    // Without strings that may need copies, one pass over each sheet both
    // decides and writes; otherwise every sheet is decided first.
    const bool collecting = m_undecided && m_undecided->collecting();
    // Without rich strings, no string needs a copy, so a sheet can be written while it is decided
    // unless undecided cells are only being collected.
    const bool onePass = !strings.anyRich() && !collecting;
    EditOutcome outcome;
    qint64 differingCells = 0;
    // Sheets with cells to change not written along their scan, with their
    // conditional formats.
    std::vector<std::pair<size_t, std::shared_ptr<const SheetConditions>>> writeLater;
    for (size_t i : inScope) {
        const WorkbookPackage::Sheet& sheet = m_workbook.sheets[i];
        if (sheet.kind != WorkbookPackage::SheetKind::Worksheet)
            continue;
        m_check();
        SheetScan scan;
        bool written = false;
        try {
            if (onePass) {
                newPart(sheet.member, [&](QIODevice& file) {
                    // The fill returns false when nothing differs or a rescan left the part
                    // unfinished, so that part is not kept.
                    scan = scanSheet(m_package, sheet, styles, strings, m_check, m_undecided, &file, &styleEdit);
                    written = !scan.rescan && scan.differingCells > 0;
                    return written;
                });
            } else {
                scan = scanSheet(m_package, sheet, styles, strings, m_check, m_undecided, nullptr, &styleEdit);
            }
        } catch (const Undecided& undecided) {
            outcome.status = EditOutcome::Status::Undecidable;
            outcome.reason = undecided.reason;
            return outcome;
        }
        // Collecting only reads, so no sheet is reported or written.
        if (scan.changedCells == 0 || collecting)
            continue;
        sheetChanges(sheet, scan);
        outcome.cells += scan.changedCells;
        differingCells += scan.differingCells;
        // Sheets already written in one pass are left out; the rest are rewritten with the
        // conditions of their scan so that no rescan is needed.
        if (!written && scan.differingCells > 0)
            writeLater.emplace_back(i, scan.conditions);
    }
    // Where every cell has the font already, the file stays as it is.
    if (differingCells == 0)
        return EditOutcome();

    bool stringsChange = false;
    if (!onePass) {
        // Sheets outside the scope that hold cells are read so that rich strings they use are
        // marked as used by unchanged cells before plan decides the copies.
        for (const size_t i : m_workbook.cellSheetsBesides(inScope)) {
            const WorkbookPackage::Sheet& sheet = m_workbook.sheets[i];
            m_check();
            SheetPass(m_package, sheet, styles, strings, SheetPass::Mode::References, m_undecided).run(m_check);
        }
        stringsChange = strings.plan();
    }
    for (const auto& [i, conditions] : writeLater) {
        m_check();
        const WorkbookPackage::Sheet& sheet = m_workbook.sheets[i];
        // The binding is captured by name because a structured binding cannot be captured directly
        // in C++17.
        newPart(sheet.member, [&, &conditions = conditions](QIODevice& file) {
            SheetPass(m_package, sheet, styles, strings, SheetPass::Mode::Write, m_undecided, conditions)
                .run(m_check, &file, &styleEdit);
            return true;
        });
    }
    if (stringsChange) {
        m_check();
        newPart(strings.member(), [&](QIODevice& file) {
            writeStrings(m_package, strings, styleEdit, file, m_check);
            return true;
        });
    }
    // After the strings, whose runs may add fonts.
    if (styleEdit.adds()) {
        const QByteArray stylesPart = styleEdit.part();
        newPart(m_workbook.styles, [&](QIODevice& file) {
            // A short write throws instead of leaving a truncated styles part.
            if (file.write(stylesPart) != stylesPart.size())
                throw PackageError(QStringLiteral("a new part cannot be held (%1)").arg(file.errorString()));
            return true;
        });
    }
    outcome.status = EditOutcome::Status::Changed;
    return outcome;
}

} // namespace ooxml
