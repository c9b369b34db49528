/*
 * Tests existence with stat on the encoded path; an empty path gives false.
 */
#include "base/FileSystem.h"

#include <QFile>

#include <sys/stat.h>

bool fileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0;
}
