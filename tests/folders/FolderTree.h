#pragma once

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

// A real folder tree in a temporary folder; paths are given relative to it.
class FolderTree
{
public:
    FolderTree() { m_root = QDir(m_dir.path()).canonicalPath(); }

    // The root with a trailing '/', as the folder list holds it.
    QString root() const { return m_root + QLatin1Char('/'); }
    QString path(const QString& relative) const { return root() + relative; }

    void folders(const QStringList& relative) const
    {
        for (const QString& r : relative)
            QDir().mkpath(path(r));
    }
    void files(const QStringList& relative) const
    {
        for (const QString& r : relative) {
            QFile f(path(r));
            if (f.open(QIODevice::WriteOnly))
                f.write("x");
        }
    }
    bool link(const QString& target, const QString& relative) const { return QFile::link(target, path(relative)); }

    // Entries below the root, relative to it; the root itself is "".
    QStringList relative(const QStringList& entries) const
    {
        QStringList out;
        for (const QString& e : entries)
            out.append(e.startsWith(root()) ? e.mid(root().size()) : e);
        return out;
    }

private:
    QTemporaryDir m_dir;
    QString m_root;
};
