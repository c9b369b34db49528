/*
 * Streams one worksheet part through Pass, an XmlStream subclass, in one of three modes. Scan
 * decides whether each cell shows text, counts changed cells, marks rich shared strings and
 * collects conditional formats. References only marks the rich shared strings that cells use.
 * Write splices new s attributes, shared-string copy indices and inline run fonts into the part
 * through a SpliceWriter as the bytes arrive. Pass uses a stack of element kinds to know where it
 * is, and one reused Cell that startCell resets, the v and is children fill, and endCell consumes.
 * When conditional formats found after the cells would change decisions already made, scan keeps
 * them in m_conditions and either reads the sheet again or asks for a rescan.
 */
#include "ooxml/Worksheet.h"

#include "ooxml/NumberFormat.h"
#include "ooxml/PackageError.h"
#include "ooxml/PartBuffer.h"
#include "ooxml/ReadAhead.h"
#include "ooxml/SharedStrings.h"
#include "ooxml/SpliceWriter.h"
#include "ooxml/StringItem.h"
#include "ooxml/StyleSheet.h"
#include "ooxml/TagText.h"
#include "ooxml/ValueText.h"
#include "ooxml/XmlStream.h"
#include "ooxml/ZipPackage.h"

#include <QIODevice>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace ooxml {

namespace {

// mostHeld is 64 MiB, the most that SpliceWriter may hold for one cell; only the first
// mostValueText bytes of a v text are kept; mostRows and mostColumns are a sheet's limits (column
// 16384 is XFD).
constexpr qint64 mostHeld = qint64(64) << 20;
constexpr int mostValueText = 512;
constexpr qint64 mostRows = 1048576;
constexpr qint64 mostColumns = 16384;

// A missing attribute is neither true nor false, so each caller picks the default: isFalse on a
// missing showZeros keeps zeros shown.
bool isTrue(const char* value)
{
    return value && (std::strcmp(value, "1") == 0 || std::strcmp(value, "true") == 0);
}

bool isFalse(const char* value)
{
    return value && (std::strcmp(value, "0") == 0 || std::strcmp(value, "false") == 0);
}

// The blocks of a part being deflated, which the thread reading ahead helps compress.
BlockDeflate* blocksOf(QIODevice* out)
{
    // Only a PartBuffer output has blocks; any other device gets null, and ReadAhead then streams
    // without that help.
    const auto* part = dynamic_cast<const PartBuffer*>(out);
    return part ? part->blocks() : nullptr;
}

} // namespace

QString Worksheet::cellReference(const QString& sheetName, const QString& cell)
{
    // A name needs no quotes only if it is non-empty, does not start with a digit, and holds only
    // letters, digits, '_' and '.'. For example, "Sheet 1" with B3 gives 'Sheet 1'!B3, and a quote
    // inside the name is doubled.
    bool plain = !sheetName.isEmpty() && !sheetName[0].isDigit();
    for (QChar c : sheetName) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('.'))
            plain = false;
    }
    if (plain)
        return sheetName + QLatin1Char('!') + cell;
    QString quoted = sheetName;
    quoted.replace(QLatin1Char('\''), QLatin1String("''"));
    return QLatin1Char('\'') + quoted + QLatin1String("'!") + cell;
}

class Worksheet::Pass : public XmlStream
{
public:
    // Scan decides cells and may write; References only marks shared strings and never decides;
    // Write edits the cells that decide as shown.
    enum class Mode { Scan, References, Write };

    Pass(Worksheet& sheet, Mode mode, SpliceWriter* writer = nullptr, StyleSheet::Edit* styles = nullptr,
         const FontEdit* edit = nullptr, const SheetConditions* known = nullptr)
        : XmlStream(sheet.m_package.name(sheet.m_member), Attributes::AsWritten)
        , m_sheet(sheet)
        , m_mode(mode)
        , m_writer(writer)
        , m_styleEdit(styles)
        , m_edit(edit)
        , m_known(known)
    {
        m_stack.reserve(32);
        requireUtf8();
    }

    SheetScan result;
    // Conditional formats gathered in Scan mode; scan() adopts them when late() reports that they
    // came after cells they affect.
    std::shared_ptr<SheetConditions> found = std::make_shared<SheetConditions>();

