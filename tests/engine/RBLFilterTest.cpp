// The block-list filter on a real database (its three seeded zones: IP
// lists ip1 and ip2, URI list uri) against a DNS server on 127.0.0.1: which
// zone lists which mail, what is asked, what is cached and what is logged.

#include "database/RblListingTable.h"
#include "engine/RBLFilter.h"
#include "framework/Config.h"
#include "framework/net/IPAddress.h"
#include "mail/LinkHost.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeDNSServer.h"
#include "tests/support/HangGuardTimeouts.h"
#include "tests/support/HeldClock.h"

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::UnorderedElementsAre;
using testsupport::DNSQuestion;
using testsupport::DNSReplyBuilder;
using testsupport::FakeDNSServer;
using Datagrams = std::vector<FakeDNSServer::Datagram>;
using Names = std::vector<std::string>;

constexpr const char* kIP1 = "ip1.rbl.invalid";
constexpr const char* kIP2 = "ip2.rbl.invalid";
constexpr const char* kURI = "uri.rbl.invalid";
constexpr const char* kClient = "203.0.113.7";
constexpr const char* kReversed = "7.113.0.203";
// The first wait for a zone that never answers.
constexpr int kSilentZoneWaitMs = 2000;
// A body with one link, whose host has two parent domains.
constexpr const char* kLink = "Our best offer\r\nsee http://x.spam.example.net/deal today only\r\n";

uint32_t Address(const std::string& text)
{
    in_addr address{};
    inet_pton(AF_INET, text.c_str(), &address);
    return address.s_addr;
}

Pointer<Email> Mail(const std::string& client, const std::string& body = "A plain note without links.\r\n")
{
    testsupport::MailParts parts;
    parts.sourceIp = Address(client);
    parts.body = body;
    return testsupport::MakeMail(parts);
}

std::string Filter(const Pointer<Email>& mail)
{
    std::string listName = "untouched";
    RBLFilter().Filter(listName, mail);
    return listName;
}

class RBLFilterTest : public testing::Test {
protected:
    void SetUp() override
    {
        Config::Set("use_dns_servers", "1");
        Config::Set("dns_server1", m_dns.Server());
        // An answer is waited for under the hang guard; a test of the
        // time-out sets a short one.
        testsupport::SetHangGuardTimeouts();
        RBLFilter::ClearCache();
    }

    Names Asked() const
    {
        Names names;
        for (const DNSQuestion& question : m_dns.Questions()) {
            names.push_back(question.name);
        }
        return names;
    }

    std::vector<std::string> Log() const { return m_database.LogLines(); }

    testsupport::TestDatabase m_database;
    FakeDNSServer m_dns;
};

TEST_F(RBLFilterTest, TheFirstIPZoneInRowOrderThatListsTheClientCounts)
{
    struct Case {
        const char* client;
        std::vector<const char*> listedBy;
        const char* expected;
    };
    const Case cases[] = {
        {"203.0.113.1", {}, ""},
        {"203.0.113.2", {kIP2}, kIP2},
        {"203.0.113.3", {kIP1, kIP2}, kIP1},
    };
    for (const Case& c : cases) {
        const std::string name = ReverseIP(Address(c.client));
        for (const char* zone : c.listedBy) {
            m_dns.AddA(name + "." + zone, "127.0.0.2");
        }
        const Pointer<Email> mail = Mail(c.client);
        EXPECT_EQ(Filter(mail), c.expected) << c.client;
        const bool listed = *c.expected != '\0';
        EXPECT_EQ(mail->IsKnownSpam(), listed) << c.client;
        if (listed) {
            EXPECT_EQ(mail->GetQuarantinedBy(), RBLFilter::kQuarantinedByRbl);
            EXPECT_THAT(Log(), Contains("Info: Email ID(" + std::to_string(mail->GetEmailId()) + ") Known as SPAM in RBL(" +
                                        c.expected + ") IP[" + c.client + "] Response(127.0.0.2)..."));
        }
    }
    // Every IP zone is asked before the answers are read; no link, no URI
    // question.
    const Names asked = Asked();
    EXPECT_EQ(asked.size(), 6u);
    EXPECT_THAT(asked, Contains("1.113.0.203.ip1.rbl.invalid"));
    EXPECT_THAT(asked, Contains("1.113.0.203.ip2.rbl.invalid"));
    EXPECT_THAT(Log(), Contains("Debug: Email ID(1) Not found in RBL(ip1.rbl.invalid) IP[203.0.113.1]..."));
}

