#include "app/Form1.h"
#include "filelist/FileListView.h"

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

// The hourglass refuses removals; dropping and reordering still work then.
void removeCurrentEntry(Form1& form)
{
    if (form.isBusy())
        return;
    FileList& list = form.fileList();
    if (list.Count() == 0)
        return;
    if (const std::optional<int> current = list.SelectedIndex())
        list.Remove(*current);
}

} // namespace

void Form1::ListView1_OLEDragOver(QDragMoveEvent* event)
{
    if (!carriesLocalFiles(event->mimeData())) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void Form1::ListView1_OLEDragDrop(QDropEvent* event)
{
    if (!carriesLocalFiles(event->mimeData())) {
        event->setDropAction(Qt::IgnoreAction);
        event->ignore();
        return;
    }
    for (const QUrl& url : event->mimeData()->urls())
        m_fileList.Add(url.toLocalFile());
    event->acceptProposedAction();
}

// Modifiers are not looked at: Shift+Delete removes too.
void Form1::ListView1_KeyDown(int key)
{
    if (key == Qt::Key_Delete)
        removeCurrentEntry(*this);
}

void Form1::ListView1_DblClick()
{
    removeCurrentEntry(*this);
}

void Form1::ListView1_MouseDown()
{
    m_pressed = true;
}

void Form1::ListView1_ItemClick()
{
    ListView1->setCursor(dragPointer(m_services.programFolder + QStringLiteral("/drag.ico")));
    // A press and move must reorder, never carry entries out of the list.
    ListView1->setDragEnabled(false);
    const std::optional<int> current = m_fileList.SelectedIndex();
    // A persistent index follows its entry through removals above it and
    // turns invalid when the entry itself is removed.
    m_dragged = current ? QPersistentModelIndex(ListView1->model()->index(*current - 1, 0)) : QPersistentModelIndex();
}

void Form1::ListView1_MouseMove(const QPoint& listPoint, const QPoint& screenPoint)
{
    pointerOverBackground();
    if (!m_pressed)
        return;
    const std::optional<int> hit = m_fileList.HitTest(listPoint);
    if (!hit || !m_dragged.isValid())
        return;
    const int dragged = m_dragged.row() + 1;
    if (m_fileList.Text(dragged) == m_fileList.Text(*hit))
        return;

    const QString moving = m_fileList.Text(dragged);
    m_fileList.SetText(dragged, m_fileList.Text(*hit));
    m_fileList.SetText(*hit, moving);
    {
        // Selecting must not scroll on its own: only the rule below scrolls.
        const bool autoScroll = ListView1->hasAutoScroll();
        ListView1->setAutoScroll(false);
        m_fileList.Select(*hit);
        ListView1->setAutoScroll(autoScroll);
    }
    m_dragged = ListView1->model()->index(*hit - 1, 0);

    // The thresholds are rows of the screen, not of the list.
    const int r = *hit;
    if (screenPoint.y() < 305 && r > 1)
        m_fileList.EnsureVisible(r - 1);
    else if (screenPoint.y() >= 365 && r + 1 <= m_fileList.Count())
        m_fileList.EnsureVisible(r + 1);
}

void Form1::ListView1_MouseUp()
{
    m_pressed = false;
    ListView1->setCursor(Qt::ArrowCursor);
}