    // Conditions that hide numbers came after numbers decided as shown.
    // Conditions that show what a cell's own format hides came after such cells.
    bool late() const { return !m_known && found->changeDecided(m_numbersShown, m_hiddenByFormat, m_valueCells); }

private:
    enum class Kind : quint8 {
        Other,
        SheetViews,
        SheetData,
        Row,
        Cell,
        Formula,
        Value,
        Inline,
        InlineChild,
        CondFormat,
        Sqref,
        CfDxf
    };
    enum class Type : quint8 { Number, SharedString, InlineString, FormulaString, Boolean, Error, Date };

    // A single Cell is reused for every c element; startCell resets it. start and tagEnd delimit
    // the <c> start tag in the part, and valueStart and valueEnd delimit the v text, so editCell
    // can splice both.
    struct Cell
    {
        qint64 row = 0;
        qint64 column = 0;
        int format = 0;
        Type type = Type::Number;
        bool hasPicture = false;
        bool hasStyle = false; // an s attribute
        bool hasFormula = false;
        bool hasValue = false;
        std::string value; // keeps its room from cell to cell
        qint64 start = 0;
        qint64 tagEnd = 0;
        qint64 valueStart = 0;
        qint64 valueEnd = 0;
        StringItem inlineText;
    };

    QString cellName() const { return columnName(m_cell.column) + QString::number(m_cell.row); }
    QString where() const { return cellReference(m_sheet.m_sheetName, cellName()); }

    void onStart(std::string_view ns, std::string_view local, const char** attributes) override
    {
        // Kept so that onEnd of a self-closing element, which reports no length of its own, ends
        // where its start tag ended.
        m_lastStartEnd = offset() + length();
        // Outside a cell, bytes before this tag never change and are released; inside a cell they
        // stay held until endCell.
        if (m_writer && !m_inCell)
            m_writer->flushTo(offset());
        const bool main = isMain(ns);
        const size_t depth = m_stack.size();
        const Kind parent = depth ? m_stack.back() : Kind::Other;
        Kind kind = Kind::Other;
        // At the root, Strict Open XML is rejected, and so is a non-worksheet namespace, except in
        // References mode.
        if (depth == 0) {
            if (ns.substr(0, ns::strictPrefix.size()) == ns::strictPrefix)
                throw PackageError(QStringLiteral("it is saved as Strict Open XML, which this edit does not take"));
            if (!main && m_mode != Mode::References)
                throw PackageError(QStringLiteral("the part %1 is not a worksheet").arg(partName()));
        } else if (parent == Kind::Inline || parent == Kind::InlineChild) {
            kind = Kind::InlineChild;
            m_cell.inlineText.start(main, local, offset(), length(), attributes);
        } else if (m_conditionalDepth > 0) {
            kind = conditionalChild(ns, local, attributes, parent);
        } else if (main && depth == 1) {
            if (local == "sheetData")
                kind = Kind::SheetData;
            else if (local == "sheetViews")
                kind = Kind::SheetViews;
            else if (local == "sheetProtection")
                result.isProtected = isTrue(attribute(attributes, "sheet"));
            else if (local == "conditionalFormatting")
                kind = startConditional(attribute(attributes, "sqref"));
        } else if (parent == Kind::SheetViews && main && local == "sheetView") {
            // Only the first sheetView's showZeros counts.
            if (!m_sawView)
                m_showZeros = !isFalse(attribute(attributes, "showZeros"));
            m_sawView = true;
        } else if (parent == Kind::SheetData && main && local == "row") {
            kind = Kind::Row;
            const char* r = attribute(attributes, "r");
            // A row without r follows the previous one, and m_cell.row starts at 0, so the first
            // such row is 1; the column is reset so that a cell without r starts at column 1.
            m_cell.row = r ? std::strtoll(r, nullptr, 10) : m_cell.row + 1;
            m_cell.column = 0;
            if (m_cell.row > mostRows)
                throw PackageError(QStringLiteral("the part %1 has a row numbered %2, beyond a sheet's %3 rows")
                                       .arg(partName())
                                       .arg(m_cell.row)
                                       .arg(mostRows));
        } else if (parent == Kind::Row && main && local == "c") {
            kind = Kind::Cell;
            startCell(attributes);
        } else if (parent == Kind::Cell && main) {
            if (local == "f") {
                kind = Kind::Formula;
                m_cell.hasFormula = true;
            } else if (local == "v") {
                kind = Kind::Value;
                m_cell.hasValue = true;
                // Both ends start after the <v> tag, so a self-closing <v/> leaves an empty span.
                m_cell.valueStart = offset() + length();
                m_cell.valueEnd = m_cell.valueStart;
            } else if (local == "is") {
                kind = Kind::Inline;
            }
        } else if (ns == ns::x14 && local == "conditionalFormatting") {
            kind = startConditional(nullptr);
        }
        m_stack.push_back(kind);
    }

