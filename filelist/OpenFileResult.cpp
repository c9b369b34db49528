/*
 * Packs the files chosen in the dialog into one text. A single path is kept as it is. Several
 * paths become their deepest shared folder followed by names relative to it, separated by NUL.
 * Over-long text throws.
 */
#include "filelist/OpenFileResult.h"

#include "base/Failure.h"
#include "base/FailureNumber.h"

namespace {

// The folder part of an absolute path: "/" for a file in the root.
QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Is `path` inside `folder` (at any depth)?
bool isBelow(const QString& path, const QString& folder)
{
    if (folder == QLatin1String("/"))
        return path.startsWith(QLatin1Char('/'));
    // The separator check keeps "/a/bc" from counting as below "/a/b".
    return path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == QLatin1Char('/');
}

QString sharedFolder(const QStringList& files)
{
    QString folder = folderOf(files.constFirst());
    for (const QString& file : files) {
        // For "/a/b/x" and "/a/c/y", the folder starts as "/a/b" and climbs to "/a". The result is
        // then "/a" NUL "b/x" NUL "c/y".
        while (folder != QLatin1String("/") && !isBelow(file, folder))
            folder = folderOf(folder);
    }
    return folder;
}

} // namespace

QString openFileResult(const QStringList& files)
{
    QString result;
    if (files.size() == 1) {
        result = files.constFirst();
    } else if (files.size() > 1) {
        const QString folder = sharedFolder(files);
        // cut drops the folder and its separator from each name. For the root, only the leading
        // "/" is dropped.
        const qsizetype cut = folder == QLatin1String("/") ? 1 : folder.size() + 1;
        result = folder;
        for (const QString& file : files)
            result += QChar(0) + file.mid(cut);
    }
    if (result.size() > kOpenFileResultLimit)
        throw Failure(QStringLiteral("Buffer too small"), FailureNumber::OpenFileBufferTooSmall);
    return result;
}