TEST_F(RBLFilterTest, AnAnswerOutsideTheLoopbackRangeCostsOnlyThatZone)
{
    m_dns.AddA(std::string(kReversed) + "." + kIP1, "10.0.0.1");
    const Pointer<Email> unlisted = Mail(kClient);
    EXPECT_EQ(Filter(unlisted), "");
    EXPECT_FALSE(unlisted->IsKnownSpam());
    EXPECT_THAT(Log(), Contains("Error: RBLFilter::Filter::RBLSocketException - (RBL ip1.rbl.invalid) - invalid "
                                "response (10.0.0.1), 7.113.0.203.ip1.rbl.invalid rbl 0"));

    m_dns.AddA(std::string(kReversed) + "." + kIP2, "127.0.0.4");
    const Pointer<Email> listed = Mail(kClient);
    EXPECT_EQ(Filter(listed), kIP2);
    EXPECT_TRUE(listed->IsKnownSpam());
}

TEST_F(RBLFilterTest, AZoneThatDoesNotAnswerListsNothingAndHoldsNoOtherZoneBack)
{
    m_dns.SetHandler([](const DNSQuestion& question) {
        if (question.name.ends_with(kIP1)) {
            return Datagrams{};
        }
        DNSReplyBuilder reply(question);
        if (question.name == std::string(kReversed) + "." + kIP2) {
            reply.AddA(DNSReplyBuilder::kQuestionName, "127.0.0.2");
        } else {
            reply.SetResponseCode(3);
        }
        return Datagrams{{reply.Bytes(), false}};
    });
    // The silent zone is waited for a short while; a busy machine may send
    // the other zone's answer later still, and then the wait doubles.
    std::string listed;
    for (int waitMs = kSilentZoneWaitMs; listed != kIP2 && waitMs <= testsupport::kHangGuardMs; waitMs *= 2) {
        Config::Set("rbl_timeout", std::to_string(waitMs));
        RBLFilter::ClearCache();
        listed = Filter(Mail(kClient));
    }
    EXPECT_EQ(listed, kIP2);
    EXPECT_THAT(Log(), Contains(HasSubstr("Not found in RBL(ip1.rbl.invalid) IP[203.0.113.7]")));
}

TEST_F(RBLFilterTest, SilentZonesAreWaitedForTogether)
{
    // One wait for all zones: a zone asked after a silent one would find
    // the wait over and not be asked at all. The server is silent until
    // every zone was asked: zones asked one after another would wait out
    // the time-out at the first, and the others would never be asked.
    Config::Set("rbl_timeout", std::to_string(testsupport::kHangGuardMs));
    m_dns.HoldUdpAnswers(5);
    RblListingTable().UpdateActiveState(kIP2, 0);
    for (const char* zone : {"a.rbl.invalid", "b.rbl.invalid", "c.rbl.invalid", "d.rbl.invalid"}) {
        RblListingTable().New(zone, RblListingTable::kIpBased);
    }
    EXPECT_EQ(Filter(Mail("203.0.113.2")), "");
    EXPECT_THAT(Asked(), UnorderedElementsAre("2.113.0.203.ip1.rbl.invalid", "2.113.0.203.a.rbl.invalid",
                                              "2.113.0.203.b.rbl.invalid", "2.113.0.203.c.rbl.invalid",
                                              "2.113.0.203.d.rbl.invalid"));
}

TEST_F(RBLFilterTest, InactiveZonesAreNotAsked)
{
    RblListingTable().UpdateActiveState(kIP1, 0);
    RblListingTable().UpdateActiveState(kURI, 0);
    m_dns.AddA(std::string(kReversed) + "." + kIP1, "127.0.0.2");
    EXPECT_EQ(Filter(Mail(kClient, kLink)), "");
    EXPECT_THAT(Asked(), ElementsAre(std::string(kReversed) + "." + kIP2));
}

