#include "engine/calc/CalcObjects.h"

#include "engine/CellReference.h"
#include "engine/CellRuns.h"
#include "engine/FontValues.h"

#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/beans/XPropertySet.hpp>
#include <com/sun/star/container/XIndexAccess.hpp>
#include <com/sun/star/container/XNamed.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/CellFlags.hpp>
#include <com/sun/star/sheet/XCellRangeAddressable.hpp>
#include <com/sun/star/sheet/XCellRangeData.hpp>
#include <com/sun/star/sheet/XCellRangesQuery.hpp>
#include <com/sun/star/sheet/XConditionalFormat.hpp>
#include <com/sun/star/sheet/XConditionalFormats.hpp>
#include <com/sun/star/sheet/XSheetCellCursor.hpp>
#include <com/sun/star/sheet/XSheetCellRangeContainer.hpp>
#include <com/sun/star/sheet/XSheetCellRanges.hpp>
#include <com/sun/star/sheet/XUniqueCellFormatRangesSupplier.hpp>
#include <com/sun/star/sheet/XUsedAreaCursor.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/text/XText.hpp>
#include <com/sun/star/util/NumberFormat.hpp>
#include <com/sun/star/util/XNumberFormats.hpp>
#include <com/sun/star/util/XNumberFormatsSupplier.hpp>
#include <com/sun/star/util/XProtectable.hpp>

using namespace css;

namespace engine::calc {

namespace {

// Ranges per SheetCellRanges container: larger containers get slower again.
constexpr size_t rangesPerCall = 2000;

const sal_Int32 contentFlags = sheet::CellFlags::VALUE | sheet::CellFlags::DATETIME | sheet::CellFlags::STRING
    | sheet::CellFlags::FORMULA;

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

} // namespace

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
    uno::Reference<util::XProtectable> protectable(m_sheet, uno::UNO_QUERY);
    if (protectable.is() && protectable->isProtected())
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
                uno::Reference<beans::XMultiPropertySet>(cell(row, column), uno::UNO_QUERY_THROW)
                    ->setPropertyValues(properties, values);
            });
}

