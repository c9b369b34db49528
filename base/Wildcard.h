#pragma once

#include <QString>

// File-name wildcards: '*' any run of characters, '?' one character, letters
// in any case. Linear in practice: one backtrack point, however many stars.
class Wildcard
{
public:
    struct Rules
    {
        // "[abc]", "[a-z]", "[!abc]" or "[^abc]" is one character of (or not
        // of) the set; a ']' right after the opening is a member; a '[' without
        // its ']' is itself. Off: '[' is an ordinary character, as on Windows.
        bool sets = false;
        // A trailing ".*" also matches a name without a dot: "Book.*" names
        // "Book" and "*.*" every file, as on Windows.
        bool dotStarMatchesNoExtension = false;
    };

    static bool matches(const QString& name, const QString& pattern, Rules rules);
};
