#pragma once

#include <QString>

// Every remembered choice: its key in the store, the text read when the store
// has none, and how it is read.
struct SettingsKey
{
    enum class Reader {
        Text, // the text as stored
        Number, // any number; a text that is none fails (13)
        Int16, // a whole number, rounded half to even; fails (13, 6)
        Int16Lenient, // the number the text begins with, 0 when none
        Int32, // a whole number, rounded half to even; fails (13, 6)
        ScrambledText, // a scrambled list of paths
    };

    const char* name;
    const char* defaultText;
    Reader reader;

    QString key() const { return QString::fromLatin1(name); }
    QString defaultValue() const { return QString::fromLatin1(defaultText); }
};

namespace Setting {
// The scope option: 1 entire workbook, 2 active sheet, 3 block.
inline constexpr SettingsKey Type{"Type", "1", SettingsKey::Reader::Number};
// The positions chosen in the font and size lists.
inline constexpr SettingsKey Combo1{"Combo1", "0", SettingsKey::Reader::Int16Lenient};
inline constexpr SettingsKey Combo2{"Combo2", "4", SettingsKey::Reader::Int16};
// The chosen colour, red in the low byte.
inline constexpr SettingsKey Color{"Color", "0", SettingsKey::Reader::Int32};
// The extension the folder import proposes, and the folder it starts in.
inline constexpr SettingsKey Extension{"Extension", "xl*", SettingsKey::Reader::Text};
inline constexpr SettingsKey LastFolder{"LastFolder", "", SettingsKey::Reader::Text};
// The sample files' paths; start-up reads it as empty when never written, the
// sample command as "False".
inline constexpr SettingsKey Snapshot{"Snapshot", "False", SettingsKey::Reader::ScrambledText};

inline constexpr SettingsKey all[] = {Type, Combo1, Combo2, Color, Extension, LastFolder, Snapshot};
} // namespace Setting
