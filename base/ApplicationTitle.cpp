#include "base/ApplicationTitle.h"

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
    // Not Qt's display name: Qt would append it to every other window's title.
    titleStore() = title;
}
