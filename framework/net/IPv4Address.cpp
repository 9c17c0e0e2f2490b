/*
 * Reads dotted quads and CIDR texts by hand, so that no C library rule for octal, hexadecimal or
 * short forms applies. Read cuts the text at the dots and passes each piece to ReadNumber;
 * ReadNetwork splits off the prefix length and uses both. IsLooseForm yields no address and only
 * tells whether a text has the shape of those other forms.
 */
#include "framework/net/IPv4Address.h"

#include <cctype>

namespace {

constexpr char kSeparator = '.';
constexpr char kPrefixMark = '/';
constexpr int kParts = 4;
constexpr int kLoosePartsMax = 4;
constexpr unsigned kOctetMax = 255;
constexpr size_t kOctetDigitsMax = 3;
constexpr size_t kPrefixDigitsMax = 2;
constexpr unsigned kBitsPerOctet = 8;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A whole decimal number of at most maxDigits digits and at most maximum;
// a leading zero only as the whole number unless zeros are read as decimal.
std::optional<unsigned> ReadNumber(std::string_view text, size_t maxDigits, unsigned maximum,
                                   IPv4Address::LeadingZeros zeros)
{
    // The length limit comes first and holds in both modes: at most three digits reach the loop,
    // so value stays below 1000 and cannot overflow. "020" is 20 under kDecimal, but "0020" is
    // refused.
    if (text.empty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    if (zeros == IPv4Address::LeadingZeros::kRefused && text.size() > 1 && text.front() == '0') {
        return std::nullopt;
    }
    unsigned value = 0;
    for (const char c : text) {
        if (!IsDigit(c)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value <= maximum ? std::optional<unsigned>(value) : std::nullopt;
}

// One part of a loose form: decimal, octal after a 0, hexadecimal after 0x.
bool IsLoosePart(std::string_view part)
{
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        for (const char c : part) {
            // The cast is needed because std::isxdigit is undefined for a negative char.
            if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
                return false;
            }
        }
        return true;
    }
    if (part.empty()) {
        return false;
    }
    for (const char c : part) {
        if (!IsDigit(c)) {
            return false;
        }
    }
    return true;
}

}  // namespace

uint32_t IPv4Address::Network::Mask() const
{
    // Shifting a 32-bit value by 32 is undefined, hence the separate case for 0. A length of 20
    // shifts by 12 and gives 0xFFFFF000. The length must not exceed 32, or the subtraction wraps.
    return prefixLength == 0 ? 0 : ~0u << (kMaxPrefixLength - prefixLength);
}

std::optional<uint32_t> IPv4Address::Read(std::string_view text, LeadingZeros zeros)
{
    uint32_t address = 0;
    for (int part = 0; part < kParts; ++part) {
        // The last part takes the whole rest, so in "1.2.3.4.5" it is "4.5", which ReadNumber
        // refuses for its dot.
        const size_t end = part + 1 < kParts ? text.find(kSeparator) : text.size();
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        const std::optional<unsigned> octet = ReadNumber(text.substr(0, end), kOctetDigitsMax, kOctetMax, zeros);
        if (!octet) {
            return std::nullopt;
        }
        address = (address << kBitsPerOctet) | *octet;
        text.remove_prefix(part + 1 < kParts ? end + 1 : end);
    }
    return address;
}

std::optional<IPv4Address::Network> IPv4Address::ReadNetwork(std::string_view text, LeadingZeros zeros)
{
    const size_t mark = text.find(kPrefixMark);
    const std::optional<uint32_t> address = Read(text.substr(0, mark), zeros);
    if (!address) {
        return std::nullopt;
    }
    if (mark == std::string_view::npos) {
        return Network{*address, kMaxPrefixLength};
    }
    const std::optional<unsigned> length = ReadNumber(text.substr(mark + 1), kPrefixDigitsMax, kMaxPrefixLength, zeros);
    if (!length) {
        return std::nullopt;
    }
    return Network{*address, *length};
}

bool IPv4Address::IsLooseForm(std::string_view text)
{
    int parts = 0;
    for (;;) {
        const size_t end = text.find(kSeparator);
        // "127.1" passes with two parts; a fifth part fails, as does the empty part in "1." or in
        // an empty text.
        if (++parts > kLoosePartsMax || !IsLoosePart(text.substr(0, end))) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        text.remove_prefix(end + 1);
    }
}
