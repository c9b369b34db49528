#pragma once

#include "ooxml/FontXml.h"

#include <string_view>
#include <vector>

namespace ooxml {

// Follows the elements of one string item (a shared string's <si> or a cell's
// <is>): whether it holds any text, and where the properties of its text runs
// are, so they can take a new font.
class StringItem
{
public:
    struct RunProperties
    {
        qint64 start = 0;
        qint64 startTagLength = 0;
        qint64 end = 0;
        std::vector<ChildSpan> children;
    };

    void clear();
    // Events below the item's own element, with the main namespace told apart.
    void start(bool main, std::string_view local, qint64 offset, qint64 length);
    void end(qint64 endOffset);
    void text(int length);

    bool hasText() const { return m_hasText; }
    const std::vector<RunProperties>& runProperties() const { return m_runProperties; }

    // The item's bytes (raw, at offset base) with every run's properties
    // taking the edit.
    QByteArray edited(const QByteArray& raw, qint64 base, const FontEdit& edit) const;

private:
    enum class Kind : quint8 { Other, Run, Properties, PropertyChild, Text, Phonetic };
    std::vector<Kind> m_stack;
    bool m_hasText = false;
    std::vector<RunProperties> m_runProperties;
};

} // namespace ooxml
