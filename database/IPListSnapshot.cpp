#include "database/IPListSnapshot.h"

#include <arpa/inet.h>

namespace {

constexpr unsigned kMaximumPrefix = 32;
constexpr const char* kWholeAddress = "/32";

// The prefix length, or nullopt for a text that is not only digits or that
// exceeds 32.
std::optional<unsigned> PrefixLength(std::string_view digits)
{
    unsigned value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > kMaximumPrefix) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace

std::optional<IPListSnapshot::Range> IPListSnapshot::ParseRange(std::string_view text)
{
    std::string cidr(text);
    if (cidr.find('/') == std::string::npos) {
        cidr += kWholeAddress;
    }
    const size_t slash = cidr.find('/');
    const std::string network = cidr.substr(0, slash);
    const std::string_view bits = std::string_view(cidr).substr(slash + 1);
    if (network.empty() || bits.empty()) {
        return std::nullopt;
    }
    in_addr parsed{};
    if (inet_aton(network.c_str(), &parsed) == 0 || parsed.s_addr == 0) {
        return std::nullopt;
    }
    const std::optional<unsigned> length = PrefixLength(bits);
    if (!length) {
        return std::nullopt;
    }
    const uint32_t mask = *length == 0 ? 0 : ~0u << (kMaximumPrefix - *length);
    return Range{ntohl(parsed.s_addr) & mask, mask};
}

IPListSnapshot::IPListSnapshot(const AddressMap& entries)
{
    m_entries.reserve(entries.size());
    for (const auto& [text, id] : entries) {
        if (const std::optional<Range> range = ParseRange(text)) {
            m_entries.push_back({*range, id});
        }
    }
}

int IPListSnapshot::Match(uint32_t address) const
{
    const uint32_t host = ntohl(address);
    for (const Entry& entry : m_entries) {
        if ((host & entry.range.mask) == entry.range.network) {
            return entry.id;
        }
    }
    return 0;
}
