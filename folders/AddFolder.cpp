/*
 * Answers the folder scan's file-system questions on Linux with POSIX calls, and runs the scan
 * itself. fileAttributes turns lstat, stat and access results into Windows-style attribute bits,
 * which folderExists and qualifies read back. readFolder lists one folder's entries, sorted, for
 * both FolderSource::subFolderNames and listMatchingFiles. GetSubDirectories2016 seeds a set of
 * device/inode identities from the given folders and passes it to scanLevel. scanLevel collects
 * each level's subfolders, recurses on them, and only then appends them, so the list ends in level
 * order. Every scan step runs through a GuardedProcedure built with the two constants below.
 */
#include "folders/AddFolder.h"

#include "base/Failure.h"
#include "base/FailureNumber.h"
#include "base/FileName.h"
#include "base/Wildcard.h"
#include "engine/Dialogs.h"
#include "engine/GuardedProcedure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The location name and tag that scanLevel's GuardedProcedure is built with.
const QString kScanTag = QStringLiteral("Ombrelle2021/08/31");
const QString kScanLocation = QStringLiteral("AddFolder.GetSubDirectories2016");

// lstat() on "link/" follows the link, so the trailing separators go first.
QByteArray nativePath(const QString& path)
{
    QString trimmed = path;
    // At least one character is kept, so "/" and "///" both become "/", while "/home/a//" becomes
    // "/home/a".
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return QFile::encodeName(trimmed);
}

QString lastName(const QString& path)
{
    // Every trailing '/' goes, so "/a/b/" gives "b" and "b" gives "b"; for "/" the trimmed text is
    // empty, lastIndexOf gives -1, and the result is empty.
    QString trimmed = path;
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// The folder that holds a volume's trash folders: the root or a mount point.
bool isVolumeTop(const QByteArray& folder)
{
    struct stat here
    {
    };
    struct stat parent
    {
    };
    if (::stat(folder.constData(), &here) != 0 || ::stat((folder + "/..").constData(), &parent) != 0)
        return false;
    // A device different from the parent's means a mount point. The same inode as the parent
    // happens only at the root, where ".." is the folder itself. If either stat fails, the answer
    // is false.
    return here.st_dev != parent.st_dev || here.st_ino == parent.st_ino;
}

bool isRootFolder(const QString& path)
{
    // Only slashes, as in "/" or "//"; an empty path is not the root.
    return !path.isEmpty() && std::all_of(path.cbegin(), path.cend(), [](QChar c) { return c == QLatin1Char('/'); });
}

// Hidden and system folders (exactly, nothing else set) are the system's own.
bool qualifies(const QString& path, const std::optional<int>& attributes)
{
    // The root is let through without its attributes being read.
    if (isRootFolder(path))
        return true;
    if (!attributes)
        throw Failure(QStringLiteral("Path not found"), FailureNumber::PathNotFound);
    // The comparison is exact: a hidden system folder that is also read-only (22 | 1 = 23) passes.
    return *attributes != FileAttribute::HiddenSystem && *attributes != FileAttribute::HiddenSystemLink;
}

[[noreturn]] void throwListingFailure(const QString& folder, int error)
{
    // These two errno groups map to the failure numbers that a silent scan step turns into a
    // dropped folder. Any other error is thrown with the folder and the system's message text.
    if (error == EACCES || error == EPERM)
        throw Failure(QStringLiteral("Permission denied"), FailureNumber::PermissionDenied);
    if (error == ENOENT || error == ENOTDIR)
        throw Failure(QStringLiteral("Path not found"), FailureNumber::PathNotFound);
    throw Failure(QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(error))));
}

bool isFolderEntry(const QByteArray& folder, const dirent* entry)
{
    // d_type settles most entries without a system call. Links, and file systems that report the
    // type as unknown, fall to stat, which follows links: a link to a folder counts as a folder,
    // and a dangling link as neither.
    if (entry->d_type == DT_DIR)
        return true;
    if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
        return false;
    struct stat info
    {
    };
    const QByteArray full = folder + '/' + entry->d_name;
    return ::stat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Names in the order an NTFS listing gives them: by letters regardless of
// case; readdir's own order is that of a hash table and means nothing to a user.
void sortNames(QStringList& names)
{
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int folded = a.compare(b, Qt::CaseInsensitive);
        // Case-insensitive order first; names equal but for case fall back to the case-sensitive
        // UTF-16 comparison, so the order is total. For example "apple", "b", "B" sort as "apple",
        // "B", "b".
        return folded != 0 ? folded < 0 : a < b;
    });
}

// Which entries readFolder keeps as names: folders, or every entry that is not a folder.
enum class Kind { Folders, Files };

