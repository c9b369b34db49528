#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <optional>

// Which file a file is, and the marks a write leaves on it. A program that
// saves by writing a new file and renaming it over the name gives the name
// another identity; one that rewrites or cuts the file in place changes its
// size or its times.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 statusChangedNs = 0;

    // Of the file open as fd; none when it cannot be asked.
    static std::optional<FileIdentity> of(int fd);
    // Of the file path names, through links; none when there is none.
    static std::optional<FileIdentity> ofPath(const QByteArray& path);

    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
