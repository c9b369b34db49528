#pragma once

#include "ooxml/FontEdit.h"

#include <QByteArray>

#include <vector>

namespace ooxml {

// A child element of a font element: its local name and where its bytes are.
struct ChildSpan
{
    QByteArray local;
    qint64 start = 0;
    qint64 end = 0;
};

// The two elements that carry a font: a styles part's <font> and a text
// run's <rPr>. They name the typeface differently and order children
// differently.
enum class FontElement { CellFont, RunProperties };

// The element's bytes with the edit's attributes set: name, size and colour
// replaced where they are or added in their usual place, a theme font's
// scheme dropped when the name changes, every other child kept with its bytes.
// raw is the whole element from its start tag, which is startTagLength bytes
// long, to its end tag; base is raw's offset, in which children are given.
QByteArray rewriteFont(const QByteArray& raw, qint64 base, qint64 startTagLength,
                       const std::vector<ChildSpan>& children, const FontEdit& edit, FontElement kind);

// "FFRRGGBB" for a colour with red in the low byte.
QByteArray argbText(quint32 color);
// A size as written in a part: "11", "10.5".
QByteArray sizeText(double points);

} // namespace ooxml