TEST_F(RBLFilterTest, URIZonesAreAskedForTheLongestLinkHostAndEachParentDomain)
{
    RblListingTable().New("uri2.rbl.invalid", RblListingTable::kUriBased);
    m_dns.AddA("example.net.uri.rbl.invalid", "127.0.0.2");
    m_dns.AddA("x.spam.example.net.uri2.rbl.invalid", "127.0.0.2");
    const Pointer<Email> mail = Mail(kClient, kLink);

    // The lower row id wins, though the other zone lists the longer name.
    EXPECT_EQ(Filter(mail), kURI);
    EXPECT_TRUE(mail->IsKnownSpam());
    EXPECT_THAT(Asked(), UnorderedElementsAre("7.113.0.203.ip1.rbl.invalid", "7.113.0.203.ip2.rbl.invalid",
                                              "x.spam.example.net.uri.rbl.invalid", "spam.example.net.uri.rbl.invalid",
                                              "example.net.uri.rbl.invalid", "x.spam.example.net.uri2.rbl.invalid",
                                              "spam.example.net.uri2.rbl.invalid", "example.net.uri2.rbl.invalid"));
    EXPECT_THAT(Log(), Contains("Debug: Email ID(" + std::to_string(mail->GetEmailId()) +
                                ") Not found in RBL(uri.rbl.invalid) URL[spam.example.net] Response(0.0.0.0)..."));
    EXPECT_THAT(Log(), Contains(HasSubstr("Known as SPAM in RBL(uri.rbl.invalid) URL[example.net] Response(127.0.0.2)")));
    // A link does not make the client a listed address.
    EXPECT_FALSE(RBLFilter::FindInCache(Mail(kClient)));
}

TEST_F(RBLFilterTest, AOneLineSpamWhoseLineLooksLikeAHeaderFieldIsAskedOfTheURIZones)
{
    m_dns.AddA("example.net.uri.rbl.invalid", "127.0.0.2");
    const Pointer<Email> mail = Mail(kClient, "Buy at http://x.spam.example.net/\r\n");
    EXPECT_EQ(Filter(mail), kURI);
}

