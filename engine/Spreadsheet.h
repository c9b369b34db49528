#pragma once

#include "base/Failure.h"
#include "engine/CellRect.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The spreadsheet automation layer: exactly the operations the program uses.
// Every operation may throw Failure; its description is what the user sees.
namespace engine {

// The attributes one bulk call sets; an empty one is left alone.
struct FontAttributes
{
    std::optional<QString> name;
    std::optional<QString> sizeText;
    std::optional<quint32> color;
};

struct CellFont
{
    QString name;
    double size = 0;
    quint32 color = 0; // red in the low byte
};

class Worksheet
{
public:
    virtual ~Worksheet() = default;

    virtual QString name() = 0;
    virtual CellRect usedRange() = 0;

    // Cells(row, column).Text: the displayed text, empty for a blank cell.
    virtual QString cellText(int row, int column) = 0;
    virtual void setCellFontName(int row, int column, const QString& name) = 0;
    // The size text is converted by the back-end; a text it refuses fails the call.
    virtual void setCellFontSize(int row, int column, const QString& sizeText) = 0;
    // Colour with red in the low byte.
    virtual void setCellFontColor(int row, int column, quint32 color) = 0;
    virtual CellFont cellFont(int row, int column) = 0;

    // Bulk forms with the same result as the per-cell calls.
    // The cells of rect whose displayed text is not empty, as disjoint
    // rectangles handed to piece in bounded pieces, in row-major order of the
    // rectangles' first cells: no rectangle of a later piece starts before one
    // of an earlier piece, so the first cell of the walk is in the first piece.
    // What this costs follows the cells with content, not the area of rect.
    using Piece = std::function<void(const std::vector<CellRect>&)>;
    virtual void nonBlankRanges(const CellRect& rect, const Piece& piece) = 0;
    // Each fails as the per-cell call would on the first cell, before changing anything.
    virtual void setFontName(const std::vector<CellRect>& ranges, const QString& name) = 0;
    virtual void setFontSize(const std::vector<CellRect>& ranges, const QString& sizeText) = 0;
    virtual void setFontColor(const std::vector<CellRect>& ranges, quint32 color) = 0;
    // The given attributes in one go, with the result of the calls above in the
    // order name, size, colour.
    virtual void setFont(const std::vector<CellRect>& ranges, const FontAttributes& font)
    {
        if (font.name)
            setFontName(ranges, *font.name);
        if (font.sizeText)
            setFontSize(ranges, *font.sizeText);
        if (font.color)
            setFontColor(ranges, *font.color);
    }

    // Every non-blank cell of rect, row by row: for checks on small sheets,
    // as it holds each cell.
    std::vector<CellPosition> nonBlankCells(const CellRect& rect);
};

// A block of cells on its worksheet, as the block pick returns it.
struct Block
{
    std::shared_ptr<Worksheet> worksheet;
    CellRect rect;
};

class Workbook
{
public:
    virtual ~Workbook() = default;

    // Every worksheet in the workbook's order, hidden ones included.
    virtual std::vector<std::shared_ptr<Worksheet>> worksheets() = 0;
    virtual std::shared_ptr<Worksheet> activeSheet() = 0;
    virtual bool isModified() = 0;
};

// Asks the user for the password of the workbook at path (again: the last one
// was wrong); none when the user cancels. Used during an open only.
using PasswordPrompt = std::function<std::optional<QString>(const QString& path, bool again)>;

// One spreadsheet application instance. Destroying it lets go of the instance:
// an instance that was never made visible ends; a visible one stays with the user.
class Application
{
public:
    virtual ~Application() = default;

    // Workbooks.Open(path)
    virtual void openWorkbook(const QString& path) = 0;
    // The same, to read only: the workbook is not held for writing, and is
    // closed without being stored.
    virtual void openWorkbookToRead(const QString& path) { openWorkbook(path); }
    // Where openWorkbook() asks for the password of a protected workbook; with
    // none such a workbook fails to open.
    virtual void setPasswordPrompt(PasswordPrompt prompt) { Q_UNUSED(prompt) }
    // Workbooks.count / Workbooks(n), n from 1
    virtual int workbookCount() = 0;
    virtual std::shared_ptr<Workbook> workbook(int n) = 0;
    // Visible = true shows the window and brings it to the front.
    virtual void setVisible(bool visible) = 0;

    // Block pick support: the user's current selection (its first area) or none
    // when it is not cells; a typed reference resolved in the active workbook.
    virtual std::optional<Block> currentSelection() = 0;
    // Every area of the current selection, in the application's order; empty
    // when it is not cells. The application may not keep the order in which
    // the user marked them.
    virtual std::vector<Block> currentSelectionAreas()
    {
        std::optional<Block> selected = currentSelection();
        return selected ? std::vector<Block>{*selected} : std::vector<Block>{};
    }
    virtual std::optional<Block> blockFromReference(const QString& reference) = 0;
    virtual QString blockAddress(const Block& block) = 0;

    // Working through many files in one instance, one after the other.
    // Stores workbook n to path in the format it was loaded with; the workbook
    // keeps its own file. Throws Failure.
    virtual void storeWorkbook(int n, const QString& path)
    {
        Q_UNUSED(n)
        throw Failure(QStringLiteral("The workbook could not be stored as %1: this spreadsheet application "
                                     "cannot store workbooks.")
                          .arg(path));
    }
    // Closes workbook n without saving it; the later ones move down by one.
    virtual void closeWorkbook(int n) { Q_UNUSED(n) }
    // Resident memory of the instance's processes in bytes, -1 when unknown.
    virtual qint64 residentBytes() { return -1; }
    // Ends the instance at once. Safe from another thread while a call into
    // the instance waits: that call then fails.
    virtual void abort() { }
};

// The system: creates instances and tells whether the application already runs.
class Backend
{
public:
    virtual ~Backend() = default;

    // A new, separate, invisible instance; throws Failure when none can be created.
    virtual std::unique_ptr<Application> createApplication() = 0;
    // Is an instance of the application running for this user?
    virtual bool isApplicationRunning() = 0;

    // Hint that createApplication() and openWorkbook(nextPath) follow soon: an
    // implementation may start that instance and load the file ahead. Failures
    // surface from those calls, as they would without the hint. A spare
    // instance ends with discardPrepared().
    virtual void prepareApplication(const QString& nextPath) { Q_UNUSED(nextPath) }
    virtual void discardPrepared() { }
};

} // namespace engine
