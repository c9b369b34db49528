#pragma once

#include "base/Desktop.h"

// The user's desktop, through Qt's desktop services.
class SystemDesktop : public Desktop
{
public:
    void openUrl(const QUrl& url) override;
};
