#pragma once
// printf-style formatting into a text of at most 102399 bytes; longer output
// is cut. The usual idiom: StringFormat("%s-%d", a, b).ToString().

#include <cstdarg>
#include <string>

class StringFormat {
public:
    static constexpr size_t kMaximumLength = 102399;

    explicit StringFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    virtual ~StringFormat() = default;

    const std::string& ToString() const { return m_text; }

    // The same formatting over a va_list, for other variadic helpers.
    static std::string FormatV(size_t maximumLength, const char* format, va_list args)
        __attribute__((format(printf, 2, 0)));

private:
    std::string m_text;
};
