#include "app/BackgroundRun.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QEventLoop>
#include <QScopedValueRollback>
#include <QThread>
#include <QWidget>

#include <exception>
#include <memory>

BackgroundRun::BackgroundRun(QWidget& window)
    : m_window(window)
{
}

bool BackgroundRun::isInputFor(const QWidget& window, QObject* receiver, const QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
        break;
    default:
        return false;
    }
    // A dialog is a window of its own even when the main window is its parent.
    const auto* widget = qobject_cast<const QWidget*>(receiver);
    return widget && widget->window() == &window;
}

bool BackgroundRun::eventFilter(QObject* watched, QEvent* event)
{
    if (m_running && isInputFor(m_window, watched, event)) {
        // A drag offered to the busy window is refused, not left pending.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)
            event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void BackgroundRun::exec(const std::function<void()>& work)
{
    std::exception_ptr error;
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QEventLoop loop;
    // Queued to this thread: a worker that ends before the loop starts still ends it.
    connect(worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    {
        const QScopedValueRollback<bool> running(m_running, true);
        qApp->installEventFilter(this);
        worker->start();
        loop.exec();
        // An application told to quit ends every loop at once; the run still
        // needs this thread for its dialogs, so events go on until it ends.
        while (!worker->wait(QDeadlineTimer(20)))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        qApp->removeEventFilter(this);
    }
    if (error)
        std::rethrow_exception(error);
}
