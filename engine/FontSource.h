#pragma once

#include <QStringList>

// The installed font names.
class FontSource
{
public:
    virtual ~FontSource() = default;
    virtual QStringList fontNames() = 0;
};
