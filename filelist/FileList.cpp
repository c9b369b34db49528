/*
 * Presents the top-level rows of a QTreeWidget as a list counted from 1. Each method converts with
 * index - 1 before it touches the view. The free helpers tidy joined paths and search the list for
 * an exact path.
 */
#include "filelist/FileList.h"

#include <QTreeWidget>

FileList::FileList(QTreeWidget& view)
    : m_view(view)
{
}

void FileList::Add(const QString& path)
{
    // The tooltip shows the whole path, because the view may draw it with its middle elided.
    auto* item = new QTreeWidgetItem(QStringList{path});
    item->setToolTip(0, path);
    m_view.addTopLevelItem(item);
}

int FileList::Count() const
{
    return m_view.topLevelItemCount();
}

QString FileList::Text(int index) const
{
    return m_view.topLevelItem(index - 1)->text(0);
}

void FileList::SetText(int index, const QString& text)
{
    QTreeWidgetItem* item = m_view.topLevelItem(index - 1);
    item->setText(0, text);
    item->setToolTip(0, text);
}

void FileList::Remove(int index)
{
    // takeTopLevelItem detaches the row and hands it to the caller, so it is deleted here. Later
    // entries move up by one.
    delete m_view.takeTopLevelItem(index - 1);
}

void FileList::Clear()
{
    m_view.clear();
}

std::optional<int> FileList::SelectedIndex() const
{
    QTreeWidgetItem* item = m_view.currentItem();
    if (!item)
        return std::nullopt;
    // indexOfTopLevelItem counts from 0, so 1 is added to match the list's numbering.
    return m_view.indexOfTopLevelItem(item) + 1;
}

void FileList::Select(int index)
{
    m_view.setCurrentItem(m_view.topLevelItem(index - 1));
}

void FileList::EnsureVisible(int index)
{
    m_view.scrollToItem(m_view.topLevelItem(index - 1), QAbstractItemView::EnsureVisible);
}

std::optional<int> FileList::HitTest(const QPoint& point) const
{
    QTreeWidgetItem* item = m_view.itemAt(point);
    if (!item)
        return std::nullopt;
    return m_view.indexOfTopLevelItem(item) + 1;
}

namespace {

// Two separators become one, three two, four two.
QString collapsePairs(const QString& text, QChar separator)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        result += text[i];
        // Once a pair is found, its second separator is skipped. For "a///b" this gives "a//b".
        if (text[i] == separator && i + 1 < text.size() && text[i + 1] == separator)
            ++i;
    }
    return result;
}

} // namespace

QString NormalizePath(const QString& path, QChar separator)
{
    if (path.isEmpty() || path[0] != separator)
        return collapsePairs(path, separator);
    // For "///srv//a" with '/', k stops at 3 and the result is "/srv/a". With '\\', the same shape
    // keeps two leading backslashes.
    qsizetype k = 1;
    while (k < path.size() && path[k] == separator)
        ++k;
    const QString lead = separator == QLatin1Char('\\') ? QStringLiteral("\\\\") : QString(separator);
    return lead + collapsePairs(path.mid(k), separator);
}

bool ListContains(const FileList& list, const QString& path)
{
    // The comparison is exact and case-sensitive, and the loop visits every entry. An empty list
    // gives false.
    bool found = false;
    for (int i = 1; i <= list.Count(); ++i) {
        if (list.Text(i) == path)
            found = true;
    }
    return found;
}
