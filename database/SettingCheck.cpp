#include "database/SettingCheck.h"

#include "database/ConfigureTable.h"
#include "database/ZarnDatabase.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/WholeNumber.h"
#include "framework/net/IPv4Address.h"
#include "framework/net/ThisMachine.h"
#include "mail/DomainName.h"
#include "mail/Mailbox.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

constexpr size_t kMaxHostName = 253;
constexpr size_t kMaxLabel = 63;

constexpr const char* kNotAPort = "The field %s must be a port number from 1 to 65535; nothing was changed.";
constexpr const char* kNotAHost = "The field %s must be an IPv4 address or a host name; nothing was changed.";
constexpr const char* kNotANumber = "The field %s must be a whole number; nothing was changed.";
constexpr const char* kNotInBounds = "The field %s must be a whole number from %d to %d; nothing was changed.";
constexpr const char* kNotAFlag = "The field %s must be 0 or 1; nothing was changed.";
constexpr const char* kNotReplyText =
    "The field %s must be printable ASCII text of at most %zu characters, without line breaks; nothing was changed.";
constexpr const char* kSamePort =
    "The fields %s and %s hold the same port: the mail proxy and the pages cannot listen on one port; nothing was "
    "changed.";
constexpr const char* kMtaIsProxy =
    "The fields %s and %s make the gateway its own MTA (a host of this machine on the port of the proxy): mail would "
    "come back to the gateway; nothing was changed.";
constexpr const char* kWebOnMtaPort =
    "The fields %s and %s put the pages on the port of the MTA on this machine: the gateway would hand its mail to "
    "the pages; nothing was changed.";
constexpr const char* kNotResolved =
    "The field %s cannot be resolved to an IPv4 address; nothing was changed.";
constexpr const char* kNotHere =
    "The field %s is no address of this machine: nothing could listen on it; nothing was changed.";
constexpr const char* kPortInUse =
    "The field %s names a port that is used by another program on this machine; nothing was changed.";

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
    return IPv4Address::Read(text);
}

// What the resolver would take as an address although it is no dotted
// quad: "0x7f000001", "127.1", "017.0.0.1".
bool IsOtherAddressForm(std::string_view text)
{
    return IPv4Address::IsLooseForm(text) && !Ipv4(text);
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

int PortNumber(std::string_view text)
{
    return SettingCheck::IsPort(text) ? WholeNumber::ReadCount(text).value_or(0) : 0;
}

// The request's value of a row (its last), or the stored one. A value
// the request names again as stored is requested but not changed.
struct Current {
    std::string value;
    std::string field;
    bool requested = false;
    bool changed = false;
};

Current Find(const std::vector<SettingCheck::Entry>& request, const SettingCheck::Stored& stored,
             const SettingDef& row)
{
    const std::string storedValue = stored(row);
    const auto found = std::find_if(request.rbegin(), request.rend(),
                                    [&row](const SettingCheck::Entry& entry) { return entry.row->name == row.name; });
    if (found == request.rend()) {
        return {storedValue, std::string(row.name), false, false};
    }
    const bool changed = row.type == SettingType::kHost ? DomainName::OfHost(found->value) != DomainName::OfHost(storedValue)
                                                        : found->value != storedValue;
    return {found->value, found->field, true, changed};
}

std::string Pair(const char* format, const Current& first, const Current& second)
{
    return StringFormat(format, first.field.c_str(), second.field.c_str()).ToString();
}

constexpr const SettingDef* kNetworkRows[] = {&setting::kProxyHostname, &setting::kProxyPort, &setting::kMtaHostname,
                                              &setting::kMtaPort,       &setting::kWebHostname, &setting::kWebPort};

// A host and the port of one end: a listener (the proxy, the pages) or the
// MTA the gateway connects to.
struct End {
    Current host;
    Current port;
    bool listening;
    // The host's addresses; nothing when it does not resolve.
    std::optional<std::vector<uint32_t>> addresses;

    bool Requested() const { return host.requested || port.requested; }
    bool Changed() const { return host.changed || port.changed; }
    int Port() const { return PortNumber(port.value); }
};

End ReadEnd(const std::vector<SettingCheck::Entry>& request, const SettingCheck::Stored& stored,
            const SettingDef& hostRow, const SettingDef& portRow, bool listening)
{
    End end{Find(request, stored, hostRow), Find(request, stored, portRow), listening, std::nullopt};
    end.addresses = ThisMachine::Resolve(end.host.value, listening);
    return end;
}

// A connection to the MTA would reach the listener: the same port, and an
// address of the MTA that reaches the one the listener takes.
bool Reaches(const End& mta, const End& listener)
{
    if (!mta.addresses || !listener.addresses || mta.Port() == 0 || mta.Port() != listener.Port()) {
        return false;
    }
    return std::any_of(mta.addresses->begin(), mta.addresses->end(), [&listener](uint32_t address) {
        return std::any_of(listener.addresses->begin(), listener.addresses->end(),
                           [address](uint32_t listen) { return ThisMachine::Reaches(address, listen); });
    });
}

// A host the request changes must resolve.
std::string ResolveRefusal(const End& end)
{
    return end.host.changed && !end.addresses ? Named(kNotResolved, end.host.field) : std::string();
}

// A listener the request moves must find its address on this machine, and
// its port free there or already held by this program.
std::string ListenRefusal(const End& listener)
{
    if (!listener.Changed() || !listener.addresses) {
        return {};
    }
    const auto here = std::find_if(listener.addresses->begin(), listener.addresses->end(), ThisMachine::HasAddress);
    if (here == listener.addresses->end()) {
        return Named(kNotHere, listener.host.field);
    }
    if (listener.Port() != 0 && ThisMachine::Listenable(*here, static_cast<uint16_t>(listener.Port())) ==
                                    ThisMachine::PortUse::kHeldElsewhere) {
        return Named(kPortInUse, listener.port.field);
    }
    return {};
}

}  // namespace

