#include "filelist/ListGestures.h"

#include "base/BusyIndicator.h"
#include "filelist/FileList.h"

#include <QCursor>
#include <QTreeWidget>

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPixmap>
#include <QUrl>

#include <memory>

namespace {

// Only a list of local paths can be dropped; anything else (text, remote
// addresses) is refused as a whole.
bool carriesLocalFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls())
        return false;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return false;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            return false;
    }
    return true;
}

// A drop only copies the paths: a move would let the source delete the files,
// so a drag that cannot be a copy is refused.
bool acceptsCopy(const QDropEvent* event)
{
    return carriesLocalFiles(event->mimeData()) && event->possibleActions().testFlag(Qt::CopyAction);
}

// The drag pointer from an icon file; the arrow when the file is missing or
// unreadable, so the gesture never depends on it.
QCursor dragPointer(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QCursor(Qt::ArrowCursor);
    QPixmap picture;
    if (!picture.loadFromData(file.readAll(), "ICO"))
        return QCursor(Qt::ArrowCursor);
    return QCursor(picture);
}

} // namespace

ListGestures::ListGestures(FileList& list, QTreeWidget& view, const BusyIndicator& window, QString programFolder)
    : m_list(list)
    , m_view(view)
    , m_window(window)
    , m_programFolder(std::move(programFolder))
{
}

// The hourglass refuses removals; dropping and reordering still work then.
void ListGestures::removeCurrentEntry()
{
    if (m_window.isBusy())
        return;
    if (m_list.Count() == 0)
        return;
    if (const std::optional<int> current = m_list.SelectedIndex())
        m_list.Remove(*current);
}

void ListGestures::dragOver(QDragMoveEvent* event)
{
    if (!acceptsCopy(event)) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void ListGestures::drop(QDropEvent* event)
{
    if (!acceptsCopy(event)) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    for (const QUrl& url : event->mimeData()->urls())
        m_list.Add(url.toLocalFile());
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

// Modifiers are not looked at: Shift+Delete removes too.
void ListGestures::keyDown(int key)
{
    if (key == Qt::Key_Delete)
        removeCurrentEntry();
}

void ListGestures::doubleClick()
{
    removeCurrentEntry();
}

void ListGestures::mouseDown()
{
    m_pressed = true;
}

void ListGestures::itemClick()
{
    m_view.setCursor(dragPointer(m_programFolder + QStringLiteral("/drag.ico")));
    // A press and move must reorder, never carry entries out of the list.
    m_view.setDragEnabled(false);
    const std::optional<int> current = m_list.SelectedIndex();
    // A persistent index follows its entry through removals above it and
    // turns invalid when the entry itself is removed.
    m_dragged = current ? QPersistentModelIndex(m_view.model()->index(*current - 1, 0)) : QPersistentModelIndex();
}

void ListGestures::mouseMove(const QPoint& listPoint, const QPoint& screenPoint)
{
    if (!m_pressed)
        return;
    const std::optional<int> hit = m_list.HitTest(listPoint);
    if (!hit || !m_dragged.isValid())
        return;
    const int dragged = m_dragged.row() + 1;
    if (m_list.Text(dragged) == m_list.Text(*hit))
        return;

    const QString moving = m_list.Text(dragged);
    m_list.SetText(dragged, m_list.Text(*hit));
    m_list.SetText(*hit, moving);
    {
        // Selecting must not scroll on its own: only the rule below scrolls.
        const bool autoScroll = m_view.hasAutoScroll();
        m_view.setAutoScroll(false);
        m_list.Select(*hit);
        m_view.setAutoScroll(autoScroll);
    }
    m_dragged = m_view.model()->index(*hit - 1, 0);

    // The thresholds are rows of the screen, not of the list.
    const int r = *hit;
    if (screenPoint.y() < 305 && r > 1)
        m_list.EnsureVisible(r - 1);
    else if (screenPoint.y() >= 365 && r + 1 <= m_list.Count())
        m_list.EnsureVisible(r + 1);
}

void ListGestures::mouseUp()
{
    m_pressed = false;
    m_view.setCursor(Qt::ArrowCursor);
}
