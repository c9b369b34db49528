/*
 * Holds one process-wide title, seeded from kProductTitle on first use; setting it also updates
 * the display name once a GUI application exists.
 */
#include "app/ApplicationTitle.h"

#include <QGuiApplication>

namespace {
QString& titleStore()
{
    static QString title = QString::fromLatin1(kProductTitle);
    return title;
}
} // namespace

QString applicationTitle()
{
    return titleStore();
}

void setApplicationTitleText(const QString& title)
{
    titleStore() = title;
    if (qGuiApp)
        QGuiApplication::setApplicationDisplayName(title);
}
