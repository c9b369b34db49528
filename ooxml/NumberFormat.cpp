/*
 * Decides from a cell's number format whether a value shows any visible text, answering yes, no or
 * unknown with a reason. A format is a fixed built-in that shows everything, an id whose result
 * cannot be told (Unknown), or a custom code. A custom code is split into up to four sections,
 * each reduced by parseSection to a kind, a scale and a few flags. number, anyNumber, text and
 * boolean pick the section or sections that apply, and shows decides for one section and one
 * number.
 */
#include "ooxml/NumberFormat.h"

#include <cmath>
#include <cstdlib>

namespace ooxml {

namespace {

// Splits a format code at the semicolons outside quotes, escapes and brackets.
std::vector<QString> splitSections(const QString& code)
{
    std::vector<QString> sections;
    QString current;
    // Quoted text and brackets are copied whole up to their closing character, or to the end when
    // unclosed, and each escape keeps its next character, so 0;"a;b" gives the sections 0 and
    // "a;b". The last section is pushed after the loop, so "0;" yields "0" and an empty section.
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        if (c == QLatin1Char('"')) {
            const int close = code.indexOf(QLatin1Char('"'), i + 1);
            const int end = close < 0 ? code.size() - 1 : close;
            current += code.mid(i, end - i + 1);
            i = end;
        } else if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('*')) {
            current += code.mid(i, 2);
            ++i;
        } else if (c == QLatin1Char('[')) {
            const int close = code.indexOf(QLatin1Char(']'), i + 1);
            const int end = close < 0 ? code.size() - 1 : close;
            current += code.mid(i, end - i + 1);
            i = end;
        } else if (c == QLatin1Char(';')) {
            sections.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    sections.push_back(current);
    return sections;
}

// True for a bracket of one repeated h, m or s in any case, such as [h], [MM] or [sss]; [hm] and
// an empty bracket give false.
bool isElapsed(const QString& bracket)
{
    const QString lower = bracket.toLower();
    if (lower.isEmpty())
        return false;
    const QChar first = lower[0];
    if (first != QLatin1Char('h') && first != QLatin1Char('m') && first != QLatin1Char('s'))
        return false;
    for (QChar c : lower) {
        if (c != first)
            return false;
    }
    return true;
}

bool matches(const QString& op, double operand, double value)
{
    if (op == QLatin1String("<"))
        return value < operand;
    if (op == QLatin1String("<="))
        return value <= operand;
    if (op == QLatin1String(">"))
        return value > operand;
    if (op == QLatin1String(">="))
        return value >= operand;
    if (op == QLatin1String("="))
        return value == operand;
    return value != operand; // "<>"
}

} // namespace

NumberFormat::NumberFormat() = default;

NumberFormat NumberFormat::builtIn(int id)
{
    // The ids whose code the file format fixes; all of them show every number
    // and show text as it is (49 is "@").
    static const int fixed[]
        = {0, 1, 2, 3, 4, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 37, 38, 39, 40, 45, 46, 47, 48, 49};
    NumberFormat format;
    for (int f : fixed) {
        if (f == id)
            return format;
    }
    // Every other id gives no answer. The reason names either a language-dependent code, such as
    // 27, or, for an id like 100, one the workbook does not define.
    format.m_base = Base::Unknown;
    const bool languageDependent
        = (id >= 5 && id <= 8) || (id >= 23 && id <= 36) || (id >= 41 && id <= 44) || (id >= 50 && id <= 81);
    format.m_unknownWhy = languageDependent
        ? QStringLiteral("the built-in number format %1, whose text depends on the language").arg(id)
        : QStringLiteral("the number format %1, which the workbook does not define").arg(id);
    return format;
}

NumberFormat NumberFormat::fromCode(const QString& code)
{
    NumberFormat format;
    if (code.trimmed().isEmpty())
        return format; // General
    format.m_base = Base::Custom;
    for (const QString& text : splitSections(code)) {
        format.m_sections.push_back(parseSection(text));
        // At most four sections are kept; the fourth is the text section that text() reads.
        if (format.m_sections.size() == 4)
            break;
    }
    return format;
}

NumberFormat NumberFormat::fromAttributes(const char* id, const char* code)
{
    if (code)
        return fromCode(QString::fromUtf8(code));
    // Without a code the id decides: a missing id becomes -1, which builtIn reports as undefined,
    // while std::atoi reads a non-numeric id as 0, General.
    return builtIn(id ? std::atoi(id) : -1);
}

NumberFormat::Section NumberFormat::parseSection(const QString& code)
{
    Section section;
    // always marks content that prints whatever the value; hash marks a # placeholder, which
    // prints nothing for a value rounding to zero; commasAfterHash counts commas after the last #.
    bool always = false;
    bool hash = false;
    bool brackets = false;
    int commasAfterHash = 0;
    const QString lower = code.toLower();
    for (int i = 0; i < code.size(); ++i) {
        const QChar c = code[i];
        const char a = c.toLatin1();
        switch (a) {
        case '"': {
            const int close = code.indexOf(QLatin1Char('"'), i + 1);
            const int end = close < 0 ? code.size() : close;
            // An empty literal "" prints nothing, so only a non-empty one marks the section as
            // having text; an unclosed quote runs to the end of the code.
            if (end > i + 1)
                section.hasText = true;
            i = end;
            continue;
        }
        case '\\':
        case '_':
        case '*':
            if (i + 1 < code.size())
                section.hasText = true;
            ++i;
            continue;
        case '[': {
            const int close = code.indexOf(QLatin1Char(']'), i + 1);
            const int end = close < 0 ? code.size() : close;
            const QString inside = code.mid(i + 1, end - i - 1).trimmed();
            i = end;
            brackets = true;
            if (inside.startsWith(QLatin1Char('<')) || inside.startsWith(QLatin1Char('>'))
                || inside.startsWith(QLatin1Char('='))) {
                section.hasCondition = true;
                int opLength = 1;
                // A second '=' or '>' makes the operator two characters: [>=100] gives condition
                // ">=" and operand 100, while an operand that does not parse, as in [>abc], sets
                // badCondition.
                if (inside.size() > 1 && (inside[1] == QLatin1Char('=') || inside[1] == QLatin1Char('>')))
                    opLength = 2;
                section.condition = inside.left(opLength);
                bool ok = false;
                section.operand = inside.mid(opLength).trimmed().toDouble(&ok);
                section.badCondition = !ok || section.condition == QLatin1String("=>")
                    || section.condition == QLatin1String("=<") || section.condition == QLatin1String("==");
            } else if (inside.startsWith(QLatin1Char('$'))) {
                // [$€-407]: the symbol shows; [$-409] only names a language.
                const int dash = inside.indexOf(QLatin1Char('-'));
                if ((dash < 0 ? inside.size() : dash) > 1)
                    section.hasText = true;
            } else if (isElapsed(inside)) {
                always = true;
            }
            continue;
        }
        case '@':
            section.hasAt = true;
            continue;
        case '#':
            hash = true;
            // Each # restarts the comma count, so in "#,###" the comma only separates thousands,
            // while "#," has scale 1 and "#,," scale 2.
            commasAfterHash = 0;
            continue;
        case ',':
            ++commasAfterHash;
            continue;
        case '0':
        case '?':
        case '.':
        case '%':
            always = true;
            continue;
        default:
            break;
        }
        if (lower.mid(i, 7) == QLatin1String("general")) {
            always = true;
            i += 6;
            continue;
        }
        if (c.isSpace() && c != QLatin1Char(' ')) // tolerated, shows nothing
            continue;
        // Digits 1-9, date and time codes, exponents, signs, brackets and any
        // other character show something.
        always = true;
    }
    // The order matters: visible content wins, then # alone gives Digits, an @ alone still shows a
    // number, and a section of only brackets such as [Red] is OnlyBrackets. A section with none of
    // these, like the middle one of "0;;0", keeps its default kind.
    if (always || section.hasText)
        section.kind = Section::Kind::Always;
    else if (hash)
        section.kind = Section::Kind::Digits;
    else if (section.hasAt)
        section.kind = Section::Kind::Always; // a number in a text section shows as General
    else if (brackets)
        section.kind = Section::Kind::OnlyBrackets;
    section.scale = commasAfterHash;
    return section;
}

Display NumberFormat::shows(const Section& section, double value, bool minusShows) const
{
    // minusShows is true when this section also formats negatives without a section of their own,
    // so a minus sign may appear even where the digits do not.
    switch (section.kind) {
    case Section::Kind::Empty:
        if (minusShows && value < 0)
            return Display::unknown(QStringLiteral("a negative value in an empty number format section"));
        return Display::no();
    case Section::Kind::Always:
        return Display::yes();
    case Section::Kind::OnlyBrackets:
        return Display::unknown(QStringLiteral("a number format section of only a colour or condition"));
    case Section::Kind::Digits:
        break;
    }
    // A Digits section shows a value only if it rounds to at least 1 after scaling: with "#," 400
    // scales to 0.4 and shows nothing, while 600 scales to 0.6 and shows 1.
    const double scaled = std::fabs(value) / std::pow(1000.0, section.scale);
    if (scaled >= 0.5)
        return Display::yes();
    if (value < 0 && minusShows)
        return Display::unknown(QStringLiteral("a negative value that its number format rounds to nothing"));
    return Display::no();
}

Display NumberFormat::number(double value) const
{
    if (m_base == Base::Fixed)
        return Display::yes();
    if (m_base == Base::Unknown)
        return Display::unknown(m_unknownWhy);
    // Only the first three sections format numbers. A Custom format always has at least one
    // section, so m_sections[0] exists.
    const size_t count = std::min<size_t>(m_sections.size(), 3);
    const Section& first = m_sections[0];
    const bool conditions = first.hasCondition || (count > 1 && m_sections[1].hasCondition);
    // Without conditions, one section formats every value, two split at zero (non-negative,
    // negative), and three give positive, negative and zero. A dedicated negative section is
    // passed minusShows false.
    if (!conditions) {
        if (count == 1)
            return shows(first, value, true);
        if (count == 2)
            return value >= 0 ? shows(first, value, false) : shows(m_sections[1], value, false);
        if (value > 0)
            return shows(first, value, false);
        return value < 0 ? shows(m_sections[1], value, false) : shows(m_sections[2], value, false);
    }
    const Display unknown
        = Display::unknown(QStringLiteral("a number format whose conditions cannot be told from the file"));
    // With conditions, the first matching section wins. A second section without a condition takes
    // the rest only when there are exactly two, and a third takes what neither condition matched:
    // in "[<10]0;[>100]#;0.0" the value 50 goes to the third.
    if (first.badCondition || (count > 1 && m_sections[1].badCondition) || !first.hasCondition)
        return unknown;
    if (matches(first.condition, first.operand, value))
        return shows(first, value, true);
    if (count < 2)
        return unknown;
    const Section& second = m_sections[1];
    if (!second.hasCondition)
        return count == 2 ? shows(second, value, true) : unknown;
    if (matches(second.condition, second.operand, value))
        return shows(second, value, true);
    return count >= 3 ? shows(m_sections[2], value, true) : unknown;
}

bool NumberFormat::allNumberSectionsShow() const
{
    const size_t count = std::min<size_t>(m_sections.size(), 3);
    for (size_t i = 0; i < count; ++i) {
        if (m_sections[i].kind != Section::Kind::Always)
            return false;
    }
    return true;
}

Display NumberFormat::anyNumber() const
{
    if (m_base == Base::Fixed)
        return Display::yes();
    if (m_base == Base::Unknown)
        return Display::unknown(m_unknownWhy);
    if (allNumberSectionsShow())
        return Display::yes();
    return Display::unknown(QStringLiteral("a date in a number format that can hide some values"));
}

Display NumberFormat::text() const
{
    if (m_base == Base::Fixed)
        return Display::yes();
    if (m_base == Base::Unknown)
        return Display::unknown(m_unknownWhy);
    if (m_sections.size() >= 4) {
        switch (m_sections[3].kind) {
        case Section::Kind::Empty:
            return Display::no();
        case Section::Kind::OnlyBrackets:
            return Display::unknown(QStringLiteral("a number format section of only a colour or condition"));
        default:
            return Display::yes(); // the text, literal text or General
        }
    }
    if (m_sections.size() == 1)
        return Display::yes(); // text shows as it is, or through the one section's "@"
    // With two or three sections, text shows as it is unless one of them holds @, which makes the
    // answer unknown.
    for (const Section& section : m_sections) {
        if (section.hasAt)
            return Display::unknown(QStringLiteral("text in a number format with a text section among others"));
    }
    return Display::yes();
}

bool NumberFormat::showsEveryValue() const
{
    if (m_base == Base::Fixed)
        return true;
    return m_base == Base::Custom && allNumberSectionsShow() && text().shows == Display::Shows::Yes
        && boolean().shows == Display::Shows::Yes;
}

Display NumberFormat::boolean() const
{
    if (m_base == Base::Fixed)
        return Display::yes();
    if (m_base == Base::Unknown)
        return Display::unknown(m_unknownWhy);
    // A logical value gets a yes only when every number section is Always and so is any fourth
    // section; otherwise the answer is unknown rather than no.
    if (allNumberSectionsShow() && (m_sections.size() < 4 || m_sections[3].kind == Section::Kind::Always))
        return Display::yes();
    return Display::unknown(QStringLiteral("a logical value in a number format that can hide some values"));
}

} // namespace ooxml
