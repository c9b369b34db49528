/*
 * Builds the office's lock-file names and reads their owner record. read() tells a missing file
 * apart from one that cannot be opened, and parse() splits the content into fields, honouring
 * backslash escapes.
 */
#include "engine/calc/LockFile.h"

#include <QFile>
#include <QFileInfo>

namespace engine::calc {

QString LockFile::nameFor(const QString& documentName)
{
    return QStringLiteral(".~lock.") + documentName + QLatin1Char('#');
}

QString LockFile::pathFor(const QString& documentPath)
{
    const QFileInfo info(documentPath);
    return info.path() + QLatin1Char('/') + nameFor(info.fileName());
}

QByteArray LockFile::bytePathFor(const QByteArray& documentPath)
{
    const qsizetype slash = documentPath.lastIndexOf('/');
    // With no slash, lastIndexOf gives -1, so left(0) is empty and the whole path is the name:
    // "a/b.ods" gives "a/.~lock.b.ods#" and "b.ods" gives ".~lock.b.ods#".
    return documentPath.left(slash + 1) + ".~lock." + documentPath.mid(slash + 1) + '#';
}

LockFile::Owner LockFile::parse(const QByteArray& content)
{
    // Fields are separated by ',', end with ';'; '\' escapes the next character.
    QStringList fields;
    QByteArray field;
    for (int i = 0; i < content.size(); ++i) {
        const char c = content.at(i);
        // A trailing backslash with nothing after it is kept as an ordinary character.
        if (c == '\\' && i + 1 < content.size()) {
            field += content.at(++i);
        } else if (c == ',' || c == ';') {
            fields << QString::fromUtf8(field);
            field.clear();
            if (c == ';')
                break;
        } else {
            field += c;
        }
    }
    Owner owner;
    // Fewer than five completed fields leave every field of the Owner empty; text after the last
    // separator that has no ';' after it is never appended.
    if (fields.size() >= 5) {
        owner.userName = fields.at(0);
        owner.systemUser = fields.at(1);
        owner.host = fields.at(2);
        owner.time = fields.at(3);
        owner.profileUrl = fields.at(4);
    }
    return owner;
}

std::optional<LockFile::Owner> LockFile::read(const QString& lockPath)
{
    QFile file(lockPath);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        return Owner{};
    return parse(file.readAll());
}

} // namespace engine::calc
