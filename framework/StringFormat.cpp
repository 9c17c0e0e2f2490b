#include "framework/StringFormat.h"

#include <cstdio>

namespace {
constexpr size_t kStackBufferSize = 512;
}

StringFormat::StringFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    m_text = FormatV(kMaximumLength, format, args);
    va_end(args);
}

std::string StringFormat::FormatV(size_t maximumLength, const char* format, va_list args)
{
    char small[kStackBufferSize];
    va_list copy;
    va_copy(copy, args);
    const int needed = std::vsnprintf(small, sizeof(small), format, copy);
    va_end(copy);
    if (needed < 0) {
        return {};
    }
    const size_t length = static_cast<size_t>(needed) < maximumLength ? static_cast<size_t>(needed) : maximumLength;
    if (static_cast<size_t>(needed) < sizeof(small)) {
        return std::string(small, length);
    }
    std::string text(length + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(length);
    return text;
}
