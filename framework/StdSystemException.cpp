#include "framework/StdSystemException.h"

#include <cerrno>
#include <cstring>

namespace {
constexpr size_t kErrorTextSize = 2048;
constexpr const char* kUnknownErrorPrefix = "Unknown error";
}

std::string GetSystemErrorText(int code)
{
    char buffer[kErrorTextSize] = {};
    // GNU strerror_r may return a static text instead of filling the buffer.
    std::string text = strerror_r(code, buffer, sizeof(buffer));
    if (text.rfind(kUnknownErrorPrefix, 0) == 0) {
        return {};
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '\r') {
        text.pop_back();
    }
    return text;
}

std::string FormatSystemError(const std::string& place, int code)
{
    if (place.empty()) {
        return GetSystemErrorText(code);
    }
    return place + "() failed with code " + std::to_string(code) + ": " + GetSystemErrorText(code);
}

StdSystemException::StdSystemException(const std::string& place) : StdSystemException(place, errno) {}
