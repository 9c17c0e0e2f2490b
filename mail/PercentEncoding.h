#pragma once
// The one reader of percent-encoded bytes ("%2D" is '-'), as RFC 3986
// writes them in a link and RFC 2231 in a MIME parameter value. A '%'
// that two hex digits (either case) do not follow stays as it is.
//
// Pure functions; safe for concurrent use.

#include <string>
#include <string_view>

class PercentEncoding {
public:
    [[nodiscard]] static std::string Decode(std::string_view text);
};
