/*
 * Reduces font and cell-format XML to canonical key/value maps, so that elements with the same
 * meaning compare equal. Each element or child is folded into the map as it is parsed. Values are
 * normalised: booleans become 0/1, numbers pass through number(), and rgb colours are upper-cased.
 * Defaults are left out, and unknown children get keys that only copies of themselves share.
 * Font::edited and CellFormat::withFont build the maps an edit would write, in the same form, so
 * they can be compared with existing ones.
 */
#include "ooxml/StyleMeaning.h"

#include "ooxml/FontXml.h"

#include <QByteArray>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace ooxml::StyleMeaning {

namespace {

bool isFalse(std::string_view value)
{
    return value == "0" || value == "false";
}

std::string boolean(std::string_view value)
{
    // Any spelling other than "0" or "false" counts as true.
    return isFalse(value) ? "0" : "1";
}

std::string upper(std::string_view text)
{
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return out;
}

// Attributes without a namespace, sorted by name.
std::vector<std::pair<std::string_view, std::string_view>> plainAttributes(const char** attributes)
{
    std::vector<std::pair<std::string_view, std::string_view>> out;
    // Names containing a newline are treated as namespaced and skipped. Sorting by name makes the
    // order of the attributes in the XML irrelevant.
    for (const char** a = attributes; a && *a; a += 2) {
        const std::string_view name(a[0]);
        if (name.find('\n') == std::string_view::npos)
            out.emplace_back(name, std::string_view(a[1]));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string_view valueOf(const char** attributes, std::string_view name)
{
    for (const char** a = attributes; a && *a; a += 2) {
        if (name == a[0])
            return a[1];
    }
    return {};
}

// valueOf gives an empty view both for a missing attribute and for an empty one; this function
// tells the two apart.
bool hasAttribute(const char** attributes, std::string_view name)
{
    for (const char** a = attributes; a && *a; a += 2) {
        if (name == a[0])
            return true;
    }
    return false;
}

// "name=value;…" of every attribute, each through canonical().
template <typename Canonical> std::string joined(const char** attributes, Canonical canonical)
{
    std::string out;
    for (const auto& [name, value] : plainAttributes(attributes)) {
        const std::string text = canonical(name, value);
        // An empty canonical value means the default, so the attribute is left out entirely.
        if (text.empty())
            continue;
        out += std::string(name) + '=' + text + ';';
    }
    return out;
}

std::string colorText(const char** attributes)
{
    return joined(attributes, [](std::string_view name, std::string_view value) -> std::string {
        // Example: rgb="ff0000ff" tint="0.0" gives "rgb=FF0000FF;", because the tint canonicalises
        // to "0" and is dropped.
        if (name == "auto")
            return isFalse(value) ? std::string() : "1";
        if (name == "rgb")
            return upper(value);
        if (name == "tint") {
            const std::string tint = number(value);
            return tint == "0" ? std::string() : tint;
        }
        return number(value); // indexed, theme
    });
}

const char* const booleanFontChildren[] = {"b", "i", "strike", "condense", "extend", "outline", "shadow"};

} // namespace

std::string number(std::string_view text)
{
    // A whole number of a few digits, as sizes, themes and ids mostly are,
    // is written canonically already.
    if (!text.empty() && text.size() <= 15 && (text[0] != '0' || text.size() == 1)
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::string(text);
    const std::string copy(text);
    char* end = nullptr;
    const double value = std::strtod(copy.c_str(), &end);
    // Text that is not wholly a number, such as "12pt", comes back unchanged, and so does empty
    // text.
    if (copy.empty() || end != copy.c_str() + copy.size())
        return copy;
    // Negative zero is folded to 0. Examples: "10.50" gives "10.5", "1e1" gives "10", "007" gives
    // "7" and "-0" gives "0".
    return QByteArray::number(value == 0 ? 0.0 : value, 'g', 15).toStdString();
}

void Font::take(std::string_view local, const char** attributes)
{
    // A run's rFont and a styles font's name share the key "name", so the two spellings compare
    // equal.
    std::string key(local == "rFont" ? std::string_view("name") : local);
    if (!m_seen.insert(key).second)
        return;
    const std::string_view val = valueOf(attributes, "val");
    const bool hasVal = hasAttribute(attributes, "val");
    for (const char* name : booleanFontChildren) {
        if (local == name) {
            // A present property is true unless it says otherwise.
            if (!hasVal || !isFalse(val))
                m_values[key] = "1";
            return;
        }
    }
    if (local == "u") {
        // A <u> without val means single underline; val="none" is the default and leaves no key.
        if (!hasVal)
            m_values[key] = "single";
        else if (val != "none")
            m_values[key] = std::string(val);
    } else if (local == "vertAlign") {
        if (val != "baseline")
            m_values[key] = std::string(val);
    } else if (local == "scheme") {
        if (val != "none")
            m_values[key] = std::string(val);
    } else if (local == "sz" || local == "family" || local == "charset") {
        m_values[key] = number(val);
    } else if (key == "name") {
        m_values[key] = std::string(val);
    } else if (local == "color") {
        m_values[key] = colorText(attributes);
    } else {
        // For other children, all plain attributes are kept verbatim, in sorted order.
        m_values[key] = joined(attributes, [](std::string_view, std::string_view value) { return std::string(value); });
    }
}

void Font::takeUnknown(std::string_view local, qint64 unique)
{
    // unique differs per element, so fonts with unknown children match only when they were given
    // the same unique numbers.
    m_values["?" + std::string(local) + '@' + std::to_string(unique)] = "";
}

Font Font::edited(const FontEdit& edit) const
{
    Font out = *this;
    if (edit.name) {
        out.m_values["name"] = edit.name->toStdString();
        out.m_values.erase("scheme");
    }
    if (edit.size) {
        out.m_values["sz"] = sizeText(*edit.size).toStdString();
    }
    if (edit.color) {
        // The colour is written in colorText's form for a colour that has only rgb, so the edited
        // font matches a font that already carries that colour.
        out.m_values["color"] = "rgb=" + argbText(*edit.color).toStdString() + ';';
    }
    return out;
}

void CellFormat::takeAttributes(const char** attributes)
{
    for (const auto& [name, value] : plainAttributes(attributes)) {
        const std::string key(name);
        if (name == "numFmtId" || name == "fontId" || name == "fillId" || name == "borderId" || name == "xfId") {
            const std::string id = number(value);
            // An id of 0 is the default and is left out, which matches withFont erasing fontId for
            // font 0.
            if (id != "0")
                m_values[key] = id;
        } else if (name == "quotePrefix" || name == "pivotButton") {
            if (!isFalse(value))
                m_values[key] = "1";
        } else if (name.substr(0, 5) == "apply") {
            // Whether an absent apply flag applies is the reader's guess: kept apart.
            m_values[key] = boolean(value);
        } else {
            m_values[key] = std::string(value);
        }
    }
}

void CellFormat::takeChild(std::string_view local, const char** attributes)
{
    struct Default
    {
        std::string_view element, attribute, value;
    };
    static const Default defaults[] = {
        {"alignment", "horizontal", "general"}, {"alignment", "vertical", "bottom"},
        {"alignment", "textRotation", "0"},     {"alignment", "wrapText", "0"},
        {"alignment", "indent", "0"},           {"alignment", "relativeIndent", "0"},
        {"alignment", "justifyLastLine", "0"},  {"alignment", "shrinkToFit", "0"},
        {"alignment", "readingOrder", "0"},     {"protection", "locked", "1"},
        {"protection", "hidden", "0"},
    };
    static const std::string_view booleans[] = {"wrapText", "justifyLastLine", "shrinkToFit", "locked", "hidden"};
    for (const auto& [name, raw] : plainAttributes(attributes)) {
        std::string value(raw);
        // Values are canonicalised before they are compared with the defaults. For example,
        // wrapText="false" becomes "0" and is dropped as the default, while horizontal and
        // vertical keep their keywords.
        if (std::find(std::begin(booleans), std::end(booleans), name) != std::end(booleans))
            value = boolean(raw);
        else if (name != "horizontal" && name != "vertical")
            value = number(raw);
        // A structured binding cannot be captured in C++17.
        const std::string_view attribute = name;
        const bool isDefault = std::any_of(std::begin(defaults), std::end(defaults), [&](const Default& d) {
            return d.element == local && d.attribute == attribute && d.value == value;
        });
        // Keys join element and attribute, such as "alignment@wrapText"; the first value seen for
        // a key wins.
        const std::string key = std::string(local) + '@' + std::string(name);
        if (!isDefault && !m_values.count(key))
            m_values[key] = value;
    }
}

void CellFormat::takeUnknown(std::string_view local, qint64 unique)
{
    m_values["?" + std::string(local) + '@' + std::to_string(unique)] = "";
}

CellFormat CellFormat::withFont(int font) const
{
    CellFormat out = *this;
    if (font == 0)
        out.m_values.erase("fontId");
    else
        out.m_values["fontId"] = std::to_string(font);
    // applyFont is always set to "1", so the format applies the font whichever id it names.
    out.m_values["applyFont"] = "1";
    return out;
}

} // namespace ooxml::StyleMeaning