// undecodable: where the names go that are not UTF-8 text, shown with their
// bytes escaped and folders with a trailing '/'. Qt's conversion would replace
// those bytes, so that such a file could be neither found again nor opened.
QStringList readFolder(const QString& folder, Kind kind, int* error, QStringList* undecodable = nullptr)
{
    const QByteArray native = nativePath(folder);
    DIR* dir = ::opendir(native.constData());
    // On failure to open, errno goes to *error and the list is empty, so callers can tell an empty
    // folder from a failed one only by *error.
    if (!dir) {
        *error = errno;
        return {};
    }
    QStringList names;
    // readdir returns null both at the end and on failure, and only errno tells the two apart, so
    // it is cleared before every call; at a normal end *error is 0.
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const bool isFolder = isFolderEntry(native, entry);
        const QByteArray name(entry->d_name);
        // When undecodable is given, non-UTF-8 names go there whatever kind is asked for, and
        // never into names; without it, they are decoded into names.
        if (undecodable && !FileName::isText(name))
            undecodable->append(FileName::shown(name) + (isFolder ? QStringLiteral("/") : QString()));
        else if (isFolder == (kind == Kind::Folders))
            names.append(QFile::decodeName(name));
        errno = 0;
    }
    *error = errno;
    ::closedir(dir);
    sortNames(names);
    return names;
}

using Identity = FolderSource::Identity;

// One instance serves every level of a scan: the recursion passes it down, so seen spans all
// levels.
struct ScanState
{
    Dialogs& dialogs;
    const FolderSource& source;
    // Real folders already reached, so that links cannot lead the walk in circles.
    std::set<Identity> seen;
};

// Thrown from a silent step to abandon the current folder; the loop body in scanLevel catches it.
struct NextEntry
{
};

// The Failure number of an exception, or 0 for any other exception type.
int failureNumber(const std::exception& e)
{
    const auto* failure = dynamic_cast<const Failure*>(&e);
    return failure ? failure->number() : 0;
}

void removeFirst(QStringList& folders, const QString& dir, int& current)
{
    // Only the first occurrence is removed. Example: with current 3 and dir at index 3, current
    // becomes 2, so the loop's ++ reads the entry that moved into index 3.
    const qsizetype at = folders.indexOf(dir);
    if (at < 0)
        return;
    folders.removeAt(at);
    // The walk goes on with the entry that followed the one being visited.
    if (at <= current)
        --current;
}

// Lists the subfolders of every entry of folders into found, then recurses on found, then appends
// the found entries that still exist and qualify. folders may shrink during the first loop through
// removeFirst.
void scanLevel(QStringList& folders, bool recurse, ScanState& scan)
{
    GuardedProcedure g(scan.dialogs, kScanLocation, kScanTag);
    const FolderSource& source = scan.source;
    QStringList found;
    // Once a folder has been let through for listing, failures no longer show
    // a box: a folder that cannot be listed simply drops out.
    bool silent = false;

    // The size is read on every turn because removeFirst can shorten the list.
    for (int i = 0; i < folders.size(); ++i) {
        const QString dir = folders.at(i);

        // Before silent is set, steps go to the guarded procedure. After that, any exception skips
        // the rest of this folder, and a permission or not-found failure also removes the folder
        // from folders.
        auto step = [&](int line, const std::function<void()>& body) {
            if (!silent) {
                g.step(line, body);
                return;
            }
            try {
                body();
            } catch (const std::exception& e) {
                const int number = failureNumber(e);
                if (number == FailureNumber::PermissionDenied || number == FailureNumber::PathNotFound)
                    removeFirst(folders, dir, i);
                throw NextEntry{};
            }
        };
        auto test = [&](int line, const std::function<bool()>& condition) {
            bool result = true;
            step(line, [&] { result = condition(); });
            return result;
        };

        try {
            // These checks run before silent is set, so their failures go to the guarded
            // procedure.
            if (!test(108, [&] { return folderExists(dir); }))
                continue;
            if (!test(110, [&] { return !pathReachesLimit(dir); }))
                continue;
            std::optional<int> attributes;
            step(112, [&] {
                attributes = source.attributes(dir);
                if (!attributes)
                    throw Failure(QStringLiteral("Path not found"), FailureNumber::PathNotFound);
            });
            // Lets the event loop run between folders.
            step(114, [] { QCoreApplication::processEvents(); });
            if (!test(116, [&] { return qualifies(dir, attributes); }))
                continue;
            // silent is never reset within this call, so every later folder of this level runs all
            // its checks silently as well.
            silent = true;

            QStringList names;
            // A listing that is denied or finds the folder gone throws 70 or 76, which drops dir
            // from the list.
            step(118, [&] { names = source.subFolderNames(dir); });
            for (const QString& name : std::as_const(names)) {
                step(120, [] { QCoreApplication::processEvents(); });
                if (test(124, [&] { return nameReachesLimit(name); }))
                    continue;
                if (test(126, [&] { return isBadFolderName(name); }))
                    continue;
                // The default readFolder already skips "." and "..", so this test matters only for
                // a FolderSource that returns them.
                if (test(130, [&] { return name == QLatin1String(".") || name == QLatin1String(".."); }))
                    continue;
                step(132, [&] {
                    // dir ends with '/', so "/data/" and "x" give "/data/x/", keeping the trailing
                    // separator for the next level.
                    const QString path = dir + name + QLatin1Char('/');
                    // A folder whose device and inode are already in seen is skipped, so a link
                    // back to an ancestor, or a second link to the same folder, adds nothing. A
                    // path with no identity is added unchecked.
                    if (const std::optional<Identity> id = source.identity(path)) {
                        if (!scan.seen.insert(*id).second)
                            return;
                    }
                    found.append(path);
                });
            }
        } catch (const NextEntry&) {
        }
    }

    // Recursing before appending puts every deeper level into found first, so folders ends as the
    // given folders, their children, then the grandchildren.
    g.step(150, [&] {
        if (recurse && !found.isEmpty())
            scanLevel(found, true, scan);
    });

    // Each found entry is checked again, through guarded steps, before it is appended.
    for (const QString& entry : std::as_const(found)) {
        if (g.test(154, [&] { return folderExists(entry); })) {
            g.step(156, [] { QCoreApplication::processEvents(); });
            if (g.test(158, [&] { return qualifies(entry, source.attributes(entry)); }))
                g.step(160, [&] { folders.append(entry); });
        }
    }
}

} // namespace

