/*
 * Implements the dialog services with Qt's standard dialogs, parented to the window given at
 * construction unless an owner is passed. An empty title falls back to the application title, and
 * carriage returns in message text become newlines. File and folder choice use Qt's own,
 * non-native dialogs. The open dialog is subclassed so that, when the request allows, a typed name
 * that does not exist can still be accepted. Block picking is handed to BlockPickDialog.
 */
#include "app/QtDialogs.h"

#include "app/BlockPickDialog.h"
#include "app/Form1.h"
#include "base/ApplicationTitle.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

QString titleOr(const QString& title)
{
    return title.isEmpty() ? applicationTitle() : title;
}

// The open-file dialog accepts typed names of files that do not exist.
class OpenFileDialog : public QFileDialog
{
public:
    using QFileDialog::QFileDialog;

    // Filled only by accept when no selected entry is a folder; it stays empty if the dialog is
    // cancelled.
    QStringList chosen;

    // A typed name need not exist: keep Open enabled whenever a name is typed,
    // after the dialog's own check has disabled it.
    void keepOpenEnabled()
    {
        // The edit and the button box are looked up by object name; if either is not found, the
        // Open button keeps the dialog's own behaviour.
        auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        if (!nameEdit || !buttons)
            return;
        auto enable = [nameEdit, buttons] {
            if (QPushButton* open = buttons->button(QDialogButtonBox::Open))
                open->setEnabled(open->isEnabled() || !nameEdit->text().trimmed().isEmpty());
        };
        connect(nameEdit, &QLineEdit::textChanged, this, enable);
    }

    void accept() override
    {
        const QStringList files = selectedFiles();
        for (const QString& file : files) {
            // If any selected entry is a folder, the base accept navigates into it and nothing is
            // chosen yet.
            if (QFileInfo(file).isDir()) {
                QFileDialog::accept(); // lets the dialog enter the folder
                return;
            }
        }
        chosen = files;
        // Calling QDialog::accept directly closes the dialog without QFileDialog's own checks on
        // the names.
        QDialog::accept();
    }
};

} // namespace

QtDialogs::QtDialogs(QWidget* parent)
    : m_parent(parent)
{
}

QString QtDialogs::displayText(const QString& text)
{
    QString shown = text;
    // "\r\n" must be replaced first, or each pair would become two newlines; for example,
    // "a\r\nb\rc" becomes "a\nb\nc".
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return shown;
}

void QtDialogs::message(const QString& text, const QString& title, Icon icon)
{
    // Exclamation maps to the warning icon; every other icon shows none.
    QMessageBox box(icon == Icon::Exclamation ? QMessageBox::Warning : QMessageBox::NoIcon, titleOr(title),
                    displayText(text), QMessageBox::Ok, m_parent);
    box.exec();
}

bool QtDialogs::question(const QString& text, const QString& title)
{
    QMessageBox box(QMessageBox::NoIcon, titleOr(title), displayText(text), QMessageBox::Yes | QMessageBox::No,
                    m_parent);
    return box.exec() == QMessageBox::Yes;
}

QString QtDialogs::prompt(const QString& text, const QString& title, const QString& proposed)
{
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(titleOr(title));
    dialog.setLabelText(displayText(text));
    dialog.setTextValue(proposed);
    // Cancel returns an empty string, which is the same as an empty entry.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.textValue();
}

std::optional<QString> QtDialogs::password(const QString& text, const QString& title)
{
    QInputDialog dialog(m_parent);
    dialog.setWindowTitle(titleOr(title));
    dialog.setLabelText(displayText(text));
    dialog.setTextEchoMode(QLineEdit::Password);
    // Unlike prompt, cancel gives nullopt, so an empty password can be told apart from a cancel.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.textValue();
}

QStringList QtDialogs::openFiles(const OpenFileRequest& request)
{
    OpenFileDialog dialog(m_parent, request.title);
    // Qt's own dialog is needed because keepOpenEnabled finds its child widgets by name.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.multiSelect ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    // Only the part of filterName before " (" is kept and the pattern is added after it: "Excel
    // Files (*.xls)" with pattern "*.xls *.xlsx" gives "Excel Files (*.xls *.xlsx)".
    dialog.setNameFilter(
        QStringLiteral("%1 (%2)").arg(request.filterName.section(QLatin1String(" ("), 0, 0), request.filterPattern));
    if (!request.mustExist)
        dialog.keepOpenEnabled();
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // chosen, not selectedFiles, is returned, so only names taken by the overridden accept count.
    return dialog.chosen;
}

std::optional<quint32> QtDialogs::chooseColor(quint32 initial)
{
    const QColor color = QColorDialog::getColor(colorFromValue(initial), m_parent);
    // An invalid colour means the dialog was cancelled.
    if (!color.isValid())
        return std::nullopt;
    return valueFromColor(color);
}

QString QtDialogs::chooseFolder(QWidget* owner, const QString& prompt, const QString& startFolder)
{
    // A trailing separator would make the dialog preselect a child of the folder.
    const QString start = QFileInfo(startFolder).isDir() ? QDir::cleanPath(startFolder) : QString();
    // An owner, when given, replaces the default parent for this dialog only.
    QFileDialog dialog(owner ? owner : m_parent, prompt, start);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::LookIn, prompt);
    if (!start.isEmpty())
        dialog.selectFile(start);
    // Cancel or an empty selection gives an empty string.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    QString chosen = QDir::cleanPath(dialog.selectedFiles().constFirst());
    // The path is returned with the platform's separators, such as backslashes on Windows.
    return QDir::toNativeSeparators(chosen);
}

std::optional<engine::Block> QtDialogs::pickBlock(engine::Application& application, const QString& prompt)
{
    // The picker is parented to the default window, and pick blocks until OK or Cancel.
    BlockPickDialog dialog(application, prompt, m_parent);
    return dialog.pick();
}
