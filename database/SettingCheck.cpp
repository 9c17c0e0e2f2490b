#include "database/SettingCheck.h"

#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace {

constexpr int kMaxPort = 65535;
constexpr size_t kMaxPortDigits = 5;
constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;

constexpr const char* kNotAPort = "The field %s must be a port number from 1 to 65535; nothing was changed.";
constexpr const char* kNotAHost = "The field %s must be a host name or an IP address; nothing was changed.";
constexpr const char* kNotANumber = "The field %s must be a whole number; nothing was changed.";
constexpr const char* kNotReplyText =
    "The field %s must be printable ASCII text of at most 506 characters, without line breaks; nothing was changed.";

// The rows that name a host the program listens on or connects to.
bool IsHostRow(const SettingDef& row)
{
    return row.name == setting::kProxyHostname.name || row.name == setting::kMtaHostname.name ||
           row.name == setting::kWebHostname.name;
}

bool IsLabel(std::string_view label)
{
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') {
        return false;
    }
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; });
}

bool IsAddress(int family, std::string_view text)
{
    std::array<unsigned char, sizeof(in6_addr)> address{};
    return inet_pton(family, std::string(text).c_str(), address.data()) == 1;
}

std::string Named(const char* format, std::string_view field)
{
    return StringFormat(format, std::string(field).c_str()).ToString();
}

}  // namespace

std::string SettingCheck::Refusal(const SettingDef& row, std::string_view value, std::string_view field)
{
    if (row.type == SettingType::kPort && row.store == SettingStore::kDatabase) {
        return IsPort(value) ? std::string() : Named(kNotAPort, field);
    }
    if (IsHostRow(row)) {
        return value.empty() || IsHost(value) ? std::string() : Named(kNotAHost, field);
    }
    if (row.name == setting::kSmtpMessage554.name) {
        return IsReplyText(value) ? std::string() : Named(kNotReplyText, field);
    }
    // The pages keep their numbers within bounds; a writer of one value may
    // step outside them on purpose, but never store what reads as none.
    if (row.type == SettingType::kInt) {
        int number = 0;
        if (SettingsTable::ReadInt(row, value, number) != SettingsTable::Number::kValid) {
            return Named(kNotANumber, field);
        }
    }
    return {};
}

bool SettingCheck::IsPort(std::string_view text)
{
    if (text.empty() || text.size() > kMaxPortDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    int port = 0;
    for (char digit : text) {
        port = port * 10 + (digit - '0');
    }
    return port >= 1 && port <= kMaxPort;
}

bool SettingCheck::IsHost(std::string_view text)
{
    if (text.find(':') != std::string_view::npos) {
        return IsAddress(AF_INET6, text);
    }
    if (!text.empty() && text.back() == '.') {
        text.remove_suffix(1);
    }
    if (text.empty() || text.size() > kMaxHostName) {
        return false;
    }
    bool numeric = true;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('.', start), text.size());
        const std::string_view label = text.substr(start, end - start);
        if (!IsLabel(label)) {
            return false;
        }
        numeric = numeric && std::all_of(label.begin(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
        start = end + 1;
    }
    // All-digit labels are an IPv4 address or nothing: no top-level domain
    // is numeric.
    return !numeric || IsAddress(AF_INET, text);
}

bool SettingCheck::IsReplyText(std::string_view text)
{
    return text.size() <= kMaxReplyText &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}
