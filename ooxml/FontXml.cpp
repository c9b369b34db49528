/*
 * Rewrites a font element by splicing its body. Each wanted child (name, size or colour) replaces
 * the first child of that name, and later ones of that name are removed. A missing child is
 * inserted before the first child that ranks after it in the element's order, and scheme is
 * dropped when the name changes. A self-closing element is first opened into start and end tags.
 * Splices are sorted by offset and applied in one pass, copying all other body bytes unchanged.
 */
#include "ooxml/FontXml.h"

#include "ooxml/TagText.h"

#include <algorithm>

namespace ooxml {

namespace {

// A child's place in the element's order; an unknown name ranks 100, after every known one.
int rank(const QByteArray& local, FontElement kind)
{
    static const char* const cellFont[] = {"b",         "i",  "strike", "condense", "extend", "outline", "shadow", "u",
                                           "vertAlign", "sz", "color",  "name",     "family", "charset", "scheme"};
    static const char* const runProperties[]
        = {"rFont",    "charset", "family", "b",  "i", "strike",    "outline", "shadow",
           "condense", "extend",  "color",  "sz", "u", "vertAlign", "scheme"};
    const char* const* order = kind == FontElement::CellFont ? cellFont : runProperties;
    for (int i = 0; i < 15; ++i) {
        if (local == order[i])
            return i;
    }
    return 100;
}

// A change to the body: at and length are body offsets, length 0 inserts, and order ranks
// insertions at one offset.
struct Splice
{
    qint64 at;
    qint64 length;
    int order;
    QByteArray text;
};

} // namespace

// 0x003366CC has red 0xCC, green 0x66 and blue 0x33, giving "FFCC6633"; pure blue 0x00FF0000 gives
// "FF" padded to "FF0000FF".
QByteArray argbText(quint32 color)
{
    const quint32 red = color & 0xFF;
    const quint32 green = (color >> 8) & 0xFF;
    const quint32 blue = (color >> 16) & 0xFF;
    return "FF" + QByteArray::number((red << 16) | (green << 8) | blue, 16).toUpper().rightJustified(6, '0');
}

// Up to 15 significant digits and no trailing zeros: 10.5 gives "10.5", 11 gives "11".
QByteArray sizeText(double points)
{
    return QByteArray::number(points, 'g', 15);
}

QByteArray rewriteFont(const QByteArray& raw, qint64 base, qint64 startTagLength,
                       const std::vector<ChildSpan>& children, const FontEdit& edit, FontElement kind)
{
    const QByteArray prefix = TagText::prefix(raw);
    const QByteArray nameLocal = kind == FontElement::CellFont ? QByteArray("name") : QByteArray("rFont");
    struct Wanted
    {
        QByteArray local;
        QByteArray text;
        bool placed = false;
    };
    std::vector<Wanted> wanted;
    if (edit.name)
        wanted.push_back({nameLocal, '<' + prefix + nameLocal + " val=\"" + TagText::escape(*edit.name) + "\"/>"});
    if (edit.size)
        wanted.push_back({"sz", '<' + prefix + "sz val=\"" + sizeText(*edit.size) + "\"/>"});
    if (edit.color)
        wanted.push_back({"color", '<' + prefix + "color rgb=\"" + argbText(*edit.color) + "\"/>"});

    // A raw no longer than its start tag is a self-closing element.
    const bool empty = startTagLength >= raw.size();
    QByteArray startTag = raw.left(int(startTagLength));
    QByteArray endTag;
    QByteArray body;
    if (empty) {
        // Scans back from before the '>' to the '/', keeping attributes: "<font/>" becomes
        // "<font>".
        int close = startTag.size() - 2;
        while (close > 0 && startTag[close] != '/')
            --close;
        startTag = startTag.left(close) + '>';
        endTag = "</" + TagText::qualifiedName(raw) + '>';
    } else {
        // raw ends with the element's own end tag, so the last "</" starts it.
        const int endTagStart = raw.lastIndexOf("</");
        endTag = raw.mid(endTagStart);
        body = raw.mid(int(startTagLength), endTagStart - int(startTagLength));
    }

    std::vector<Splice> splices;
    const qint64 bodyBase = base + startTagLength;
    for (const ChildSpan& child : children) {
        const qint64 at = child.start - bodyBase;
        const qint64 length = child.end - child.start;
        // An empty replacement removes a theme font's scheme, which a new name would contradict.
        if (edit.name && child.local == "scheme") {
            splices.push_back({at, length, 0, {}});
            continue;
        }
        for (Wanted& w : wanted) {
            if (child.local != w.local)
                continue;
            // The first child of a name is replaced; any later one with that name is replaced by
            // nothing.
            splices.push_back({at, length, 0, w.placed ? QByteArray() : w.text});
            w.placed = true;
        }
    }
    for (Wanted& w : wanted) {
        if (w.placed)
            continue;
        // Adding sz (rank 9) to a cell font holding b (0) and name (11) inserts it at name's
        // start; with no later-ranking child it goes at the end of the body.
        const int own = rank(w.local, kind);
        qint64 at = body.size();
        for (const ChildSpan& child : children) {
            if (rank(child.local, kind) > own) {
                at = child.start - bodyBase;
                break;
            }
        }
        splices.push_back({at, 0, own, w.text});
    }
    std::stable_sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
        // Insertions go before a child replaced at the same place.
        if (a.at != b.at)
            return a.at < b.at;
        const int ka = a.length == 0 ? 0 : 1;
        const int kb = b.length == 0 ? 0 : 1;
        return ka != kb ? ka < kb : a.order < b.order;
    });
    QByteArray out = startTag;
    qint64 done = 0;
    // done marks how much of the body is copied; each splice copies the bytes up to it, then skips
    // what it replaces.
    for (const Splice& s : splices) {
        out += body.mid(int(done), int(s.at - done));
        out += s.text;
        done = s.at + s.length;
    }
    out += body.mid(int(done));
    out += endTag;
    return out;
}

} // namespace ooxml