    void onEnd(std::string_view, std::string_view) override
    {
        const qint64 end = length() ? offset() + length() : m_lastStartEnd;
        const Kind kind = m_stack.back();
        m_stack.pop_back();
        switch (kind) {
        case Kind::Cell:
            endCell(end);
            break;
        case Kind::Value:
            // The start of </v>; for <v/>, which has no end-tag length, the span stays empty.
            m_cell.valueEnd = length() ? offset() : m_cell.valueStart;
            break;
        case Kind::InlineChild:
            m_cell.inlineText.end(end);
            break;
        case Kind::CondFormat:
            endConditional();
            break;
        default:
            break;
        }
        // The depth counts open elements inside a conditional format; endConditional already set
        // it to 0 for the CondFormat element itself.
        if (m_conditionalDepth > 0 && kind != Kind::CondFormat)
            --m_conditionalDepth;
    }

    void onText(const char* text, int length) override
    {
        if (m_writer) {
            // Text outside cells never changes: let it go, so none is held
            // however long; a cell's is held to its end, within a bound.
            if (!m_inCell)
                m_writer->flushTo(offset() + this->length());
            else if (m_writer->held() > mostHeld)
                throw PackageError(
                    QStringLiteral("a cell of %1 is larger than a workbook part can hold").arg(partName()));
        }
        // Text before the root element has no kind to belong to.
        if (m_stack.empty())
            return;
        switch (m_stack.back()) {
        case Kind::Value:
            // Appends stop once the value holds mostValueText bytes, and each piece adds at most
            // that many.
            if (m_cell.value.size() < size_t(mostValueText))
                m_cell.value.append(text, size_t(std::min(length, mostValueText)));
            break;
        case Kind::InlineChild:
            m_cell.inlineText.text(length);
            break;
        case Kind::Sqref:
            // Range text is gathered only while it is under 4096 characters.
            if (m_sqref.size() < 4096)
                m_sqref += QString::fromUtf8(text, length);
            break;
        default:
            break;
        }
    }

    Kind startConditional(const char* sqref)
    {
        // Each conditionalFormatting element starts with fresh rules and its own ranges.
        m_conditionalDepth = 1;
        m_rules = SheetConditions::Rules();
        m_sqref = sqref ? QString::fromUtf8(sqref) : QString();
        return Kind::CondFormat;
    }

    Kind conditionalChild(std::string_view ns, std::string_view local, const char** attributes, Kind parent)
    {
        ++m_conditionalDepth;
        if (local == "cfRule") {
            const char* dxf = attribute(attributes, "dxfId");
            // A rule's dxfId brings in that differential format's number format from the style
            // sheet.
            if (dxf)
                m_rules.numberFormat(m_sheet.m_styles.dxfNumberFormat(std::atoi(dxf)));
            if (isTrue(attribute(attributes, "stopIfTrue")))
                m_rules.mayStop = true;
        } else if (local == "dataBar" || local == "iconSet") {
            if (isFalse(attribute(attributes, "showValue")))
                m_rules.hideValues = true;
        } else if (local == "dxf") {
            // The x14 form carries its dxf inline; the numFmt inside it is read on the next
            // branch.
            return Kind::CfDxf;
        } else if (local == "numFmt" && parent == Kind::CfDxf) {
            const NumberFormat format
                = NumberFormat::fromAttributes(attribute(attributes, "numFmtId"), attribute(attributes, "formatCode"));
            m_rules.numberFormat(&format);
        } else if (ns == ns::xm && local == "sqref") {
            return Kind::Sqref;
        }
        return Kind::Other;
    }

    void endConditional()
    {
        m_conditionalDepth = 0;
        // Only Scan collects; References and Write go by the conditions given as m_known.
        if (m_mode != Mode::Scan)
            return;
        const QString sqref = m_sqref.simplified();
        // A format that may hide values leaves the cells with values in its
        // range undecided: the sheet is read again knowing them.
        m_rules.addTo(*found, SheetConditions::areas(sqref));
    }

