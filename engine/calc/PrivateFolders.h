#pragma once

#include <QString>

namespace engine::calc {

// Folders only this user may enter: Fontvane's cache, the profiles in it, and
// the folder of the office's pipe sockets.
class PrivateFolders
{
public:
    // Creates the folder (and missing parents) with mode 0700, or makes an
    // existing one of ours 0700; refuses a symbolic link or a folder of another
    // user. Answers the canonical path; throws Failure saying why.
    static QString make(const QString& path);
    // Fontvane's cache: $XDG_CACHE_HOME/fontvane; not made here.
    static QString cacheFolder();
    // The folder for the pipe sockets of every office this process starts and
    // connects to, chosen once per process: in Fontvane's cache when the socket
    // paths fit there, else under XDG_RUNTIME_DIR, else a new folder in /tmp,
    // made again if an ended instance removed it. Throws Failure.
    static QString socketFolder();
    // Whether folder is the one socketFolder() made in /tmp: it goes with the
    // instance that ends last.
    static bool isTemporarySocketFolder(const QString& folder);
    // The file in a folder of ours that records the process it belongs to.
    static QString ownerFileName();
    // Records this process as the owner of folder; false when it cannot.
    static bool writeOwner(const QString& folder);
    // Removes the folders in parent whose names match pattern that belong to
    // this user and record an owner that is provably gone (as profiles of ended
    // instances are checked). A folder without the record, a symbolic link or
    // another user's folder stays. Answers how many were removed.
    static int removeLeftBehind(const QString& parent, const QString& pattern);
    // Whether the office's longest socket name fits below folder within the
    // limit of a Unix socket path (107 bytes).
    static bool socketPathFits(const QString& folder);
};

} // namespace engine::calc
