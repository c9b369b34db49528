#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

namespace ooxml {

// Edits of one start tag's bytes as they stand in a part, keeping every byte
// that is not edited (quotes, spacing, other attributes and their order).
// The tag is one expat already reported, so it is well-formed.
namespace TagText {

// The qualified name ("x:c" or "c") of a start or end tag.
QByteArray qualifiedName(const QByteArray& tag);
// "x:" for "<x:c …>", "" for "<c …>".
QByteArray prefix(const QByteArray& tag);
// Whether the tag ends with "/>".
bool isEmptyElement(const QByteArray& tag);

// The tag with the attribute (no namespace prefix) set to value, which must be
// escaped already: its value replaced where it is, or added after the last one.
QByteArray setAttribute(const QByteArray& tag, const QByteArray& name, const QByteArray& value);

// Where setAttribute puts an attribute's value in a tag of size bytes: the
// value's bytes between its quotes, or, without the attribute, the empty place
// after the last attribute, where it goes as ` name="value"`.
struct AttributePlace
{
    int start = 0;
    int end = 0;
    bool found = false;
};
AttributePlace attributePlace(const char* tag, int size, std::string_view name);
// That place for an attribute the tag does not have, found from the tag's end.
int attributesEnd(const char* tag, int size);

// Whether the tag has the attribute (no namespace prefix).
bool hasAttribute(const QByteArray& tag, const QByteArray& name);

// Text escaped for an attribute value or element content.
QByteArray escape(const QString& text);

} // namespace TagText
} // namespace ooxml
