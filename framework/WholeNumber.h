#pragma once
// The one reader of a whole number that comes from outside the program: a
// request's id or count, a setting, an imported or stored number. A number
// has one written form, its plain one: ASCII decimal digits without a sign,
// blank or leading zero ("0" itself is plain), and a minus sign only where
// its use allows a value below zero ("-0" is not plain). It is read as the
// number it is and kept only within the range of its use: nothing wraps
// round onto another value. Pure functions, safe from any thread.

#include <climits>
#include <optional>
#include <string_view>

class WholeNumber {
public:
    // The number within minimum..maximum, or nothing.
    [[nodiscard]] static std::optional<int> Read(std::string_view text, int minimum, int maximum);
    // A row id: from 1 up.
    [[nodiscard]] static std::optional<int> ReadId(std::string_view text) { return Read(text, 1, INT_MAX); }
    // A count, an offset or a choice: from 0 up.
    [[nodiscard]] static std::optional<int> ReadCount(std::string_view text) { return Read(text, 0, INT_MAX); }
    // Any int, below zero too.
    [[nodiscard]] static std::optional<int> ReadInt(std::string_view text) { return Read(text, INT_MIN, INT_MAX); }
    // Whether the text is a number in its plain form, whatever its size.
    [[nodiscard]] static bool IsPlain(std::string_view text);
};
