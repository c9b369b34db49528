#pragma once

class FontSource;
class QComboBox;

namespace Excel1 {

// Appends one entry per installed font name; failures reach the caller.
void GetFontNames(QComboBox& fontBox, FontSource& fonts);

} // namespace Excel1
