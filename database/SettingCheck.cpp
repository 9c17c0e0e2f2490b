#include "database/SettingCheck.h"

#include "database/ConfigureTable.h"
#include "database/ZarnDatabase.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/WholeNumber.h"
#include "mail/DomainName.h"
#include "mail/Mailbox.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>

namespace {

constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;
// 127.0.0.0/8, in host order.
constexpr uint32_t kLoopbackNet = 0x7F000000U;
constexpr uint32_t kLoopbackMask = 0xFF000000U;

constexpr const char* kNotAPort = "The field %s must be a port number from 1 to 65535; nothing was changed.";
constexpr const char* kNotAHost = "The field %s must be an IPv4 address or a host name; nothing was changed.";
constexpr const char* kNotANumber = "The field %s must be a whole number; nothing was changed.";
constexpr const char* kNotInBounds = "The field %s must be a whole number from %d to %d; nothing was changed.";
constexpr const char* kNotAFlag = "The field %s must be 0 or 1; nothing was changed.";
constexpr const char* kNotReplyText =
    "The field %s must be printable ASCII text of at most 506 characters, without line breaks; nothing was changed.";
constexpr const char* kSamePort =
    "The fields %s and %s hold the same port: the mail proxy and the pages cannot listen on one port; nothing was "
    "changed.";
constexpr const char* kMtaIsProxy =
    "The fields %s and %s make the gateway its own MTA (a host of this machine on the port of the proxy): mail would "
    "come back to the gateway; nothing was changed.";

// The rows that name a host the program listens on or connects to.
bool IsHostRow(const SettingDef& row)
{
    return row.name == setting::kProxyHostname.name || row.name == setting::kMtaHostname.name ||
           row.name == setting::kWebHostname.name;
}

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsLabel(std::string_view label)
{
    if (label.empty() || label.size() > kMaxLabel || label.front() == '-' || label.back() == '-') {
        return false;
    }
    return std::all_of(label.begin(), label.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-'; });
}

// A dotted-quad IPv4 address, in host order.
std::optional<uint32_t> Ipv4(std::string_view text)
{
    in_addr address{};
    if (inet_pton(AF_INET, std::string(text).c_str(), &address) != 1) {
        return std::nullopt;
    }
    return ntohl(address.s_addr);
}

// What the resolver would take as an address although it is no dotted
// quad: "0x7f000001", "127.1", "017.0.0.1".
bool IsOtherAddressForm(std::string_view text)
{
    in_addr address{};
    return inet_aton(std::string(text).c_str(), &address) != 0 && !Ipv4(text);
}

std::string Named(const char* format, std::string_view field)
{
    return StringFormat(format, std::string(field).c_str()).ToString();
}

std::string BoundsRefusal(const SettingDef& row, std::string_view field)
{
    if (row.minimum == 0 && row.maximum == 1) {
        return Named(kNotAFlag, field);
    }
    return StringFormat(kNotInBounds, std::string(field).c_str(), row.minimum, row.maximum).ToString();
}

std::string NumberRefusal(const SettingDef& row, std::string_view value, std::string_view field)
{
    if (row.type == SettingType::kFlag) {
        return value == "0" || value == "1" ? std::string() : Named(kNotAFlag, field);
    }
    // Read as the number it is: no conversion wraps round.
    const std::optional<int> number = WholeNumber::ReadInt(value);
    if (!number) {
        return row.HasBounds() ? BoundsRefusal(row, field) : Named(kNotANumber, field);
    }
    if (row.HasBounds() && (*number < row.minimum || *number > row.maximum)) {
        return BoundsRefusal(row, field);
    }
    return {};
}

// The one form of a domain (DomainName), and the loopback names as the
// address they stand for.
std::string HostForm(std::string_view host)
{
    const std::string form = DomainName::OfListValue(host);
    return form.empty() || form == "localhost" ? "127.0.0.1" : form;
}

bool IsInterfaceAddress(uint32_t address)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr) == address) {
            return true;
        }
    }
    return false;
}

bool IsThisMachine(const std::string& form)
{
    const std::optional<uint32_t> address = Ipv4(form);
    if (!address) {
        return false;
    }
    return (*address & kLoopbackMask) == kLoopbackNet || *address == INADDR_ANY || IsInterfaceAddress(*address);
}

