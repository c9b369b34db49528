#pragma once

#include <QString>

class QWidget;

inline constexpr char kWebSite[] = "https://www.fontvane.example/";

// The application title from a product title: cut at the last space at least
// once, until it is at most 40 characters long. A title with no space stays.
QString shortenedTitle(const QString& productTitle);

// The main window's custom pointer from a cursor file; its hotspot is read from
// the file itself. Throws Failure when the file cannot be read as a picture.
class QCursor;
QCursor loadCursorFile(const QString& path);
