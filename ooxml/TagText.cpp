#include "ooxml/TagText.h"

#include <cstring>

namespace ooxml::TagText {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

int nameEnd(const QByteArray& tag, int from)
{
    int i = from;
    while (i < tag.size() && !isSpace(tag[i]) && tag[i] != '/' && tag[i] != '>' && tag[i] != '=')
        ++i;
    return i;
}

} // namespace

QByteArray qualifiedName(const QByteArray& tag)
{
    const int from = tag.startsWith("</") ? 2 : 1;
    return tag.mid(from, nameEnd(tag, from) - from);
}

QByteArray prefix(const QByteArray& tag)
{
    const QByteArray name = qualifiedName(tag);
    const int colon = name.indexOf(':');
    return colon < 0 ? QByteArray() : name.left(colon + 1);
}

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
    int i = nameEnd(tag, 1);
    int lastValueEnd = i; // just after the last attribute's closing quote
    while (i < tag.size()) {
        while (i < tag.size() && isSpace(tag[i]))
            ++i;
        if (i >= tag.size() || tag[i] == '/' || tag[i] == '>')
            break;
        const int nameStart = i;
        i = nameEnd(tag, i);
        const bool named = i - nameStart == name.size()
            && std::memcmp(tag.constData() + nameStart, name.constData(), size_t(name.size())) == 0;
        while (i < tag.size() && tag[i] != '"' && tag[i] != '\'')
            ++i;
        if (i >= tag.size())
            break;
        const char quote = tag[i];
        const int start = i + 1;
        const int stop = tag.indexOf(quote, start);
        if (stop < 0)
            break;
        if (named) {
            valueStart = start;
            valueEnd = stop;
            return;
        }
        i = stop + 1;
        lastValueEnd = i;
    }
    valueStart = lastValueEnd;
    valueEnd = -1;
}

} // namespace

bool hasAttribute(const QByteArray& tag, const QByteArray& name)
{
    int start = 0, end = 0;
    findAttribute(tag, name, start, end);
    return end >= 0;
}

QByteArray setAttribute(const QByteArray& tag, const QByteArray& name, const QByteArray& value)
{
    int start = 0, end = 0;
    findAttribute(tag, name, start, end);
    QByteArray out;
    out.reserve(tag.size() + name.size() + value.size() + 4);
    out.append(tag.constData(), start);
    if (end >= 0)
        return out.append(value).append(tag.constData() + end, tag.size() - end);
    return out.append(' ').append(name).append("=\"").append(value).append('"').append(tag.constData() + start,
                                                                                       tag.size() - start);
}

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
