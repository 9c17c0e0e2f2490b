#pragma once
// One loaded copy of an IP list: the entries' address texts ("a.b.c.d" or
// "a.b.c.d/n") with their row ids, walked in text order (byte-wise). Each
// text is read once, at load, into a network and a mask, so matching an
// address costs one comparison per entry. A text is read as IPv4Address
// reads a stored value (a leading zero is the decimal number it shows, so
// "127.020.0.9" holds 127.20.0.9); a text it cannot read (an empty part,
// octal, hex or short forms, a network of 0.0.0.0, a prefix length above
// 32 or not a number) holds no address.
//
// Thread safety: immutable after construction; safe for concurrent use.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IPListSnapshot {
public:
    using AddressMap = std::map<std::string, int>;

    struct Range {
        uint32_t network;  // host byte order, already masked
        uint32_t mask;
    };

    IPListSnapshot() = default;
    explicit IPListSnapshot(const AddressMap& entries);

    // The id of the first entry, in text order, that holds the address (a
    // 32-bit value in network byte order); 0 when none does.
    [[nodiscard]] int Match(uint32_t address) const;

    // The range an entry text stands for; nullopt when it holds nothing.
    [[nodiscard]] static std::optional<Range> ParseRange(std::string_view text);

private:
    struct Entry {
        Range range;
        int id;
    };

    std::vector<Entry> m_entries;  // readable entries, in text order
};
