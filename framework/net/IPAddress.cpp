#include "framework/net/IPAddress.h"

#include "framework/Config.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/net/DNSHostResolver.h"
#include "framework/net/IPv4Address.h"
#include "framework/net/RBLSocketException.h"

#include <algorithm>
#include <arpa/inet.h>
#include <mutex>
#include <optional>

namespace {

constexpr unsigned kMaximumPrefix = IPv4Address::kMaxPrefixLength;

// The lock guards the pointer alone; queries run on a shared_ptr copy after it is released, so a
// slow lookup does not hold up other callers.
struct ResolverSlot {
    std::mutex lock;
    std::shared_ptr<HostResolver> resolver;
};

ResolverSlot& Slot()
{
    static ResolverSlot slot;
    return slot;
}

// A dotted quad (IPv4Address), in host byte order.
std::optional<uint32_t> ParseHostOrder(std::string_view text)
{
    return IPv4Address::Read(text);
}

// The prefix length of a CIDR text. Not a number throws (StringToUnsigned);
// a value too large for 32 bits must read as too long, never wrap round to a
// short prefix that would match far more addresses.
unsigned PrefixLength(std::string_view bitsText)
{
    StringToUnsigned(bitsText);  // digits only from here on
    unsigned value = 0;
    for (const char digit : bitsText) {
        value = value * 10 + static_cast<unsigned>(digit - '0');
        // Checked after each digit, so value never exceeds 329 and cannot overflow. "4294967304",
        // which would wrap to 8 in 32 bits, stops at 42 and returns 33.
        if (value > kMaximumPrefix) {
            return kMaximumPrefix + 1;
        }
    }
    return value;
}

uint8_t Octet(uint32_t address, int index)
{
    // index 0 is the first octet of the dotted form.
    return static_cast<uint8_t>(ntohl(address) >> (24 - 8 * index));
}

}  // namespace

bool IsPublicIP(uint32_t address)
{
    const uint32_t host = ntohl(address);
    const uint32_t top8 = host >> 24;
    if (top8 == 127 || top8 == 10) {
        return false;
    }
    if ((host & 0xFFF00000u) == 0xAC100000u) {  // 172.16.0.0/12
        return false;
    }
    if ((host & 0xFFFF0000u) == 0xC0A80000u) {  // 192.168.0.0/16
        return false;
    }
    return true;
}

bool MatchIPPrefix(std::string_view ipText, uint32_t address)
{
    const std::optional<uint32_t> ip = ParseHostOrder(ipText);
    if (!ip) {
        return false;
    }
    const uint32_t a = ntohl(address);
    return *ip == a || *ip == (a & 0xFF000000u) || *ip == (a & 0xFFFF0000u) || *ip == (a & 0xFFFFFF00u);
}

bool MatchCIDR(std::string_view cidrText, uint32_t address)
{
    std::string text(cidrText);
    if (text.find('/') == std::string::npos) {
        text += "/32";
    }
    const size_t slash = text.find('/');
    const std::string_view networkText = std::string_view(text).substr(0, slash);
    const std::string_view bitsText = std::string_view(text).substr(slash + 1);
    if (networkText.empty() || bitsText.empty()) {
        return false;
    }
    const std::optional<uint32_t> network = ParseHostOrder(networkText);
    // The network is checked before the prefix length is read, so a bad network returns false even
    // when the length would have thrown.
    if (!network || *network == 0) {
        return false;
    }
    const unsigned bits = PrefixLength(bitsText);
    if (bits > kMaximumPrefix) {
        return false;
    }
    const uint32_t mask = IPv4Address::Network{*network, bits}.Mask();
    return (ntohl(address) & mask) == (*network & mask);
}

bool MatchCIDRText(std::string_view cidrText, std::string_view ipText)
{
    const std::optional<uint32_t> address = ParseHostOrder(ipText);
    if (!address) {
        return false;
    }
    return MatchCIDR(cidrText, htonl(*address));
}

std::string IPToString(uint32_t address, int mode)
{
    if (mode == 2) {
        return StringFormat("%u.%u.0.0", Octet(address, 0), Octet(address, 1)).ToString();
    }
    return StringFormat("%u.%u.%u.%u", Octet(address, 0), Octet(address, 1), Octet(address, 2), Octet(address, 3))
        .ToString();
}

std::string ReverseIP(uint32_t address)
{
    return StringFormat("%u.%u.%u.%u", Octet(address, 3), Octet(address, 2), Octet(address, 1), Octet(address, 0))
        .ToString();
}

bool RBLLookup(const std::string& reversedIp, const std::string& zone, uint32_t& answer)
{
    const std::string name = reversedIp + "." + zone;
    const HostLookup lookup = GetBlockListResolver()->Resolve(name);
    if (lookup.addresses.empty()) {
        return false;
    }
    // Only the first address is judged. It is stored before the checks, so answer is changed even
    // when one of them throws; when nothing resolves it is left untouched.
    answer = lookup.addresses.front();
    if (answer == 0) {
        throw RBLSocketException(StringFormat("response %d, %s rbl %d", 0, name.c_str(), 0).ToString());
    }
    if (!MatchIPPrefix("127.0.0.0", answer)) {
        throw RBLSocketException(
            StringFormat("invalid response (%s), %s rbl %d", IPToString(answer).c_str(), name.c_str(), 0).ToString());
    }
    return true;
}

uint32_t CountedClientAddress(uint32_t peerAddress)
{
    // Both sides are in network byte order. The setting is read in host order and so converted on
    // return; a text that is no dotted quad leaves the peer address in force.
    if (peerAddress != htonl(INADDR_LOOPBACK)) {
        return peerAddress;
    }
    const std::optional<uint32_t> played = IPv4Address::Read(Config::Text(setting::kTestClientIp));
    return played ? htonl(*played) : peerAddress;
}

// Ties the setting's default to the DNS client's time-out: changing one alone stops the build.
static_assert(setting::kRblTimeout.DefaultInt() == DNSSocket::kQueryTimeoutMs);

int BlockListWaitMs()
{
    return std::max(1, Config::Int(setting::kRblTimeout));
}

void SetBlockListResolver(std::shared_ptr<HostResolver> resolver)
{
    ResolverSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.lock);
    slot.resolver = std::move(resolver);
}

std::shared_ptr<HostResolver> GetBlockListResolver()
{
    ResolverSlot& slot = Slot();
    std::lock_guard<std::mutex> lock(slot.lock);
    // Made under the lock, so two first callers share one resolver. A later change of the time-out
    // setting reaches the default resolver only after the slot has been emptied with null.
    if (!slot.resolver) {
        slot.resolver = std::make_shared<DNSHostResolver>(BlockListWaitMs());
    }
    return slot.resolver;
}
