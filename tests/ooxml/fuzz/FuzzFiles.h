#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

// A scratch folder of one fuzzing process, where each input is written as a
// package and its edited copy may appear.
namespace FuzzFiles {

// The package's path; the same file for every input.
const QByteArray& input();
// Where the edit writes; removed after each input.
const QByteArray& output();
// Writes the bytes to input(); aborts when it cannot, which is no finding.
void writeInput(const char* data, size_t size);
// Writes input() as a zip of the members (name, bytes), stored, in order;
// aborts when it cannot.
void writePackage(const QList<QPair<const char*, QByteArray>>& members);
// A relationships part: each (id, type, target) of the office document's
// relationship types ("worksheet", "styles", …).
QByteArray relationships(const QList<QList<QByteArray>>& each);
// Edits input() into output() with every attribute set, over the scope, and
// aborts on any outcome the edit promises never to have: an exception other
// than a Failure naming the file, or an output without a Changed outcome.
void editInput(bool activeSheet);

} // namespace FuzzFiles