std::string SettingCheck::Refusal(const SettingDef& row, std::string_view value, std::string_view field)
{
    switch (row.type) {
    case SettingType::kPort:
        return SettingsTable::IsPort(row, value) ? std::string() : Named(kNotAPort, field);
    case SettingType::kHost:
        return value.empty() || IsHost(value) ? std::string() : Named(kNotAHost, field);
    case SettingType::kReplyText:
        return IsReplyText(value) ? std::string()
                                  : StringFormat(kNotReplyText, std::string(field).c_str(), kMaxReplyText).ToString();
    // The sender goes into the From field of every digest as it is.
    case SettingType::kMailbox:
        return Mailbox::IsValid(value) ? std::string() : Named(kNotASender, field);
    case SettingType::kInt:
    case SettingType::kFlag:
        return NumberRefusal(row, value, field);
    case SettingType::kText:
    case SettingType::kPath:
        return {};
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
    // The network's rows are read against the machine only when one of
    // them is asked for: a save of other settings looks nothing up.
    const bool network = std::any_of(request.begin(), request.end(), [](const Entry& entry) {
        return std::any_of(std::begin(kNetworkRows), std::end(kNetworkRows),
                           [&entry](const SettingDef* row) { return row->name == entry.row->name; });
    });
    if (!network) {
        return {};
    }
    const End proxy = ReadEnd(request, stored, setting::kProxyHostname, setting::kProxyPort, true);
    const End mta = ReadEnd(request, stored, setting::kMtaHostname, setting::kMtaPort, false);
    const End web = ReadEnd(request, stored, setting::kWebHostname, setting::kWebPort, true);
    for (const End* end : {&proxy, &mta, &web}) {
        if (std::string refusal = ResolveRefusal(*end); !refusal.empty()) {
            return refusal;
        }
    }
    // A pair stored before is left alone unless the request changes it.
    if ((proxy.port.requested || web.port.requested) && proxy.Port() != 0 && proxy.Port() == web.Port()) {
        return Pair(kSamePort, proxy.port, web.port);
    }
    if ((proxy.Requested() || mta.Requested()) && Reaches(mta, proxy)) {
        return Pair(kMtaIsProxy, mta.host.requested && !mta.port.requested ? mta.host : mta.port, proxy.port);
    }
    if ((web.Requested() || mta.Requested()) && Reaches(mta, web)) {
        return Pair(kWebOnMtaPort, web.port.requested ? web.port : mta.port,
                    web.port.requested ? mta.port : web.port);
    }
    for (const End* listener : {&proxy, &web}) {
        if (std::string refusal = ListenRefusal(*listener); !refusal.empty()) {
            return refusal;
        }
    }
    return {};
}

std::string SettingCheck::Refusal(const std::vector<Entry>& request)
{
    return Refusal(request, [](const SettingDef& row) { return ConfigureTable::Text(row); });
}

ConfigureTable::Checked SettingCheck::Store(const std::vector<Entry>& request, const ConfigureTable::Values& values)
{
    return ConfigureTable().UpdateChecked(values,
                                          [&request](const Stored& stored) { return Refusal(request, stored); });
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