void CalcWorksheet::setCellFontName(int row, int column, const QString& name)
{
    FontValues::checkName(name);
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

void CalcWorksheet::setProperties(const std::vector<CellPosition>& cells,
                                  const uno::Sequence<rtl::OUString>& properties,
                                  const uno::Sequence<uno::Any>& values, const QString& what)
{
    if (cells.empty())
        return;
    guarded(QStringLiteral("Could not set the font %1 of %2 cells of %3").arg(what).arg(cells.size()).arg(where()), [&] {
        refuseIfProtected(QStringLiteral("could not set the font %1").arg(what));
        if (m_containers.empty() || !(cells == m_containerCells)) {
            m_containers.clear();
            m_containerCells.clear();
            const std::vector<CellRect> runs = CellRuns::rowRuns(cells);
            uno::Reference<lang::XMultiServiceFactory> factory(m_document, uno::UNO_QUERY_THROW);
            for (size_t start = 0; start < runs.size(); start += rangesPerCall) {
                const size_t end = std::min(runs.size(), start + rangesPerCall);
                uno::Sequence<table::CellRangeAddress> addresses(sal_Int32(end - start));
                auto* out = addresses.getArray();
                for (size_t i = start; i < end; ++i) {
                    const CellRect& r = runs[i];
                    *out++ = table::CellRangeAddress(m_index, r.firstColumn - 1, r.firstRow - 1, r.lastColumn() - 1,
                                                     r.lastRow() - 1);
                }
                uno::Reference<sheet::XSheetCellRangeContainer> container(
                    factory->createInstance(rtl::OUString("com.sun.star.sheet.SheetCellRanges")),
                    uno::UNO_QUERY_THROW);
                container->addRangeAddresses(addresses, false);
                m_containers.emplace_back(container, uno::UNO_QUERY_THROW);
            }
            m_containerCells = cells;
        }
        for (const auto& container : m_containers)
            container->setPropertyValues(properties, values);
    });
}

void CalcWorksheet::setFontName(const std::vector<CellPosition>& cells, const QString& name)
{
    if (!cells.empty())
        FontValues::checkName(name);
    setProperties(cells, fontNameProperties(), repeated(uno::Any(toOUString(name)), 3), QStringLiteral("name"));
}

void CalcWorksheet::setFontSize(const std::vector<CellPosition>& cells, const QString& sizeText)
{
    const float size = float(FontValues::size(sizeText));
    setProperties(cells, fontSizeProperties(), repeated(uno::Any(size), 3), QStringLiteral("size"));
}

void CalcWorksheet::setFontColor(const std::vector<CellPosition>& cells, quint32 color)
{
    const sal_Int32 rgb = FontValues::rgb(color);
    setProperties(cells, fontColorProperties(), repeated(uno::Any(rgb), 1), QStringLiteral("colour"));
}

void CalcWorksheet::setFont(const std::vector<CellPosition>& cells, const engine::FontAttributes& font)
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
            FontValues::checkName(*font.name);
            add(fontNameProperties(), uno::Any(toOUString(*font.name)));
        }
        if (font.sizeText)
            add(fontSizeProperties(), uno::Any(float(FontValues::size(*font.sizeText))));
        if (font.color)
            add(fontColorProperties(), uno::Any(FontValues::rgb(*font.color)));
    } catch (const Failure&) {
        // A refused value: the calls one by one change what comes before it.
        engine::Worksheet::setFont(cells, font);
        return;
    }
    // One pass over the cells for every attribute.
    setProperties(cells, uno::Sequence<rtl::OUString>(names.data(), sal_Int32(names.size())),
                  uno::Sequence<uno::Any>(values.data(), sal_Int32(values.size())), QStringLiteral("attributes"));
}

// Whether a value shown in this number format could show as nothing: formats
// with sections or conditions (";;;", "0;-0;;@", "[>5]..."), literal text,
// or only optional digits ("#" shows 0 as nothing). General, dates, times,
// booleans and formats with a "0" digit always show something.
bool CalcWorksheet::formatCanHideValue(sal_Int32 key)
{
    const auto known = m_formatCanHide.find(key);
    if (known != m_formatCanHide.end())
        return known->second;
    bool canHide = true;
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
        canHide = hasRisky || !(general || (type & alwaysShown) || formatCode.contains(QLatin1Char('0')));
    } catch (const uno::Exception&) {
        canHide = true; // check the displayed text instead
    }
    m_formatCanHide.emplace(key, canHide);
    return canHide;
}

