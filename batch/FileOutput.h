#pragma once

#include "base/Failure.h"
#include "batch/FileIdentity.h"

#include <QByteArray>

#include <optional>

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
        // The file the new one was made from, and what it was when it was
        // read. Nothing is placed once source no longer names that file as it
        // was: another program saved it meanwhile, and its save is kept.
        QByteArray source;
        std::optional<FileIdentity> sourceRead;
    };

    // The placement's source changed after it was read.
    class SourceChanged : public Failure
    {
    public:
        explicit SourceChanged(const QByteArray& source);
    };

    // The new file written straight into its temporary file beside the target.
    class Writer
    {
    public:
        explicit Writer(Placement placement);
        // Removes the temporary file unless it was committed.
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;

        // Checks the placement, makes the folders and creates the temporary
        // file; its descriptor, empty and open for writing, stays the
        // Writer's. Throws Failure.
        int open();
        // Flushes the file to disk and gives it the target's name (keeping the
        // original under the backup name first). Throws Failure, or
        // SourceChanged; then nothing is left of the attempt and every file
        // that was there is as it was.
        void commit();

    private:
        void discard();

        Placement m_placement;
        QByteArray m_target;
        QByteArray m_temporary;
        unsigned m_mode = 0;
        bool m_keepOwner = false;
        unsigned m_uid = 0;
        unsigned m_gid = 0;
        int m_fd = -1;
    };

    // Copies source into place. Throws Failure, or SourceChanged; then nothing
    // is left of the attempt and every file that was there is as it was.
    static void place(const QByteArray& source, const Placement& placement);
    // Makes the new names of the files placed so far durable: each folder
    // they were placed in is synced once, not once per file.
    static void syncFolders();
    // Copies source to a new file at path, which must not exist; what source
    // was when it was read. Throws Failure.
    static FileIdentity copy(const QByteArray& source, const QByteArray& path);
    // Why a target cannot take a new file now, or empty: the checks of place()
    // that need no file, for a run to tell before any work is done.
    static QString refusal(const Placement& placement);
    // The temporary name used beside target for one attempt: short, so that a
    // target name of any allowed length still leaves room for it.
    static QByteArray temporaryNameFor(const QByteArray& target);
};
