#pragma once

#include "engine/Spreadsheet.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class QWidget;

// Every message box, question, prompt and chooser the program shows goes
// through this interface, so commands can run against a scripted double.
class Dialogs
{
public:
    enum class Icon { None, Exclamation };

    struct OpenFileRequest
    {
        QString title;
        QString filterName; // e.g. "Excel Files (*.xl*)"
        QString filterPattern; // e.g. "*.xl*"
        bool multiSelect = true;
        bool mustExist = false;
    };

    virtual ~Dialogs() = default;

    // A notice with an OK button. An empty title means the application title.
    virtual void message(const QString& text, const QString& title = {}, Icon icon = Icon::None) = 0;
    // A question with Yes and No buttons; true for Yes.
    virtual bool question(const QString& text, const QString& title = {}) = 0;
    // A text prompt; Cancel gives the empty text.
    virtual QString prompt(const QString& text, const QString& title, const QString& proposed) = 0;
    // A password prompt: the typed text is masked and never kept; none on Cancel.
    virtual std::optional<QString> password(const QString& text, const QString& title = {}) = 0;
    // The chosen files as full paths, in the dialog's order; empty on Cancel.
    virtual QStringList openFiles(const OpenFileRequest& request) = 0;
    // The chosen colour (red in the low byte), or none on Cancel.
    virtual std::optional<quint32> chooseColor(quint32 initial) = 0;
    // The chosen folder without a trailing separator (the root keeps it); "" on Cancel.
    virtual QString chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder) = 0;
    // The block the user marked in the instance's window, or none.
    virtual std::optional<engine::Block> pickBlock(engine::Application& application, const QString& prompt) = 0;
};
