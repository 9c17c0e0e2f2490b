#include "database/IPListSnapshot.h"
#include "framework/net/IPAddress.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

uint32_t Address(const char* dotted)
{
    in_addr parsed{};
    EXPECT_EQ(inet_aton(dotted, &parsed), 1) << dotted;
    return parsed.s_addr;
}

// What the framework's CIDR test says, an unreadable prefix counting as no
// match.
bool HoldsByFramework(const std::string& entry, uint32_t address)
{
    try {
        return MatchCIDR(entry, address);
    } catch (const std::invalid_argument&) {
        return false;
    }
}

}  // namespace

TEST(IPListSnapshotTest, RangesAndSingleAddresses)
{
    const IPListSnapshot snapshot({{"10.1.0.0/16", 1}, {"10.1.2.3", 2}, {"192.168.7.9", 3}});
    struct Case {
        const char* address;
        int expected;
    };
    const Case cases[] = {
        {"10.1.255.255", 1}, {"10.1.0.0", 1}, {"10.2.0.0", 0},  {"10.0.255.255", 0},
        {"192.168.7.9", 3},  {"192.168.7.8", 0}, {"9.1.2.3", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snapshot.Match(Address(c.address)), c.expected) << c.address;
    }
}

TEST(IPListSnapshotTest, FirstEntryInTextOrderWins)
{
    // All three hold the address; in byte order "10.0.0.0/8" comes first,
    // then "10.1.0.0/16", then "10.1.2.3".
    const IPListSnapshot snapshot({{"10.1.2.3", 5}, {"10.0.0.0/8", 9}, {"10.1.0.0/16", 1}});
    EXPECT_EQ(snapshot.Match(Address("10.1.2.3")), 9);
    EXPECT_EQ(IPListSnapshot({{"10.1.2.3", 5}, {"10.1.0.0/16", 1}}).Match(Address("10.1.2.3")), 1);
    EXPECT_EQ(IPListSnapshot().Match(Address("10.1.2.3")), 0);
}

TEST(IPListSnapshotTest, UnreadableEntriesHoldNothingAndDoNotStopTheWalk)
{
    const IPListSnapshot snapshot({{"10.0.0.0/abc", 1}, {"10.0.0.0/33", 2}, {"", 3}, {"0.0.0.0/0", 4},
                                   {"/8", 5}, {"10.0.0.0/", 6}, {"not an address", 7}, {"10.9.9.9", 8}});
    EXPECT_EQ(snapshot.Match(Address("10.9.9.9")), 8);
    EXPECT_EQ(snapshot.Match(Address("10.0.0.1")), 0);
}

// Every entry text without a leading zero in its address holds exactly the
// addresses MatchCIDR says it holds.
TEST(IPListSnapshotTest, AgreesWithTheFrameworkCidrTest)
{
    const char* entries[] = {"10.1.0.0/16", "10.1.2.3", "10.1.2.3/32", "10.1.2.3/0", "10.1.2.3/1", "10.1.2.3/31",
                             "255.255.255.255", "1.2.3.4/24", "10.1", "0x0a.1.2.3", "10.1.2.3/08",
                             "10.1.2.3/+8", "10.1.2.3/ 8", "10.1.2.3 /8", "10.1.2.3/8/8", "0.0.0.0",
                             "0.0.0.1/0", "127.0.0.1/4294967304", "1.2.3.4.5", "300.1.2.3"};
    const char* addresses[] = {"10.1.2.3", "10.1.2.2", "10.1.255.255", "10.2.0.0", "10.0.0.1", "1.2.3.77",
                               "255.255.255.255", "8.1.2.3", "0.0.0.1", "127.0.0.1", "11.0.0.0", "128.0.0.0"};
    for (const char* entry : entries) {
        const IPListSnapshot snapshot({{entry, 1}});
        for (const char* address : addresses) {
            EXPECT_EQ(snapshot.Match(Address(address)) == 1, HoldsByFramework(entry, Address(address)))
                << entry << " / " << address;
        }
    }
}

// Rows stored before leading zeros were refused mean the decimal numbers
// the administrator typed, never octal; the other forms of the C library
// hold nothing.
TEST(IPListSnapshotTest, AStoredLeadingZeroIsReadAsDecimal)
{
    struct Case {
        const char* entry;
        const char* holds;
        const char* misses;  // the octal reading, or a neighbour
    };
    const Case cases[] = {
        {"127.020.0.9", "127.20.0.9", "127.16.0.9"},
        {"127.010.0.9", "127.10.0.9", "127.8.0.9"},
        {"010.010.010.010", "10.10.10.10", "8.8.8.8"},
        {"01.2.3.4", "1.2.3.4", "1.2.3.5"},
        {"192.168.001.010/24", "192.168.1.77", "192.168.2.1"},
        {"010.0.0.0/8", "10.200.0.1", "8.0.0.1"},
    };
    for (const Case& c : cases) {
        const IPListSnapshot snapshot({{c.entry, 1}});
        EXPECT_EQ(snapshot.Match(Address(c.holds)), 1) << c.entry;
        EXPECT_EQ(snapshot.Match(Address(c.misses)), 0) << c.entry;
    }
    for (const char* entry : {"0x7f.0.0.1", "127.1", "0x7f000001", "000.0.0.0/0", "0177.0.0.1"}) {
        EXPECT_EQ(IPListSnapshot({{entry, 1}}).Match(Address("127.0.0.1")), 0) << entry;
    }
}