    void startCell(const char** attributes)
    {
        // One pass over the attributes: a large sheet has millions of cells.
        const char* r = nullptr;
        const char* s = nullptr;
        const char* t = nullptr;
        const char* vm = nullptr;
        // The attributes come as null-terminated name/value pairs; the one-character names r, s, t
        // and the exact name vm are matched without string compares.
        for (const char** a = attributes; *a; a += 2) {
            const char* name = a[0];
            if (name[0] != '\0' && name[1] == '\0') {
                if (name[0] == 'r')
                    r = a[1];
                else if (name[0] == 's')
                    s = a[1];
                else if (name[0] == 't')
                    t = a[1];
            } else if (name[0] == 'v' && name[1] == 'm' && name[2] == '\0') {
                vm = a[1];
            }
        }
        qint64 column = 0;
        if (r) {
            // Column letters in base 26: "B3" gives 2 and "AA10" gives 27. The loop stops at the
            // first character that is not an uppercase letter, or once the value is past 16384, so
            // a long run of letters reaches the bound check instead of overflowing.
            for (const char* p = r; *p >= 'A' && *p <= 'Z' && column <= mostColumns; ++p)
                column = column * 26 + (*p - 'A' + 1);
        }
        // No r, or an r without letters, means the column after the previous cell.
        m_cell.column = column > 0 ? column : m_cell.column + 1;
        if (m_cell.column > mostColumns)
            throw PackageError(
                QStringLiteral("the part %1 has a cell %2, beyond a sheet's %3 columns")
                    .arg(partName(), r ? QString::fromUtf8(r).left(40) : QStringLiteral("without a reference"))
                    .arg(mostColumns));
        // A missing s is cell format 0; hasStyle records whether the attribute exists, because
        // editCell must then insert one instead of replacing it.
        m_cell.format = s ? std::atoi(s) : 0;
        m_cell.hasStyle = s != nullptr;
        m_cell.type = Type::Number;
        // An unrecognized t keeps the cell a Number.
        if (t) {
            const std::string_view type(t);
            if (type == "s")
                m_cell.type = Type::SharedString;
            else if (type == "inlineStr")
                m_cell.type = Type::InlineString;
            else if (type == "str")
                m_cell.type = Type::FormulaString;
            else if (type == "b")
                m_cell.type = Type::Boolean;
            else if (type == "e")
                m_cell.type = Type::Error;
            else if (type == "d")
                m_cell.type = Type::Date;
        }
        m_cell.hasPicture = vm != nullptr;
        m_cell.hasFormula = false;
        m_cell.hasValue = false;
        m_cell.value.clear();
        m_cell.inlineText.clear();
        m_cell.start = offset();
        m_cell.tagEnd = offset() + length();
        m_inCell = true;
        // Bytes before the cell are released, so the held bytes begin at the <c> tag that editCell
        // may rewrite.
        if (m_writer)
            m_writer->flushTo(m_cell.start);
    }

    qint64 sharedStringIndex() const
    {
        // The v text is read as the index; a missing, negative or out-of-range index throws,
        // quoting at most 40 bytes of the text.
        const std::optional<qint64> index = ValueText::integer(m_cell.value);
        if (!index || *index < 0 || *index >= m_sheet.m_strings.count())
            throw PackageError(
                QStringLiteral("the cell %1 names the shared string %2, which the workbook does not have")
                    .arg(where(),
                         QString::fromUtf8(m_cell.value.data(), int(std::min<size_t>(m_cell.value.size(), 40)))));
        return *index;
    }

    static Display noCache() { return Display::unknown(QStringLiteral("a formula without a cached value")); }

