/*
 * Returns the font source's names as they are, and lets its failures propagate.
 */
#include "engine/FontNames.h"

#include "engine/FontSource.h"

QStringList Excel1::GetFontNames(FontSource& fonts)
{
    return fonts.fontNames();
}
