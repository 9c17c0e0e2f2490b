#pragma once
// The one reader of HTML character references ("&ouml;", "&#246;",
// "&#xF6;") for every text but the fingerprint's, whose HTML tokenizer
// keeps its own 16-bit reading (DecodeHtmlEntities). A reference ends in
// ';'; a name is one of the entity table's (case-sensitive); a number has
// at most seven decimal or six hex digits. A numeric reference to a high
// surrogate followed by one to a low surrogate is the one character they
// make together. A reference to no character (an unknown name, zero, a
// lone surrogate, past U+10FFFF, no ';') is none: its '&' stays text.
//
// Numbers from 128 to 159 name C1 controls, which no page shows; browsers
// read them as the Windows-1252 characters of those bytes ("&#150;" is
// "–"), and so does Read, unless the text is the system's own entity text
// (every character written as its number), whose numbers are exact.
//
// Pure functions; safe for concurrent use.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class HtmlReference {
public:
    enum class Numbers {
        kAsBrowsersRead,  // 128-159 as Windows-1252
        kExact,
    };

    struct Reference {
        char32_t code;
        size_t end;  // just past its ';'
    };

    // The reference that starts at position, which holds '&'.
    [[nodiscard]] static std::optional<Reference> Read(std::string_view text, size_t position,
                                                       Numbers numbers = Numbers::kAsBrowsersRead);
    // What a reference to ASCII punctuation becomes: its character, or
    // that character after a backslash, so that a regular expression
    // reads "&#40;" as a parenthesis, not as a group.
    enum class Punctuation { kPlain, kEscaped };

    // Every reference replaced by the UTF-8 of its character; the rest of
    // the text as it is.
    [[nodiscard]] static std::string DecodeAll(std::string_view text, Numbers numbers = Numbers::kAsBrowsersRead,
                                               Punctuation punctuation = Punctuation::kPlain);
};
