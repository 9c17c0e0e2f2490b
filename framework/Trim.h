#pragma once
// A text without its leading and trailing characters of a given set, and
// the position of its first kept character in the untrimmed text.

#include <string>
#include <string_view>

class Trim {
public:
    static constexpr const char* kWhitespace = " \t\r\n";

    Trim(std::string_view text, std::string_view characters = kWhitespace);

    const std::string& ToString() const { return m_text; }
    size_t GetStart() const { return m_start; }

private:
    std::string m_text;
    size_t m_start = 0;
};
