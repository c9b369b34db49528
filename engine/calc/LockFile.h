#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace engine::calc {

// The office's lock file beside an open document: ".~lock.<name>#" holding
// "<user name>,<system user>,<host>,<time>,<profile URL>;".
class LockFile
{
public:
    struct Owner
    {
        QString userName;
        QString systemUser;
        QString host;
        QString time;
        QString profileUrl;
    };

    // ".~lock.<name>#" for a document's file name.
    static QString nameFor(const QString& documentName);
    static QString pathFor(const QString& documentPath);
    // The same from the path's bytes, keeping every byte of a name that is not UTF-8.
    static QByteArray bytePathFor(const QByteArray& documentPath);
    // The owner recorded in the lock file; nullopt when there is no lock file,
    // an Owner with empty fields when it cannot be read.
    static std::optional<Owner> read(const QString& lockPath);
    static Owner parse(const QByteArray& content);
};

} // namespace engine::calc
