#pragma once
// The form in which two names that a reader would take for the same name
// are equal: compatibility forms joined (NFKC, so fullwidth letters are
// plain ones), full Unicode case folding, and the confusable skeleton of
// Unicode's security mechanisms (Cyrillic "а" and Latin "a", "rn" and "m").
// A key is for comparing only; it is never shown or stored. Also the
// initial under which a list of names files one.
//
// Safe for concurrent use.

#include <string>
#include <string_view>

class NameKey {
public:
    // The key of UTF-8 text; a malformed byte counts as U+FFFD.
    [[nodiscard]] static std::string Of(std::string_view name);
    [[nodiscard]] static bool LookAlike(std::string_view a, std::string_view b) { return Of(a) == Of(b); }
    // Whether the text holds a letter or a digit once compatibility forms
    // are joined: a name of marks, dashes or blanks alone shows as nothing.
    [[nodiscard]] static bool HasLetterOrDigit(std::string_view name);
    // The first character (not byte) in upper case; "" for an empty name.
    [[nodiscard]] static std::string Initial(std::string_view name);
};
