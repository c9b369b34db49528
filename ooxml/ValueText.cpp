#include "ooxml/ValueText.h"

#include <QByteArrayView>

namespace ooxml::ValueText {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

QByteArrayView view(std::string_view text)
{
    return QByteArrayView(text.data(), qsizetype(text.size()));
}

} // namespace

std::string_view trimmed(std::string_view text)
{
    size_t from = 0;
    size_t to = text.size();
    while (from < to && isSpace(text[from]))
        ++from;
    while (to > from && isSpace(text[to - 1]))
        --to;
    return text.substr(from, to - from);
}

std::optional<double> number(std::string_view text)
{
    text = trimmed(text);
    // Most values are short plain decimals: at most 15 digits make an exact
    // integer and an exact power of ten, so their one division rounds as
    // any correct reading of the text does.
    static constexpr double tens[]
        = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    // Fast path, traced for "-12.50": negative, mantissa 1250, digits 4, fraction 2, so 1250 /
    // tens[2] = 12.5, then negated.
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
        ++i;
    qint64 mantissa = 0;
    int digits = 0;
    int fraction = 0;
    const size_t integerStart = i;
    for (; i < text.size() && isDigit(text[i]); ++i, ++digits)
        mantissa = mantissa * 10 + (text[i] - '0');
    bool plain = i > integerStart;
    // "12." with no fraction digits clears plain, and so does an empty integer part such as ".5";
    // both go to the fallback, as does any exponent or other trailing character, which leaves i
    // short of the end.
    if (plain && i < text.size() && text[i] == '.') {
        const size_t fractionStart = ++i;
        for (; i < text.size() && isDigit(text[i]); ++i, ++digits, ++fraction)
            mantissa = mantissa * 10 + (text[i] - '0');
        plain = i > fractionStart;
    }
    // With at most 15 digits the mantissa stays below 2^53, so double(mantissa) is exact; digits
    // counts leading zeros as well.
    if (plain && i == text.size() && digits <= 15) {
        const double value = double(mantissa) / tens[fraction];
        return negative ? -value : value;
    }
    bool ok = false;
    const double value = view(text).toDouble(&ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

std::optional<qint64> integer(std::string_view text)
{
    text = trimmed(text);
    // The fast path takes only unsigned digit strings of 1 to 18 characters, which always fit in
    // qint64 because 10^18 < 2^63; a sign, an empty text or a longer text goes to toLongLong.
    if (!text.empty() && text.size() <= 18) {
        qint64 value = 0;
        size_t i = 0;
        for (; i < text.size() && isDigit(text[i]); ++i)
            value = value * 10 + (text[i] - '0');
        if (i == text.size())
            return value;
    }
    bool ok = false;
    const qint64 value = view(text).toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace ooxml::ValueText
