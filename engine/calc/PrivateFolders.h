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
    // The folder for the pipe sockets of every office this process starts and
    // connects to, chosen once per process: in Fontvane's cache when the socket
    // paths fit there, else under XDG_RUNTIME_DIR, else a new folder in /tmp.
    // Throws Failure.
    static QString socketFolder();
    // Whether the office's longest socket name fits below folder within the
    // limit of a Unix socket path (107 bytes).
    static bool socketPathFits(const QString& folder);
};

} // namespace engine::calc