TEST_F(RBLFilterTest, AHostOfAnyLengthAsksTheFewShortestNamesThatFitUnderEachZone)
{
    // Under a zone this long only names of up to 14 bytes make a name DNS
    // can carry.
    const std::string longZone = std::string(63, 'z') + "." + std::string(63, 'z') + "." + std::string(63, 'z') + "." +
                                 std::string(34, 'z') + ".rbl.invalid";
    ASSERT_EQ(longZone.size(), 238u);
    RblListingTable().New("uri2.rbl.invalid", RblListingTable::kUriBased);
    RblListingTable().New(longZone, RblListingTable::kUriBased);
    m_dns.AddA("spam.example." + longZone, "127.0.0.2");
    const auto uriQuestions = [this](size_t from) {
        Names names = Asked();
        names.erase(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(from));
        std::erase_if(names, [](const std::string& name) { return name.find(".ip") != std::string::npos; });
        return names;
    };
    const auto labels = [](size_t count) {
        std::string host;
        for (size_t i = 0; i < count; ++i) {
            host += "a.";
        }
        return host;
    };
    Names expected;
    for (const char* zone : {kURI, "uri2.rbl.invalid"}) {
        for (size_t parents = RBLFilter::kMaximumHostNames; parents > 0; --parents) {
            expected.push_back(labels(parents - 1) + "spam.example." + zone);
        }
    }
    expected.push_back("a.spam.example." + longZone);
    expected.push_back("spam.example." + longZone);
    // A host of a few labels and one of a hundred thousand ask the same.
    for (const size_t count : {20, 100'000}) {
        SCOPED_TRACE(count);
        const size_t before = Asked().size();
        const Pointer<Email> mail = Mail(kClient, "see http://" + labels(count) + "spam.example/x now\r\n");
        EXPECT_EQ(Filter(mail), longZone);
        const Names asked = uriQuestions(before);
        EXPECT_THAT(asked, testing::UnorderedElementsAreArray(expected));
        for (const std::string& name : asked) {
            EXPECT_LE(name.size(), LinkHost::kMaximumNameLength) << name;
        }
    }
}

TEST_F(RBLFilterTest, AURIZoneThatAnswersWronglyLosesItsRemainingNames)
{
    RblListingTable().New("uri2.rbl.invalid", RblListingTable::kUriBased);
    m_dns.AddA("x.spam.example.net.uri.rbl.invalid", "192.0.2.1");
    m_dns.AddA("example.net.uri.rbl.invalid", "127.0.0.2");
    m_dns.AddA("spam.example.net.uri2.rbl.invalid", "127.0.0.2");
    EXPECT_EQ(Filter(Mail(kClient, kLink)), "uri2.rbl.invalid");
    EXPECT_THAT(Log(), Contains("Warning: RBLFilter::Filter::RBLSocketException - (RBL uri.rbl.invalid) - invalid "
                                "response (192.0.2.1), x.spam.example.net.uri.rbl.invalid rbl 0"));
}

TEST_F(RBLFilterTest, AListedClientIsRecognisedFromTheCacheWithoutDNS)
{
    m_dns.AddA(std::string(kReversed) + "." + kIP2, "127.0.0.2");
    EXPECT_FALSE(RBLFilter::FindInCache(Mail(kClient)));
    EXPECT_EQ(Filter(Mail(kClient)), kIP2);
    const size_t asked = Asked().size();

    const Pointer<Email> next = Mail(kClient);
    EXPECT_TRUE(RBLFilter::FindInCache(next));
    EXPECT_TRUE(next->IsKnownSpam());
    EXPECT_EQ(next->GetQuarantinedBy(), RBLFilter::kQuarantinedByRbl);
    EXPECT_EQ(Asked().size(), asked);
    EXPECT_FALSE(RBLFilter::FindInCache(Mail("203.0.113.8")));

    // With the filter off the cache still answers; with the cache off it
    // does not.
    Config::Set("use_rbls", "0");
    EXPECT_EQ(Filter(Mail("203.0.113.8")), "");
    EXPECT_EQ(Asked().size(), asked);
    EXPECT_TRUE(RBLFilter::FindInCache(Mail(kClient)));
    Config::Set("rbl_use_cache", "0");
    RBLFilter reread;
    EXPECT_FALSE(RBLFilter::FindInCache(Mail(kClient)));
}

TEST_F(RBLFilterTest, ACachedClientIsAskedAgainAnHourAfterItWasLastListed)
{
    testsupport::HeldClock clock;
    const std::string listing = std::string(kReversed) + "." + kIP2;
    m_dns.AddA(listing, "127.0.0.2");
    EXPECT_EQ(Filter(Mail(kClient)), kIP2);

    clock.Advance(RBLFilter::kCacheLifetime - std::chrono::seconds(1));
    EXPECT_TRUE(RBLFilter::FindInCache(Mail(kClient)));
    clock.Advance(std::chrono::seconds(1));
    EXPECT_FALSE(RBLFilter::FindInCache(Mail(kClient)));
    EXPECT_FALSE(RBLFilter::FindInCache(Mail(kClient)));

    // Still listed: asked again and cached for another hour from now.
    const size_t asked = Asked().size();
    EXPECT_EQ(Filter(Mail(kClient)), kIP2);
    EXPECT_GT(Asked().size(), asked);
    clock.Advance(RBLFilter::kCacheLifetime - std::chrono::seconds(1));
    EXPECT_TRUE(RBLFilter::FindInCache(Mail(kClient)));
}

// A cached listing belongs to the zone that made it: switched off or
// removed (on the page or by another program), or renamed, that zone lists
// the client no more, though switched on again; a change of another zone
// leaves it.
TEST_F(RBLFilterTest, ACachedListingEndsWithItsZone)
{
    const struct {
        const char* name;
        std::function<void()> change;
        bool kept;
    } cases[] = {
        {"another zone switched off", [] { RblListingTable().UpdateActiveState(kIP1, 0); }, true},
        {"switched off", [] { RblListingTable().UpdateActiveState(kIP2, 0); }, false},
        {"removed", [] { RblListingTable().Delete(kIP2); }, false},
        {"switched off and on again",
         [] {
             RblListingTable().UpdateActiveState(kIP2, 0);
             RblListingTable().UpdateActiveState(kIP2, 1);
         },
         false},
        {"switched off by another program",
         [this] {
             testsupport::WriteAsAnotherProgram(m_database.File(),
                                                "update rbl_list set active = 0 where value = 'ip2.rbl.invalid';");
             RblListingTable::Changed();
             RblListingTable::Publish();
         },
         false},
        {"renamed by another program",
         [this] {
             testsupport::WriteAsAnotherProgram(
                 m_database.File(), "update rbl_list set value = 'ip3.rbl.invalid' where value = 'ip2.rbl.invalid';");
             RblListingTable::Changed();
             RblListingTable::Publish();
         },
         false},
    };
    m_dns.AddA(std::string(kReversed) + "." + kIP2, "127.0.0.2");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RBLFilter::ClearCache();
        testsupport::WriteAsAnotherProgram(
            m_database.File(), "delete from rbl_list where value in ('ip2.rbl.invalid', 'ip3.rbl.invalid'); "
                               "update rbl_list set active = 1; insert into rbl_list (group_id, value, type, active) "
                               "values (5, 'ip2.rbl.invalid', 0, 1);");
        RblListingTable::Changed();
        RblListingTable::Publish();
        ASSERT_EQ(Filter(Mail(kClient)), kIP2);
        ASSERT_TRUE(RBLFilter::FindInCache(Mail(kClient)));
        c.change();
        EXPECT_EQ(RBLFilter::FindInCache(Mail(kClient)), c.kept);
    }
}

