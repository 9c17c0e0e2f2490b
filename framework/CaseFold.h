#pragma once
// Full Unicode case folding of UTF-8 text, so that a search finds a text
// whatever the case of its letters ("ÜBER" and "über", "STRASSE" and
// "Straße"). Bytes that form no UTF-8 character are kept as they are.
//
// Pure; safe for concurrent use.

#include <string>
#include <string_view>

class CaseFold {
public:
    [[nodiscard]] static std::string Of(std::string_view text);
};
