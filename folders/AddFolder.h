#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>

class Dialogs;
class QWidget;

// Windows-style attribute bits, computed from the Linux file model.
namespace FileAttribute {
inline constexpr int ReadOnly = 1;
inline constexpr int Hidden = 2;
inline constexpr int System = 4;
inline constexpr int Directory = 16;
inline constexpr int Archive = 32;
inline constexpr int ReparsePoint = 1024;
// The system's own folders: hidden and system, nothing else set (22), and the
// same as a link (1046).
inline constexpr int HiddenSystem = Hidden | System | Directory;
inline constexpr int HiddenSystemLink = HiddenSystem | ReparsePoint;
} // namespace FileAttribute

// Linux's limits, in bytes of the file-system encoding: a path must be shorter
// than PATH_MAX (which counts the terminating NUL), a name at most NAME_MAX.
// Paths and names that reach these limits are not followed.
inline constexpr int kPathLimitBytes = 4096;
inline constexpr int kNameLimitBytes = 255 + 1;
bool pathReachesLimit(const QString& path);
bool nameReachesLimit(const QString& name);

// The attribute bits of a path, or none when they cannot be read: directory for
// a folder (symbolic links followed), hidden for a dot-name, read-only when the
// user may not write it, archive for a regular file, reparse point for a
// symbolic link; hidden and system for the trash folders of the freedesktop
// trash specification, so that they are skipped as the recycle bin is.
std::optional<int> fileAttributes(const QString& path);
// True for a user's trash folder: $XDG_DATA_HOME/Trash, and .Trash, .Trash/<uid>
// and .Trash-<uid> at the top of a volume, which isVolumeTop tells.
bool isTrashFolder(const QString& path, const std::function<bool(const QString&)>& isVolumeTop);

// The file-system questions the folder scan asks. The default answers come
// from the real file system; tests override single answers.
class FolderSource
{
public:
    using Identity = std::pair<quint64, quint64>; // device, inode

    virtual ~FolderSource() = default;
    virtual std::optional<int> attributes(const QString& path) const;
    // The names of the folders directly inside a folder, by name. Throws
    // Failure 70 when listing is denied and 76 when the folder is gone.
    virtual QStringList subFolderNames(const QString& folder) const;
    // The real folder a path leads to, after links; none when unknown.
    virtual std::optional<Identity> identity(const QString& path) const;
};

// True when the attributes can be read and hold the directory bit; false for
// paths that reach kPathLimitBytes.
bool folderExists(const QString& path);
// True when the name holds a control character or a question mark.
bool isBadFolderName(const QString& name);
// True when the path opens as an existing file other than a folder.
bool isOpenableFile(const QString& path);
// Windows file-name wildcards: '*' any run, '?' one character, letters in any
// case; a trailing ".*" also matches a name without an extension.
bool matchesWildcard(const QString& name, const QString& pattern);
// The openable files (never folders) in a folder whose names match the
// pattern, hidden ones included, sorted by name. A missing folder has none;
// a folder that cannot be read or a pattern naming a path throws Failure.
// With notListed, the paths that cannot be listed because their names are not
// UTF-8 text go there, with the bytes escaped (base/FileName.h): the matching
// files and every subfolder, which ends with '/'.
QStringList listMatchingFiles(const QString& folder, const QString& pattern, QStringList* notListed = nullptr);

// Expands the folder list in place, in level order, with the readable folders
// below its entries. Entries end with '/'. Failures show the error box of the
// scan, except that a folder which cannot be listed drops out silently.
void GetSubDirectories2016(QStringList& folders, bool recurse, Dialogs& dialogs);
void GetSubDirectories2016(QStringList& folders, bool recurse, Dialogs& dialogs, const FolderSource& source);

// The modal folder chooser; "" on Cancel, otherwise the folder without a
// trailing separator (the root keeps it).
QString browseForFolder(QWidget* owner, const QString& prompt, const QString& startFolder, Dialogs& dialogs);
