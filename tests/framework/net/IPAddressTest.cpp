/*
 * Pins down the IPv4 helpers and the block-list lookup by tables of inputs and expected answers.
 * Addresses pass between the helpers as 32-bit values in network byte order, made here from text
 * by one function. The lookup tests replace the resolver with a fake one, so no real DNS is asked;
 * the last test leaves the default resolver in place and points the configuration at a fake
 * server. Resolver and configuration are shared by the whole process, so what one test sets is
 * seen by the next until it is set again.
 */
#include "framework/Config.h"
#include "framework/net/IPAddress.h"
#include "framework/net/RBLSocketException.h"
#include "tests/support/FakeDNSServer.h"
#include "tests/support/FakeHostResolver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <stdexcept>

namespace {

uint32_t Address(const char* text)
{
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, text, &parsed), 1) << text;
    return parsed.s_addr;
}

}  // namespace

TEST(IPAddressTest, IsPublicIPKnowsThePrivateRanges)
{
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", false},       {"127.255.255.254", false}, {"10.0.0.1", false},     {"10.255.255.255", false},
        {"172.16.0.1", false},      {"172.31.255.255", false},  {"192.168.0.1", false},  {"192.168.255.255", false},
        {"172.15.255.255", true},   {"172.32.0.0", true},       {"192.169.0.1", true},   {"11.0.0.1", true},
        {"0.0.0.0", true},          {"169.254.1.1", true},      {"224.0.0.1", true},     {"193.168.0.1", true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(IsPublicIP(Address(text)), expected) << text;
    }
}

TEST(IPAddressTest, MatchIPPrefixMatchesWholeOctetNetworks)
{
    struct Case {
        const char* prefix;
        const char* address;
        bool expected;
    };
    const Case cases[] = {
        {"127.0.0.0", "127.1.2.3", true},  {"10.1.0.0", "10.1.200.7", true}, {"10.1.2.0", "10.1.2.99", true},
        {"10.1.2.3", "10.1.2.3", true},    {"10.1.2.3", "10.1.2.4", false},  {"10.1.0.0", "10.2.0.1", false},
        {"127.0.0.0", "128.0.0.1", false}, {"not an ip", "10.0.0.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchIPPrefix(c.prefix, Address(c.address)), c.expected) << c.prefix << " " << c.address;
    }
}

TEST(IPAddressTest, MatchCIDRComparesTheLeadingBits)
{
    struct Case {
        const char* cidr;
        const char* address;
        bool expected;
    };
    // The length may cut through an octet. With /12 only the upper four bits of the second octet
    // count: 16 and 31 both begin with 0001, while 32 begins with 0010. With /31 the last bit is
    // free, so 4 and 5 are one network.
    const Case cases[] = {
        {"192.168.1.0/24", "192.168.1.77", true},
        {"192.168.1.10/24", "192.168.1.2", true},  // host bits of the network do not matter
        {"192.168.1.0/24", "192.168.2.1", false},
        {"10.0.0.5", "10.0.0.5", true},            // no length means /32
        {"10.0.0.5", "10.0.0.6", false},
        {"0.0.0.0/0", "8.8.8.8", false},            // a zero network never matches
        {"1.2.3.4/0", "200.1.1.1", true},
        {"1.2.3.4/33", "1.2.3.4", false},
        {"10.0.0.0/", "10.0.0.1", false},
        {"/8", "10.0.0.1", false},
        {"mail.test/8", "10.0.0.1", false},
        {"172.16.0.0/12", "172.31.255.255", true},
        {"172.16.0.0/12", "172.32.0.0", false},
        {"1.2.3.4/31", "1.2.3.5", true},
        {"1.2.3.4/4294967296", "200.1.1.1", false},  // must not wrap round to /0
        {"1.2.3.4/008", "1.9.9.9", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchCIDR(c.cidr, Address(c.address)), c.expected) << c.cidr << " " << c.address;
        // The form that takes both sides as text must agree with the numeric one on every row.
        EXPECT_EQ(MatchCIDRText(c.cidr, c.address), c.expected) << c.cidr << " " << c.address;
    }
    // A length that is not a number throws, while an empty one or one above 32 just does not
    // match. Callers of MatchCIDR have to be ready for both.
    EXPECT_THROW(MatchCIDR("10.0.0.0/x", Address("10.0.0.1")), std::invalid_argument);
    EXPECT_FALSE(MatchCIDRText("10.0.0.0/8", "not an ip"));
}

TEST(IPAddressTest, TextForms)
{
    EXPECT_EQ(IPToString(Address("1.2.3.4")), "1.2.3.4");
    // The second argument is not the number of octets kept: 2 blanks the last two, 1 leaves the
    // address whole.
    EXPECT_EQ(IPToString(Address("1.2.3.4"), 2), "1.2.0.0");
    EXPECT_EQ(IPToString(Address("255.0.10.200"), 1), "255.0.10.200");
    // This is the order in which a block list is asked, see the names in the lookup tests below.
    EXPECT_EQ(ReverseIP(Address("1.2.3.4")), "4.3.2.1");
    EXPECT_EQ(ReverseIP(Address("192.0.2.10")), "10.2.0.192");
}

// The setting test_client_ip stands for 127.0.0.1 alone, and only when it
// holds an address.
TEST(IPAddressTest, CountedClientAddress)
{
    struct Case {
        const char* setting;
        const char* peer;
        const char* counted;
    };
    const Case cases[] = {
        {"203.0.113.7", "127.0.0.1", "203.0.113.7"},     {"203.0.113.7", "127.0.0.2", "127.0.0.2"},
        {"203.0.113.7", "198.51.100.1", "198.51.100.1"}, {"", "127.0.0.1", "127.0.0.1"},
        {"203.0.113", "127.0.0.1", "127.0.0.1"},         {"203.0.113.07", "127.0.0.1", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        // The setting is read at each call: the row with an empty setting follows rows with a
        // valid one and no longer sees it.
        Config::Set("test_client_ip", c.setting);
        EXPECT_EQ(CountedClientAddress(Address(c.peer)), Address(c.counted)) << c.setting << " " << c.peer;
    }
    // Emptied again, as the setting would outlive this test.
    Config::Set("test_client_ip", "");
}

namespace {

class RBLLookupTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The test keeps its own pointer to the resolver it hands over, to add answers and count
        // questions later.
        m_resolver = std::make_shared<testsupport::FakeHostResolver>();
        SetBlockListResolver(m_resolver);
    }
    void TearDown() override { SetBlockListResolver(nullptr); }

    std::shared_ptr<testsupport::FakeHostResolver> m_resolver;
};

}  // namespace