    // The window's rule: does the cell show any text?
    Display decide() const
    {
        // Reset on each call; only the CellDisplay calls given &m_byFormat can set it.
        m_byFormat = false;
        if (m_cell.hasPicture)
            return Display::unknown(QStringLiteral("a picture or other rich value in the cell"));
        const StyleSheet& styles = m_sheet.m_styles;
        // Format 0 is accepted even when the style sheet has no cell formats; any other index must
        // exist.
        if (m_cell.format != 0 && (m_cell.format < 0 || m_cell.format >= styles.cellFormatCount()))
            throw PackageError(QStringLiteral("the cell %1 names the cell format %2, which the workbook does not have")
                                   .arg(where())
                                   .arg(m_cell.format));
        const NumberFormat& format = styles.numberFormat(m_cell.format);
        const CellDisplay::Sheet sheet{m_showZeros, m_known};
        const qint64 row = m_cell.row;
        const qint64 column = m_cell.column;
        // A conditional format that may change this cell overrides its own content, but only for
        // cells with a value or inline text.
        if ((m_cell.hasValue || m_cell.type == Type::InlineString) && CellDisplay::mayChange(sheet, row, column))
            return CellDisplay::changedByCondition();
        if (m_cell.type == Type::InlineString)
            return CellDisplay::text(m_cell.inlineText.hasText(), format, sheet, row, column, &m_byFormat);
        // No v at all: a formula means an uncached result, otherwise nothing is shown.
        if (!m_cell.hasValue)
            return m_cell.hasFormula ? noCache() : Display::no();
        switch (m_cell.type) {
        case Type::SharedString:
            return CellDisplay::text(!(m_sheet.m_strings.flags(sharedStringIndex()) & SharedStrings::Empty), format,
                                     sheet, row, column, &m_byFormat);
        case Type::FormulaString:
            return CellDisplay::text(!m_cell.value.empty(), format, sheet, row, column, &m_byFormat);
        case Type::Error:
            // An error value always shows, unless it is empty on a formula, which counts as
            // uncached.
            return m_cell.value.empty() && m_cell.hasFormula ? noCache() : Display::yes();
        case Type::Boolean:
            if (m_cell.value.empty())
                return m_cell.hasFormula ? noCache() : Display::no();
            return CellDisplay::boolean(format);
        case Type::Date:
            if (m_cell.value.empty())
                return m_cell.hasFormula ? noCache() : Display::no();
            return CellDisplay::date(format, sheet, row, column);
        default:
            break;
        }
        // Number cells: whitespace-only text counts as empty, and text that does not read as a
        // number throws instead of being guessed.
        const std::string_view text = ValueText::trimmed(m_cell.value);
        if (text.empty())
            return m_cell.hasFormula ? noCache() : Display::no();
        const std::optional<double> number = ValueText::number(text);
        if (!number)
            throw PackageError(
                QStringLiteral("the cell %1 holds \"%2\" where a number belongs")
                    .arg(where(), QString::fromUtf8(text.data(), int(std::min<size_t>(text.size(), 40)))));
        return CellDisplay::number(*number, format, sheet, row, column, &m_byFormat);
    }

    void endCell(qint64 end)
    {
        m_inCell = false;
        const bool sharedString = m_cell.type == Type::SharedString && m_cell.hasValue;
        // References mode only marks the rich shared strings that cells point at, and never
        // decides cells.
        if (m_mode == Mode::References) {
            if (sharedString) {
                const qint64 index = sharedStringIndex();
                if (m_sheet.m_strings.flags(index) & SharedStrings::Rich)
                    m_sheet.m_strings.mark(index, SharedStrings::UsedByUnchanged);
            }
            return;
        }
        Display display = decide();
        // With a collector, an undecided cell counts as showing nothing while collecting; once
        // answers exist it gets its answer, and a cell that was never asked throws Undecided.
        if (display.shows == Display::Shows::Unknown && m_sheet.m_undecided)
            display = m_sheet.m_undecided->decide(m_sheet.m_sheetName, m_cell.row, m_cell.column, where(), display.why);
        if (m_mode == Mode::Scan) {
            // Without a collector, Scan cannot go on past a cell the file does not decide.
            if (display.shows == Display::Shows::Unknown)
                throw Undecided{where() + QStringLiteral(": ") + display.why};
            // These counters feed late(), which compares them against the conditional formats
            // found later in the part.
            if (m_cell.hasValue || m_cell.type == Type::InlineString)
                ++m_valueCells;
            const bool changes = display.shows == Display::Shows::Yes;
            const bool number = m_cell.type == Type::Number || m_cell.type == Type::Date;
            if (changes && number)
                ++m_numbersShown;
            if (!changes && m_byFormat)
                ++m_hiddenByFormat;
            // changedCells counts before incrementing, so only the first shown cell's name is
            // kept.
            if (changes && result.changedCells++ == 0)
                result.firstChanged = cellName();
            if (changes && m_styleEdit && editChanges())
                ++result.differingCells;
            // A rich shared string is marked according to whether the cell that uses it shows
            // text.
            if (sharedString) {
                const qint64 index = sharedStringIndex();
                if (m_sheet.m_strings.flags(index) & SharedStrings::Rich)
                    m_sheet.m_strings.mark(index,
                                           changes ? SharedStrings::UsedByChanged : SharedStrings::UsedByUnchanged);
            }
        } else if (display.shows == Display::Shows::Unknown) {
            // In Write mode, an Unknown that no collector resolved stops the write.
            throw PackageError(QStringLiteral("the cell %1 changed between two readings").arg(where()));
        }
        // Without a writer, nothing is spliced.
        if (!m_writer)
            return;
        if (display.shows == Display::Shows::Yes)
            editCell();
        // Once the cell is edited, all of its bytes are released; the bound check catches a single
        // cell whose bytes passed mostHeld.
        m_writer->flushTo(end);
        if (m_writer->held() > mostHeld)
            throw PackageError(QStringLiteral("a cell of %1 is larger than a workbook part can hold").arg(partName()));
    }

