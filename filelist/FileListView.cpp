/*
 * A QTreeWidget configured as the file list. Its delegate elides paths so the file name stays
 * visible. Its drag, key and mouse events are forwarded to an installable set of handlers. Each
 * override fixes whether the handler runs before or after the base class. Without handlers, drags
 * and drops are refused.
 */
#include "filelist/FileListView.h"

#include "filelist/PathItemDelegate.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

FileListView::FileListView(QWidget* parent)
    : QTreeWidget(parent)
    , m_delegate(new PathItemDelegate(this))
{
    // The delegate is parented to this view, so it is destroyed with it. shownText uses the same
    // delegate, so it measures what paint draws.
    setItemDelegate(m_delegate);
    setTextElideMode(Qt::ElideMiddle);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Entries cannot be edited in place, so their text changes only through FileList.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(QHeaderView::Interactive);
    // With tracking on, moves arrive even with no button held. The move handler then decides
    // whether a reorder is in progress.
    setMouseTracking(true);
    setAcceptDrops(true);
    setDragEnabled(false);
    setColumnCount(0);
}

QString FileListView::shownText(int row)
{
    const QModelIndex index = model()->index(row, 0);
    QStyleOptionViewItem option;
    // The option is filled from the view's settings, and its rect is the row's visualRect. This
    // gives the delegate the same width it gets when painting.
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return m_delegate->shownOption(option, index).text;
}

void FileListView::dragEnterEvent(QDragEnterEvent* event)
{
    // Same rule as moving over the list.
    dragMoveEvent(event);
}

void FileListView::dragMoveEvent(QDragMoveEvent* event)
{
    // Ignoring the move refuses the drag, so no drop follows.
    if (m_handlers.dragMove)
        m_handlers.dragMove(event);
    else
        event->ignore();
}

void FileListView::dropEvent(QDropEvent* event)
{
    if (m_handlers.drop)
        m_handlers.drop(event);
    else
        event->ignore();
}

void FileListView::keyPressEvent(QKeyEvent* event)
{
    // The handler sees the key before the list's own handling. The key is passed on in any case,
    // so navigation keys still work.
    if (m_handlers.keyDown)
        m_handlers.keyDown(event);
    QTreeWidget::keyPressEvent(event);
}

void FileListView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The base class runs first, so the click's selection is settled before the handler acts on
    // the current entry.
    QTreeWidget::mouseDoubleClickEvent(event);
    if (m_handlers.doubleClick)
        m_handlers.doubleClick(event);
}

void FileListView::mousePressEvent(QMouseEvent* event)
{
    // The handler runs before the base class, so press state is recorded before the list's own
    // press handling.
    if (m_handlers.press)
        m_handlers.press(event);
    QTreeWidget::mousePressEvent(event);
}

void FileListView::mouseMoveEvent(QMouseEvent* event)
{
    if (m_handlers.move)
        m_handlers.move(event);
    // With any button held the list's own drag selection would move the
    // current entry and scroll, fighting the reorder gesture.
    if (event->buttons() == Qt::NoButton)
        QTreeWidget::mouseMoveEvent(event);
}

void FileListView::mouseReleaseEvent(QMouseEvent* event)
{
    QTreeWidget::mouseReleaseEvent(event);
    if (m_handlers.release)
        m_handlers.release(event);
}
