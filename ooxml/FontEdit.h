#pragma once

#include <QString>

#include <optional>

// What a native edit sets, where, and what became of the workbook: the types
// the edit's parts share with its callers.
namespace ooxml {

struct FontEdit
{
    std::optional<QString> name;
    std::optional<double> size; // points
    std::optional<quint32> color; // red in the low byte, i.e. 0x00BBGGRR
};

enum class EditScope { Workbook, ActiveSheet };

struct EditOutcome
{
    // Undecidable: what some cells show needs the office. NotNative: the
    // package is one this edit does not take (another encoding, a bound, a
    // damaged member, …), though the office may.
    enum class Status { Changed, Unchanged, Undecidable, NotNative };
    Status status = Status::Unchanged;
    qint64 cells = 0; // cells given the font (Changed)
    QString reason; // Undecidable: names the sheet and cell and why; NotNative: what the package has;
                    // Changed or Unchanged with cells asked: names them and why
    qint64 askedCells = 0; // cells whose display an asker told
};

} // namespace ooxml
