#pragma once

#include <QString>
#include <QStringList>

// The open-file dialog's result buffer holds this many characters: the folder,
// every name and the NUL separators together.
inline constexpr int kOpenFileResultLimit = 30000;
// The dialog's result as one text: "" for nothing chosen, the full path for one
// file, and for several files their folder followed by each name, all
// separated by NUL, in the dialog's order. The folder keeps its separator only
// when it is the root ("/"). Files from different folders are named relative
// to the deepest folder they share. The files must be absolute paths.
//
// Throws Failure numbered FailureNumber::OpenFileBufferTooSmall when the text would be
// longer than kOpenFileResultLimit UTF-16 code units (QString::size()).
QString openFileResult(const QStringList& files);
