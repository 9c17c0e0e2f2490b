// The one reader of a dotted quad: four decimal numbers from 0 to 255
// without leading zeros, an optional prefix length where a range is taken;
// the forms the C library also reads are no address. Stored texts may carry
// leading zeros, read as the decimals they show.

#include "framework/net/IPv4Address.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using Zeros = IPv4Address::LeadingZeros;

constexpr uint32_t Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

struct Case {
    std::string text;
    std::optional<uint32_t> strict;  // read from outside
    std::optional<uint32_t> stored;  // read from a stored row
};

// Reading a stored text only adds to the strict reading: where both give a value it is the same
// one. A fourth digit is refused even when stored, so "1.2.3.0255" fails although 255 is in range.
// "4294967297.0.0.1" begins with 2^32 + 1, which would become 1 in a 32-bit sum without a check
// for overflow.
const Case kAddresses[] = {
    {"127.0.0.1", Quad(127, 0, 0, 1), Quad(127, 0, 0, 1)},
    {"0.0.0.0", 0, 0},
    {"255.255.255.255", Quad(255, 255, 255, 255), Quad(255, 255, 255, 255)},
    {"10.20.30.40", Quad(10, 20, 30, 40), Quad(10, 20, 30, 40)},
    // Leading zeros: octal to the C library, the shown decimal when stored.
    {"127.020.0.9", std::nullopt, Quad(127, 20, 0, 9)},
    {"127.010.0.9", std::nullopt, Quad(127, 10, 0, 9)},
    {"01.2.3.4", std::nullopt, Quad(1, 2, 3, 4)},
    {"010.010.010.010", std::nullopt, Quad(10, 10, 10, 10)},
    {"000.0.0.0", std::nullopt, 0},
    {"127.0.0.09", std::nullopt, Quad(127, 0, 0, 9)},
    {"1.2.3.0255", std::nullopt, std::nullopt},
    // Hex and short forms.
    {"0x7f.0.0.1", std::nullopt, std::nullopt},
    {"0X7F.0.0.1", std::nullopt, std::nullopt},
    {"0x7f000001", std::nullopt, std::nullopt},
    {"127.1", std::nullopt, std::nullopt},
    {"127.0.1", std::nullopt, std::nullopt},
    {"2130706433", std::nullopt, std::nullopt},
    // Out of range, signs, blanks, empty parts, extra parts.
    {"256.1.1.1", std::nullopt, std::nullopt},
    {"1.2.3.256", std::nullopt, std::nullopt},
    {"1.2.3.999", std::nullopt, std::nullopt},
    {"4294967297.0.0.1", std::nullopt, std::nullopt},
    {"+1.2.3.4", std::nullopt, std::nullopt},
    {"-1.2.3.4", std::nullopt, std::nullopt},
    {" 1.2.3.4", std::nullopt, std::nullopt},
    {"1.2.3.4 ", std::nullopt, std::nullopt},
    {"1.2.3.4\n", std::nullopt, std::nullopt},
    {"1.2.3.4 junk", std::nullopt, std::nullopt},
    {"1..3.4", std::nullopt, std::nullopt},
    {"1.2.3.", std::nullopt, std::nullopt},
    {".1.2.3", std::nullopt, std::nullopt},
    {"1.2.3.4.", std::nullopt, std::nullopt},
    {"1.2.3.4.5", std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt},
    {"a.b.c.d", std::nullopt, std::nullopt},
    {"1.2.3.4/8", std::nullopt, std::nullopt},
    {"\xD9\xA1.2.3.4", std::nullopt, std::nullopt},
};

TEST(IPv4AddressTest, ReadsFourDecimalNumbersAndNothingElse)
{
    for (const Case& c : kAddresses) {
        EXPECT_EQ(IPv4Address::Read(c.text), c.strict) << c.text;
        // The same text is read both ways, so a change to one reading that leaks into the other
        // shows up in the row.
        EXPECT_EQ(IPv4Address::Read(c.text, Zeros::kDecimal), c.stored) << c.text << " stored";
    }
}

