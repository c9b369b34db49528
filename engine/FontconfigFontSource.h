#pragma once

#include "engine/FontSource.h"

// The installed font families as fontconfig lists them, sorted for people
// (case and accents aside, numbers by value), each once.
class FontconfigFontSource : public FontSource
{
public:
    QStringList fontNames() override;

    static QStringList sortedFamilies(QStringList families);
};
