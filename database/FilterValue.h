#pragma once
// The value of a custom filter, prepared once for matching: its lines (split
// at LF, one CR before each LF dropped, no empty line after a final LF), each
// in the one form the mail's texts are compared in, its character
// references read (FilterText::NormaliseRule, NormalisePattern), and, for a
// regular-expression rule, each line compiled. The two tests:
// - text: every line of the value occurs in the text (case-sensitive);
// - regular expression: every line of the value, as a pattern, is found in
//   some line of the text (unanchored, case-sensitive, one line at a time).
//   A pattern matches characters (Regex::kCharacters): "Kr.ger",
//   "Gr[üu]nkohl" and "Gem\wse" find "Krüger", "Grünkohl" and "Gemüse". A
//   pattern of ASCII alone also finds, in a line that holds bytes past
//   ASCII, what it found when patterns matched bytes, so no rule of before
//   misses what it caught; a pattern that is no well-formed UTF-8 (Latin-1
//   bytes) matches bytes.
// A value without lines matches every text; a value with an empty line
// among its lines matches none; a pattern that does not compile is never
// found. The engine bounds each search (framework/Regex.h); since a text of
// many lines multiplies that bound, one regular-expression test also stops,
// as not found, once it has run for kRegexTimeBudget.
//
// Thread safety: immutable after construction; safe for concurrent use.

#include "database/DatabaseSchema.h"
#include "framework/Regex.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class FilterValue {
public:
    static constexpr std::chrono::milliseconds kRegexTimeBudget{100};

    // Lines are compiled only for search type kRegularExpression.
    FilterValue(std::string_view value, int searchTypeId);

    FilterValue(const FilterValue&) = delete;
    FilterValue& operator=(const FilterValue&) = delete;

    // textBytes is ByteMaskOf(text), passed in so a text tested against
    // many rules is summarised once.
    [[nodiscard]] bool MatchText(std::string_view text, uint64_t textBytes) const;
    // False for a value not prepared for regular expressions. asciiText:
    // the text holds ASCII alone (Utf8::IsAscii), so a pattern of ASCII
    // alone runs in its byte form, the faster one, without a look at each
    // line.
    [[nodiscard]] bool MatchRegex(std::string_view text, bool asciiText) const;

    // The lines in the one form, in order.
    [[nodiscard]] size_t LineCount() const { return m_lines.size(); }
    [[nodiscard]] std::string_view LineAt(size_t index) const { return m_lines[index].text; }

    // For a regular-expression value, "line N: <compiler message>" of the
    // first line that does not compile; empty when every line compiles, and
    // for a value not prepared for regular expressions.
    [[nodiscard]] std::string PatternError() const;

private:
    struct Line {
        std::string text;
        uint64_t bytes;
    };

    // A line of a regular-expression rule, compiled to match characters and,
    // where it is ASCII or no UTF-8, bytes.
    struct Pattern {
        explicit Pattern(const std::string& text);
        [[nodiscard]] bool IsValid() const;
        [[nodiscard]] bool IsMatch(std::string_view line, bool asciiLine) const;
        // The compiler's message for a pattern that is not valid.
        [[nodiscard]] std::string GetError() const;

        std::optional<Regex> characters;
        std::optional<Regex> bytes;
    };

    std::vector<Line> m_lines;
    std::vector<Pattern> m_patterns;  // one per line for a regular-expression rule
};
