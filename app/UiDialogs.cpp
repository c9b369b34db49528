/*
 * Forwards each dialog call to the wrapped Dialogs on the thread of the context object and blocks
 * the calling thread until the answer comes back. Every method goes through callOnThreadOf, which
 * calls straight through when already on that thread and rethrows any failure to the caller.
 */
#include "app/UiDialogs.h"

#include "app/UiThreadCall.h"

// Only references are kept, so the wrapped dialogs and the context must outlive this object.
UiDialogs::UiDialogs(Dialogs& dialogs, QObject* context)
    : m_dialogs(dialogs)
    , m_context(context)
{
}

void UiDialogs::message(const QString& text, const QString& title, Icon icon)
{
    // Capturing the arguments by reference holds because callOnThreadOf returns only after the
    // call has finished.
    callOnThreadOf(m_context, [&] { m_dialogs.message(text, title, icon); });
}

bool UiDialogs::question(const QString& text, const QString& title)
{
    return callOnThreadOf(m_context, [&] { return m_dialogs.question(text, title); });
}

QString UiDialogs::prompt(const QString& text, const QString& title, const QString& proposed)
{
    return callOnThreadOf(m_context, [&] { return m_dialogs.prompt(text, title, proposed); });
}

QStringList UiDialogs::openFiles(const OpenFileRequest& request)
{
    return callOnThreadOf(m_context, [&] { return m_dialogs.openFiles(request); });
}

std::optional<quint32> UiDialogs::chooseColor(quint32 initial)
{
    return callOnThreadOf(m_context, [&] { return m_dialogs.chooseColor(initial); });
}

QString UiDialogs::chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder)
{
    return callOnThreadOf(m_context, [&] { return m_dialogs.chooseFolder(owner, prompt, startFolder); });
}

std::optional<QString> UiDialogs::password(const QString& text, const QString& title)
{
    return callOnThreadOf(m_context, [&] { return m_dialogs.password(text, title); });
}

std::optional<engine::Block> UiDialogs::pickBlock(engine::Application& application, const QString& prompt)
{
    // The worker waits meanwhile, so the dialog's polling of the instance from
    // this thread never meets a call of the run.
    return callOnThreadOf(m_context, [&] { return m_dialogs.pickBlock(application, prompt); });
}