std::optional<int> fileAttributes(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray native = nativePath(path);
    struct stat link
    {
    };
    // lstat sees the link itself, so ReparsePoint is set for a link whether or not its target
    // exists.
    if (::lstat(native.constData(), &link) != 0)
        return std::nullopt;
    int bits = 0;
    struct stat target = link;
    if (S_ISLNK(link.st_mode)) {
        bits |= FileAttribute::ReparsePoint;
        if (::stat(native.constData(), &target) != 0)
            target = link; // a dangling link is neither folder nor file
    }
    if (S_ISDIR(target.st_mode))
        bits |= FileAttribute::Directory;
    else if (S_ISREG(target.st_mode))
        bits |= FileAttribute::Archive;
    const QString name = lastName(path);
    // Dot-names are hidden, but "." and ".." are not.
    if (name.startsWith(QLatin1Char('.')) && name != QLatin1String(".") && name != QLatin1String(".."))
        bits |= FileAttribute::Hidden;
    // When access fails for another reason, such as a vanished file, ReadOnly stays unset.
    if (::access(native.constData(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM))
        bits |= FileAttribute::ReadOnly;
    // A writable trash folder such as ".Trash-<uid>" ends as 16 | 2 | 4 = 22 (HiddenSystem), which
    // qualifies rejects; Hidden may already be set by the dot, and OR leaves it unchanged.
    if ((bits & FileAttribute::Directory)
        && isTrashFolder(path, [](const QString& folder) { return isVolumeTop(nativePath(folder)); }))
        bits |= FileAttribute::Hidden | FileAttribute::System;
    return bits;
}

bool isTrashFolder(const QString& path, const std::function<bool(const QString&)>& isVolumeTop)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    const int slash = trimmed.lastIndexOf(QLatin1Char('/'));
    // A path with no '/' is relative and is never a trash folder.
    if (slash < 0)
        return false;
    const QString name = trimmed.mid(slash + 1);
    const QString parent = slash == 0 ? QStringLiteral("/") : trimmed.left(slash);
    const QString uid = QString::number(::getuid());

    // The home trash, wherever the data folder is and however the path reaches it.
    QString dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An empty or relative XDG_DATA_HOME falls back to ~/.local/share.
    if (dataHome.isEmpty() || !dataHome.startsWith(QLatin1Char('/')))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    if (name == QLatin1String("Trash")) {
        // Canonical paths resolve links and "..", so any spelling of the home trash matches.
        // canonicalFilePath is empty for a path that does not exist, hence the isEmpty check.
        const QString home = QFileInfo(dataHome + QStringLiteral("/Trash")).canonicalFilePath();
        if (!home.isEmpty() && home == QFileInfo(trimmed).canonicalFilePath())
            return true;
    }

    // A volume's trash: $top/.Trash (shared, with one folder per user) and $top/.Trash-<uid>.
    if (name == QLatin1String(".Trash") || name == QStringLiteral(".Trash-") + uid)
        return isVolumeTop(parent);
    // A per-user folder inside the shared .Trash: for "/mnt/.Trash/<uid>" the top is "/mnt"; for
    // "/.Trash/<uid>" the top is empty and becomes "/".
    if (name == uid && parent.endsWith(QLatin1String("/.Trash"))) {
        const QString top = parent.left(parent.size() - int(qstrlen("/.Trash")));
        return isVolumeTop(top.isEmpty() ? QStringLiteral("/") : top);
    }
    return false;
}

