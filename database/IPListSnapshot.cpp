#include "database/IPListSnapshot.h"

#include "framework/net/IPv4Address.h"

#include <arpa/inet.h>

std::optional<IPListSnapshot::Range> IPListSnapshot::ParseRange(std::string_view text)
{
    // Rows typed with leading zeros before they were refused mean the
    // decimal numbers they show.
    const std::optional<IPv4Address::Network> network =
        IPv4Address::ReadNetwork(text, IPv4Address::LeadingZeros::kDecimal);
    if (!network || network->address == 0) {
        return std::nullopt;
    }
    const uint32_t mask = network->Mask();
    return Range{network->address & mask, mask};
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
