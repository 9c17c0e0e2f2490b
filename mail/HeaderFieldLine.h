#pragma once
// The first line of a header field read as name and value: a name of
// printable ASCII other than ":", blanks or tabs after it as the obsolete
// syntax allows, then ":". The one reader of field names for everything
// but the fingerprint's parser, whose rules are its own. Pure functions;
// safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class HeaderFieldLine {
public:
    struct Field {
        std::string_view name;   // without the blanks before the colon
        std::string_view value;  // everything after the colon, as sent
    };

    // The line's field; none for a continuation, an empty line or a line
    // that is no field.
    [[nodiscard]] static std::optional<Field> Read(std::string_view line);
    // The value of the line when it is a field of that name (any case).
    [[nodiscard]] static std::optional<std::string_view> ValueOf(std::string_view line, std::string_view name);
    // A line that continues the field before it: it starts with a blank or
    // a tab.
    [[nodiscard]] static bool IsContinuation(std::string_view line);

    // A field line written out as lines of at most kMaxLineLength bytes:
    // folded before a blank that follows text; where a piece has no such
    // blank, before a "." or "@" (an address's pieces may have white space
    // around them in the obsolete syntax), a blank added; as a last resort
    // at the limit itself. A line that fits stays one line.
    static constexpr size_t kMaxLineLength = 998;
    [[nodiscard]] static std::vector<std::string> Fold(std::string_view line);
};
