#pragma once

#include "ooxml/FontEdit.h"

#include <QByteArray>

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace ooxml {

// What a font or a cell format says, apart from the bytes that say it: two
// elements that differ only in spelling (attribute order, "true" for "1", a
// default written out or left out, "ff0000ff" for "FF0000FF") mean the same.
// Used to find a font or cell format that already says what an edit would
// write, so that an edit run twice adds nothing the second time.
namespace StyleMeaning {

// Property values as a map of canonical keys to canonical values; what a
// property's default says is left out.
class Properties
{
public:
    bool operator==(const Properties& other) const { return m_values == other.m_values; }
    bool operator!=(const Properties& other) const { return m_values != other.m_values; }
    bool operator<(const Properties& other) const { return m_values < other.m_values; }

    void set(const std::string& key, std::string value) { m_values[key] = std::move(value); }
    void erase(const std::string& key) { m_values.erase(key); }
    const std::map<std::string, std::string>& values() const { return m_values; }

protected:
    std::map<std::string, std::string> m_values;
};

// A styles part's <font> or a text run's <rPr>.
class Font : public Properties
{
public:
    // A child element (b, sz, color, name or rFont, …) with its expat
    // attributes (name, value, …, null). A child seen twice keeps its first.
    // unique marks a child whose meaning is not known here (extLst, another
    // namespace's): such a font equals only copies of itself.
    void take(std::string_view local, const char** attributes);
    void takeUnknown(std::string_view local, qint64 unique);

    // The font after the edit, as the edit writes it: name, size and colour
    // replaced, a theme font's scheme dropped with a new name.
    Font edited(const FontEdit& edit) const;

private:
    std::set<std::string> m_seen;
};

// A cell format, <xf> of <cellXfs>.
class CellFormat : public Properties
{
public:
    void takeAttributes(const char** attributes);
    void takeChild(std::string_view local, const char** attributes);
    void takeUnknown(std::string_view local, qint64 unique);

    // The format on another font, applying it.
    CellFormat withFont(int font) const;
};

// A number as the parts write it, canonical: "11", "10.5"; text that is no
// number stays as it is.
std::string number(std::string_view text);

} // namespace StyleMeaning
} // namespace ooxml
