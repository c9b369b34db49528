/*
 * Keeps a modal, always-on-top prompt in step with the spreadsheet's selection. While pick runs
 * exec, a 250 ms timer calls refreshSelection, which writes the earliest-marked area's address
 * into the edit. When exec ends, pick returns the polled block if the text is unchanged; otherwise
 * it resolves the typed reference through the application.
 */
#include "app/BlockPickDialog.h"

#include "base/ApplicationTitle.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>

BlockPickDialog::BlockPickDialog(engine::Application& application, const QString& prompt, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
    , m_application(application)
    , m_reference(new QLineEdit(this))
    , m_poll(new QTimer(this))
{
    setWindowTitle(applicationTitle());
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(prompt, this));
    m_reference->setObjectName(QStringLiteral("reference"));
    m_reference->setMinimumWidth(260);
    layout->addWidget(m_reference);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_poll->setInterval(250);
    connect(m_poll, &QTimer::timeout, this, &BlockPickDialog::refreshSelection);
}

void BlockPickDialog::refreshSelection()
{
    std::optional<engine::Block> selected;
    QString address;
    try {
        // earliest holds the smallest index into m_marked seen in this poll, with -1 meaning none
        // yet. For example, with m_marked [B2, D4] and the application listing D4 then B2, B2's
        // index 0 beats D4's 1, so B2 is chosen. Areas are only ever appended to m_marked, so an
        // area keeps its rank for the life of the dialog.
        int earliest = -1;
        for (const engine::Block& area : m_application.currentSelectionAreas()) {
            const QString areaAddress = m_application.blockAddress(area);
            int marked = int(m_marked.indexOf(areaAddress));
            if (marked < 0) {
                m_marked.append(areaAddress);
                marked = int(m_marked.size()) - 1;
            }
            if (earliest < 0 || marked < earliest) {
                earliest = marked;
                selected = area;
                address = areaAddress;
            }
        }
    } catch (const std::exception&) {
        // The instance may be busy or gone; the next poll tries again.
        return;
    }
    // An unchanged address leaves the edit alone, so text the user is typing survives polls while
    // the selection stays put; a selection that becomes empty clears the edit.
    if (address == m_shownAddress)
        return;
    // A new selection replaces whatever was typed.
    m_selected = selected;
    m_shownAddress = address;
    m_reference->setText(address);
}

std::optional<engine::Block> BlockPickDialog::pick()
{
    // Reading once before exec fills the edit before the first timer tick.
    refreshSelection();
    m_poll->start();
    const int result = exec();
    m_poll->stop();
    if (result != QDialog::Accepted)
        return std::nullopt;
    const QString typed = m_reference->text().trimmed();
    // Text equal to the last shown address returns the polled block without a lookup. Any other
    // text, including an edited one, goes through blockFromReference, and a failure there gives
    // none.
    if (typed == m_shownAddress)
        return m_selected;
    try {
        return m_application.blockFromReference(typed);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
