/*
 * Computes every socket path an office instance may create from the pipe name, profile URL and
 * socket folder alone, so cleanup needs no connection to the instance.
 */
#include "engine/calc/OfficePipes.h"

#include <QCryptographicHash>
#include <QUrl>

#include <unistd.h>

namespace engine::calc {

QString OfficePipes::profileUrl(const QString& folder)
{
    return QUrl::fromLocalFile(folder).toString(QUrl::FullyEncoded);
}

QStringList OfficePipes::socketPaths(const QString& pipeName, const QString& socketFolder)
{
    // The office's order: /tmp, else /var/tmp, else OSL_SOCKET_PATH.
    const QString name = QStringLiteral("/OSL_PIPE_%1_%2").arg(::getuid()).arg(pipeName);
    // Both fixed locations are always listed, and the socket folder is appended only when given,
    // giving two or three paths per pipe.
    QStringList paths{QStringLiteral("/tmp") + name, QStringLiteral("/var/tmp") + name};
    if (!socketFolder.isEmpty())
        paths << socketFolder + name;
    return paths;
}

QString OfficePipes::singleInstancePipe(const QString& profileUrl)
{
    QByteArray units;
    for (const QChar c : profileUrl) {
        // Each code unit is written low byte first, so "a" (0x0061) becomes the bytes 0x61, 0x00
        // before hashing.
        units.append(char(c.unicode() & 0xff));
        units.append(char(c.unicode() >> 8));
    }
    QString hex;
    for (const char byte : QCryptographicHash::hash(units, QCryptographicHash::Md5))
        hex += QString::number(uchar(byte), 16);
    return QStringLiteral("SingleOfficeIPC_") + hex;
}

QStringList OfficePipes::instanceSockets(const QString& pipeName, const QString& profileUrl,
                                         const QString& socketFolder)
{
    // The connection pipe's paths come first, then the single-instance pipe's, each in the same
    // location order.
    return socketPaths(pipeName, socketFolder) + socketPaths(singleInstancePipe(profileUrl), socketFolder);
}

} // namespace engine::calc
