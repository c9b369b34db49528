/*
 * ScratchTree builds a real folder tree inside a QTemporaryDir from short text specs, records it
 * as a snapshot, and turns two snapshots into sorted lines of what changed. All file work goes
 * through POSIX calls on byte paths, converting each root-relative text name with
 * FileName::toBytes, so names that are not UTF-8 keep their exact bytes. The usual order is
 * make(), snapshot() before the run, snapshot() after, then changes(). The destructor empties the
 * root recursively, first granting itself access to each folder.
 */
#pragma once

#include "base/FileName.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

// A real folder tree made from short specs, byte-exact names included, and
// what became of it: every file's bytes, mode and owner, every link's target.
// Paths are relative to the root, as text from FileName::fromBytes().
class ScratchTree
{
public:
    // What a scripted office stores a workbook as: the zip signature, then its script.
    static QByteArray workbook(const QByteArray& script) { return QByteArray("PK\x03\x04") + script; }

    // m_dir is declared before m_root, so it exists when its path is encoded here.
    ScratchTree()
        : m_root(QFile::encodeName(m_dir.path()))
    {
    }
    // Qt's own removal would miss the names that are not UTF-8.
    ~ScratchTree() { removeBelow(m_root); }

    QString root() const { return m_dir.path(); }

    QByteArray path(const QString& relative) const { return m_root + '/' + FileName::toBytes(relative); }