TEST_F(RBLLookupTest, AnswerInLoopbackRangeMeansListed)
{
    // The name asked is the reversed address, a dot and the zone. Of several answers the first is
    // given back.
    m_resolver->Add("4.3.2.1.ip1.rbl.invalid", {"127.0.0.2", "127.0.0.4"});
    uint32_t answer = 0;
    EXPECT_TRUE(RBLLookup("4.3.2.1", "ip1.rbl.invalid", answer));
    EXPECT_EQ(IPToString(answer), "127.0.0.2");
}

TEST_F(RBLLookupTest, NameThatDoesNotResolveIsNotListed)
{
    uint32_t answer = 0;
    EXPECT_FALSE(RBLLookup("4.3.2.1", "ip1.rbl.invalid", answer));
    // The count shows that the answer came from one question and not from a check before it.
    EXPECT_EQ(m_resolver->Questions(), 1);
}

TEST_F(RBLLookupTest, OtherAnswersAreErrors)
{
    m_resolver->Add("4.3.2.1.wild.rbl.invalid", {"10.0.0.1"});
    m_resolver->Add("4.3.2.1.zero.rbl.invalid", {"0.0.0.0"});
    const std::pair<const char*, const char*> cases[] = {
        {"wild.rbl.invalid", "invalid response (10.0.0.1), 4.3.2.1.wild.rbl.invalid rbl 0"},
        {"zero.rbl.invalid", "response 0, 4.3.2.1.zero.rbl.invalid rbl 0"},
    };
    for (const auto& [zone, text] : cases) {
        uint32_t answer = 0;
        try {
            RBLLookup("4.3.2.1", zone, answer);
            ADD_FAILURE() << "no exception for " << zone;
        } catch (const SocketException& e) {  // an RBLSocketException is one
            // Caught as the base class, then checked for the derived one, so handlers of either
            // type keep working.
            EXPECT_NE(dynamic_cast<const RBLSocketException*>(&e), nullptr);
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

TEST(RBLLookupDefaultTest, AsksTheConfiguredDNSServer)
{
    testsupport::FakeDNSServer dns;
    dns.AddA("2.0.0.127.ip2.rbl.invalid", "127.0.0.2");
    Config::Set("use_dns_servers", "1");
    Config::Set("dns_server1", dns.Server());

    uint32_t answer = 0;
    EXPECT_TRUE(RBLLookup("2.0.0.127", "ip2.rbl.invalid", answer));
    EXPECT_EQ(IPToString(answer), "127.0.0.2");
    EXPECT_FALSE(RBLLookup("3.0.0.127", "ip2.rbl.invalid", answer));

    const auto questions = dns.Questions();
    ASSERT_EQ(questions.size(), 2u);
    EXPECT_EQ(questions[1].name, "3.0.0.127.ip2.rbl.invalid");
    // Type 1 is an A record. The miss is asked for just once as well.
    EXPECT_EQ(questions[1].type, 1);
}