int PortNumber(std::string_view text)
{
    return SettingCheck::IsPort(text) ? WholeNumber::ReadCount(text).value_or(0) : 0;
}

// The request's value of a row (its last), or the stored one.
struct Current {
    std::string value;
    std::string field;
    bool requested = false;
};

Current Find(const std::vector<SettingCheck::Entry>& request, const SettingCheck::Stored& stored,
             const SettingDef& row)
{
    const auto found = std::find_if(request.rbegin(), request.rend(),
                                    [&row](const SettingCheck::Entry& entry) { return entry.row->name == row.name; });
    if (found == request.rend()) {
        return {stored(row), std::string(row.name), false};
    }
    return {found->value, found->field, true};
}

std::string Pair(const char* format, const Current& first, const Current& second)
{
    return StringFormat(format, first.field.c_str(), second.field.c_str()).ToString();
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
    // The sender goes into the From field of every digest as it is.
    if (row.name == setting::kDigestReportFrom.name) {
        return Mailbox::IsValid(value) ? std::string() : Named(kNotASender, field);
    }
    if (row.type == SettingType::kInt || row.type == SettingType::kFlag) {
        return NumberRefusal(row, value, field);
    }
    return {};
}

std::string SettingCheck::Refusal(const std::vector<Entry>& request, const Stored& stored)
{
    for (const Entry& entry : request) {
        std::string refusal = Refusal(*entry.row, entry.value, entry.field);
        if (!refusal.empty()) {
            return refusal;
        }
    }
    const Current proxyHost = Find(request, stored, setting::kProxyHostname);
    const Current proxyPort = Find(request, stored, setting::kProxyPort);
    const Current mtaHost = Find(request, stored, setting::kMtaHostname);
    const Current mtaPort = Find(request, stored, setting::kMtaPort);
    const Current webPort = Find(request, stored, setting::kWebPort);
    // A pair stored before is left alone unless the request changes it.
    const int proxy = PortNumber(proxyPort.value);
    if ((proxyPort.requested || webPort.requested) && proxy != 0 && proxy == PortNumber(webPort.value)) {
        return Pair(kSamePort, proxyPort, webPort);
    }
    if ((proxyHost.requested || proxyPort.requested || mtaHost.requested || mtaPort.requested) && proxy != 0 &&
        proxy == PortNumber(mtaPort.value) && IsProxyHost(mtaHost.value, proxyHost.value)) {
        return Pair(kMtaIsProxy, mtaHost.requested && !mtaPort.requested ? mtaHost : mtaPort, proxyPort);
    }
    return {};
}

std::string SettingCheck::Refusal(const std::vector<Entry>& request)
{
    return Refusal(request, [](const SettingDef& row) { return ConfigureTable::Text(row); });
}

bool SettingCheck::IsPort(std::string_view text)
{
    return SettingsTable::IsPort(text);
}

bool SettingCheck::IsHost(std::string_view text)
{
    if (text.find(':') != std::string_view::npos || IsOtherAddressForm(text)) {
        return false;
    }
    // A name whose last label is all digits is an address or nothing: no
    // top-level domain is numeric, and an address takes no trailing dot.
    const std::string_view name = !text.empty() && text.back() == '.' ? text.substr(0, text.size() - 1) : text;
    const size_t lastDot = name.rfind('.');
    if (IsDigits(lastDot == std::string_view::npos ? name : name.substr(lastDot + 1))) {
        return Ipv4(text).has_value();
    }
    text = name;
    if (text.empty() || text.size() > kMaxHostName) {
        return false;
    }
    for (size_t start = 0; start <= text.size();) {
        const size_t end = std::min(text.find('.', start), text.size());
        if (!IsLabel(text.substr(start, end - start))) {
            return false;
        }
        start = end + 1;
    }
    return true;
}

bool SettingCheck::IsReplyText(std::string_view text)
{
    return text.size() <= kMaxReplyText &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= ' ' && c <= '~'; });
}

bool SettingCheck::IsProxyHost(std::string_view mtaHost, std::string_view proxyHost)
{
    const std::string mta = HostForm(mtaHost);
    if (!IsThisMachine(mta)) {
        return false;
    }
    const std::string proxy = proxyHost.empty() ? std::string("0.0.0.0") : HostForm(proxyHost);
    return proxy == "0.0.0.0" || proxy == mta;
}
