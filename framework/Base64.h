#pragma once
// Base64 with the standard alphabet and "=" padding, without line breaks.
// Decoding stops at the first "=" or character outside the alphabet.

#include <string>
#include <string_view>

class Base64 {
public:
    static std::string Encode(std::string_view bytes);
    static std::string Encode(const void* bytes, size_t length);
    static std::string Decode(std::string_view text);
};
