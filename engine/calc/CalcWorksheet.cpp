#include "engine/calc/CalcObjects.h"

#include "base/FontLimits.h"
#include "engine/CellReference.h"
#include "engine/CellRuns.h"
#include "engine/FontValues.h"

#include <com/sun/star/beans/PropertyValue.hpp>
#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNameAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/document/XViewDataSupplier.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/ConditionEntryType.hpp>
#include <com/sun/star/sheet/FormulaResult.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XConditionEntry.hpp>
#include <com/sun/star/sheet/XConditionalFormat.hpp>
#include <com/sun/star/sheet/XConditionalFormats.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/text/XTextCursor.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XProtectable.hpp>

#include <algorithm>
#include <functional>

using namespace css;

namespace engine::calc {

namespace {

// Ranges per SheetCellRanges container. Every call costs the office a part
// that grows with the sheet's rows (about 0.2 s on a sheet of a million rows)
// and a part that grows faster than its ranges: on a million rows 16,000
// ranges per call took 0.7 s where eight calls of 2,000 took 2.0 s, and one of
// 100,000 took 11 s; on a sheet of a thousand rows 2,000 is best.
constexpr size_t fewestRangesPerCall = 2000;
constexpr size_t mostRangesPerCall = 16000;

size_t rangesPerCall(int sheetRows)
{
    return std::clamp(size_t(sheetRows) / 64, fewestRangesPerCall, mostRangesPerCall);
}

// Bands of rows for finding the cells with content: the first one covers about
// this many cells, later ones adapt to the ranges found, within these limits.
// The office joins every range it finds into its answer one at a time, so a
// query costs about the square of its ranges: around a thousand per band
// balances that against the band's round trips (a 100-column sheet of
// 100,000 cells, half of them blank, came out best there).
constexpr int firstBandCells = 1 << 12;
constexpr int firstBandRows = 4096;
constexpr int maxBandRows = 1 << 16;
constexpr size_t fewRanges = 250;
constexpr size_t manyRanges = 1000;
// More separate ranges than one band may hold.
constexpr size_t maxBandRanges = 1000000;
// Cells per read of formula results.
constexpr int textCellsPerRead = 1 << 16;
// Cells per lookup of number formats, at least a band.
constexpr int formatAreaCells = 1 << 18;

const sal_Int32 contentFlags
    = sheet::CellFlags::VALUE | sheet::CellFlags::DATETIME | sheet::CellFlags::STRING | sheet::CellFlags::FORMULA;
const sal_Int16 numberFlags = sheet::CellFlags::VALUE | sheet::CellFlags::DATETIME;

// A setting of a view's property list, if it has it.
template <typename T> bool setting(const uno::Sequence<beans::PropertyValue>& settings, const char* name, T& value)
{
    for (const beans::PropertyValue& property : settings)
        if (property.Name.equalsAscii(name))
            return property.Value >>= value;
    return false;
}

uno::Sequence<rtl::OUString> names(std::initializer_list<const char*> list)
{
    uno::Sequence<rtl::OUString> result(sal_Int32(list.size()));
    auto* out = result.getArray();
    for (const char* name : list)
        *out++ = rtl::OUString::createFromAscii(name);
    return result;
}

uno::Sequence<uno::Any> repeated(const uno::Any& value, sal_Int32 count)
{
    uno::Sequence<uno::Any> result(count);
    uno::Any* out = result.getArray();
    for (sal_Int32 i = 0; i < count; ++i)
        out[i] = value;
    return result;
}

const uno::Sequence<rtl::OUString>& fontNameProperties()
{
    static const auto properties = names({"CharFontName", "CharFontNameAsian", "CharFontNameComplex"});
    return properties;
}

const uno::Sequence<rtl::OUString>& fontSizeProperties()
{
    static const auto properties = names({"CharHeight", "CharHeightAsian", "CharHeightComplex"});
    return properties;
}

const uno::Sequence<rtl::OUString>& fontColorProperties()
{
    static const auto properties = names({"CharColor"});
    return properties;
}

// Adds the ranges on the given sheet, counted from 1.
void append(std::vector<CellRect>& rects, const uno::Sequence<table::CellRangeAddress>& addresses, sal_Int16 sheet)
{
    rects.reserve(rects.size() + size_t(addresses.getLength()));
    for (const table::CellRangeAddress& a : addresses)
        if (a.Sheet == sheet)
            rects.push_back(CellRect{a.StartRow + 1, a.StartColumn + 1, a.EndRow - a.StartRow + 1,
                                     a.EndColumn - a.StartColumn + 1});
}

// The smallest rectangle holding all of rects, which is not empty.
CellRect boundingBox(const std::vector<CellRect>& rects)
{
    int top = rects.front().firstRow, left = rects.front().firstColumn;
    int bottom = rects.front().lastRow(), right = rects.front().lastColumn();
    for (const CellRect& r : rects) {
        top = std::min(top, r.firstRow);
        left = std::min(left, r.firstColumn);
        bottom = std::max(bottom, r.lastRow());
        right = std::max(right, r.lastColumn());
    }
    return CellRect{top, left, bottom - top + 1, right - left + 1};
}

bool contains(const CellRect& outer, const CellRect& inner)
{
    return outer.rowCount > 0 && outer.columnCount > 0 && inner.firstRow >= outer.firstRow
        && inner.lastRow() <= outer.lastRow() && inner.firstColumn >= outer.firstColumn
        && inner.lastColumn() <= outer.lastColumn();
}

// The parts of disjoint rectangles inside box.
std::vector<CellRect> clipped(const std::vector<CellRect>& rects, const CellRect& box)
{
    std::vector<CellRect> result;
    for (const CellRect& r : rects) {
        const int top = std::max(r.firstRow, box.firstRow), bottom = std::min(r.lastRow(), box.lastRow());
        const int left = std::max(r.firstColumn, box.firstColumn), right = std::min(r.lastColumn(), box.lastColumn());
        if (top <= bottom && left <= right)
            result.push_back(CellRect{top, left, bottom - top + 1, right - left + 1});
    }
    return result;
}

} // namespace

table::CellRangeAddress CalcWorksheet::addressOf(const CellRect& r) const
{
    return table::CellRangeAddress(m_index, r.firstColumn - 1, r.firstRow - 1, r.lastColumn() - 1, r.lastRow() - 1);
}

uno::Reference<table::XCellRange> CalcWorksheet::rangeOf(const CellRect& r)
{
    return m_sheet->getCellRangeByPosition(r.firstColumn - 1, r.firstRow - 1, r.lastColumn() - 1, r.lastRow() - 1);
}

CalcWorksheet::CalcWorksheet(uno::Reference<sheet::XSpreadsheetDocument> document,
                             uno::Reference<sheet::XSpreadsheet> sheet, QString workbookName)
    : m_document(std::move(document))
    , m_sheet(std::move(sheet))
    , m_workbookName(std::move(workbookName))
{
    guarded(QStringLiteral("Could not read a sheet of %1").arg(m_workbookName), [&] {
        m_name = toQString(uno::Reference<container::XNamed>(m_sheet, uno::UNO_QUERY_THROW)->getName());
        m_index = uno::Reference<sheet::XCellRangeAddressable>(m_sheet, uno::UNO_QUERY_THROW)->getRangeAddress().Sheet;
    });
}

QString CalcWorksheet::where() const
{
    return QStringLiteral("sheet \"%1\" of %2").arg(m_name, m_workbookName);
}

QString CalcWorksheet::cellName(int row, int column) const
{
    return CellReference::columnName(column) + QString::number(row);
}

QString CalcWorksheet::name()
{
    return m_name;
}

uno::Reference<table::XCell> CalcWorksheet::cell(int row, int column)
{
    return m_sheet->getCellByPosition(column - 1, row - 1);
}

CellRect CalcWorksheet::usedRange()
{
    return guarded(QStringLiteral("Could not find the used cells of %1").arg(where()), [&] {
        uno::Reference<sheet::XSheetCellCursor> cursor = m_sheet->createCursor();
        uno::Reference<sheet::XUsedAreaCursor> used(cursor, uno::UNO_QUERY_THROW);
        used->gotoStartOfUsedArea(false);
        used->gotoEndOfUsedArea(true);
        const table::CellRangeAddress a
            = uno::Reference<sheet::XCellRangeAddressable>(cursor, uno::UNO_QUERY_THROW)->getRangeAddress();
        return CellRect{a.StartRow + 1, a.StartColumn + 1, a.EndRow - a.StartRow + 1, a.EndColumn - a.StartColumn + 1};
    });
}

QString CalcWorksheet::cellText(int row, int column)
{
    return guarded(QStringLiteral("Could not read cell %1 of %2").arg(cellName(row, column), where()), [&] {
        return toQString(uno::Reference<text::XText>(cell(row, column), uno::UNO_QUERY_THROW)->getString());
    });
}

void CalcWorksheet::refuseIfProtected(const QString& doing)
{
    // Calc silently skips locked cells of a protected sheet; refuse instead.
    if (!m_protectableAsked) {
        m_protectable.set(m_sheet, uno::UNO_QUERY);
        m_protectableAsked = true;
    }
    if (m_protectable.is() && m_protectable->isProtected())
        throw Failure(QStringLiteral("The sheet \"%1\" is protected; the font of its cells cannot be changed "
                                     "(%2: %3).")
                          .arg(m_name, m_workbookName, doing));
}

void CalcWorksheet::setCellProperties(int row, int column, const uno::Sequence<rtl::OUString>& properties,
                                      const uno::Sequence<uno::Any>& values, const QString& what)
{
    const QString doing = QStringLiteral("could not set the font %1 of cell %2").arg(what, cellName(row, column));
    guarded(QStringLiteral("Could not set the font %1 of cell %2 of %3").arg(what, cellName(row, column), where()),
            [&] {
        refuseIfProtected(doing);
        const uno::Reference<table::XCell> target = cell(row, column);
        uno::Reference<beans::XMultiPropertySet>(target, uno::UNO_QUERY_THROW)->setPropertyValues(properties, values);
        setRunProperties(richAmong({CellRect{row, column, 1, 1}}, target), properties, values);
    });
}

void CalcWorksheet::setCellFontName(int row, int column, const QString& name)
{
    FontLimits::checkName(name);
    setCellProperties(row, column, fontNameProperties(), repeated(uno::Any(toOUString(name)), 3),
                      QStringLiteral("name"));
}

void CalcWorksheet::setCellFontSize(int row, int column, const QString& sizeText)
{
    const float size = float(FontValues::size(sizeText));
    setCellProperties(row, column, fontSizeProperties(), repeated(uno::Any(size), 3), QStringLiteral("size"));
}

void CalcWorksheet::setCellFontColor(int row, int column, quint32 color)
{
    const sal_Int32 rgb = FontValues::rgb(color);
    setCellProperties(row, column, fontColorProperties(), repeated(uno::Any(rgb), 1), QStringLiteral("colour"));
}

CellFont CalcWorksheet::cellFont(int row, int column)
{
    return guarded(QStringLiteral("Could not read the font of cell %1 of %2").arg(cellName(row, column), where()), [&] {
        uno::Reference<beans::XPropertySet> properties(cell(row, column), uno::UNO_QUERY_THROW);
        CellFont font;
        rtl::OUString name;
        properties->getPropertyValue(rtl::OUString("CharFontName")) >>= name;
        font.name = toQString(name);
        float height = 0;
        properties->getPropertyValue(rtl::OUString("CharHeight")) >>= height;
        font.size = height;
        sal_Int32 rgb = 0;
        properties->getPropertyValue(rtl::OUString("CharColor")) >>= rgb;
        font.color = rgb < 0 ? 0 : FontValues::fromRgb(rgb); // -1 is "automatic", shown black
        return font;
    });
}

void CalcWorksheet::setProperties(const std::vector<CellRect>& ranges, const uno::Sequence<rtl::OUString>& properties,
                                  const uno::Sequence<uno::Any>& values, const QString& what)
{
    if (ranges.empty())
        return;
    const QString doing = QStringLiteral("Could not set the font %1 of %2 cells of %3")
                              .arg(what)
                              .arg(CellRuns::cellCount(ranges))
                              .arg(where());
    guarded(doing, [&] {
        refuseIfProtected(QStringLiteral("could not set the font %1").arg(what));
        if (!m_factory.is())
            m_factory.set(m_document, uno::UNO_QUERY_THROW);
        const size_t perCall = m_rangesPerCall > 0 ? m_rangesPerCall : rangesPerCall(usedRange().lastRow());
        for (size_t start = 0; start < ranges.size(); start += perCall) {
            const size_t end = std::min(ranges.size(), start + perCall);
            uno::Sequence<table::CellRangeAddress> addresses(sal_Int32(end - start));
            auto* out = addresses.getArray();
            for (size_t i = start; i < end; ++i)
                *out++ = addressOf(ranges[i]);
            uno::Reference<sheet::XSheetCellRangeContainer> container(
                m_factory->createInstance(rtl::OUString("com.sun.star.sheet.SheetCellRanges")), uno::UNO_QUERY_THROW);
            container->addRangeAddresses(addresses, false);
            uno::Reference<beans::XMultiPropertySet>(container, uno::UNO_QUERY_THROW)
                ->setPropertyValues(properties, values);
            const std::vector<CellRect> part(ranges.begin() + std::ptrdiff_t(start),
                                             ranges.begin() + std::ptrdiff_t(end));
            setRunProperties(richAmong(part, container), properties, values);
        }
    });
}

// The cells among ranges whose text has runs of its own: those the last search
// for cells found, when it covered the ranges (a walk sets the fonts of what it
// found), or else the office's answer for the cells of container.
std::vector<CellRect> CalcWorksheet::richAmong(const std::vector<CellRect>& ranges,
                                               const uno::Reference<uno::XInterface>& container)
{
    const bool searched = m_searched
        && std::all_of(ranges.begin(), ranges.end(), [&](const CellRect& r) { return contains(*m_searched, r); });
    if (searched)
        return m_richCells.empty() ? m_richCells
                                   : CellRuns::combine(m_richCells, ranges, CellRuns::Operation::Intersection);
    std::vector<CellRect> rich;
    append(rich,
           uno::Reference<sheet::XCellRangesQuery>(container, uno::UNO_QUERY_THROW)
               ->queryContentCells(sal_Int16(sheet::CellFlags::FORMATTED))
               ->getRangeAddresses(),
           m_index);
    return rich;
}

// The text of a cell may hold runs with fonts of their own, which the cell's
// attributes do not reach: those runs keep their name, size and colour however
// the cell is set. Each such cell gets the values on all of its text; what
// else a run has (bold, italic, underline) stays. The search for cells finds
// them in the pass it makes for the formulas, so cells whose text is plain
// cost nothing more.
void CalcWorksheet::setRunProperties(const std::vector<CellRect>& rich, const uno::Sequence<rtl::OUString>& properties,
                                     const uno::Sequence<uno::Any>& values)
{
    for (const CellRect& r : rich)
        for (int row = r.firstRow; row <= r.lastRow(); ++row)
            for (int column = r.firstColumn; column <= r.lastColumn(); ++column) {
                const uno::Reference<text::XText> text(cell(row, column), uno::UNO_QUERY_THROW);
                const uno::Reference<text::XTextCursor> all = text->createTextCursor();
                all->gotoEnd(true);
                uno::Reference<beans::XMultiPropertySet>(all, uno::UNO_QUERY_THROW)
                    ->setPropertyValues(properties, values);
            }
}

void CalcWorksheet::setFontName(const std::vector<CellRect>& ranges, const QString& name)
{
    if (!ranges.empty())
        FontLimits::checkName(name);
    setProperties(ranges, fontNameProperties(), repeated(uno::Any(toOUString(name)), 3), QStringLiteral("name"));
}

void CalcWorksheet::setFontSize(const std::vector<CellRect>& ranges, const QString& sizeText)
{
    const float size = float(FontValues::size(sizeText));
    setProperties(ranges, fontSizeProperties(), repeated(uno::Any(size), 3), QStringLiteral("size"));
}

void CalcWorksheet::setFontColor(const std::vector<CellRect>& ranges, quint32 color)
{
    const sal_Int32 rgb = FontValues::rgb(color);
    setProperties(ranges, fontColorProperties(), repeated(uno::Any(rgb), 1), QStringLiteral("colour"));
}

void CalcWorksheet::setFont(const std::vector<CellRect>& ranges, const engine::FontAttributes& font)
{
    std::vector<rtl::OUString> names;
    std::vector<uno::Any> values;
    auto add = [&](const uno::Sequence<rtl::OUString>& properties, const uno::Any& value) {
        for (const rtl::OUString& property : properties) {
            names.push_back(property);
            values.push_back(value);
        }
    };
    try {
        if (font.name) {
            FontLimits::checkName(*font.name);
            add(fontNameProperties(), uno::Any(toOUString(*font.name)));
        }
        if (font.sizeText)
            add(fontSizeProperties(), uno::Any(float(FontValues::size(*font.sizeText))));
        if (font.color)
            add(fontColorProperties(), uno::Any(FontValues::rgb(*font.color)));
    } catch (const Failure&) {
        // A refused value: the calls one by one change what comes before it.
        engine::Worksheet::setFont(ranges, font);
        return;
    }
    // One pass over the ranges for every attribute.
    setProperties(ranges, uno::Sequence<rtl::OUString>(names.data(), sal_Int32(names.size())),
                  uno::Sequence<uno::Any>(values.data(), sal_Int32(values.size())), QStringLiteral("attributes"));
}

// Whether a value shown in this number format could show as nothing: formats
// with sections or conditions (";;;", "0;-0;;@", "[>5]..."), literal text,
// or only optional digits ("#" shows 0 as nothing). General, dates, times,
// booleans and formats with a "0" digit always show something.
CalcWorksheet::FormatFacts CalcWorksheet::formatFacts(sal_Int32 key)
{
    const auto known = m_formatFacts.find(key);
    if (known != m_formatFacts.end())
        return known->second;
    FormatFacts facts;
    try {
        uno::Reference<util::XNumberFormatsSupplier> supplier(m_document, uno::UNO_QUERY_THROW);
        uno::Reference<beans::XPropertySet> format = supplier->getNumberFormats()->getByKey(key);
        rtl::OUString code;
        format->getPropertyValue(rtl::OUString("FormatString")) >>= code;
        sal_Int16 type = 0;
        format->getPropertyValue(rtl::OUString("Type")) >>= type;
        const QString formatCode = toQString(code);
        static const QString risky = QStringLiteral(";[\"\\_*?");
        bool hasRisky = false;
        for (QChar c : formatCode)
            hasRisky = hasRisky || risky.contains(c);
        const bool general = key % 10000 == 0 || formatCode.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0
            || formatCode.compare(QLatin1String("Standard"), Qt::CaseInsensitive) == 0;
        const sal_Int16 alwaysShown = util::NumberFormat::DATE | util::NumberFormat::TIME | util::NumberFormat::LOGICAL
            | util::NumberFormat::TEXT;
        facts.canHide = hasRisky || !(general || (type & alwaysShown) || formatCode.contains(QLatin1Char('0')));
        facts.logical = (type & util::NumberFormat::LOGICAL) != 0;
    } catch (const uno::Exception&) {
        facts.canHide = true; // check the displayed text instead
    }
    m_formatFacts.emplace(key, facts);
    return facts;
}

// The cells of area under a number format that can hide a value, and those
// under a logical one. The office answers in time that follows the area's
// separately formatted parts.
CalcWorksheet::FormatCells CalcWorksheet::formatCells(const CellRect& area)
{
    std::vector<CellRect> hiding, logical;
    uno::Reference<container::XIndexAccess> groups
        = uno::Reference<sheet::XUniqueCellFormatRangesSupplier>(rangeOf(area), uno::UNO_QUERY_THROW)
              ->getUniqueCellFormatRanges();
    const sal_Int32 groupCount = groups->getCount();
    for (sal_Int32 g = 0; g < groupCount; ++g) {
        uno::Reference<sheet::XSheetCellRanges> group(groups->getByIndex(g), uno::UNO_QUERY_THROW);
        sal_Int32 key = 0;
        uno::Reference<beans::XPropertySet>(group, uno::UNO_QUERY_THROW)
            ->getPropertyValue(rtl::OUString("NumberFormat"))
            >>= key;
        const FormatFacts facts = formatFacts(key);
        if (facts.canHide || facts.logical) {
            const uno::Sequence<table::CellRangeAddress> addresses = group->getRangeAddresses();
            if (facts.canHide)
                append(hiding, addresses, m_index);
            if (facts.logical)
                append(logical, addresses, m_index);
        }
    }
    return {CellRuns::combine(hiding, {area}, CellRuns::Operation::Intersection),
            CellRuns::combine(logical, {area}, CellRuns::Operation::Intersection)};
}

// What the sheet's view and conditional formats hide, as the file's own
// application shows it: the office's text of a cell applies neither. The
// zero display is the sheet's own setting in the view's data, or else the
// document's; an icon set or data bar that does not show values hides the
// numbers of its cells.
const CalcWorksheet::ViewFacts& CalcWorksheet::viewFacts()
{
    if (m_viewFacts)
        return *m_viewFacts;
    ViewFacts facts;
    guarded(QStringLiteral("Could not read the view of %1").arg(where()), [&] {
        const uno::Reference<document::XViewDataSupplier> supplier(m_document, uno::UNO_QUERY);
        const uno::Reference<container::XIndexAccess> views
            = supplier.is() ? supplier->getViewData() : uno::Reference<container::XIndexAccess>();
        uno::Sequence<beans::PropertyValue> settings;
        if (views.is() && views->getCount() > 0 && (views->getByIndex(0) >>= settings)) {
            bool shows = true;
            setting(settings, "ShowZeroValues", shows);
            uno::Reference<container::XNameAccess> tables;
            uno::Sequence<beans::PropertyValue> own;
            if (setting(settings, "Tables", tables) && tables.is() && tables->hasByName(toOUString(m_name))
                && (tables->getByName(toOUString(m_name)) >>= own))
                setting(own, "ShowZeroValues", shows);
            facts.zerosHidden = !shows;
        }
        uno::Reference<sheet::XConditionalFormats> formats;
        uno::Reference<beans::XPropertySet>(m_sheet, uno::UNO_QUERY_THROW)
            ->getPropertyValue(rtl::OUString("ConditionalFormats"))
            >>= formats;
        if (!formats.is())
            return;
        for (const uno::Reference<sheet::XConditionalFormat>& format : formats->getConditionalFormats()) {
            bool hidesValues = false;
            for (sal_Int32 i = 0, count = format->getCount(); i < count && !hidesValues; ++i) {
                const uno::Reference<sheet::XConditionEntry> entry(format->getByIndex(i), uno::UNO_QUERY);
                if (!entry.is())
                    continue;
                const sal_Int32 type = entry->getType();
                if (type != sheet::ConditionEntryType::ICONSET && type != sheet::ConditionEntryType::DATABAR)
                    continue;
                bool showValue = true;
                uno::Reference<beans::XPropertySet>(entry, uno::UNO_QUERY_THROW)
                    ->getPropertyValue(rtl::OUString("ShowValue"))
                    >>= showValue;
                hidesValues = !showValue;
            }
            uno::Reference<sheet::XSheetCellRanges> ranges;
            if (hidesValues
                && (uno::Reference<beans::XPropertySet>(format, uno::UNO_QUERY_THROW)
                        ->getPropertyValue(rtl::OUString("Range"))
                    >>= ranges)
                && ranges.is())
                append(facts.valuesHidden, ranges->getRangeAddresses(), m_index);
        }
    });
    m_viewFacts = std::move(facts);
    return *m_viewFacts;
}

// Calls visit with the value of every cell of rects (disjoint). A large
// rectangle is read alone in bounded chunks; small ones close together are
// read through the box around them (at most four times their cells, within
// a bound), so that scattered cells do not cost a call each.
void CalcWorksheet::readValues(std::vector<CellRect> rects,
                               const std::function<void(int row, int column, const uno::Any& value)>& visit)
{
    std::sort(rects.begin(), rects.end(), [](const CellRect& a, const CellRect& b) {
        return std::make_pair(a.firstRow, a.firstColumn) < std::make_pair(b.firstRow, b.firstColumn);
    });
    auto read = [&](const CellRect& box, const std::vector<char>* wanted) {
        const uno::Sequence<uno::Sequence<uno::Any>> data
            = uno::Reference<sheet::XCellRangeData>(rangeOf(box), uno::UNO_QUERY_THROW)->getDataArray();
        for (sal_Int32 i = 0; i < data.getLength(); ++i) {
            const uno::Sequence<uno::Any>& line = data[i];
            for (sal_Int32 j = 0; j < line.getLength(); ++j)
                if (!wanted || (*wanted)[size_t(i) * size_t(box.columnCount) + size_t(j)])
                    visit(box.firstRow + int(i), box.firstColumn + int(j), line[j]);
        }
    };
    auto readAlone = [&](const CellRect& r) {
        const int rowsPerRead = std::max(1, textCellsPerRead / r.columnCount);
        for (int first = r.firstRow; first <= r.lastRow(); first += rowsPerRead)
            read(CellRect{first, r.firstColumn, std::min(rowsPerRead, r.lastRow() - first + 1), r.columnCount},
                 nullptr);
    };
    std::vector<CellRect> group;
    CellRect box{};
    qint64 cells = 0;
    auto flush = [&] {
        if (group.size() == 1) {
            readAlone(group.front());
        } else if (!group.empty()) {
            std::vector<char> wanted(size_t(box.rowCount) * size_t(box.columnCount), 0);
            for (const CellRect& r : group)
                for (int row = r.firstRow; row <= r.lastRow(); ++row)
                    for (int column = r.firstColumn; column <= r.lastColumn(); ++column)
                        wanted[size_t(row - box.firstRow) * size_t(box.columnCount) + size_t(column - box.firstColumn)]
                            = 1;
            read(box, &wanted);
        }
        group.clear();
        cells = 0;
    };
    for (const CellRect& r : rects) {
        const qint64 own = qint64(r.rowCount) * r.columnCount;
        if (own >= textCellsPerRead / 4) {
            readAlone(r);
            continue;
        }
        if (!group.empty()) {
            const int top = std::min(box.firstRow, r.firstRow), left = std::min(box.firstColumn, r.firstColumn);
            const int bottom = std::max(box.lastRow(), r.lastRow()), right = std::max(box.lastColumn(), r.lastColumn());
            const CellRect grown{top, left, bottom - top + 1, right - left + 1};
            const qint64 area = qint64(grown.rowCount) * grown.columnCount;
            if (area <= textCellsPerRead && area <= 4 * (cells + own) + 1024) {
                group.push_back(r);
                box = grown;
                cells += own;
                continue;
            }
            flush();
        }
        group.push_back(r);
        box = r;
        cells = own;
    }
    flush();
}

// The cells of rects whose formula's result is not a logical value: the
// office formats such a result as one without the cell's format saying so.
std::vector<CellRect> CalcWorksheet::withoutLogicalResults(const std::vector<CellRect>& rects)
{
    std::vector<CellPosition> kept;
    for (const CellRect& r : rects)
        for (int row = r.firstRow; row <= r.lastRow(); ++row)
            for (int column = r.firstColumn; column <= r.lastColumn(); ++column) {
                sal_Int32 key = 0;
                uno::Reference<beans::XPropertySet>(cell(row, column), uno::UNO_QUERY_THROW)
                    ->getPropertyValue(rtl::OUString("NumberFormat"))
                    >>= key;
                if (!formatFacts(key).logical)
                    kept.push_back(CellPosition{row, column});
            }
    return CellRuns::rowRuns(kept);
}

// found without the numbers among them (constants, and formulas with a number
// as their result) that the view hides: those under an icon set or data bar
// without values, and zeros where the view hides zeros (their values read in
// bounded chunks). Logical values are not numbers there.
std::vector<CellRect> CalcWorksheet::withoutHiddenNumbers(const std::vector<CellRect>& found,
                                                          const std::vector<CellRect>& numbers,
                                                          const std::vector<CellRect>& formulas,
                                                          const std::vector<CellRect>& logical,
                                                          const std::vector<CellRect>& valuesHidden, bool zerosHidden)
{
    using Op = CellRuns::Operation;
    // Hidden cells among rects, save formulas with a logical result.
    auto hiddenOf = [&](const std::vector<CellRect>& rects) {
        return CellRuns::combine(CellRuns::combine(rects, formulas, Op::Difference),
                                 withoutLogicalResults(CellRuns::combine(rects, formulas, Op::Intersection)),
                                 Op::Union);
    };
    const std::vector<CellRect> candidates
        = CellRuns::combine(CellRuns::combine(CellRuns::combine(numbers, formulas, Op::Union), logical, Op::Difference),
                            found, Op::Intersection);
    if (candidates.empty())
        return found;
    const std::vector<CellRect> underValuesHidden = CellRuns::combine(candidates, valuesHidden, Op::Intersection);
    std::vector<CellRect> result = found;
    if (!underValuesHidden.empty())
        result = CellRuns::combine(result, hiddenOf(underValuesHidden), Op::Difference);
    if (!zerosHidden)
        return result;
    std::vector<CellPosition> zeros;
    readValues(CellRuns::combine(candidates, underValuesHidden, Op::Difference),
               [&](int row, int column, const uno::Any& value) {
        double number = 1;
        if ((value >>= number) && number == 0)
            zeros.push_back(CellPosition{row, column});
    });
    std::sort(zeros.begin(), zeros.end(), [](const CellPosition& a, const CellPosition& b) {
        return std::make_pair(a.row, a.column) < std::make_pair(b.row, b.column);
    });
    return zeros.empty() ? result : CellRuns::combine(result, hiddenOf(CellRuns::rowRuns(zeros)), Op::Difference);
}

// The non-blank cells among those holding something (content), given which of
// them are under a format that can hide a value (hiding) and which hold text,
// constant or a formula's result (texts). Most cells show what they hold;
// only those two kinds need their displayed text (a text can be empty: the
// office keeps a string of only a phonetic reading as a cell). The displayed
// text the office reports does not apply conditional formats (a cell under a
// condition whose style hides it still reads as its value), so they do not
// matter here.
std::vector<CellRect> CalcWorksheet::nonBlankAmong(const std::vector<CellRect>& content,
                                                   const std::vector<CellRect>& hiding,
                                                   const std::vector<CellRect>& texts)
{
    using Op = CellRuns::Operation;
    if (hiding.empty() && texts.empty())
        return CellRuns::combine(content, {}, Op::Union);

    std::vector<CellPosition> shown;
    // Under a format that can hide the value: the displayed text, cell by cell.
    for (const CellRect& r : CellRuns::combine(content, hiding, Op::Intersection))
        for (int row = r.firstRow; row <= r.lastRow(); ++row)
            for (int column = r.firstColumn; column <= r.lastColumn(); ++column)
                if (!uno::Reference<text::XText>(cell(row, column), uno::UNO_QUERY_THROW)->getString().isEmpty())
                    shown.push_back(CellPosition{row, column});
    // Text elsewhere shows as it is, unless it is empty.
    readValues(CellRuns::combine(texts, hiding, Op::Difference), [&](int row, int column, const uno::Any& value) {
        const bool empty = value.getValueTypeClass() == uno::TypeClass_STRING
            && static_cast<const rtl::OUString*>(value.getValue())->isEmpty();
        if (!empty)
            shown.push_back(CellPosition{row, column});
    });
    std::sort(shown.begin(), shown.end(), [](const CellPosition& a, const CellPosition& b) {
        return std::make_pair(a.row, a.column) < std::make_pair(b.row, b.column);
    });
    const std::vector<CellRect> plain
        = CellRuns::combine(content, CellRuns::combine(hiding, texts, Op::Union), Op::Difference);
    return CellRuns::combine(plain, CellRuns::rowRuns(shown), Op::Union);
}

void CalcWorksheet::nonBlankRanges(const CellRect& rect, const Piece& piece)
{
    const QString doing = QStringLiteral("Could not read the cells of %1").arg(where());
    m_searched = rect;
    m_richCells.clear();
    // Only the used area can hold text: a whole-column rect costs no more than the data.
    const CellRect used = usedRange();
    const int firstRow = std::max(rect.firstRow, used.firstRow);
    const int lastRow = std::min(rect.lastRow(), used.lastRow());
    const int firstColumn = std::max(rect.firstColumn, used.firstColumn);
    const int lastColumn = std::min(rect.lastColumn(), used.lastColumn());
    if (firstRow > lastRow || firstColumn > lastColumn)
        return;

    // The office finds the cells with content in bands of rows. Where the
    // bands come back nearly empty they grow, where they hold many separate
    // ranges they shrink: a query's cost grows faster than its ranges, and a
    // font change lays out every row its ranges span.
    const int width = lastColumn - firstColumn + 1;
    int height = std::clamp(firstBandCells / width, 1, firstBandRows);
    // Bands are queried small and handed on together, up to a container's worth.
    const size_t perCall = rangesPerCall(used.lastRow());
    m_rangesPerCall = perCall; // for the calls that set the pieces' fonts
    // The number formats are looked up for an area that holds the content of
    // the band and reaches down over later bands, so that a small sheet needs
    // one lookup however many bands it takes.
    CellRect formatArea{1, 1, 0, 0};
    FormatCells formatsInArea;
    const ViewFacts& view = viewFacts();
    std::vector<CellRect> pending;
    for (int top = firstRow; top <= lastRow;) {
        const int bottom = lastRow - top < height ? lastRow : top + height - 1;
        const CellRect band{top, firstColumn, bottom - top + 1, width};
        std::vector<CellRect> found;
        size_t ranges = 0;
        guarded(doing, [&] {
            const uno::Reference<sheet::XCellRangesQuery> query(rangeOf(band), uno::UNO_QUERY_THROW);
            const auto addresses = query->queryContentCells(sal_Int16(contentFlags))->getRangeAddresses();
            ranges = size_t(addresses.getLength());
            if (ranges > maxBandRanges)
                throw Failure(QStringLiteral("The %1 holds more separate cells in rows %2 to %3 than can be changed "
                                             "(%4 ranges).")
                                  .arg(where())
                                  .arg(top)
                                  .arg(bottom)
                                  .arg(ranges));
            std::vector<CellRect> content;
            append(content, addresses, m_index);
            if (content.empty())
                return;
            const CellRect box = boundingBox(content);
            if (!contains(formatArea, box)) {
                const int rows = std::max(bottom - box.firstRow + 1, formatAreaCells / box.columnCount);
                formatArea = CellRect{box.firstRow, box.firstColumn, std::min(rows, lastRow - box.firstRow + 1),
                                      box.columnCount};
                formatsInArea = formatCells(formatArea);
            }
            // One pass over the band finds the formulas and the text with runs of
            // its own together (each pass visits every cell with content); they
            // are told apart among those cells alone.
            std::vector<CellRect> texts;
            append(texts, query->queryContentCells(sal_Int16(sheet::CellFlags::STRING))->getRangeAddresses(), m_index);
            const std::vector<CellRect> valuesHidden = clipped(view.valuesHidden, box);
            const bool numbersMatter = view.zerosHidden || !valuesHidden.empty();
            std::vector<CellRect> numbers, numberFormulas;
            if (numbersMatter)
                append(numbers, query->queryContentCells(numberFlags)->getRangeAddresses(), m_index);
            const uno::Reference<sheet::XSheetCellRanges> formulasOrRich
                = query->queryContentCells(sal_Int16(sheet::CellFlags::FORMULA | sheet::CellFlags::FORMATTED));
            if (formulasOrRich->getCount() > 0) {
                const uno::Reference<sheet::XCellRangesQuery> among(formulasOrRich, uno::UNO_QUERY_THROW);
                append(texts, among->queryFormulaCells(sheet::FormulaResult::STRING)->getRangeAddresses(), m_index);
                if (numbersMatter)
                    append(numberFormulas, among->queryFormulaCells(sheet::FormulaResult::VALUE)->getRangeAddresses(),
                           m_index);
                append(m_richCells,
                       among->queryContentCells(sal_Int16(sheet::CellFlags::FORMATTED))->getRangeAddresses(), m_index);
            }
            found = nonBlankAmong(content, clipped(formatsInArea.hiding, box), texts);
            if (numbersMatter)
                found = withoutHiddenNumbers(found, numbers, numberFormulas, clipped(formatsInArea.logical, box),
                                             valuesHidden, view.zerosHidden);
        });
        if (pending.empty())
            pending.swap(found);
        else
            pending.insert(pending.end(), found.begin(), found.end());
        // Full containers only, so that no call is spent on a few ranges.
        size_t handed = 0;
        for (; pending.size() - handed >= perCall; handed += perCall)
            piece(std::vector<CellRect>(pending.begin() + std::ptrdiff_t(handed),
                                        pending.begin() + std::ptrdiff_t(handed + perCall)));
        pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(handed));
        if (ranges < fewRanges)
            height = std::min(maxBandRows, height * 2);
        else if (ranges > manyRanges)
            height = std::max(1, height / 2);
        top = bottom + 1;
    }
    if (!pending.empty())
        piece(pending);
}

} // namespace engine::calc
