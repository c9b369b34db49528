#pragma once

#include "engine/Dialogs.h"

class QObject;

// The dialogs as a run on another thread sees them: each one is shown on the
// user-interface thread while the run waits for its answer.
class UiDialogs : public Dialogs
{
public:
    // context: an object of the user-interface thread.
    UiDialogs(Dialogs& dialogs, QObject* context);

    void message(const QString& text, const QString& title, Icon icon) override;
    bool question(const QString& text, const QString& title) override;
    QString prompt(const QString& text, const QString& title, const QString& proposed) override;
    QStringList openFiles(const OpenFileRequest& request) override;
    std::optional<quint32> chooseColor(quint32 initial) override;
    QString chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder) override;
    std::optional<QString> password(const QString& text, const QString& title) override;
    std::optional<engine::Block> pickBlock(engine::Application& application, const QString& prompt) override;

private:
    Dialogs& m_dialogs;
    QObject* m_context;
};
