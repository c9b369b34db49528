#pragma once

#include <QString>
#include <QStringList>

namespace engine::calc {

// The names of an office's pipes and where their sockets are, worked out
// from names alone, so that whoever cleans up after an instance can find them.
class OfficePipes
{
public:
    // The URL the office is given for a profile folder.
    static QString profileUrl(const QString& folder);
    // Where the office puts the socket of a pipe named pipeName.
    static QStringList socketPaths(const QString& pipeName, const QString& socketFolder);
    // The name of the pipe an office opens for its profile, so that a second
    // start with that profile hands its work over: "SingleOfficeIPC_" and the
    // MD5 digest of the profile URL's UTF-16 code units, each byte in hex
    // without leading zeros.
    static QString singleInstancePipe(const QString& profileUrl);
    // Every place the sockets of an instance's two pipes may be.
    static QStringList instanceSockets(const QString& pipeName, const QString& profileUrl, const QString& socketFolder);
};

} // namespace engine::calc
