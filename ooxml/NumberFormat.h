#pragma once

#include <QString>

#include <vector>

namespace ooxml {

// Whether a value shows any text, as far as the file alone can tell.
struct Display
{
    enum class Shows { Yes, No, Unknown };
    Shows shows = Shows::Yes;
    QString why; // Unknown: what the file does not tell

    static Display yes() { return {Shows::Yes, {}}; }
    static Display no() { return {Shows::No, {}}; }
    static Display unknown(QString why) { return {Shows::Unknown, std::move(why)}; }
};

// A cell's number format, as far as it decides whether a value shows
// anything: the sections of a format code (positive; negative; zero; text)
// with their conditions, or a built-in format id.
class NumberFormat
{
public:
    // General.
    NumberFormat();
    // A built-in format id that no numFmt of the workbook defines.
    static NumberFormat builtIn(int id);
    // A format code from the workbook's numFmts.
    static NumberFormat fromCode(const QString& code);
    // A numFmt element's attributes: its code, or else the built-in id.
    static NumberFormat fromAttributes(const char* id, const char* code);

    // What a number shows (not taking a hidden zero into account).
    Display number(double value) const;
    // A number whose value is not read (a date given as text).
    Display anyNumber() const;
    // What non-empty text shows.
    Display text() const;
    Display boolean() const;
    // Whether every number, text and logical value shows something: such a
    // format, applied by a condition, hides nothing.
    bool showsEveryValue() const;

private:
    struct Section
    {
        enum class Kind { Empty, Always, Digits, OnlyBrackets };
        Kind kind = Kind::Empty;
        int scale = 0; // thousands dropped by trailing commas (Digits)
        bool hasCondition = false;
        QString condition; // "<", "<=", ">", ">=", "=", "<>"
        double operand = 0;
        bool badCondition = false;
        bool hasText = false; // literal text, padding or fill: shows even for empty text
        bool hasAt = false;
    };
    enum class Base { Fixed, Custom, Unknown };
    static Section parseSection(const QString& code);
    Display shows(const Section& section, double value, bool minusShows) const;
    bool allNumberSectionsShow() const;

    Base m_base = Base::Fixed;
    QString m_unknownWhy;
    std::vector<Section> m_sections;
};

} // namespace ooxml
