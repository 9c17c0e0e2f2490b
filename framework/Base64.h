#pragma once
// Base64 with the standard alphabet and "=" padding, without line breaks.
// Decode stops at the first "=" or character outside the alphabet, as a
// mail's parts need; DecodeStrict takes only what Encode writes.

#include <optional>
#include <string>
#include <string_view>

class Base64 {
public:
    static std::string Encode(std::string_view bytes);
    static std::string Encode(const void* bytes, size_t length);
    static std::string Decode(std::string_view text);
    // The bytes whose Encode is the text exactly (the alphabet in groups of
    // four, the last one padded in full, nothing after it); nothing for any
    // other text.
    static std::optional<std::string> DecodeStrict(std::string_view text);
};
