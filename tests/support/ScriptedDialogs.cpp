/*
 * Implements the scripted dialog double. Each dialog method first records what would be shown,
 * then takes the front answer from its own queue, falling back to a preset default when that queue
 * is empty. Every record passes through record, which fills an empty title with the application
 * title and then calls onShow, so a test's hook sees the dialog before its answer is taken. The
 * query methods split the recorded messages into error boxes and other notices by title.
 */
#include "ScriptedDialogs.h"

#include "base/ApplicationTitle.h"

#include <QRegularExpression>

namespace {
// Moves the front answer into out and drops it. On an empty queue, out keeps its prior value and
// false is returned, so callers preset out to the unscripted answer: false, an empty string or
// list, or nullopt.
template <typename T> bool take(std::deque<T>& queue, T& out)
{
    if (queue.empty())
        return false;
    out = std::move(queue.front());
    queue.pop_front();
    return true;
}
} // namespace

void ScriptedDialogs::record(Shown s)
{
    // The title is filled before storing, so title filters such as errorBoxes compare against the
    // title the user would see.
    if (s.title.isEmpty())
        s.title = applicationTitle();
    shown.append(s);
    // The hook receives the stored entry, after the append, so shown already includes it.
    if (onShow)
        onShow(shown.constLast());
}

void ScriptedDialogs::message(const QString& text, const QString& title, Icon icon)
{
    record({Kind::Message, text, title, icon, {}});
}

bool ScriptedDialogs::question(const QString& text, const QString& title)
{
    record({Kind::Question, text, title, Icon::None, {}});
    bool answer = false;
    take(answers, answer);
    return answer;
}

QString ScriptedDialogs::prompt(const QString& text, const QString& title, const QString& proposed)
{
    record({Kind::Prompt, text, title, Icon::None, proposed});
    QString answer;
    take(promptAnswers, answer);
    return answer;
}

std::optional<QString> ScriptedDialogs::password(const QString& text, const QString& title)
{
    record({Kind::Password, text, title, Icon::None, {}});
    std::optional<QString> answer;
    take(passwordAnswers, answer);
    return answer;
}

QStringList ScriptedDialogs::openFiles(const OpenFileRequest& request)
{
    lastOpenFileRequest = request;
    // The request's title fills both text and title.
    record({Kind::OpenFiles, request.title, request.title, Icon::None, {}});
    QStringList answer;
    take(fileAnswers, answer);
    return answer;
}

std::optional<quint32> ScriptedDialogs::chooseColor(quint32 initial)
{
    // A colour dialog has no text; the initial colour is kept in proposed as a decimal string, so
    // 255 becomes "255".
    record({Kind::Color, {}, {}, Icon::None, QString::number(initial)});
    std::optional<quint32> answer;
    take(colorAnswers, answer);
    return answer;
}

QString ScriptedDialogs::chooseFolder(QWidget*, const QString& prompt, const QString& startFolder)
{
    record({Kind::Folder, prompt, {}, Icon::None, startFolder});
    QString answer;
    take(folderAnswers, answer);
    return answer;
}

std::optional<engine::Block> ScriptedDialogs::pickBlock(engine::Application& application, const QString& prompt)
{
    record({Kind::PickBlock, prompt, {}, Icon::None, {}});
    std::function<std::optional<engine::Block>(engine::Application&)> answer;
    // An empty queue and a queued empty function both give nullopt; otherwise the scripted
    // function computes the block from the live application.
    if (!take(pickAnswers, answer) || !answer)
        return std::nullopt;
    return answer(application);
}

QList<ScriptedDialogs::Shown> ScriptedDialogs::errorBoxes() const
{
    QList<Shown> boxes;
    for (const Shown& s : shown) {
        if (s.kind == Kind::Message && s.title == QLatin1String("Application Error"))
            boxes.append(s);
    }
    return boxes;
}

QList<int> ScriptedDialogs::errorLines() const
{
    static const QRegularExpression line(QStringLiteral(" at line (\\d+)\r\r"));
    QList<int> lines;
    for (const Shown& s : errorBoxes())
        lines.append(line.match(s.text).captured(1).toInt());
    return lines;
}

QList<ScriptedDialogs::Shown> ScriptedDialogs::messages() const
{
    QList<Shown> notices;
    for (const Shown& s : shown) {
        // This is the exact complement of errorBoxes among messages.
        if (s.kind == Kind::Message && s.title != QLatin1String("Application Error"))
            notices.append(s);
    }
    return notices;
}
