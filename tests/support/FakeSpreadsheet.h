#pragma once

#include "engine/Spreadsheet.h"

#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// An in-memory spreadsheet back-end for tests: scripted contents and failures,
// and a record of every call that matters.
namespace fake {

enum class Attribute { Name, Size, Color };

// One font attribute set on one cell; bulk calls are recorded cell by cell.
struct FontSet
{
    QString sheet;
    int row = 0;
    int column = 0;
    Attribute attribute = Attribute::Name;
    QString value; // name, size text, or the colour as a decimal number
    bool bulk = false;

    bool operator==(const FontSet& o) const
    {
        return sheet == o.sheet && row == o.row && column == o.column && attribute == o.attribute && value == o.value;
    }
};

class FakeWorksheet : public engine::Worksheet
{
public:
    explicit FakeWorksheet(QString name);

    // Scripting
    void setText(int row, int column, const QString& text);
    // By default the used range is the bounding box of cells given a text
    // (including ones given an empty text, as formatted cells count), A1 when none.
    void setUsedRange(const engine::CellRect& rect);
    void setProtected(bool isProtected);
    // Every font change fails with this description (after the size/colour checks).
    void failFontChanges(const QString& description);
    // The n-th font attribute set on this sheet (counting from 1, per cell) fails.
    void failFontSetNumber(int n, const QString& description);
    // nonBlankRanges() hands over one piece per this many rows that hold text.
    void setPieceRows(int rows) { m_pieceRows = rows; }

    // Records
    std::vector<FontSet> fontSets;
    int cellTextReads = 0;
    int nonBlankCalls = 0;
    int bulkCalls = 0;

    engine::CellFont font(int row, int column) const;

    // engine::Worksheet
    QString name() override;
    engine::CellRect usedRange() override;
    QString cellText(int row, int column) override;
    void setCellFontName(int row, int column, const QString& name) override;
    void setCellFontSize(int row, int column, const QString& sizeText) override;
    void setCellFontColor(int row, int column, quint32 color) override;
    engine::CellFont cellFont(int row, int column) override;
    void nonBlankRanges(const engine::CellRect& rect, const Piece& piece) override;
    void setFontName(const std::vector<engine::CellRect>& ranges, const QString& name) override;
    void setFontSize(const std::vector<engine::CellRect>& ranges, const QString& sizeText) override;
    void setFontColor(const std::vector<engine::CellRect>& ranges, quint32 color) override;

private:
    void apply(int row, int column, Attribute attribute, const QString& value, bool bulk);
    void checkChangeable(int row, int column);

    QString m_name;
    std::map<std::pair<int, int>, QString> m_texts;
    std::map<std::pair<int, int>, engine::CellFont> m_fonts;
    std::optional<engine::CellRect> m_usedRange;
    bool m_protected = false;
    QString m_failure;
    int m_failAt = 0;
    int m_pieceRows = 2;
    QString m_failAtDescription;
};

class FakeWorkbook : public engine::Workbook
{
public:
    explicit FakeWorkbook(QString path = QString());

    std::shared_ptr<FakeWorksheet> addSheet(const QString& name);
    void setActiveSheet(int index) { m_active = index; }
    void setModified(bool modified) { m_modified = modified; }
    std::shared_ptr<FakeWorksheet> sheet(int index) const { return m_sheets.at(size_t(index)); }
    std::shared_ptr<FakeWorksheet> sheet(const QString& name) const;
    const QString& path() const { return m_path; }
    int worksheetsCalls = 0;

    std::vector<std::shared_ptr<engine::Worksheet>> worksheets() override;
    std::shared_ptr<engine::Worksheet> activeSheet() override;
    bool isModified() override { return m_modified; }

private:
    QString m_path;
    std::vector<std::shared_ptr<FakeWorksheet>> m_sheets;
    int m_active = 0;
    bool m_modified = false;
};

// What happened to the fake instances; shared by the back-end and its instances
// so that it outlives them.
struct FakeRecord
{
    QStringList events; // "create 1", "open 1 <path>", "visible 1 true", "release 1 invisible", ...
    int instancesCreated = 0;
    int instancesAlive = 0;
    QStringList opened;
    int prepared = 0;
    QStringList preparedPaths;
    int discarded = 0;
};

class FakeBackend;

class FakeApplication : public engine::Application
{
public:
    FakeApplication(FakeBackend& backend, int id);
    ~FakeApplication() override;

    int id() const { return m_id; }
    bool isVisible() const { return m_visible; }
    std::shared_ptr<FakeWorkbook> fakeWorkbook(int n) const { return m_workbooks.at(size_t(n - 1)); }

    void openWorkbook(const QString& path) override;
    int workbookCount() override { return int(m_workbooks.size()); }
    std::shared_ptr<engine::Workbook> workbook(int n) override;
    void setVisible(bool visible) override;
    std::optional<engine::Block> currentSelection() override;
    std::vector<engine::Block> currentSelectionAreas() override;
    std::optional<engine::Block> blockFromReference(const QString& reference) override;
    QString blockAddress(const engine::Block& block) override;

private:
    std::shared_ptr<FakeRecord> m_record;
    FakeBackend& m_backend;
    int m_id;
    bool m_visible = false;
    std::vector<std::shared_ptr<FakeWorkbook>> m_workbooks;
};

class FakeBackend : public engine::Backend
{
public:
    FakeBackend();

    // Scripting
    // The workbook an open of path gives; other paths open as one empty "Sheet1".
    void addWorkbook(const QString& path, std::shared_ptr<FakeWorkbook> workbook);
    void failOpen(const QString& path, const QString& description);
    void failCreate(const QString& description) { m_createFailure = description; }
    void setApplicationRunning(bool running) { m_running = running; }
    // The selection currentSelection() reports, for every instance; nullopt: not cells.
    void setSelection(std::optional<engine::Block> selection)
    {
        m_selection = selection ? std::vector<engine::Block>{*selection} : std::vector<engine::Block>{};
    }
    // A selection of several areas, in the order the application reports them.
    void setSelectionAreas(std::vector<engine::Block> areas) { m_selection = std::move(areas); }
    // A typed reference that blockFromReference() resolves; others resolve to none.
    void addReference(const QString& reference, engine::Block block);

    const FakeRecord& record() const { return *m_record; }
    std::shared_ptr<FakeRecord> sharedRecord() const { return m_record; }
    // The most recently created instance still alive, or null.
    FakeApplication* lastApplication() const { return m_last; }

    std::unique_ptr<engine::Application> createApplication() override;
    bool isApplicationRunning() override { return m_running; }
    void prepareApplication(const QString& nextPath) override;
    void discardPrepared() override;

private:
    friend class FakeApplication;

    std::shared_ptr<FakeRecord> m_record;
    std::map<QString, std::shared_ptr<FakeWorkbook>> m_workbooks;
    std::map<QString, QString> m_openFailures;
    std::map<QString, engine::Block> m_references;
    std::vector<engine::Block> m_selection;
    QString m_createFailure;
    bool m_running = false;
    FakeApplication* m_last = nullptr;
};

} // namespace fake
