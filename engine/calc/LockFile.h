#pragma once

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

    static QString pathFor(const QString& documentPath);
    // The owner recorded in the lock file; nullopt when there is no lock file,
    // an Owner with empty fields when it cannot be read.
    static std::optional<Owner> read(const QString& lockPath);
    static Owner parse(const QByteArray& content);
};

} // namespace engine::calc
