#pragma once

#include <QByteArray>

// Puts a finished file in its place so that the place never holds a partial
// file and nothing that was there is lost by accident: the bytes go to a
// hidden temporary file beside the target, are flushed to disk, and the
// temporary file then takes the target's name. Paths are the system's bytes.
class FileOutput
{
public:
    struct Placement
    {
        QByteArray target;
        // The target is the original, changed in place: it is replaced, keeps
        // its owner and group (where we may set them) and its mode, and a
        // symbolic link to it stays a link to the replaced file.
        bool inPlace = false;
        // In place: the original is kept under this name first; an existing
        // file of that name fails the placement.
        QByteArray backup;
        // Not in place: an existing target is replaced (never a symbolic link);
        // without it an existing target fails the placement.
        bool overwrite = false;
        // Not in place: the folders from here down to the target are made as
        // needed, and none of them may be a symbolic link.
        QByteArray root;
    };

    // Throws Failure; then nothing is left of the attempt and every file that
    // was there is as it was.
    static void place(const QByteArray& source, const Placement& placement);
    // Copies source to a new file at path, which must not exist. Throws Failure.
    static void copy(const QByteArray& source, const QByteArray& path);
    // Why a target cannot take a new file now, or empty: the checks of place()
    // that need no file, for a run to tell before any work is done.
    static QString refusal(const Placement& placement);
    // The temporary name used beside target for one attempt: short, so that a
    // target name of any allowed length still leaves room for it.
    static QByteArray temporaryNameFor(const QByteArray& target);
};
