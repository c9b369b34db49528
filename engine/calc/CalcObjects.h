#pragma once

// Private to the Calc back-end: includes UNO headers. Nothing outside
// engine/calc includes this file.

#include "base/Failure.h"
#include "engine/Spreadsheet.h"
#include "engine/calc/OfficeProcess.h"

#include <com/sun/star/beans/XMultiPropertySet.hpp>
#include <com/sun/star/frame/XDesktop2.hpp>
#include <com/sun/star/frame/XModel.hpp>
#include <com/sun/star/lang/XMultiServiceFactory.hpp>
#include <com/sun/star/sheet/XSpreadsheet.hpp>
#include <com/sun/star/sheet/XSpreadsheetDocument.hpp>
#include <com/sun/star/table/CellRangeAddress.hpp>
#include <com/sun/star/table/XCell.hpp>
#include <com/sun/star/table/XCellRange.hpp>
#include <com/sun/star/uno/XComponentContext.hpp>
#include <com/sun/star/util/XProtectable.hpp>
#include <rtl/ustring.hxx>

#include <QString>

#include <atomic>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace engine::calc {

inline QString toQString(const rtl::OUString& s)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(s.getStr()), s.getLength());
}

inline rtl::OUString toOUString(const QString& s)
{
    return rtl::OUString(reinterpret_cast<const sal_Unicode*>(s.utf16()), s.size());
}

// Called inside a catch block: turns the exception in flight into a Failure
// whose description starts with what was being done.
[[noreturn]] void throwFailure(const QString& doing);

template <class Function> auto guarded(const QString& doing, Function&& function) -> decltype(function())
{
    try {
        return function();
    } catch (const Failure&) {
        throw;
    } catch (...) {
        throwFailure(doing);
    }
}

// The client side of the UNO connection, made once per program.
css::uno::Reference<css::uno::XComponentContext> localContext();

// One running office and our connection to it.
struct CalcInstance
{
    std::unique_ptr<OfficeProcess> process;
    css::uno::Reference<css::uno::XComponentContext> context;
    css::uno::Reference<css::frame::XDesktop2> desktop;
};

class CalcWorksheet : public engine::Worksheet
{
public:
    CalcWorksheet(css::uno::Reference<css::sheet::XSpreadsheetDocument> document,
                  css::uno::Reference<css::sheet::XSpreadsheet> sheet, QString workbookName);

    QString name() override;
    CellRect usedRange() override;
    QString cellText(int row, int column) override;
    void setCellFontName(int row, int column, const QString& name) override;
    void setCellFontSize(int row, int column, const QString& sizeText) override;
    void setCellFontColor(int row, int column, quint32 color) override;
    CellFont cellFont(int row, int column) override;
    void nonBlankRanges(const CellRect& rect, const Piece& piece) override;
    void setFontName(const std::vector<CellRect>& ranges, const QString& name) override;
    void setFontSize(const std::vector<CellRect>& ranges, const QString& sizeText) override;
    void setFontColor(const std::vector<CellRect>& ranges, quint32 color) override;
    void setFont(const std::vector<CellRect>& ranges, const engine::FontAttributes& font) override;

    css::uno::Reference<css::sheet::XSpreadsheet> sheet() const { return m_sheet; }

private:
    css::uno::Reference<css::table::XCell> cell(int row, int column);
    css::uno::Reference<css::table::XCellRange> rangeOf(const CellRect& rect);
    css::table::CellRangeAddress addressOf(const CellRect& rect) const;
    void refuseIfProtected(const QString& doing);
    void setCellProperties(int row, int column, const css::uno::Sequence<rtl::OUString>& names,
                           const css::uno::Sequence<css::uno::Any>& values, const QString& doing);
    void setProperties(const std::vector<CellRect>& ranges, const css::uno::Sequence<rtl::OUString>& names,
                       const css::uno::Sequence<css::uno::Any>& values, const QString& doing);
    std::vector<CellRect> richAmong(const std::vector<CellRect>& ranges,
                                    const css::uno::Reference<css::uno::XInterface>& container);
    void setRunProperties(const std::vector<CellRect>& rich, const css::uno::Sequence<rtl::OUString>& names,
                          const css::uno::Sequence<css::uno::Any>& values);
    struct FormatFacts
    {
        bool canHide = true; // a value in it may show as nothing
        bool logical = false;
    };
    struct FormatCells
    {
        std::vector<CellRect> hiding;
        std::vector<CellRect> logical;
    };
    struct ViewFacts
    {
        bool zerosHidden = false;
        std::vector<CellRect> valuesHidden; // numbers under icon sets or data bars without values
    };
    FormatFacts formatFacts(sal_Int32 key);
    FormatCells formatCells(const CellRect& area);
    const ViewFacts& viewFacts();
    std::vector<CellRect> nonBlankAmong(const std::vector<CellRect>& content, const std::vector<CellRect>& hiding,
                                        const std::vector<CellRect>& texts);
    void readValues(std::vector<CellRect> rects,
                    const std::function<void(int row, int column, const css::uno::Any& value)>& visit);
    std::vector<CellRect> withoutLogicalResults(const std::vector<CellRect>& rects);
    std::vector<CellRect> withoutHiddenNumbers(const std::vector<CellRect>& found, const std::vector<CellRect>& numbers,
                                               const std::vector<CellRect>& formulas,
                                               const std::vector<CellRect>& logical,
                                               const std::vector<CellRect>& valuesHidden, bool zerosHidden);
    QString cellName(int row, int column) const;
    QString where() const;

