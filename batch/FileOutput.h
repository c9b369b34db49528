#pragma once

#include <QString>

// Puts a finished file in its place so that the place never holds a partial
// file: the bytes go to a hidden temporary file beside the target, are
// flushed to disk, and the temporary file is renamed over the target.
class FileOutput
{
public:
    // Writes the content of source to target. With keepMode the target keeps
    // the permissions of the file it replaces. With backup, the file that
    // target named before stays under that name. A target that is a symbolic
    // link stays one; the file it leads to is replaced. Throws Failure; nothing
    // is left of the attempt then.
    static void place(const QString& source, const QString& target, const QString& backup = QString(),
                      bool keepMode = false);
    // The temporary name used beside target for one attempt.
    static QString temporaryNameFor(const QString& target);
};