    // Whether the edit changes the cell's font: its format, or its text's runs.
    // The edit's format for a cell format; the last answer kept, as runs of
    // cells share one.
    int newFormat(int old)
    {
        // An answer of -1 means nothing has been asked yet. Each new answer is also kept as
        // decimal text for splicing: 12 chars fit any int, for example 11 for -2147483648.
        if (old != m_formatAsked || m_formatAnswer < 0) {
            m_formatAnswer = m_styleEdit->newFormat(old);
            m_formatAsked = old;
            const std::to_chars_result written
                = std::to_chars(m_formatText, m_formatText + sizeof m_formatText, m_formatAnswer);
            m_formatTextSize = int(written.ptr - m_formatText);
        }
        return m_formatAnswer;
    }

    bool editChanges()
    {
        // The edit changes a cell if the edit gives it a new cell format, if its shared string is
        // rich and the edit changes it, or if its inline runs change.
        if (newFormat(m_cell.format) != m_cell.format)
            return true;
        if (m_cell.type == Type::SharedString) {
            const quint8 flags = m_sheet.m_strings.flags(sharedStringIndex());
            return (flags & SharedStrings::Rich) && (flags & SharedStrings::EditChanges);
        }
        return m_cell.type == Type::InlineString && m_cell.inlineText.editChanges(*m_edit);
    }

    void editCell()
    {
        // A cell that already has the font keeps its bytes.
        if (!editChanges())
            return;
        newFormat(m_cell.format);
        // Only the s value changes (or ` s="…"` goes after the last attribute).
        const QByteArray tag = m_writer->slice(m_cell.start, m_cell.tagEnd);
        // place.start and place.end are offsets within the tag: the existing s value's span, or an
        // empty span at the end of the attributes when there is no s.
        const TagText::AttributePlace place = m_cell.hasStyle
            ? TagText::attributePlace(tag.constData(), int(tag.size()), "s")
            : TagText::AttributePlace{TagText::attributesEnd(tag.constData(), int(tag.size())), 0, false};
        if (place.found) {
            m_writer->replace(m_cell.start + place.start, m_cell.start + place.end, m_formatText, m_formatTextSize);
        } else {
            // Builds ` s="N"`, 5 bytes more than the number: for format 17 that is ` s="17"`, 7
            // bytes.
            char text[sizeof m_formatText + 5] = {' ', 's', '=', '"'};
            std::memcpy(text + 4, m_formatText, size_t(m_formatTextSize));
            text[4 + m_formatTextSize] = '"';
            m_writer->replace(m_cell.start + place.start, m_cell.start + place.start, text, m_formatTextSize + 5);
        }
        // In Write mode changedCells counts the cells actually rewritten; Scan has already counted
        // the shown ones.
        if (m_mode == Mode::Write)
            ++result.changedCells;
        if (m_cell.type == Type::SharedString) {
            // A negative copy means the cell keeps its index; otherwise the v text is replaced by
            // the index of the copy.
            const qint64 copy = m_sheet.m_strings.copyOf(sharedStringIndex());
            if (copy >= 0)
                m_writer->replace(m_cell.valueStart, m_cell.valueEnd, QByteArray::number(copy));
        } else if (m_cell.type == Type::InlineString) {
            // Each run's properties are rewritten in the new font, from the slice the writer still
            // holds.
            for (const StringItem::RunProperties& properties : m_cell.inlineText.runProperties()) {
                const QByteArray raw = m_writer->slice(properties.start, properties.end);
                m_writer->replace(properties.start, properties.end,
                                  rewriteFont(raw, properties.start, properties.startTagLength, properties.children,
                                              *m_edit, FontElement::RunProperties));
            }
        }
    }

