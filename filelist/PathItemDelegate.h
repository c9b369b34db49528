#pragma once

#include <QStyledItemDelegate>

// Draws an entry's path so that its file name stays in view: a path wider
// than its cell loses the middle of its folder instead of its end. The entry's
// text is not changed, only what is drawn.
class PathItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The option paint() draws with, its text fitted to the cell.
    QStyleOptionViewItem shownOption(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

// A path fitted into a width: whole when it fits; else its folder elided in the
// middle, followed by the whole file name; when the name alone is too wide,
// "…/" and the name elided in its middle.
QString elidePath(const QString& path, const QFontMetrics& metrics, int width);
