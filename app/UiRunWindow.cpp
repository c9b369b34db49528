/*
 * Forwards each window query and the busy setting to the wrapped RunWindow on the context's thread
 * through callOnThreadOf, so the run thread waits for every answer.
 */
#include "app/UiRunWindow.h"

#include "app/UiThreadCall.h"

UiRunWindow::UiRunWindow(RunWindow& window, QObject* context)
    : m_window(window)
    , m_context(context)
{
}

bool UiRunWindow::isBusy() const
{
    return callOnThreadOf(m_context, [&] { return m_window.isBusy(); });
}

void UiRunWindow::setBusy(bool busy)
{
    // From the window's own thread this is a plain call; otherwise the run waits until the busy
    // state is set.
    callOnThreadOf(m_context, [&] { m_window.setBusy(busy); });
}

int UiRunWindow::fileCount() const
{
    return callOnThreadOf(m_context, [&] { return m_window.fileCount(); });
}

QString UiRunWindow::fileText(int index) const
{
    return callOnThreadOf(m_context, [&] { return m_window.fileText(index); });
}

ChangeScope UiRunWindow::changeScope() const
{
    return callOnThreadOf(m_context, [&] { return m_window.changeScope(); });
}

FontChange UiRunWindow::fontChange() const
{
    return callOnThreadOf(m_context, [&] { return m_window.fontChange(); });
}
