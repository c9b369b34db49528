#pragma once

#include <QStringList>

class FontSource;

namespace Excel1 {

// One entry per installed font name, for the font list; failures reach the caller.
QStringList GetFontNames(FontSource& fonts);

} // namespace Excel1
