#pragma once

#include <QUrl>

// Hands folders and web addresses to the desktop (file manager, browser).
class Desktop
{
public:
    virtual ~Desktop() = default;
    virtual void openUrl(const QUrl& url) = 0;
};
