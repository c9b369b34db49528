#pragma once

#include "engine/Dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

// A Dialogs double: records everything shown and answers from scripts.
// An unscripted question answers No; every other unscripted dialog is cancelled.
class ScriptedDialogs : public Dialogs
{
public:
    enum class Kind { Message, Question, Prompt, Password, OpenFiles, Color, Folder, PickBlock };

    struct Shown
    {
        Kind kind;
        QString text;
        QString title;
        Icon icon = Icon::None;
        QString proposed; // prompt's proposed answer, folder chooser's start folder
    };

    QList<Shown> shown;

    std::deque<bool> answers;
    std::deque<QString> promptAnswers;
    // Answers of the password prompt; none is Cancel. What was answered is not recorded.
    std::deque<std::optional<QString>> passwordAnswers;
    std::deque<QStringList> fileAnswers;
    std::deque<std::optional<quint32>> colorAnswers;
    std::deque<QString> folderAnswers;
    std::deque<std::function<std::optional<engine::Block>(engine::Application&)>> pickAnswers;

    // Called as each dialog is shown, before it answers.
    std::function<void(const Shown&)> onShow;

    void message(const QString& text, const QString& title, Icon icon) override;
    bool question(const QString& text, const QString& title) override;
    QString prompt(const QString& text, const QString& title, const QString& proposed) override;
    std::optional<QString> password(const QString& text, const QString& title) override;
    QStringList openFiles(const OpenFileRequest& request) override;
    std::optional<quint32> chooseColor(quint32 initial) override;
    QString chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder) override;
    std::optional<engine::Block> pickBlock(engine::Application& application, const QString& prompt) override;

    OpenFileRequest lastOpenFileRequest;

    // The "Application Error" boxes shown, as (line, text).
    QList<Shown> errorBoxes() const;
    QList<int> errorLines() const;
    QList<Shown> messages() const; // every other notice
    void clear() { shown.clear(); }

private:
    void record(Shown s);
};
