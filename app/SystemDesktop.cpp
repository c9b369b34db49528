#include "app/SystemDesktop.h"

#include <QDesktopServices>

void SystemDesktop::openUrl(const QUrl& url)
{
    // Opened by the desktop's handler, never through a shell; not waited for.
    QDesktopServices::openUrl(url);
}
