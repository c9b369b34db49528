#pragma once

#include <QByteArray>

// A scratch folder of one fuzzing process, where each input is written as a
// package and its edited copy may appear.
namespace FuzzFiles {

// The package's path; the same file for every input.
const QByteArray& input();
// Where the edit writes; removed after each input.
const QByteArray& output();
// Writes the bytes to input(); aborts when it cannot, which is no finding.
void writeInput(const char* data, size_t size);
// Edits input() into output() with every attribute set, over the scope, and
// aborts on any outcome the edit promises never to have: an exception other
// than a Failure naming the file, or an output without a Changed outcome.
void editInput(bool activeSheet);

} // namespace FuzzFiles
