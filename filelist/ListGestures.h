#pragma once

#include <QPersistentModelIndex>
#include <QString>

class BusyIndicator;
class FileList;
class QDragMoveEvent;
class QDropEvent;
class QPoint;
class QTreeWidget;

// The list's own gestures: dropping files in, removing an entry by key or
// double-click, and reordering by press and move. Holds the reorder state.
class ListGestures
{
public:
    // programFolder: where the drag pointer's icon lies.
    ListGestures(FileList& list, QTreeWidget& view, const BusyIndicator& window, QString programFolder);

    void dragOver(QDragMoveEvent* event);
    void drop(QDropEvent* event);
    void keyDown(int key);
    void doubleClick();
    void mouseDown();
    void itemClick();
    void mouseMove(const QPoint& listPoint, const QPoint& screenPoint);
    void mouseUp();

private:
    void removeCurrentEntry();

    FileList& m_list;
    QTreeWidget& m_view;
    const BusyIndicator& m_window;
    QString m_programFolder;
    bool m_pressed = false;
    // Follows its entry through removals above it; invalid: none.
    QPersistentModelIndex m_dragged;
};
