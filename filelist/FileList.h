#pragma once

#include <QChar>
#include <QPoint>
#include <QString>

#include <optional>

class QTreeWidget;

// The ordered list of workbook paths shown in ListView1. Entries count from 1;
// an entry is the path exactly as added; duplicates are allowed.
class FileList
{
public:
    explicit FileList(QTreeWidget& view);

    void Add(const QString& path);
    int Count() const;
    QString Text(int index) const;
    void SetText(int index, const QString& text);
    void Remove(int index);
    void Clear();
    std::optional<int> SelectedIndex() const;
    void Select(int index);
    void EnsureVisible(int index);
    // The entry whose row lies under a point in the list's viewport.
    std::optional<int> HitTest(const QPoint& point) const;

    QTreeWidget& view() { return m_view; }

private:
    QTreeWidget& m_view;
};

// Tidies a path joined from a folder and a name: doubled separators collapse in
// one pass over non-overlapping pairs. With the backslash, a path that begins
// with a separator is a network path and keeps exactly two; on Linux ('/') a
// path that begins with separators keeps exactly one, the root.
QString NormalizePath(const QString& path, QChar separator = QLatin1Char('/'));

bool ListContains(const FileList& list, const QString& path);