TEST_F(RBLFilterTest, PrivateClientsAndMailsNotToCheckAreNotAsked)
{
    const Pointer<Email> local = Mail("10.1.2.3", kLink);
    EXPECT_EQ(Filter(local), "");
    EXPECT_THAT(Log(), Contains("Debug: Email ID(" + std::to_string(local->GetEmailId()) + ") Not routable[10.1.2.3]..."));
    for (const char* client : {"127.0.0.1", "172.16.0.1", "192.168.1.1"}) {
        EXPECT_EQ(Filter(Mail(client, kLink)), "") << client;
    }

    const Pointer<Email> known = Mail(kClient, kLink);
    known->SetKnownSpam(true);
    EXPECT_EQ(Filter(known), "");
    const Pointer<Email> notToCheck = Mail(kClient, kLink);
    notToCheck->SetCheckUpload(false, false);
    EXPECT_EQ(Filter(notToCheck), "");
    EXPECT_THAT(Asked(), IsEmpty());
}

TEST(RBLFilterSplitHostTest, TheHostAndEachParentThatHoldsADot)
{
    EXPECT_THAT(RBLFilter::SplitHost("a.b.example.org"), ElementsAre("a.b.example.org", "b.example.org", "example.org"));
    EXPECT_THAT(RBLFilter::SplitHost("example.org"), ElementsAre("example.org"));
    EXPECT_THAT(RBLFilter::SplitHost("localhost"), IsEmpty());
    EXPECT_THAT(RBLFilter::SplitHost(""), IsEmpty());
    // Of a longer host, only the parents no longer than a DNS name.
    const std::string label(60, 'x');
    const std::string host = label + "." + label + "." + label + "." + label + "." + label + ".example";
    const size_t step = label.size() + 1;
    EXPECT_THAT(RBLFilter::SplitHost(host),
                ElementsAre(host.substr(step), host.substr(2 * step), host.substr(3 * step), host.substr(4 * step)));
    EXPECT_EQ(host.substr(step).size(), 251u);
    // A parent that ends up just that long is kept; one byte more is not.
    const std::string edge = std::string(LinkHost::kMaximumNameLength - 8, 'x') + ".example";
    EXPECT_THAT(RBLFilter::SplitHost(edge), ElementsAre(edge));
    EXPECT_THAT(RBLFilter::SplitHost("y" + edge), IsEmpty());
    EXPECT_THAT(RBLFilter::SplitHost("y." + edge), ElementsAre(edge));
}

}  // namespace