std::vector<CellPosition> CalcWorksheet::nonBlankCells(const CellRect& rect)
{
    return guarded(QStringLiteral("Could not read the cells of %1").arg(where()), [&] {
        std::vector<CellPosition> result;
        // Only the used area can hold text: a whole-column rect costs no more than the data.
        const CellRect used = usedRange();
        const int firstRow = std::max(rect.firstRow, used.firstRow);
        const int lastRow = std::min(rect.lastRow(), used.lastRow());
        const int firstColumn = std::max(rect.firstColumn, used.firstColumn);
        const int lastColumn = std::min(rect.lastColumn(), used.lastColumn());
        if (firstRow > lastRow || firstColumn > lastColumn)
            return result;
        const int rows = lastRow - firstRow + 1;
        const int columns = lastColumn - firstColumn + 1;
        const uno::Reference<table::XCellRange> range
            = m_sheet->getCellRangeByPosition(firstColumn - 1, firstRow - 1, lastColumn - 1, lastRow - 1);

        enum : char { Blank, Shown, Check };
        std::vector<char> state(size_t(rows) * size_t(columns), Blank);
        auto at = [&](int row, int column) -> char& {
            return state[size_t(row - firstRow) * size_t(columns) + size_t(column - firstColumn)];
        };
        auto markContent = [&](const uno::Reference<sheet::XSheetCellRanges>& ranges) {
            uno::Reference<sheet::XCellRangesQuery> query(ranges, uno::UNO_QUERY_THROW);
            const auto addresses = query->queryContentCells(sal_Int16(contentFlags))->getRangeAddresses();
            for (const table::CellRangeAddress& a : addresses) {
                if (a.Sheet != m_index)
                    continue;
                for (int row = std::max(firstRow, a.StartRow + 1); row <= std::min(lastRow, a.EndRow + 1); ++row)
                    for (int column = std::max(firstColumn, a.StartColumn + 1);
                         column <= std::min(lastColumn, a.EndColumn + 1); ++column)
                        at(row, column) = Check;
            }
        };

        // Values as data: numbers, texts, formula results; errors come as void.
        const uno::Sequence<uno::Sequence<uno::Any>> data
            = uno::Reference<sheet::XCellRangeData>(range, uno::UNO_QUERY_THROW)->getDataArray();
        for (int r = 0; r < rows && r < data.getLength(); ++r) {
            const uno::Sequence<uno::Any>& line = data[r];
            for (int c = 0; c < columns && c < line.getLength(); ++c) {
                const uno::Any& value = line[c];
                char& s = state[size_t(r) * size_t(columns) + size_t(c)];
                switch (value.getValueTypeClass()) {
                case uno::TypeClass_STRING:
                    s = static_cast<const rtl::OUString*>(value.getValue())->isEmpty() ? Blank : Shown;
                    break;
                case uno::TypeClass_VOID:
                    s = Check;
                    break;
                default:
                    s = Shown;
                    break;
                }
            }
        }

        // A number format can hide a value: those cells need their displayed text.
        uno::Reference<sheet::XUniqueCellFormatRangesSupplier> formats(range, uno::UNO_QUERY_THROW);
        uno::Reference<container::XIndexAccess> groups = formats->getUniqueCellFormatRanges();
        const sal_Int32 groupCount = groups->getCount();
        for (sal_Int32 g = 0; g < groupCount; ++g) {
            uno::Reference<sheet::XSheetCellRanges> group(groups->getByIndex(g), uno::UNO_QUERY_THROW);
            sal_Int32 key = 0;
            uno::Reference<beans::XPropertySet>(group, uno::UNO_QUERY_THROW)
                    ->getPropertyValue(rtl::OUString("NumberFormat"))
                >>= key;
            if (formatCanHideValue(key))
                markContent(group);
        }
        // So can a conditional format, through the number format of its style.
        try {
            uno::Reference<sheet::XConditionalFormats> conditionals(
                uno::Reference<beans::XPropertySet>(m_sheet, uno::UNO_QUERY_THROW)
                    ->getPropertyValue(rtl::OUString("ConditionalFormats")),
                uno::UNO_QUERY);
            if (conditionals.is()) {
                for (const auto& conditional : conditionals->getConditionalFormats()) {
                    uno::Reference<sheet::XSheetCellRanges> ranges(
                        uno::Reference<beans::XPropertySet>(conditional, uno::UNO_QUERY_THROW)
                            ->getPropertyValue(rtl::OUString("Range")),
                        uno::UNO_QUERY);
                    if (ranges.is())
                        markContent(ranges);
                }
            }
        } catch (const beans::UnknownPropertyException&) {
        }

        for (int row = firstRow; row <= lastRow; ++row) {
            for (int column = firstColumn; column <= lastColumn; ++column) {
                char& s = at(row, column);
                if (s == Check) {
                    const rtl::OUString shown
                        = uno::Reference<text::XText>(cell(row, column), uno::UNO_QUERY_THROW)->getString();
                    s = shown.isEmpty() ? Blank : Shown;
                }
                if (s == Shown)
                    result.push_back(CellPosition{row, column});
            }
        }
        return result;
    });
}

} // namespace engine::calc