    Worksheet& m_sheet;
    Mode m_mode;
    SpliceWriter* m_writer;
    StyleSheet::Edit* m_styleEdit;
    const FontEdit* m_edit;
    const SheetConditions* m_known;
    // The kind of each open element, from the root down; onEnd pops in step with onStart.
    std::vector<Kind> m_stack;
    Cell m_cell;
    bool m_inCell = false;
    qint64 m_lastStartEnd = 0;
    bool m_showZeros = true;
    bool m_sawView = false;
    qint64 m_valueCells = 0;
    qint64 m_numbersShown = 0;
    qint64 m_hiddenByFormat = 0;
    mutable bool m_byFormat = false; // the last cell's own number format hid it
    // Nonzero only inside a conditional format: 1 for the element itself, plus one for each open
    // element below it.
    int m_conditionalDepth = 0;
    SheetConditions::Rules m_rules;
    QString m_sqref;
    // The cache used by newFormat: the cell format last asked, its answer, and that answer's
    // decimal text.
    int m_formatAsked = 0;
    int m_formatAnswer = -1;
    char m_formatText[12] = {};
    int m_formatTextSize = 0;
};

// Holds references to package, styles, strings and check, so each must outlive this Worksheet.
Worksheet::Worksheet(const ZipPackage& package, qint64 member, QString sheetName, const StyleSheet& styles,
                     SharedStrings& strings, const std::function<void()>& check, UndecidedCells* undecided)
    : m_package(package)
    , m_member(member)
    , m_sheetName(std::move(sheetName))
    , m_styles(styles)
    , m_strings(strings)
    , m_check(check)
    , m_undecided(undecided)
{
}

SheetScan Worksheet::scan(QIODevice* out, StyleSheet::Edit* styles, const FontEdit* edit)
{
    std::optional<SpliceWriter> writer;
    if (out)
        writer.emplace(*out);
    // m_conditions is null on a first scan, which lets late() report conditions that came after
    // cells.
    Pass pass(*this, Pass::Mode::Scan, writer ? &*writer : nullptr, styles, edit, m_conditions.get());
    ReadAhead::stream(
        m_package, m_member,
        [&](const char* data, qint64 size) {
        if (writer)
            writer->append(data, size);
        pass.parse(data, size, false);
        },
        m_check, blocksOf(out));
    // An empty final parse ends the document, so the last callbacks run before late() is checked.
    pass.parse("", 0, true);
    // The pass's conditions are kept. Without out, the recursive scan passes them as known, so
    // late() is false there and the recursion stops; with out, the bytes written are void and the
    // caller must rescan and write.
    if (pass.late()) {
        m_conditions = pass.found;
        if (!out)
            return scan(nullptr, styles, edit);
        SheetScan again;
        again.rescan = true;
        again.conditions = m_conditions;
        return again;
    }
    // finish runs only when the written part is kept.
    if (writer)
        writer->finish();
    pass.result.conditions = m_conditions;
    return pass.result;
}

void Worksheet::markUnchangedReferences()
{
    Pass pass(*this, Pass::Mode::References);
    // Only References mode is used here, and it writes nothing, so the part streams straight from
    // the package without ReadAhead.
    m_package.stream(
        m_member, [&](const char* data, qint64 size) { pass.parse(data, size, false); }, m_check);
    pass.parse("", 0, true);
}

void Worksheet::write(QIODevice& out, StyleSheet::Edit& styles, const FontEdit& edit,
                      std::shared_ptr<const SheetConditions> conditions)
{
    // Conditions given by the caller replace those kept from an earlier scan.
    if (conditions)
        m_conditions = std::move(conditions);
    SpliceWriter writer(out);
    Pass pass(*this, Pass::Mode::Write, &writer, &styles, &edit, m_conditions.get());
    ReadAhead::stream(
        m_package, m_member,
        [&](const char* data, qint64 size) {
        writer.append(data, size);
        pass.parse(data, size, false);
        },
        m_check, blocksOf(&out));
    pass.parse("", 0, true);
    writer.finish();
}

} // namespace ooxml
