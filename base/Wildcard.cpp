#include "base/Wildcard.h"

namespace {

// The set at pattern[p] ('['): whether c is in it, and where it ends; -1 when unclosed.
qsizetype matchSet(const QString& pattern, qsizetype p, QChar c, bool* in)
{
    qsizetype i = p + 1;
    const bool negated = i < pattern.size() && (pattern[i] == QLatin1Char('!') || pattern[i] == QLatin1Char('^'));
    if (negated)
        ++i;
    const QChar folded = c.toCaseFolded();
    bool found = false;
    for (bool first = true; i < pattern.size(); ++i, first = false) {
        if (pattern[i] == QLatin1Char(']') && !first) {
            *in = found != negated;
            return i + 1;
        }
        if (i + 2 < pattern.size() && pattern[i + 1] == QLatin1Char('-') && pattern[i + 2] != QLatin1Char(']')) {
            const char16_t low = pattern[i].toCaseFolded().unicode();
            const char16_t high = pattern[i + 2].toCaseFolded().unicode();
            if (folded.unicode() >= low && folded.unicode() <= high)
                found = true;
            i += 2;
        } else if (pattern[i].toCaseFolded() == folded) {
            found = true;
        }
    }
    return -1;
}

// Whether the one-character element at pattern[p] takes c; *next is where the following element starts.
bool matchOne(const QString& pattern, qsizetype p, QChar c, bool sets, qsizetype* next)
{
    if (sets && pattern[p] == QLatin1Char('[')) {
        bool in = false;
        const qsizetype after = matchSet(pattern, p, c, &in);
        if (after >= 0) {
            *next = after;
            return in;
        }
    }
    *next = p + 1;
    return pattern[p] == QLatin1Char('?') || pattern[p].toCaseFolded() == c.toCaseFolded();
}

bool matchWhole(const QString& name, const QString& pattern, bool sets)
{
    // Greedy '*': on a mismatch the last star takes one more character. Every
    // other element takes exactly one, so an earlier star need not be retried.
    qsizetype p = 0;
    qsizetype n = 0;
    qsizetype starP = -1;
    qsizetype starN = 0;
    while (n < name.size()) {
        qsizetype next = 0;
        if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
            starP = p++;
            starN = n;
        } else if (p < pattern.size() && matchOne(pattern, p, name[n], sets, &next)) {
            p = next;
            ++n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
        ++p;
    return p == pattern.size();
}

} // namespace

bool Wildcard::matches(const QString& name, const QString& pattern, Rules rules)
{
    if (matchWhole(name, pattern, rules.sets))
        return true;
    return rules.dotStarMatchesNoExtension && pattern.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.'))
        && matchWhole(name, pattern.chopped(2), rules.sets);
}
