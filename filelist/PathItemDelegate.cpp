#include "filelist/PathItemDelegate.h"

#include <QApplication>
#include <QPainter>

namespace {

const QChar kEllipsis(0x2026);

} // namespace

QString elidePath(const QString& path, const QFontMetrics& metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString folder = path.left(slash + 1);
    const QString name = path.mid(slash + 1);
    // Pieces measured apart may kern differently when joined: a pixel to spare.
    const int room = width - metrics.horizontalAdvance(name) - 1;
    if (!folder.isEmpty() && room >= metrics.horizontalAdvance(kEllipsis))
        return metrics.elidedText(folder, Qt::ElideMiddle, room) + name;
    const QString lead = folder.isEmpty() ? QString() : QString(kEllipsis) + QLatin1Char('/');
    return lead + metrics.elidedText(name, Qt::ElideMiddle, width - metrics.horizontalAdvance(lead) - 1);
}

QStyleOptionViewItem PathItemDelegate::shownOption(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem shown = option;
    initStyleOption(&shown, index);
    const QWidget* widget = shown.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // The style keeps a margin inside the text's rectangle on either side.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const int width = style->subElementRect(QStyle::SE_ItemViewItemText, &shown, widget).width() - 2 * margin;
    shown.text = elidePath(shown.text, shown.fontMetrics, width);
    // Should the style still find it too wide, it too keeps the end.
    shown.textElideMode = Qt::ElideMiddle;
    return shown;
}

void PathItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QStyleOptionViewItem shown = shownOption(option, index);
    const QWidget* widget = shown.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &shown, painter, widget);
}
