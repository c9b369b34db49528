#pragma once

#include "ooxml/FontXml.h"
#include "ooxml/StyleMeaning.h"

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
        StyleMeaning::Font meaning;
    };

    void clear();
    // Events below the item's own element, with the main namespace told
    // apart; attributes as expat gives them, for what the runs' fonts say.
    void start(bool main, std::string_view local, qint64 offset, qint64 length, const char** attributes);
    void end(qint64 endOffset);
    void text(int length);

    bool hasText() const { return m_hasText; }
    const std::vector<RunProperties>& runProperties() const { return m_runProperties; }

    // The item's bytes (raw, at offset base) with every run's properties
    // taking the edit.
    QByteArray edited(const QByteArray& raw, qint64 base, const FontEdit& edit) const;
    // Whether the edit changes what any run's font says.
    bool editChanges(const FontEdit& edit) const;

private:
    enum class Kind : quint8 { Other, Run, Properties, PropertyChild, Text, Phonetic };
    std::vector<Kind> m_stack;
    bool m_hasText = false;
    std::vector<RunProperties> m_runProperties;
};

} // namespace ooxml
