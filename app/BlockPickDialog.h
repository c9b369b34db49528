#pragma once

#include "engine/Spreadsheet.h"

#include <QDialog>
#include <QStringList>

#include <optional>

class QLineEdit;
class QTimer;

// A small prompt that stays above the spreadsheet window while the user marks
// a block there with the mouse; it follows the selection and also takes a
// typed reference.
class BlockPickDialog : public QDialog
{
    Q_OBJECT

public:
    BlockPickDialog(engine::Application& application, const QString& prompt, QWidget* parent = nullptr);

    // Shows the dialog; the block on OK, none on Cancel or when it is not cells.
    std::optional<engine::Block> pick();

    QLineEdit* referenceEdit() const { return m_reference; }
    // Reads the selection once; the timer calls it while the dialog is open.
    void refreshSelection();

private:
    engine::Application& m_application;
    QLineEdit* m_reference;
    QTimer* m_poll;
    std::optional<engine::Block> m_selected;
    QString m_shownAddress;
    // Areas in the order they first appeared: the first one the user marked
    // is the block, whatever order the application lists them in.
    QStringList m_marked;
};
