#pragma once

#include "ooxml/CellTextAsker.h"
#include "ooxml/FontEdit.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// Font edits made directly in Office Open XML workbooks (.xlsx and its kin)
// and binary workbooks (.xlsb), without an office process. Every zip member
// that needs no change is copied with its compressed bytes; inside a changed
// part only what must change differs from the original bytes.
namespace ooxml {

// Does the native engine take this file name (.xlsx .xlsm .xltx .xltm .xlsb, any case)?
bool handles(const QString& fileName);

// Where the edited package goes: asked once, when the edit has cells to change
// and is about to write them; gives an empty file open for writing, which
// stays the caller's. May throw.
using OutputFile = std::function<int()>;

// Reads the package at inputPath (native path bytes; names need not be UTF-8)
// and, when cells change, writes the changed package to the file output gives,
// which the caller then places; output is not asked for unless the outcome is
// Changed, and after a failure the file holds nothing of use. inputPath is
// never written. Throws Failure with a description naming the file only for
// what ends the file whichever engine does it: an encrypted workbook, a
// protected sheet with cells to change, values a workbook cannot hold, and a
// failure to write the output. When *stop becomes true the edit ends with a
// Failure ("interrupted").
//
// Cells the file alone cannot decide make the outcome Undecidable; with an
// asker, they are asked of it in one call (up to UndecidedCells::mostAsked
// of them) and decided by its answers: the outcome then says how many cells
// were asked and names them in its reason. The asker's Failure ends the edit.
EditOutcome editFonts(const QByteArray& inputPath, const OutputFile& output, const FontEdit& edit, EditScope scope,
                      const std::atomic<bool>* stop = nullptr, CellTextAsker* asker = nullptr);

// The same, reading the package from input, open for reading, which stays the
// caller's: the whole edit reads that one file, whatever inputPath names
// meanwhile; inputPath names the workbook in descriptions.
EditOutcome editFonts(int input, const QByteArray& inputPath, const OutputFile& output, const FontEdit& edit,
                      EditScope scope, const std::atomic<bool>* stop = nullptr, CellTextAsker* asker = nullptr);

// The same, writing outputPath, a new file: nothing is written unless the
// outcome is Changed, and nothing is left at outputPath after a failure.
EditOutcome editFonts(const QByteArray& inputPath, const QByteArray& outputPath, const FontEdit& edit, EditScope scope,
                      const std::atomic<bool>* stop = nullptr, CellTextAsker* asker = nullptr);

} // namespace ooxml
