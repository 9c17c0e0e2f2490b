#pragma once
// A regular expression compiled once (PCRE2, 8-bit) and matched with a
// match limit and a depth limit, so a hostile text cannot stall a thread:
// a search that hits a limit counts as no match. Without kCharacters the
// pattern and the text are bytes; with it they are UTF-8 and match
// character by character ("." and "[^a]" take "ü" whole, "[äö]" is a
// class of two characters, "\w" and "\b" know "ü" as a letter and "\d"
// any decimal digit): a pattern that is not well-formed UTF-8 does
// not compile, and bytes of a text that start no well-formed character
// match nothing, yet never keep the pattern from matching elsewhere in it.
// A compiled Regex is immutable and safe for concurrent use.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

class Regex {
public:
    enum Flags : unsigned {
        kNone = 0,
        kCaseInsensitive = 1,
        kMultiline = 2,
        kCharacters = 4,
    };

    struct Match {
        size_t start;
        size_t end;
    };

    explicit Regex(std::string_view pattern, unsigned flags = kNone);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    bool IsValid() const { return m_code != nullptr; }
    // The compiler's message for a pattern that did not compile.
    const std::string& GetError() const { return m_error; }

    // The first match at or after start (with kCharacters, a character's
    // first byte).
    std::optional<Match> Search(std::string_view text, size_t start = 0) const;
    bool IsMatch(std::string_view text) const { return Search(text).has_value(); }

private:
    struct Code;
    std::unique_ptr<Code> m_code;
    std::string m_error;
};

// Compiles the pattern without flags; true when it matches anywhere.
bool RegexMatch(std::string_view text, std::string_view pattern);
// The matches (case-insensitive, multi-line), one after another, joined by
// the separator; at most count of them when count is above 0.
std::string RegexExtract(std::string_view text, std::string_view pattern, std::string_view separator, int count);
// The first address-like word of the text, or empty.
std::string FindEmailAddress(std::string_view text);
// Not empty and only letters, digits and @ . _ + -
bool IsEmailCharacters(std::string_view text);
// Not empty and only decimal digits.
bool IsDigits(std::string_view text);
