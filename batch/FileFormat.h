#pragma once

#include <QByteArray>

// What a file holds, told from its first bytes: enough to keep files that
// hold no fonts away from the office, which would store them changed all the same.
class FileFormat
{
public:
    enum class Kind {
        Missing, // cannot be read
        Empty,
        Container, // zip (xlsx, ods), compound file (xls) or gzip
        Markup, // XML or HTML (fods, SpreadsheetML)
        Text, // plain text: CSV, tab-separated, DIF; no fonts
        Binary, // anything else; the office decides
    };

    // The first bytes that tell.
    static constexpr int headSize = 8192;

    // error: errno when the file cannot be read (Missing).
    static Kind of(const QByteArray& path, int* error = nullptr);
    // Of the file's first headSize bytes (all of a shorter file).
    static Kind ofContent(const QByteArray& head);
};
