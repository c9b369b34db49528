#pragma once

#include <QByteArray>
#include <QString>

// File names as the system keeps them: bytes, mostly but not always UTF-8
// (archives from other systems bring Latin-1 names such as "caf\xe9.xlsx").
// Qt's own conversions replace the bytes that are not UTF-8, so such a file
// could be neither found nor opened again; these keep every byte.
class FileName
{
public:
    // Text that toBytes() turns back into the same bytes: UTF-8 is decoded,
    // and every other byte b becomes the code point U+DC00 + b, which no
    // UTF-8 text holds.
    static QString fromBytes(const QByteArray& bytes);
    static QByteArray toBytes(const QString& text);
    // The name for people and reports: UTF-8 as it is; a byte that is not
    // part of UTF-8 text and a control character as \xHH, a backslash as \\,
    // so that printf '%b' gives the bytes back.
    static QString shown(const QByteArray& bytes);
    static QString shown(const QString& text) { return shown(toBytes(text)); }
    // True when the bytes are UTF-8 text.
    static bool isText(const QByteArray& bytes);
};