    css::uno::Reference<css::sheet::XSpreadsheetDocument> m_document;
    css::uno::Reference<css::sheet::XSpreadsheet> m_sheet;
    QString m_workbookName;
    QString m_name;
    sal_Int16 m_index = -1;
    std::map<sal_Int32, FormatFacts> m_formatFacts;
    std::optional<ViewFacts> m_viewFacts;
    // Makes the range containers; asked for once, as every query is a round trip.
    css::uno::Reference<css::lang::XMultiServiceFactory> m_factory;
    // The sheet's protection, asked for before every change; the interface once.
    css::uno::Reference<css::util::XProtectable> m_protectable;
    bool m_protectableAsked = false;
    // Ranges per container, from the used rows the last search for cells saw.
    size_t m_rangesPerCall = 0;
    // What the last search for cells looked at, and the cells with text whose
    // runs have fonts of their own that it found there.
    std::optional<CellRect> m_searched;
    std::vector<CellRect> m_richCells;
};

class CalcWorkbook : public engine::Workbook
{
public:
    CalcWorkbook(css::uno::Reference<css::sheet::XSpreadsheetDocument> document, QString path);

    std::vector<std::shared_ptr<engine::Worksheet>> worksheets() override;
    std::shared_ptr<engine::Worksheet> activeSheet() override;
    bool isModified() override;

    // A binary Excel workbook marks the sheet it opens on in a way the office
    // applies only when a window first shows it: a hidden load is left on the
    // first sheet. This puts the view on the marked sheet, so that the active
    // sheet is the one a user sees on opening the file, as for other formats.
    void openOnMarkedSheet();
    std::shared_ptr<CalcWorksheet> sheetByName(const QString& name);
    std::shared_ptr<CalcWorksheet> sheetByIndex(int index);
    css::uno::Reference<css::frame::XModel> model() const;
    const QString& path() const { return m_path; }
    QString fileName() const;
    void close();

private:
    std::shared_ptr<CalcWorksheet> wrap(const css::uno::Reference<css::sheet::XSpreadsheet>& sheet);

    css::uno::Reference<css::sheet::XSpreadsheetDocument> m_document;
    QString m_path;
};

class CalcApplication : public engine::Application
{
public:
    CalcApplication(std::unique_ptr<CalcInstance> instance, int loadTimeoutMs, QString instancesFolder);
    ~CalcApplication() override;

    void openWorkbook(const QString& path) override;
    void openWorkbookToRead(const QString& path) override;
    void setPasswordPrompt(engine::PasswordPrompt prompt) override { m_passwordPrompt = std::move(prompt); }
    int workbookCount() override;
    std::shared_ptr<engine::Workbook> workbook(int n) override;
    void setVisible(bool visible) override;
    std::optional<engine::Block> currentSelection() override;
    std::vector<engine::Block> currentSelectionAreas() override;
    std::optional<engine::Block> blockFromReference(const QString& reference) override;
    QString blockAddress(const engine::Block& block) override;

    void storeWorkbook(int n, const QString& path) override;
    void closeWorkbook(int n) override;
    qint64 residentBytes() override;
    void abort() override;

    qint64 processId() const;
    // Loads a workbook ahead, on another thread; the next openWorkbook() of the
    // same path takes it, or its failure. Any other path discards it first.
    void preload(const QString& path);

private:
    void checkLock(const QString& path);
    std::shared_ptr<CalcWorkbook> activeWorkbook();

    std::unique_ptr<CalcInstance> m_instance;
    std::vector<std::shared_ptr<CalcWorkbook>> m_workbooks;
    int m_loadTimeoutMs;
    QString m_instancesFolder;
    bool m_visible = false;
    bool m_preloaded = false;
    bool m_readOnly = false; // the load in progress is openWorkbookToRead()
    QString m_preloadedPath;
    std::exception_ptr m_preloadError;
    // The processes of the instance, found once for reading their memory.
    std::vector<pid_t> m_members;
    // Set once the process was ended and reaped here: its pid may then belong to another.
    std::atomic<bool> m_processEnded{false};
    engine::PasswordPrompt m_passwordPrompt;
    // The last load failed because it needed a password it was not given.
    bool m_neededPassword = false;
};

} // namespace engine::calc
