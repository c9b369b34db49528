#pragma once

#include "engine/Dialogs.h"

class QWidget;

// The dialogs as the user sees them, over Qt's standard dialogs.
class QtDialogs : public Dialogs
{
public:
    // parent: the window the dialogs are modal to (may be set later).
    explicit QtDialogs(QWidget* parent = nullptr);
    void setParentWidget(QWidget* parent) { m_parent = parent; }

    void message(const QString& text, const QString& title, Icon icon) override;
    bool question(const QString& text, const QString& title) override;
    QString prompt(const QString& text, const QString& title, const QString& proposed) override;
    std::optional<QString> password(const QString& text, const QString& title) override;
    QStringList openFiles(const OpenFileRequest& request) override;
    std::optional<quint32> chooseColor(quint32 initial) override;
    QString chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder) override;
    std::optional<engine::Block> pickBlock(engine::Application& application, const QString& prompt) override;

    // Message texts keep the program's carriage returns; Qt breaks lines at '\n'.
    static QString displayText(const QString& text);

private:
    QWidget* m_parent;
};