TEST(IPv4AddressTest, ANetworkTakesAPrefixLengthFrom0To32)
{
    // The last two fields have defaults so that rows for refused texts can leave them out; they
    // are compared only when a network was read.
    struct NetworkCase {
        std::string text;
        bool strict;
        bool stored;
        unsigned prefix = 0;  // when read
        uint32_t address = 0;
    };
    const NetworkCase cases[] = {
        {"10.1.0.0/16", true, true, 16, Quad(10, 1, 0, 0)},
        {"10.1.2.3", true, true, 32, Quad(10, 1, 2, 3)},
        {"10.1.2.3/32", true, true, 32, Quad(10, 1, 2, 3)},
        {"10.1.2.3/0", true, true, 0, Quad(10, 1, 2, 3)},
        {"10.1.2.3/9", true, true, 9, Quad(10, 1, 2, 3)},
        {"127.020.0.9/24", false, true, 24, Quad(127, 20, 0, 9)},
        {"10.1.2.3/08", false, true, 8, Quad(10, 1, 2, 3)},
        {"10.1.2.3/00", false, true, 0, Quad(10, 1, 2, 3)},
        {"10.1.2.3/33", false, false},
        {"10.1.2.3/100", false, false},
        {"10.1.2.3/4294967304", false, false},
        {"10.1.2.3/", false, false},
        {"10.1.2.3/x", false, false},
        {"10.1.2.3/+8", false, false},
        {"10.1.2.3/ 8", false, false},
        {"10.1.2.3 /8", false, false},
        {"10.1.2.3/8/8", false, false},
        {"10.1.2.3/8 ", false, false},
        {"/8", false, false},
        {"0x0a.1.2.3/8", false, false},
        {"10.1/8", false, false},
    };
    for (const NetworkCase& c : cases) {
        SCOPED_TRACE(c.text);
        const auto strict = IPv4Address::ReadNetwork(c.text);
        const auto stored = IPv4Address::ReadNetwork(c.text, Zeros::kDecimal);
        EXPECT_EQ(strict.has_value(), c.strict);
        // Stops here on a mismatch: a text read against expectation would otherwise be compared
        // with the zero defaults of its row.
        ASSERT_EQ(stored.has_value(), c.stored);
        if (stored) {
            EXPECT_EQ(stored->prefixLength, c.prefix);
            EXPECT_EQ(stored->address, c.address);
        }
    }
    // Length 0 is an edge of its own, since shifting a 32-bit value by 32 is undefined in C++.
    // Length 9 sets the first octet and one bit more, 255.128.0.0. The extra parentheses keep the
    // commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ((IPv4Address::Network{Quad(10, 1, 2, 3), 0}.Mask()), 0u);
    EXPECT_EQ((IPv4Address::Network{Quad(10, 1, 2, 3), 9}.Mask()), 0xFF800000u);
    EXPECT_EQ((IPv4Address::Network{Quad(10, 1, 2, 3), 32}.Mask()), 0xFFFFFFFFu);
}

// What the C library's readers take for an address, so that no such text
// reaches a resolver.
TEST(IPv4AddressTest, TellsTheFormsTheCLibraryReadsAsAnAddress)
{
    // Wider than Read, which refuses "127.1", "2130706433" and the hex forms marked true here. A
    // name may begin like a number and still be a name: "1e2.example" and "0x7g.0.0.1" have a part
    // that is neither decimal nor hex, and "example.123" only ends in a number.
    const struct {
        const char* text;
        bool loose;
    } cases[] = {
        {"127.0.0.1", true},     {"127.020.0.9", true},  {"0x7f.0.0.1", true}, {"0x7f000001", true},
        {"127.1", true},         {"2130706433", true},   {"0X7F.1", true},     {"1.2.3.4", true},
        {"mail.example", false}, {"localhost", false},   {"1.2.3.4.5", false}, {"1.2.3.4 ", false},
        {"1..2", false},         {"127.0.0.1.", false},  {"", false},          {"1e2.example", false},
        {"0x7g.0.0.1", false},   {"example.123", false},
    };
    for (const auto& c : cases) {
        // Only the yes or no is checked; the function gives no address for a loose form.
        EXPECT_EQ(IPv4Address::IsLooseForm(c.text), c.loose) << c.text;
    }
}

}  // namespace