bool pathReachesLimit(const QString& path)
{
    // Bytes, not characters, are counted: 2048 two-byte characters make 4096 bytes and reach the
    // limit.
    return QFile::encodeName(path).size() >= kPathLimitBytes;
}

bool nameReachesLimit(const QString& name)
{
    return QFile::encodeName(name).size() >= kNameLimitBytes;
}

std::optional<int> FolderSource::attributes(const QString& path) const
{
    return fileAttributes(path);
}

QStringList FolderSource::subFolderNames(const QString& folder) const
{
    int error = 0;
    // Names that are not UTF-8 are told by the listing of the files (listMatchingFiles).
    QStringList undecodable;
    QStringList names = readFolder(folder, Kind::Folders, &error, &undecodable);
    if (error != 0)
        throwListingFailure(folder, error);
    return names;
}

std::optional<FolderSource::Identity> FolderSource::identity(const QString& path) const
{
    struct stat info
    {
    };
    // stat follows links, so the identity is that of the real folder a link leads to.
    if (::stat(nativePath(path).constData(), &info) != 0)
        return std::nullopt;
    return Identity(quint64(info.st_dev), quint64(info.st_ino));
}

bool folderExists(const QString& path)
{
    // Checked first, so an over-long path is never passed to lstat.
    if (pathReachesLimit(path))
        return false;
    const std::optional<int> attributes = fileAttributes(path);
    return attributes && (*attributes & FileAttribute::Directory);
}

bool isBadFolderName(const QString& name)
{
    // A character's code is its code point (file names are UTF-8).
    for (const char32_t code : name.toUcs4()) {
        // 0–31 are the C0 controls and 127–159 are DEL and the C1 controls.
        if (code < 32 || (code >= 127 && code <= 159) || code == U'?')
            return true;
    }
    return false;
}

bool isOpenableFile(const QString& path)
{
    if (path.isEmpty())
        return false;
    // O_PATH asks for no access at all: the test is only whether the file can be opened.
    const int fd = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info
    {
    };
    // A folder also opens with O_PATH, so fstat is what rules it out.
    const bool ok = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return ok;
}

bool matchesWildcard(const QString& name, const QString& pattern)
{
    return Wildcard::matches(name, pattern, {/*sets*/ false, /*dotStarMatchesNoExtension*/ true});
}

QStringList listMatchingFiles(const QString& folder, const QString& pattern, QStringList* notListed)
{
    // A '/' or NUL would make the pattern name a path rather than a file name.
    if (pattern.contains(QLatin1Char('/')) || pattern.contains(QChar(0)))
        throw Failure(QStringLiteral("Bad file name or number"), FailureNumber::BadFileName);
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    int error = 0;
    QStringList undecodable;
    const QStringList names = readFolder(base, Kind::Files, &error, notListed ? &undecodable : nullptr);
    // A missing folder gives an empty result, not a failure; any other error throws.
    if (error == ENOENT || error == ENOTDIR)
        return {};
    if (error != 0)
        throwListingFailure(base, error);
    // undecodable is filled only when notListed is given, so this loop touches notListed only
    // then.
    sortNames(undecodable);
    for (const QString& name : std::as_const(undecodable)) {
        // The escapes hold no '.', so an extension still matches.
        if (name.endsWith(QLatin1Char('/')) || matchesWildcard(name, pattern))
            notListed->append(base + name);
    }
    QStringList matching;
    matching.reserve(names.size());
    for (const QString& name : names) {
        // isOpenableFile drops entries that are not folders yet cannot be opened, such as dangling
        // links.
        if (matchesWildcard(name, pattern) && isOpenableFile(base + name))
            matching.append(name);
    }
    return matching;
}

void GetSubDirectories2016(QStringList& folders, bool recurse, Dialogs& dialogs)
{
    // The default source answers from the real file system.
    const FolderSource source;
    GetSubDirectories2016(folders, recurse, dialogs, source);
}

void GetSubDirectories2016(QStringList& folders, bool recurse, Dialogs& dialogs, const FolderSource& source)
{
    ScanState scan{dialogs, source, {}};
    // The starting folders go into seen first, so a link leading back to one of them is not listed
    // again.
    for (const QString& folder : std::as_const(folders)) {
        if (const std::optional<Identity> id = source.identity(folder))
            scan.seen.insert(*id);
    }
    scanLevel(folders, recurse, scan);
}

QString browseForFolder(QWidget* owner, const QString& prompt, const QString& startFolder, Dialogs& dialogs)
{
    return dialogs.chooseFolder(owner, prompt, startFolder);
}