    // "d dir", "w file=script" (a workbook), "f file=text", "l link->target",
    // "m file=0640", "o file=uid:gid"; folders above a file are made.
    bool make(const QStringList& specs) const
    {
        // A spec is a kind letter, one separator character, then the rest; the name runs to the
        // first "->" for links or the first "=" otherwise, and the value follows it. "l a/b->../c"
        // gives name "a/b" and value "../c"; "d dir" has no "=", so the whole rest is the name and
        // the value is empty.
        for (const QString& spec : specs) {
            const QChar kind = spec.at(0);
            const QString rest = spec.mid(2);
            const QString name
                = rest.section(kind == QLatin1Char('l') ? QStringLiteral("->") : QStringLiteral("="), 0, 0);
            const QString value = rest.mid(name.size() + (kind == QLatin1Char('l') ? 2 : 1));
            const QByteArray at = path(name);
            // Parent folders come first; for a top-level name the parent is the root, which
            // exists, so nothing is made.
            makeFolders(at.left(at.lastIndexOf('/')));
            bool ok = true;
            if (kind == QLatin1Char('d')) {
                ok = ::mkdir(at.constData(), 0755) == 0;
            } else if (kind == QLatin1Char('w') || kind == QLatin1Char('f')) {
                const QByteArray bytes = kind == QLatin1Char('w') ? workbook(value.toUtf8()) : value.toUtf8();
                const int fd = ::open(at.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                // A short write counts as a failure, the same as a failed open.
                ok = fd >= 0 && ::write(fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
                if (fd >= 0)
                    ::close(fd);
            } else if (kind == QLatin1Char('l')) {
                ok = ::symlink(FileName::toBytes(value).constData(), at.constData()) == 0;
            } else if (kind == QLatin1Char('m')) {
                // The mode is read as octal, so "0640" sets 0640.
                ok = ::chmod(at.constData(), mode_t(value.toUInt(nullptr, 8))) == 0;
            } else if (kind == QLatin1Char('o')) {
                // lchown changes a link itself rather than what it points to.
                ok = ::lchown(at.constData(), uid_t(value.section(':', 0, 0).toUInt()),
                              gid_t(value.section(':', 1, 1).toUInt()))
                    == 0;
            }
            // The first failing spec stops the build; earlier specs stay applied.
            if (!ok)
                return false;
        }
        return true;
    }

    struct Entry
    {
        // kind is 'f' for a file, 'd' for a folder, 'l' for a link.
        QByteArray content; // a file's bytes, a link's target; empty for a folder
        char kind = 'f';
        mode_t mode = 0;
        uid_t uid = 0;
        gid_t gid = 0;
    };
    using Snapshot = std::map<QByteArray, Entry>;

    // Keys are root-relative byte paths, and std::map keeps them sorted.
    Snapshot snapshot() const
    {
        Snapshot entries;
        walk(m_root, QByteArray(), entries);
        return entries;
    }

    // What differs, one line per path: "dir/" for a new folder,
    // "file=content" (a workbook's script without its signature),
    // "link->target", "path (gone)"; a changed mode or owner adds
    // " [mode 644 owner 0:0]".
    static QStringList changes(const Snapshot& before, const Snapshot& after)
    {
        QStringList lines;
        for (const auto& [name, entry] : after) {
            const auto old = before.find(name);
            const bool same
                = old != before.end() && old->second.kind == entry.kind && old->second.content == entry.content;
            const bool sameAttributes = old != before.end() && old->second.mode == entry.mode
                && old->second.uid == entry.uid && old->second.gid == entry.gid;
            // A link whose target is unchanged is skipped even when its mode or owner differs;
            // links never get the attribute suffix.
            if (same && (sameAttributes || entry.kind == 'l'))
                continue;
            QString line = FileName::shown(name);
            if (entry.kind == 'd') {
                line += QLatin1Char('/');
            } else if (entry.kind == 'l') {
                line += QStringLiteral("->") + FileName::shown(entry.content);
            } else {
                // The zip signature is stripped, so a workbook shows as the script it was made
                // from.
                const QByteArray signature = workbook(QByteArray());
                line += QLatin1Char('=')
                    + FileName::shown(entry.content.startsWith(signature) ? entry.content.mid(signature.size())
                                                                          : entry.content);
            }
            // The suffix appears only for paths that existed before; new paths never get it. The
            // mode prints in octal, 0644 as "644".
            if (old != before.end() && !sameAttributes && entry.kind != 'l')
                line += QStringLiteral(" [mode %1 owner %2:%3]").arg(entry.mode, 0, 8).arg(entry.uid).arg(entry.gid);
            lines << line;
        }
        // Paths missing from the later snapshot are reported as gone.
        for (const auto& [name, entry] : before) {
            if (after.count(name) == 0)
                lines << FileName::shown(name) + QStringLiteral(" (gone)");
        }
        // Sorting makes the result independent of map order across both loops.
        lines.sort();
        return lines;
    }

private:
    // Each folder is made 0700 before it is opened, so a folder made unreadable or unsearchable
    // can still be listed and emptied. lstat keeps links to folders from being followed: they are
    // unlinked like files. The root itself is left for QTemporaryDir to remove.
    static void removeBelow(const QByteArray& folder)
    {
        ::chmod(folder.constData(), 0700);
        DIR* dir = ::opendir(folder.constData());
        if (!dir)
            return;
        while (const dirent* item = ::readdir(dir)) {
            const QByteArray name(item->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray full = folder + '/' + name;
            struct stat info;
            if (::lstat(full.constData(), &info) == 0 && S_ISDIR(info.st_mode)) {
                removeBelow(full);
                ::rmdir(full.constData());
            } else {
                ::unlink(full.constData());
            }
        }
        ::closedir(dir);
    }

    // Climbs until an existing ancestor or an empty path, then makes the folders on the way back
    // down; mkdir failures are not checked here.
    static void makeFolders(const QByteArray& folder)
    {
        struct stat info;
        if (folder.isEmpty() || ::stat(folder.constData(), &info) == 0)
            return;
        makeFolders(folder.left(folder.lastIndexOf('/')));
        ::mkdir(folder.constData(), 0755);
    }

    static void walk(const QByteArray& folder, const QByteArray& relative, Snapshot& entries)
    {
        DIR* dir = ::opendir(folder.constData());
        if (!dir)
            return;
        while (const dirent* item = ::readdir(dir)) {
            const QByteArray name(item->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray full = folder + '/' + name;
            const QByteArray key = relative.isEmpty() ? name : relative + '/' + name;
            struct stat info;
            if (::lstat(full.constData(), &info) != 0)
                continue;
            Entry entry;
            // Keeping 07777 drops the file-type bits and leaves permission, setuid, setgid and
            // sticky bits.
            entry.mode = info.st_mode & 07777;
            entry.uid = info.st_uid;
            entry.gid = info.st_gid;
            if (S_ISDIR(info.st_mode)) {
                entry.kind = 'd';
                walk(full, key, entries);
            } else if (S_ISLNK(info.st_mode)) {
                entry.kind = 'l';
                char target[4096];
                const ssize_t size = ::readlink(full.constData(), target, sizeof target);
                // readlink does not terminate the text, so its returned length is used; a failure
                // (-1) gives empty content.
                entry.content = QByteArray(target, int(std::max<ssize_t>(size, 0)));
            } else {
                const int fd = ::open(full.constData(), O_RDONLY);
                char buffer[65536];
                ssize_t got = 0;
                // Reads in 64 KiB chunks; a file that cannot be opened keeps empty content.
                while (fd >= 0 && (got = ::read(fd, buffer, sizeof buffer)) > 0)
                    entry.content.append(buffer, int(got));
                if (fd >= 0)
                    ::close(fd);
            }
            entries.emplace(key, entry);
        }
        ::closedir(dir);
    }

    QTemporaryDir m_dir;
    QByteArray m_root;
};
