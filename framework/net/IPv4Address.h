#pragma once
// The one reader of an IPv4 address written as text, for every writer that
// stores one and every reader that matches one: four decimal numbers from
// 0 to 255 joined by dots, none with a leading zero, and, where a list
// takes a range, "/" and a prefix length from 0 to 32. The forms the C
// library also reads ("127.020.0.9" as octal, "0x7f.0.0.1", "127.1") are no
// address here, so a value means the same to every part of the program.
// Texts stored by an older version may carry leading zeros; they are read
// as the decimal numbers they show. Pure functions; safe from any thread.

#include <cstdint>
#include <optional>
#include <string_view>

class IPv4Address {
public:
    static constexpr unsigned kMaxPrefixLength = 32;

    // How a number with a leading zero ("020", "/08") is read.
    enum class LeadingZeros {
        kRefused,  // a value from outside
        kDecimal,  // a value stored by an older version: as the decimal it shows
    };

    // An address and the length of its network prefix; the address in host
    // byte order, as written (not masked).
    struct Network {
        uint32_t address;
        unsigned prefixLength;

        // The prefix's bits set; none for a length of 0.
        [[nodiscard]] uint32_t Mask() const;
    };

    // A dotted quad alone, in host byte order.
    [[nodiscard]] static std::optional<uint32_t> Read(std::string_view text,
                                                      LeadingZeros zeros = LeadingZeros::kRefused);
    // A dotted quad with an optional "/n"; without one the prefix is 32.
    [[nodiscard]] static std::optional<Network> ReadNetwork(std::string_view text,
                                                            LeadingZeros zeros = LeadingZeros::kRefused);
    // Whether the C library's address readers would take the text for an
    // address: one to four dot-separated numbers, each decimal, octal (a
    // leading 0) or hexadecimal ("0x"). True for every dotted quad too; a
    // text that holds such a form but no dotted quad must never reach a
    // resolver, which would read it as another address.
    [[nodiscard]] static bool IsLooseForm(std::string_view text);
};
