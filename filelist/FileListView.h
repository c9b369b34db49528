#pragma once

#include <QTreeWidget>

#include <functional>

class PathItemDelegate;

// The list control ListView1: a one-column details list. The gesture handlers
// are installed by the main window.
class FileListView : public QTreeWidget
{
    Q_OBJECT

public:
    explicit FileListView(QWidget* parent = nullptr);

    struct Handlers
    {
        std::function<void(QDragMoveEvent*)> dragMove;
        std::function<void(QDropEvent*)> drop;
        std::function<void(QKeyEvent*)> keyDown;
        std::function<void(QMouseEvent*)> doubleClick;
        std::function<void(QMouseEvent*)> press;
        std::function<void(QMouseEvent*)> move;
        std::function<void(QMouseEvent*)> release;
    };
    void setHandlers(Handlers handlers) { m_handlers = std::move(handlers); }

    // The text drawn for an entry at the column's width: a path too wide for
    // it loses the middle of its folder, never its file name.
    QString shownText(int row);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Handlers m_handlers;
    PathItemDelegate* m_delegate;
};
