/*
 * Implements the in-memory back-end. FakeBackend makes FakeApplication instances, which open
 * FakeWorkbook objects holding FakeWorksheet sheets. The back-end and each instance share one
 * FakeRecord through a shared pointer, so events and counts outlive the instances. Each instance
 * also holds a reference to its back-end, so the back-end must outlive it. Scripted failures are
 * thrown as Failure. Each worksheet records every font attribute it sets, cell by cell, along with
 * counters for reads and calls.
 */
#include "FakeSpreadsheet.h"

#include "base/Failure.h"
#include "base/FontLimits.h"
#include "engine/CellReference.h"
#include "engine/CellRuns.h"
#include "engine/FontValues.h"

#include <QFileInfo>

using engine::CellFont;
using engine::CellPosition;
using engine::CellRect;
using engine::CellRuns;

namespace fake {

// ---------------------------------------------------------------- FakeWorksheet

FakeWorksheet::FakeWorksheet(QString name)
    : m_name(std::move(name))
{
}

void FakeWorksheet::setText(int row, int column, const QString& text)
{
    // Overwrites any earlier text. An empty text still counts for usedRange, but nonBlankRanges
    // skips it.
    m_texts[{row, column}] = text;
}

void FakeWorksheet::setUsedRange(const CellRect& rect)
{
    m_usedRange = rect;
}

void FakeWorksheet::setProtected(bool isProtected)
{
    m_protected = isProtected;
}

void FakeWorksheet::failFontChanges(const QString& description)
{
    m_failure = description;
}

void FakeWorksheet::failFontSetNumber(int n, const QString& description)
{
    m_failAt = n;
    m_failAtDescription = description;
}

QString FakeWorksheet::name()
{
    return m_name;
}

CellRect FakeWorksheet::usedRange()
{
    // A scripted range takes precedence. Otherwise the result is the bounding box of the texts:
    // texts at (2, 3) and (5, 1) give top 2, left 1, 4 rows and 3 columns. A sheet with no texts
    // gives a default-built CellRect.
    if (m_usedRange)
        return *m_usedRange;
    if (m_texts.empty())
        return CellRect{};
    int top = INT_MAX, left = INT_MAX, bottom = 0, right = 0;
    for (const auto& [position, text] : m_texts) {
        top = std::min(top, position.first);
        bottom = std::max(bottom, position.first);
        left = std::min(left, position.second);
        right = std::max(right, position.second);
    }
    return CellRect{top, left, bottom - top + 1, right - left + 1};
}

QString FakeWorksheet::cellText(int row, int column)
{
    // Counted on every read, whether or not the cell has text; a cell without text reads as a null
    // QString.
    ++cellTextReads;
    const auto it = m_texts.find({row, column});
    return it == m_texts.end() ? QString() : it->second;
}

void FakeWorksheet::checkChangeable(int row, int column)
{
    // Protection is checked before the scripted failure, so a protected sheet reports its
    // protection message even when failFontChanges was also set. The cell position plays no part.
    Q_UNUSED(row)
    Q_UNUSED(column)
    if (m_protected)
        throw Failure(
            QStringLiteral("The sheet \"%1\" is protected; the font of its cells cannot be changed.").arg(m_name));
    if (!m_failure.isEmpty())
        throw Failure(m_failure);
}

void FakeWorksheet::apply(int row, int column, Attribute attribute, const QString& value, bool bulk)
{
    // fontSets.size() + 1 is the number of the set about to be made, counting from 1, so with
    // failAt 3 the third set throws. The failing set is not recorded, so the count stays put and
    // every later set on this sheet throws as well.
    if (m_failAt > 0 && int(fontSets.size()) + 1 == m_failAt)
        throw Failure(m_failAtDescription);
    fontSets.push_back(FontSet{m_name, row, column, attribute, value, bulk});
    // The cell's font is default-built on its first change; only the named attribute is updated.
    CellFont& font = m_fonts[{row, column}];
    switch (attribute) {
    case Attribute::Name:
        font.name = value;
        break;
    case Attribute::Size:
        font.size = engine::FontValues::size(value);
        break;
    case Attribute::Color:
        // Every colour value reaches here as QString::number of a quint32, so toUInt gives the
        // number back.
        font.color = value.toUInt();
        break;
    }
}

void FakeWorksheet::setCellFontName(int row, int column, const QString& name)
{
    // The value check comes before checkChangeable, so an invalid name fails with its own error
    // even on a protected sheet.
    FontLimits::checkName(name);
    checkChangeable(row, column);
    apply(row, column, Attribute::Name, name, false);
}

void FakeWorksheet::setCellFontSize(int row, int column, const QString& sizeText)
{
    // Called only for its check; apply parses the size text again.
    engine::FontValues::size(sizeText);
    checkChangeable(row, column);
    apply(row, column, Attribute::Size, sizeText, false);
}

void FakeWorksheet::setCellFontColor(int row, int column, quint32 color)
{
    // Called only to check the colour; its result is discarded.
    engine::FontValues::rgb(color);
    checkChangeable(row, column);
    apply(row, column, Attribute::Color, QString::number(color), false);
}

CellFont FakeWorksheet::font(int row, int column) const
{
    const auto it = m_fonts.find({row, column});
    return it == m_fonts.end() ? CellFont{} : it->second;
}

CellFont FakeWorksheet::cellFont(int row, int column)
{
    return font(row, column);
}

void FakeWorksheet::nonBlankRanges(const CellRect& rect, const Piece& piece)
{
    ++nonBlankCalls;
    std::vector<CellPosition> cells;
    int pieceFirstRow = 0;
    // Passes the gathered cells to piece as row runs combined by union, then empties the list.
    // Does nothing when no cells are gathered.
    auto handOver = [&] {
        if (!cells.empty())
            piece(CellRuns::combine(CellRuns::rowRuns(cells), {}, CellRuns::Operation::Union));
        cells.clear();
    };
    for (const auto& [position, text] : m_texts) { // ordered by row, then column
        if (text.isEmpty())
            continue;
        if (position.first < rect.firstRow || position.first > rect.lastRow() || position.second < rect.firstColumn
            || position.second > rect.lastColumn())
            continue;
        // A new piece starts at the first text row at or past pieceFirstRow + m_pieceRows. With
        // the default of 2 and texts in rows 1, 2 and 5, the pieces cover rows 1 and 2, then row
        // 5.
        if (!cells.empty() && position.first >= pieceFirstRow + m_pieceRows)
            handOver();
        if (cells.empty())
            pieceFirstRow = position.first;
        cells.push_back(CellPosition{position.first, position.second});
    }
    // Hands over the last piece. piece is never called when no cell inside rect holds text.
    handOver();
}

void FakeWorksheet::setFontName(const std::vector<CellRect>& ranges, const QString& name)
{
    // Counted even for an empty list, which changes nothing and skips every check.
    ++bulkCalls;
    if (ranges.empty())
        return;
    FontLimits::checkName(name);
    // Changeability is checked once, at the first range's top-left cell. Each cell is then applied
    // with bulk set, so a failFontSetNumber count can stop a bulk call partway.
    checkChangeable(ranges.front().firstRow, ranges.front().firstColumn);
    for (const auto& cell : CellRuns::cells(ranges))
        apply(cell.row, cell.column, Attribute::Name, name, true);
}

void FakeWorksheet::setFontSize(const std::vector<CellRect>& ranges, const QString& sizeText)
{
    ++bulkCalls;
    if (ranges.empty())
        return;
    engine::FontValues::size(sizeText);
    checkChangeable(ranges.front().firstRow, ranges.front().firstColumn);
    for (const auto& cell : CellRuns::cells(ranges))
        apply(cell.row, cell.column, Attribute::Size, sizeText, true);
}

void FakeWorksheet::setFontColor(const std::vector<CellRect>& ranges, quint32 color)
{
    ++bulkCalls;
    if (ranges.empty())
        return;
    engine::FontValues::rgb(color);
    checkChangeable(ranges.front().firstRow, ranges.front().firstColumn);
    for (const auto& cell : CellRuns::cells(ranges))
        apply(cell.row, cell.column, Attribute::Color, QString::number(color), true);
}

// ----------------------------------------------------------------- FakeWorkbook

FakeWorkbook::FakeWorkbook(QString path)
    : m_path(std::move(path))
{
}

std::shared_ptr<FakeWorksheet> FakeWorkbook::addSheet(const QString& name)
{
    m_sheets.push_back(std::make_shared<FakeWorksheet>(name));
    return m_sheets.back();
}

std::shared_ptr<FakeWorksheet> FakeWorkbook::sheet(const QString& name) const
{
    for (const auto& sheet : m_sheets)
        if (sheet->name() == name)
            return sheet;
    return nullptr;
}

std::vector<std::shared_ptr<engine::Worksheet>> FakeWorkbook::worksheets()
{
    ++worksheetsCalls;
    // Copies the sheet pointers as base-class pointers; counted once per call.
    return {m_sheets.begin(), m_sheets.end()};
}

std::shared_ptr<engine::Worksheet> FakeWorkbook::activeSheet()
{
    if (m_sheets.empty())
        throw Failure(QStringLiteral("The workbook %1 has no sheets.").arg(m_path));
    // m_active counts from 0. An index past the sheets makes at() throw std::out_of_range, not
    // Failure.
    return m_sheets.at(size_t(m_active));
}

// -------------------------------------------------------------- FakeApplication

FakeApplication::FakeApplication(FakeBackend& backend, int id)
    : m_record(backend.m_record)
    , m_backend(backend)
    , m_id(id)
{
    // Raised here and lowered in the destructor, so it counts the instances not yet destroyed.
    ++m_record->instancesAlive;
}

FakeApplication::~FakeApplication()
{
    --m_record->instancesAlive;
    // Logs the release with the visibility at destruction, for example "release 1 invisible".
    m_record->events << QStringLiteral("release %1 %2").arg(m_id).arg(m_visible ? "visible" : "invisible");
    // Clears the back-end's pointer only when it still points here, so lastApplication() returns
    // null once the latest instance is gone.
    if (m_backend.m_last == this)
        m_backend.m_last = nullptr;
}

void FakeApplication::openWorkbook(const QString& path)
{
    // The attempt is logged before any scripted failure is thrown, so failed opens appear in
    // events but not in opened.
    m_record->events << QStringLiteral("open %1 %2").arg(m_id).arg(path);
    const auto failure = m_backend.m_openFailures.find(path);
    if (failure != m_backend.m_openFailures.end())
        throw Failure(failure->second);
    m_record->opened << path;
    const auto known = m_backend.m_workbooks.find(path);
    if (known != m_backend.m_workbooks.end()) {
        m_workbooks.push_back(known->second);
    } else {
        // A path with no scripted workbook gets a fresh workbook with one empty Sheet1 on each
        // open.
        auto workbook = std::make_shared<FakeWorkbook>(path);
        workbook->addSheet(QStringLiteral("Sheet1"));
        m_workbooks.push_back(workbook);
    }
}

std::shared_ptr<engine::Workbook> FakeApplication::workbook(int n)
{
    // Numbers count from 1 in opening order; 0 or any number past the count throws Failure.
    if (n < 1 || n > int(m_workbooks.size()))
        throw Failure(QStringLiteral("There is no workbook number %1 open.").arg(n));
    return m_workbooks.at(size_t(n - 1));
}

void FakeApplication::setVisible(bool visible)
{
    m_visible = visible;
    m_record->events << QStringLiteral("visible %1 %2").arg(m_id).arg(visible ? "true" : "false");
}

std::optional<engine::Block> FakeApplication::currentSelection()
{
    // An empty area list means the selection is not cells; otherwise the first area is returned.
    if (m_backend.m_selection.empty())
        return std::nullopt;
    return m_backend.m_selection.front();
}

std::vector<engine::Block> FakeApplication::currentSelectionAreas()
{
    return m_backend.m_selection;
}

std::optional<engine::Block> FakeApplication::blockFromReference(const QString& reference)
{
    const auto it = m_backend.m_references.find(reference);
    if (it == m_backend.m_references.end())
        return std::nullopt;
    return it->second;
}

QString FakeApplication::blockAddress(const engine::Block& block)
{
    // A block with no worksheet is formatted with an empty sheet name.
    return engine::CellReference::format(block.worksheet ? block.worksheet->name() : QString(), block.rect);
}

// ------------------------------------------------------------------ FakeBackend

FakeBackend::FakeBackend()
    : m_record(std::make_shared<FakeRecord>())
{
}

void FakeBackend::addWorkbook(const QString& path, std::shared_ptr<FakeWorkbook> workbook)
{
    m_workbooks[path] = std::move(workbook);
}

void FakeBackend::failOpen(const QString& path, const QString& description)
{
    m_openFailures[path] = description;
}

void FakeBackend::addReference(const QString& reference, engine::Block block)
{
    m_references[reference] = std::move(block);
}

std::unique_ptr<engine::Application> FakeBackend::createApplication()
{
    // A scripted create failure is logged and thrown before the counter moves. So instancesCreated
    // counts only instances actually made, and ids start at 1.
    if (!m_createFailure.isEmpty()) {
        m_record->events << QStringLiteral("create failed");
        throw Failure(m_createFailure);
    }
    const int id = ++m_record->instancesCreated;
    m_record->events << QStringLiteral("create %1").arg(id);
    auto application = std::make_unique<FakeApplication>(*this, id);
    // Kept as a plain pointer; the caller owns the instance through the returned unique_ptr, and
    // the destructor clears this pointer.
    m_last = application.get();
    return application;
}

void FakeBackend::prepareApplication(const QString& nextPath)
{
    // Only recorded: nothing is made ready, and discardPrepared likewise only counts and logs.
    ++m_record->prepared;
    m_record->preparedPaths << nextPath;
    m_record->events << QStringLiteral("prepare");
}

void FakeBackend::discardPrepared()
{
    ++m_record->discarded;
    m_record->events << QStringLiteral("discard");
}

} // namespace fake
