/*
 * Edits and inspects one tag's raw bytes without an XML parser. A name runs until whitespace, '/',
 * '>' or '='. attributePlace walks name/quoted-value pairs, accepting either quote character, and
 * reports where a value sits or where a new attribute would go. setAttribute builds on that to
 * replace a value in place or insert one, and escape prepares text for such values.
 */
#include "ooxml/TagText.h"

#include <cstring>

namespace ooxml::TagText {

namespace {

// Only the four XML whitespace characters count.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int nameEnd(const char* tag, int size, int from)
{
    int i = from;
    while (i < size && !isSpace(tag[i]) && tag[i] != '/' && tag[i] != '>' && tag[i] != '=')
        ++i;
    return i;
}

int nameEnd(const QByteArray& tag, int from)
{
    return nameEnd(tag.constData(), int(tag.size()), from);
}

} // namespace

// Skips "<" or "</"; for example, "</x:c>" gives "x:c".
QByteArray qualifiedName(const QByteArray& tag)
{
    const int from = tag.startsWith("</") ? 2 : 1;
    return tag.mid(from, nameEnd(tag, from) - from);
}

// The prefix keeps its colon, so it can be put directly before a local name.
QByteArray prefix(const QByteArray& tag)
{
    const QByteArray name = qualifiedName(tag);
    const int colon = name.indexOf(':');
    return colon < 0 ? QByteArray() : name.left(colon + 1);
}

// Starts before the final '>' and skips spacing, so "<a />" is empty as well as "<a/>".
bool isEmptyElement(const QByteArray& tag)
{
    int i = tag.size() - 2;
    while (i > 0 && isSpace(tag[i]))
        --i;
    return i > 0 && tag[i] == '/';
}

namespace {

// Finds the attribute's value (between its quotes); otherwise gives the place
// just after the last attribute in valueStart, and -1 in valueEnd.
void findAttribute(const QByteArray& tag, const QByteArray& name, int& valueStart, int& valueEnd)
{
    const AttributePlace place
        = attributePlace(tag.constData(), int(tag.size()), std::string_view(name.constData(), size_t(name.size())));
    valueStart = place.start;
    valueEnd = place.found ? place.end : -1;
}

} // namespace

// The search starts after the element name. Names must match byte for byte, so "x:fontId" does not
// match "fontId". In <xf numFmtId="0" fontId="2">, "fontId" gives 25..26. "applyFont" is not found
// and gives 27, just after the last closing quote and before '>'.
AttributePlace attributePlace(const char* tag, int size, std::string_view name)
{
    int i = nameEnd(tag, size, 1);
    int lastValueEnd = i; // just after the last attribute's closing quote
    while (i < size) {
        while (i < size && isSpace(tag[i]))
            ++i;
        if (i >= size || tag[i] == '/' || tag[i] == '>')
            break;
        const int nameStart = i;
        i = nameEnd(tag, size, i);
        const bool named
            = size_t(i - nameStart) == name.size() && std::memcmp(tag + nameStart, name.data(), name.size()) == 0;
        while (i < size && tag[i] != '"' && tag[i] != '\'')
            ++i;
        if (i >= size)
            break;
        const char quote = tag[i];
        const int start = i + 1;
        const void* found = std::memchr(tag + start, quote, size_t(size - start));
        if (!found)
            break;
        const int stop = int(static_cast<const char*>(found) - tag);
        if (named)
            return AttributePlace{start, stop, true};
        i = stop + 1;
        lastValueEnd = i;
    }
    return AttributePlace{lastValueEnd, lastValueEnd, false};
}

// Scans backwards, skipping the '>' at size-1, spacing and '/'. Without a closing quote there, the
// tag has no attributes, and the place is just after the element name.
int attributesEnd(const char* tag, int size)
{
    // Only spacing and the "/" of an empty element follow the last value.
    int i = size - 2;
    while (i > 0 && (isSpace(tag[i]) || tag[i] == '/'))
        --i;
    if (i > 0 && (tag[i] == '"' || tag[i] == '\''))
        return i + 1;
    return nameEnd(tag, size, 1);
}

bool hasAttribute(const QByteArray& tag, const QByteArray& name)
{
    int start = 0, end = 0;
    findAttribute(tag, name, start, end);
    return end >= 0;
}

// A found value is replaced between its original quotes. Otherwise ` name="value"` is inserted at
// the place after the last attribute, and all other bytes are kept.
QByteArray setAttribute(const QByteArray& tag, const QByteArray& name, const QByteArray& value)
{
    int start = 0, end = 0;
    findAttribute(tag, name, start, end);
    QByteArray out;
    // The 4 extra bytes cover the space, '=' and two quotes of an inserted attribute.
    out.reserve(tag.size() + name.size() + value.size() + 4);
    out.append(tag.constData(), start);
    if (end >= 0)
        return out.append(value).append(tag.constData() + end, tag.size() - end);
    return out.append(' ').append(name).append("=\"").append(value).append('"').append(tag.constData() + start,
                                                                                       tag.size() - start);
}

// Works on UTF-8 bytes; bytes of multibyte characters are all at least 0x80 and pass through
// unchanged. Tab, newline and CR become character references so that XML attribute-value
// normalization does not turn them into spaces.
QByteArray escape(const QString& text)
{
    QByteArray out;
    const QByteArray utf8 = text.toUtf8();
    out.reserve(utf8.size());
    for (char c : utf8) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '\t':
            out += "&#9;";
            break;
        case '\n':
            out += "&#10;";
            break;
        case '\r':
            out += "&#13;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace ooxml::TagText
