#include "web/WebParameters.h"

#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "web/WebException.h"

namespace {

constexpr int kBadRequest = 400;
constexpr const char* kNulText = "NUL byte in a parameter";

int HexValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::string WebParameters::Decode(std::string_view text)
{
    std::string decoded;
    decoded.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') {
            throw WebException(kBadRequest, kNulText, true);
        }
        if (c == '+') {
            decoded += ' ';
            continue;
        }
        if (c != '%') {
            decoded += c;
            continue;
        }
        if (i + 2 >= text.size()) {
            throw WebException(kBadRequest, "Escape specifier too close to end of string");
        }
        const int high = HexValue(text[i + 1]);
        const int low = HexValue(text[i + 2]);
        if (high < 0 || low < 0) {
            throw WebException(kBadRequest, "Escape specifier not followed by two hex digits");
        }
        if (high == 0 && low == 0) {
            throw WebException(kBadRequest, kNulText, true);
        }
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return decoded;
}

void WebParameters::Parse(std::string_view text)
{
    size_t start = 0;
    while (true) {
        const size_t end = text.find('&', start);
        const std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        const size_t equals = piece.find('=');
        const std::string_view name = equals == std::string_view::npos ? piece : piece.substr(0, equals);
        const std::string_view value = equals == std::string_view::npos ? piece : piece.substr(equals + 1);
        std::string decodedName = Decode(Trim(name).ToString());
        m_values[std::move(decodedName)] = Decode(Trim(value).ToString());
        if (end == std::string_view::npos) {
            return;
        }
        start = end + 1;
    }
}

std::string WebParameters::Get(const std::string& name, const std::string& defaultValue) const
{
    const auto found = m_values.find(name);
    return found == m_values.end() ? defaultValue : found->second;
}

bool WebParameters::Has(const std::string& name) const
{
    return m_values.contains(name);
}

void WebParameters::Set(const std::string& name, std::string value)
{
    m_values[name] = std::move(value);
}

void WebParameters::Remove(const std::string& name)
{
    m_values.erase(name);
}
