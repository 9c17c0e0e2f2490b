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

    // A field line ("name: value") written out as lines of at most
    // kMaxLineLength bytes that unfold (each CR LF taken away) to the line:
    // folded before a blank or tab of the value, rather one that follows
    // text, never into a line of blanks alone. A value that cannot be
    // folded so (a word or a run of blanks too long) goes whole as RFC 2047
    // encoded words (UTF-8, Q), whole characters in each, lines of at most
    // 76 bytes, and the log says so; a name too long for a line, or a line
    // without one, is cut at a character's boundary (a Warning). A line
    // that fits stays one line.
    static constexpr size_t kMaxLineLength = 998;
    [[nodiscard]] static std::vector<std::string> Fold(std::string_view line);
};
