// The SPF check against a DNS server on 127.0.0.1 that holds the records of
// a few test domains: which records let which client pass, read in order as
// RFC 7208 reads them, where the domain comes from, how records outside the
// grammar end, and how loops, limits and terms it does not evaluate end.

#include "engine/SPFCheck.h"
#include "framework/Config.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/StringUtils.h"
#include "tests/support/FakeDNSServer.h"
#include "tests/support/HeldClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>

namespace {

using testsupport::FakeDNSServer;

class SPFCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        fwk::Logger::SetSettings(m_dir.Path(), 0, false, false);
        Config::Set("use_dns_servers", "1");
        Config::Set("dns_server1", m_dns.Server());
        Spf("ip4.test", "v=spf1 ip4:192.0.2.0/24 -all");
        Spf("plus.test", "v=spf1 +ip4:192.0.2.0/24 -all");
        Spf("single.test", "v=spf1 ip4:192.0.2.10 -all");
        Spf("a.test", "v=spf1 a/24 -all");
        m_dns.AddA("a.test", "192.0.2.10");
        Spf("aname.test", "v=spf1 a:host.aname.test ~all");
        m_dns.AddA("host.aname.test", "198.51.100.5");
        Spf("mx.test", "v=spf1 mx -all");
        m_dns.AddMX("mx.test", 10, "mail1.mx.test");
        m_dns.AddMX("mx.test", 20, "mail2.mx.test");
        m_dns.AddA("mail1.mx.test", "198.51.100.1");
        m_dns.AddA("mail2.mx.test", "198.51.100.2");
        Spf("include.test", "v=spf1 include:mx.test include:ip4.test -all");
        Spf("redirect.test", "v=spf1 redirect=ip4.test");
        Spf("all.test", "v=spf1 all");
        Spf("plusall.test", "v=spf1 +all");
        Spf("capitals.test", "v=spf1 IP4:192.0.2.0/24 MX +MX -all");
        m_dns.AddMX("capitals.test", 10, "mail1.mx.test");
        Spf("qualified.test", "v=spf1 -ip4:192.0.2.10 ~ip4:192.0.2.10 ?a a");
        m_dns.AddA("qualified.test", "192.0.2.10");
        Spf("broken.test", "v=spf1 ip4 ip4:192.0.2.0/x include  ip4:192.0.2.0/24");
        Spf("control.test", "v=spf1 i\x01p4:192.0.2.0/24");
        Spf("twice.test", "v=spf1 -all");
        Spf("twice.test", "v=spf1 ip4:192.0.2.0/24");
        Spf("includesbroken.test", "v=spf1 include:broken.test ip4:192.0.2.0/24");
        Spf("self.test", "v=spf1 include:self.test");
        m_dns.AddTXT("nospf.test", {"google-site-verification=abc"});
        // Chains of includes: the tenth nested record is still read, the
        // eleventh is not.
        Chain("ten", 10);
        Chain("eleven", 11);
    }

    void TearDown() override { fwk::Logger::SetSettings("", 1, true, true); }

    void Spf(const std::string& domain, const std::string& record) { m_dns.AddTXT(domain, {record}); }

    void Chain(const std::string& name, int length)
    {
        for (int link = 0; link < length; ++link) {
            Spf(name + std::to_string(link) + ".test", "v=spf1 include:" + name + std::to_string(link + 1) + ".test");
        }
        Spf(name + std::to_string(length) + ".test", "v=spf1 ip4:192.0.2.0/24");
    }

    static bool Passes(const std::string& ip, const std::string& sender, const std::string& helo = "helo.test")
    {
        return SPFCheck(ip, sender, helo, 0, "").GetResult();
    }

    std::vector<std::string> LogLines() const { return testsupport::ReadLines(fwk::LogFile::GetFileName()); }

    bool Logged(const std::string& text) const
    {
        for (const std::string& line : LogLines()) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    testsupport::TempDir m_dir;
    FakeDNSServer m_dns;
};

TEST_F(SPFCheckTest, RecordsPassTheClientsTheyName)
{
    struct Case {
        const char* sender;
        const char* client;
        bool pass;
    };
    const Case cases[] = {
        {"<user@ip4.test>", "192.0.2.77", true},
        {"<user@ip4.test>", "192.0.3.77", false},
        {"<user@plus.test>", "192.0.2.10", true},
        {"<user@plus.test>", "198.51.100.10", false},
        {"<user@single.test>", "192.0.2.10", true},
        {"<user@single.test>", "192.0.2.11", false},
        {"<user@a.test>", "192.0.2.0", true},
        {"<user@a.test>", "192.0.2.255", true},
        {"<user@a.test>", "192.0.3.1", false},
        {"<user@aname.test>", "198.51.100.5", true},
        {"<user@aname.test>", "198.51.100.6", false},
        {"<user@mx.test>", "198.51.100.2", true},
        {"<user@mx.test>", "198.51.100.3", false},
        {"<user@include.test>", "198.51.100.1", true},
        {"<user@include.test>", "192.0.2.200", true},
        {"<user@include.test>", "203.0.113.1", false},
        {"<user@redirect.test>", "192.0.2.1", true},
        {"<user@redirect.test>", "203.0.113.1", false},
        {"<user@all.test>", "192.0.2.1", false},
        {"<user@plusall.test>", "192.0.2.1", false},
        {"<user@capitals.test>", "192.0.2.1", true},
        {"<user@capitals.test>", "198.51.100.1", true},
        {"<user@capitals.test>", "203.0.113.1", false},
        {"<user@qualified.test>", "192.0.2.10", false},
        {"<user@qualified.test>", "192.0.2.11", false},
        {"<user@broken.test>", "192.0.2.1", false},
        {"<user@control.test>", "192.0.2.1", false},
        {"<user@twice.test>", "192.0.2.1", false},
        {"<user@includesbroken.test>", "192.0.2.1", false},
        {"<user@self.test>", "198.51.100.1", false},
        {"<user@nospf.test>", "192.0.2.1", false},
        {"<user@unknown.test>", "192.0.2.1", false},
        {"<user@ten0.test>", "192.0.2.1", true},
        {"<user@eleven0.test>", "192.0.2.1", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Passes(c.client, c.sender), c.pass) << c.sender << " from " << c.client;
    }
}

TEST_F(SPFCheckTest, TheDomainIsTheSendersOrElseTheHeloName)
{
    // The sender's text from its last "@" on, without blanks, "@" and ">"
    // at its ends; the HELO name is not asked about.
    EXPECT_TRUE(Passes("192.0.2.1", "<user@ip4.test>", "all.test"));
    const auto questions = m_dns.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].name, "ip4.test");
    EXPECT_EQ(questions[0].type, 16);

    EXPECT_TRUE(Passes("192.0.2.1", "user@ip4.test", ""));
    // A quoted local part is the sender's, whatever it holds.
    EXPECT_TRUE(Passes("192.0.2.1", "<\"x y\"@ip4.test>", "all.test"));
    EXPECT_TRUE(Passes("192.0.2.1", "<\"x@all.test\"@ip4.test>", "all.test"));
    EXPECT_TRUE(Passes("192.0.2.1", "<>", "ip4.test"));
    EXPECT_TRUE(Passes("192.0.2.1", "", "ip4.test"));
    EXPECT_FALSE(Passes("192.0.2.1", "<user@all.test>", "ip4.test"));
    EXPECT_FALSE(Passes("192.0.2.1", "<>", ""));
}

TEST_F(SPFCheckTest, AGivenRecordIsUsedWithoutAskingDNS)
{
    EXPECT_TRUE(SPFCheck("192.0.2.1", "<user@nowhere.test>", "", 0, "v=spf1 ip4:192.0.2.0/30").GetResult());
    EXPECT_FALSE(SPFCheck("192.0.2.9", "<user@nowhere.test>", "", 0, "v=spf1 ip4:192.0.2.0/30").GetResult());
    EXPECT_TRUE(m_dns.Questions().empty());
}

// A ptr is never asked: one that could only pass is passed over, any other
// ends the check; an "all" never lets a client pass, whatever it decides.
TEST_F(SPFCheckTest, APtrIsNotAskedAndAnAllNeverPasses)
{
    EXPECT_TRUE(SPFCheck("192.0.2.10", "<user@x.test>", "", 0, "v=spf1 ptr ip4:192.0.2.10").GetResult());
    EXPECT_TRUE(Logged("SPFCheck::process: ptr - not supported.."));
    EXPECT_FALSE(SPFCheck("192.0.2.10", "<user@x.test>", "", 0, "v=spf1 -ptr ip4:192.0.2.10").GetResult());
    EXPECT_TRUE(Logged("Warning: SPFCheck - domain(x.test) - (-ptr) in the record of (x.test) is not evaluated, no pass"));
    EXPECT_TRUE(m_dns.Questions().empty());

    EXPECT_FALSE(Passes("192.0.2.1", "<user@plusall.test>"));
    EXPECT_FALSE(Passes("192.0.2.1", "<user@all.test>"));
    EXPECT_FALSE(Logged("all - not supported"));
}

TEST_F(SPFCheckTest, LoopsEndAtTheSelfReferenceOrTheDepthLimit)
{
    EXPECT_FALSE(Passes("198.51.100.1", "<user@self.test>"));
    // The sender's record is at fault: a Warning, never an Error.
    EXPECT_TRUE(Logged("Warning: SPFCheck::processINCLUDE - error domain::self.test == m_domain::self.test"));
    EXPECT_FALSE(Logged("Error: SPFCheck"));
    EXPECT_FALSE(Logged("deep max reached"));

    // Eleven chained includes pass the limit of ten terms that ask DNS
    // before the depth limit.
    EXPECT_FALSE(Passes("192.0.2.1", "<user@eleven0.test>"));
    EXPECT_TRUE(Logged("Warning: SPFCheck - domain(eleven0.test) - more than 10 terms that ask DNS, no pass"));
    EXPECT_FALSE(Logged("deep max reached"));
    EXPECT_FALSE(SPFCheck("192.0.2.1", "", "ip4.test", 11, "").GetResult());
    EXPECT_TRUE(Logged("Warning: SPFCheck::SPFCheck deep max reached"));

    // An include is one level deeper than the record that names it, however
    // many includes come before it: both includes of a record at depth 9
    // are read at depth 10, an include of a record at depth 10 is not.
    EXPECT_TRUE(SPFCheck("192.0.2.1", "", "x.test", 9, "v=spf1 include:ip4.test").GetResult());
    EXPECT_TRUE(SPFCheck("192.0.2.1", "", "x.test", 9, "v=spf1 include:single.test include:ip4.test").GetResult());
    EXPECT_FALSE(SPFCheck("192.0.2.1", "", "x.test", 10, "v=spf1 include:ip4.test").GetResult());
}

// A record whose every term asks DNS and finds an address other than the
// client's, numbered from first.
std::string LookupTerms(const std::string& mechanism, int first, int count)
{
    std::string terms;
    for (int index = first; index < first + count; ++index) {
        terms += " " + mechanism + ":h" + std::to_string(index) + ".limits.test";
    }
    return terms;
}

TEST_F(SPFCheckTest, EachLimitEndsTheCheckAsNoPassWithAWarningNamingTheDomain)
{
    for (int index = 0; index < 30; ++index) {
        m_dns.AddA("h" + std::to_string(index) + ".limits.test", "198.51.100.9");
    }
    m_dns.AddA("client.limits.test", "192.0.2.1");
    // The client's host last, after 9 and 10 others.
    for (int index = 0; index < 10; ++index) {
        const std::string host = "h" + std::to_string(index) + ".limits.test";
        if (index < 9) {
            m_dns.AddMX("ten.mx.test", 10, host);
        }
        m_dns.AddMX("eleven.mx.test", 10, host);
    }
    m_dns.AddMX("ten.mx.test", 10, "client.limits.test");
    m_dns.AddMX("eleven.mx.test", 10, "client.limits.test");
    m_dns.AddMX("one.mx.test", 10, "h0.limits.test");
    Spf("two.test", "v=spf1" + LookupTerms("a", 10, 2));
    Spf("six.test", "v=spf1" + LookupTerms("a", 0, 6));
    Spf("nine.test", "v=spf1" + LookupTerms("a", 0, 9));
    Spf("ten.test", "v=spf1" + LookupTerms("a", 0, 10));
    Spf("void.test", "v=spf1 a:nothing.test");

    struct Case {
        const char* name;
        std::string record;
        bool pass;
        const char* warning;  // "" for none
        size_t questions;
    };
    const std::string client = " ip4:192.0.2.1";
    const char* terms = "more than 10 terms that ask DNS";
    const char* voids = "more than 2 DNS questions found nothing";
    const Case cases[] = {
        {"ten a terms", "v=spf1" + LookupTerms("a", 0, 10) + client, true, "", 10},
        {"eleven a terms", "v=spf1" + LookupTerms("a", 0, 11) + client, false, terms, 10},
        {"mx, include and redirect count alike",
         "v=spf1 mx:one.mx.test include:six.test a:h20.limits.test redirect=two.test", false, terms, 11},
        {"the include tree counts as one", "v=spf1 include:ten.test" + client, false, terms, 10},
        {"an include and its nine terms make ten", "v=spf1 include:nine.test" + client, true, "", 10},
        {"ten MX hosts are looked up", "v=spf1 mx:ten.mx.test", true, "", 11},
        {"eleven MX hosts are not", "v=spf1 mx:eleven.mx.test" + client, false,
         "more than 10 MX hosts for (eleven.mx.test)", 1},
        {"two questions that find nothing", "v=spf1 a:no1.test mx:no2.test" + client, true, "", 2},
        {"a third one", "v=spf1 a:no1.test mx:no2.test include:no3.test" + client, false, voids, 3},
        {"an include of a domain without an SPF record ends the check",
         "v=spf1 include:void.test include:nospf.test a:no3.test" + client, false,
         "(nospf.test) included by (limits.test) has no SPF record", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t questionsBefore = m_dns.Questions().size();
        const size_t linesBefore = LogLines().size();
        EXPECT_EQ(SPFCheck("192.0.2.1", "<user@limits.test>", "", 0, c.record).GetResult(), c.pass);
        EXPECT_EQ(m_dns.Questions().size() - questionsBefore, c.questions);
        const std::vector<std::string> lines = LogLines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end());
        if (*c.warning == '\0') {
            EXPECT_THAT(added, testing::Not(testing::Contains(testing::HasSubstr("no pass"))));
        } else {
            EXPECT_THAT(added, testing::Contains(std::string("Warning: SPFCheck - domain(limits.test) - ") +
                                                 c.warning + ", no pass"));
        }
    }
}

// MX hosts that do not fit a plain DNS datagram all arrive: eight with long
// names are looked up; fifty, asked again over TCP, are a real excess.
TEST_F(SPFCheckTest, LargeMXAnswersArriveWholeAndOnlyARealExcessEndsTheCheck)
{
    const auto longName = [](const std::string& domain, int index) {
        return "mail-exchanger-number-" + std::to_string(index) + "-with-a-long-name." + domain;
    };
    for (int index = 0; index < 8; ++index) {
        m_dns.AddMX("eight.test", 10, longName("eight.test", index));
        m_dns.AddA(longName("eight.test", index), index == 7 ? "192.0.2.1" : "198.51.100.9");
    }
    EXPECT_TRUE(SPFCheck("192.0.2.1", "<user@eight.test>", "", 0, "v=spf1 mx").GetResult());
    EXPECT_EQ(m_dns.Questions().size(), 9u);
    EXPECT_FALSE(Logged("no pass"));

    for (int index = 0; index < 50; ++index) {
        m_dns.AddMX("many.test", 10, longName("many.test", index));
        m_dns.AddA(longName("many.test", index), "192.0.2.1");
    }
    m_dns.AddA("many.test", "192.0.2.1");
    EXPECT_FALSE(SPFCheck("192.0.2.1", "<user@many.test>", "", 0, "v=spf1 mx a ip4:192.0.2.1").GetResult());
    EXPECT_TRUE(Logged("Warning: SPFCheck - domain(many.test) - more than 10 MX hosts for (many.test), no pass"));
    const auto questions = m_dns.Questions();
    ASSERT_EQ(questions.size(), 11u) << "the check ends at the whole answer";
    EXPECT_FALSE(questions[9].overTcp);
    EXPECT_TRUE(questions[10].overTcp);
}

// Records and what they decide for the client 192.0.2.1: a record outside
// the grammar anywhere decides nothing, with a Warning naming its domain;
// a valid one keeps the reduced reading.
TEST_F(SPFCheckTest, RecordsAreReadByTheirGrammar)
{
    struct Case {
        std::string record;
        bool pass;
        const char* warning;  // after "the SPF record of (grammar.test) is not valid: "; "" for none
    };
    const Case cases[] = {
        {"v=spf1 ip4:192.0.2.1", true, ""},
        {"v=spf1  ip4:192.0.2.0/24  -all ", true, ""},
        {"V=SPF1 ip4:192.0.2.1", true, ""},
        {"v=spf1 include=ip4.test", false, ""},
        {"v=spf1 include=ip4.test ip4:192.0.2.1", true, ""},
        {"v=spf1 foo=bar%%baz%{d} ip4:192.0.2.1", true, ""},
        {"v=spf1 ip6:2001:db8::/32 ptr ip4:192.0.2.1/32 ?all", true, ""},
        {"v=spf1 exists:%{i}.x.test exp=why.%{d}.test ip4:192.0.2.1", true, ""},
        {"v=spf1 IP4:192.0.2.1", true, ""},
        {"v=spf1", false, ""},
        {"v=spf1 ip4-192.0.2.1", false, "an unknown mechanism (ip4-192.0.2.1)"},
        {"v=spf1 mxfoo ip4:192.0.2.1", false, "an unknown mechanism (mxfoo)"},
        {"v=spf1 ip4:192.0.2.1 redirect:ip4.test", false, "an unknown mechanism (redirect:ip4.test)"},
        {"v=spf1 +redirect=ip4.test", false, "an unknown mechanism (+redirect=ip4.test)"},
        {"v=spf1 ip4:192.0.2.1 ip4", false, "a mechanism in a wrong form (ip4)"},
        {"v=spf1 ip4:192.0.2.0/x", false, "a mechanism in a wrong form (ip4:192.0.2.0/x)"},
        {"v=spf1 ip4:192.0.2.0/33", false, "a mechanism in a wrong form (ip4:192.0.2.0/33)"},
        {"v=spf1 ip4:192.0.2.01", false, "a mechanism in a wrong form (ip4:192.0.2.01)"},
        {"v=spf1 include: ip4:192.0.2.1", false, "a mechanism in a wrong form (include:)"},
        {"v=spf1 a:localhost ip4:192.0.2.1", false, "a mechanism in a wrong form (a:localhost)"},
        {"v=spf1 a:%{x}.test ip4:192.0.2.1", false, "a mechanism in a wrong form (a:%{x}.test)"},
        {"v=spf1 all:x.test ip4:192.0.2.1", false, "a mechanism in a wrong form (all:x.test)"},
        {"v=spf1 redirect=ip4.test redirect=ip4.test", false, "a second redirect modifier (redirect=ip4.test)"},
        {"v=spf1 exp=% ip4:192.0.2.1", false, "a modifier in a wrong form (exp=%)"},
        {"v=spf1 i\x01p4:192.0.2.1", false, "a byte outside the grammar in (v=spf1 i\\x01p4:192.0.2.1)"},
        {"v=spf1 ip4:192.0.2.1\t", false, "a byte outside the grammar in (v=spf1 ip4:192.0.2.1\\x09)"},
        {"v=spf1 ip4:192.0.2.1 \xC3\xA9", false,
         "a byte outside the grammar in (v=spf1 ip4:192.0.2.1 \\xC3\\xA9)"},
        {std::string("v=spf1\x00 ip4:192.0.2.1", 21), false, "a byte outside the grammar in (v=spf1\\x00 ip4:192.0.2.1)"},
        {"v=spf10 ip4:192.0.2.1", false, "not an SPF record: (v=spf10 ip4:192.0.2.1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(PrintableAscii(c.record));
        const size_t linesBefore = LogLines().size();
        EXPECT_EQ(SPFCheck("192.0.2.1", "<user@grammar.test>", "", 0, c.record).GetResult(), c.pass);
        const std::vector<std::string> lines = LogLines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end());
        if (*c.warning == '\0') {
            EXPECT_THAT(added, testing::Not(testing::Contains(testing::HasSubstr("no pass"))));
        } else {
            EXPECT_THAT(added, testing::Contains("Warning: SPFCheck - domain(grammar.test) - the SPF record of "
                                                 "(grammar.test) is not valid: " + std::string(c.warning) +
                                                 ", no pass"));
        }
    }
}

// The same for records found in DNS: a fault in an included record, or two
// records for one domain, is the whole check's.
TEST_F(SPFCheckTest, FaultyRecordsInDNSEndTheCheckWithAWarningNamingTheDomain)
{
    struct Case {
        const char* sender;
        const char* warning;
    };
    const Case cases[] = {
        {"<user@twice.test>", "Warning: SPFCheck - domain(twice.test) - (twice.test) has 2 SPF records, no pass"},
        {"<user@control.test>", "Warning: SPFCheck - domain(control.test) - the SPF record of (control.test) is not "
                                "valid: a byte outside the grammar in (v=spf1 i\\x01p4:192.0.2.0/24), no pass"},
        {"<user@includesbroken.test>", "Warning: SPFCheck - domain(includesbroken.test) - the SPF record of "
                                       "(broken.test) is not valid: a mechanism in a wrong form (ip4), no pass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        EXPECT_FALSE(Passes("192.0.2.1", c.sender));
        EXPECT_TRUE(Logged(c.warning));
    }
    EXPECT_FALSE(Logged("Error: SPFCheck"));
}

TEST_F(SPFCheckTest, OneDeadlineEndsTheWholeCheck)
{
    // Each answer takes 100 ms of the check's 250 on the held clock (the
    // clock stands still unless the DNS server moves it): the
    // third question waits only for the 50 left, and once it has come back
    // or timed out the check ends before the passing term, asking nothing
    // more. A question that times out is no void lookup.
    Config::Set("spf_timeout", "250");
    struct Case {
        const char* name;
        bool answerThird;
    };
    const Case cases[] = {
        {"the third answer comes", true},
        {"the third question times out", false},
    };
    const std::string record = "v=spf1 include:slower.test" + LookupTerms("a", 0, 6) + " ip4:192.0.2.1";
    // Questions come only while a check runs: the handler never outlives it.
    testsupport::HeldClock clock;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto asked = std::make_shared<std::atomic<int>>(0);
        m_dns.SetHandler([&clock, asked, answerThird = c.answerThird](const testsupport::DNSQuestion& question) {
            if (++*asked == 3 && !answerThird) {
                return std::vector<FakeDNSServer::Datagram>{};
            }
            clock.Advance(std::chrono::milliseconds(100));
            testsupport::DNSReplyBuilder reply(question);
            if (question.type == 16) {
                reply.AddTXT("@", {"v=spf1 ip4:203.0.113.1"});
            } else {
                reply.AddA("@", "198.51.100.9");
            }
            return std::vector<FakeDNSServer::Datagram>{{reply.Bytes(), false}};
        });
        const size_t questionsBefore = m_dns.Questions().size();
        const size_t linesBefore = LogLines().size();
        EXPECT_FALSE(SPFCheck("192.0.2.1", "<user@slow.test>", "", 0, record).GetResult());
        const std::vector<std::string> lines = LogLines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end());
        EXPECT_THAT(added, testing::Contains("Warning: SPFCheck - domain(slow.test) - the check ran out of time, no pass"));
        EXPECT_THAT(added, testing::Not(testing::Contains(testing::HasSubstr("found nothing"))));
        EXPECT_THAT(added, testing::Not(testing::Contains(testing::HasSubstr("SPFCheck::processA - domain::h2.limits.test"))));
        EXPECT_LE(m_dns.Questions().size() - questionsBefore, 3u);
    }
}

// RFC 7208 counts as void only an answer without records or a name error;
// a server's failure is a temporary error that ends the check, unless a
// term before it already decided.
TEST_F(SPFCheckTest, AnswersThatFindNothingAreVoidAndAFailingServerEndsTheCheck)
{
    m_dns.SetHandler([](const testsupport::DNSQuestion& question) {
        testsupport::DNSReplyBuilder reply(question);
        if (question.name.rfind("fail", 0) == 0) {
            reply.SetResponseCode(2);  // SERVFAIL
        } else if (question.name.rfind("refused", 0) == 0) {
            reply.SetResponseCode(5);
        } else if (question.name.rfind("nxdomain", 0) == 0) {
            reply.SetResponseCode(3);
        }
        return std::vector<FakeDNSServer::Datagram>{{reply.Bytes(), false}};
    });
    struct Case {
        const char* record;
        bool pass;
        const char* warning;  // "" for none
    };
    const Case cases[] = {
        {"v=spf1 a:empty1.test mx:nxdomain2.test ip4:192.0.2.1", true, ""},
        {"v=spf1 a:empty1.test mx:nxdomain2.test a:empty3.test ip4:192.0.2.1", false,
         "more than 2 DNS questions found nothing"},
        {"v=spf1 a:fail1.test ip4:192.0.2.1", false, "the DNS question about (fail1.test) failed"},
        {"v=spf1 a:empty1.test include:refused2.test ip4:192.0.2.1", false,
         "the DNS question about (refused2.test) failed"},
        {"v=spf1 a:empty1.test mx:nxdomain2.test exists:fail3.test ip4:192.0.2.1", false,
         "the DNS question about (fail3.test) failed"},
        {"v=spf1 ip4:192.0.2.1 a:fail1.test", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const size_t linesBefore = LogLines().size();
        EXPECT_EQ(SPFCheck("192.0.2.1", "<user@limits.test>", "", 0, c.record).GetResult(), c.pass);
        const std::vector<std::string> lines = LogLines();
        const std::vector<std::string> added(lines.begin() + static_cast<std::ptrdiff_t>(linesBefore), lines.end());
        if (*c.warning == '\0') {
            EXPECT_THAT(added, testing::Not(testing::Contains(testing::HasSubstr("no pass"))));
        } else {
            // One reason, and no other.
            EXPECT_THAT(added, testing::Contains("Warning: SPFCheck - domain(limits.test) - " + std::string(c.warning) +
                                                 ", no pass"));
            EXPECT_EQ(std::count_if(added.begin(), added.end(),
                                    [](const std::string& line) { return line.find("no pass") != std::string::npos; }),
                      1);
        }
    }
}

TEST(SPFCheckParseTest, DomainAndPrefixOfATerm)
{
    struct Case {
        const char* term;
        const char* domain;
        const char* cidr;
    };
    const Case cases[] = {
        {"a", "", ""},
        {"a/24", "", "/24"},
        {"a:mail.example.test", "mail.example.test", ""},
        {"mx:example.test/28", "example.test", "/28"},
        {"ip4:192.0.2.0/24", "192.0.2.0", "/24"},
        {"a:x.test/24//64", "x.test", "/24"},
        {"a//64", "", ""},
        {"mx:%{l/}.x.test/28", "%{l/}.x.test", "/28"},
        {"a:%{l/}.x.test", "%{l/}.x.test", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SPFCheck::ParseDomain(c.term), c.domain) << c.term;
        EXPECT_EQ(SPFCheck::ParseCidr(c.term), c.cidr) << c.term;
    }
}

// What RFC 7208 answers beside what the check answers, for the examples of
// its appendix A (A.1 over its example zone; A.3, the block-list style with
// exists and macros; A.4, include with a qualifier) and records whose
// order, qualifiers or redirect decide. The check's result is the RFC's
// except where a term it does not evaluate (ptr, the macro p) or an "all"
// passes: never a pass where the RFC gives none.
TEST(SPFCheckRFCTest, RecordsAreReadAsTheRFCReadsThem)
{
    testsupport::TempDir dir;
    fwk::Logger::SetSettings(dir.Path(), 0, false, false);
    FakeDNSServer dns;
    Config::Set("use_dns_servers", "1");
    Config::Set("dns_server1", dns.Server());
    // The zone of appendix A.
    dns.AddA("example.com", "192.0.2.10");
    dns.AddA("example.com", "192.0.2.11");
    dns.AddA("amy.example.com", "192.0.2.65");
    dns.AddA("bob.example.com", "192.0.2.66");
    dns.AddA("mail-a.example.com", "192.0.2.129");
    dns.AddA("mail-b.example.com", "192.0.2.130");
    dns.AddMX("example.com", 10, "mail-a.example.com");
    dns.AddMX("example.com", 20, "mail-b.example.com");
    dns.AddMX("example.org", 10, "mail-c.example.org");
    dns.AddA("mail-c.example.org", "192.0.2.140");
    // A.3: users by name, and a user by address.
    dns.AddTXT("mobile-users._spf.example.com", {"v=spf1 exists:%{l1r+}.%{d}"});
    dns.AddTXT("remote-users._spf.example.com", {"v=spf1 exists:%{ir}.%{l1r+}.%{d}"});
    dns.AddA("mary.mobile-users._spf.example.com", "127.0.0.2");
    dns.AddA("fred.mobile-users._spf.example.com", "127.0.0.2");
    dns.AddA("15.15.168.192.joel.remote-users._spf.example.com", "127.0.0.2");
    dns.AddA("16.15.168.192.joel.remote-users._spf.example.com", "127.0.0.2");
    // A.4.
    dns.AddTXT("ip4._spf.example.com", {"v=spf1 -ip4:192.0.2.0/24 +all"});
    dns.AddTXT("ptr._spf.example.com", {"v=spf1 -ptr +all"});  // never reached from outside 192.0.2.0/24
    // The records of the order rows.
    dns.AddTXT("good.spf.test", {"v=spf1 ip4:203.0.113.0/24"});
    dns.AddTXT("soft.spf.test", {"v=spf1 ~all"});
    dns.AddTXT("fails.spf.test", {"v=spf1 -all"});
    dns.AddA("203.0.113.7.m.spf.test", "203.0.113.7");
    dns.AddA("7.113.0.203.in-addr.m.spf.test", "127.0.0.2");

    const std::string a3 = "v=spf1 mx include:mobile-users._spf.%{d} include:remote-users._spf.%{d} -all";
    const std::string a4 = "v=spf1 -include:ip4._spf.%{d} -include:ptr._spf.%{d} +all";
    struct Case {
        std::string record;
        const char* client;
        const char* sender;
        const char* rfc;       // RFC 7208's result
        const char* checked;   // the check's
        bool pass;
    };
    const char* user = "<user@example.com>";
    const char* client7 = "203.0.113.7";
    const Case cases[] = {
        // A.1
        {"v=spf1 +all", "192.0.2.99", user, "pass", "pass", false},
        {"v=spf1 a -all", "192.0.2.10", user, "pass", "pass", true},
        {"v=spf1 a -all", "192.0.2.11", user, "pass", "pass", true},
        {"v=spf1 a -all", "192.0.2.12", user, "fail", "fail", false},
        {"v=spf1 a:example.org -all", "192.0.2.10", user, "fail", "fail", false},
        {"v=spf1 mx -all", "192.0.2.129", user, "pass", "pass", true},
        {"v=spf1 mx -all", "192.0.2.130", user, "pass", "pass", true},
        {"v=spf1 mx -all", "192.0.2.10", user, "fail", "fail", false},
        {"v=spf1 mx:example.org -all", "192.0.2.140", user, "pass", "pass", true},
        {"v=spf1 mx:example.org -all", "192.0.2.129", user, "fail", "fail", false},
        {"v=spf1 mx mx:example.org -all", "192.0.2.140", user, "pass", "pass", true},
        {"v=spf1 mx/30 mx:example.org/30 -all", "192.0.2.131", user, "pass", "pass", true},
        {"v=spf1 mx/30 mx:example.org/30 -all", "192.0.2.143", user, "pass", "pass", true},
        {"v=spf1 mx/30 mx:example.org/30 -all", "192.0.2.144", user, "fail", "fail", false},
        {"v=spf1 ptr -all", "192.0.2.65", user, "pass", "fail", false},
        {"v=spf1 ip4:192.0.2.128/28 -all", "192.0.2.65", user, "fail", "fail", false},
        {"v=spf1 ip4:192.0.2.128/28 -all", "192.0.2.129", user, "pass", "pass", true},
        // A.3
        {a3, "198.51.100.1", "<mary@example.com>", "pass", "pass", true},
        {a3, "198.51.100.1", "<fred+list@example.com>", "pass", "pass", true},
        {a3, "198.51.100.1", "<bob@example.com>", "fail", "fail", false},
        {a3, "192.168.15.15", "<joel@example.com>", "pass", "pass", true},
        {a3, "192.168.15.17", "<joel@example.com>", "fail", "fail", false},
        {a3, "192.0.2.130", "<bob@example.com>", "pass", "pass", true},
        // A.4
        {a4, "203.0.113.5", user, "fail", "fail", false},
        // The first match decides, a redirect only when none did.
        {"v=spf1 -ip4:203.0.113.7 ip4:203.0.113.0/24 -all", client7, user, "fail", "fail", false},
        {"v=spf1 -all ip4:203.0.113.7", client7, user, "fail", "fail", false},
        {"v=spf1 ~all redirect=good.spf.test", client7, user, "softfail", "softfail", false},
        {"v=spf1 redirect=good.spf.test -ip4:203.0.113.7", client7, user, "fail", "fail", false},
        {"v=spf1 ?ip4:203.0.113.7 +ip4:203.0.113.7", client7, user, "neutral", "neutral", false},
        {"v=spf1 redirect=good.spf.test", client7, user, "pass", "pass", true},
        {"v=spf1 ip4:198.51.100.1 redirect=good.spf.test", client7, user, "pass", "pass", true},
        {"v=spf1 redirect=fails.spf.test ip4:203.0.113.7", client7, user, "pass", "pass", true},
        {"v=spf1 redirect=nothing.spf.test", client7, user, "permerror", "permerror", false},
        {"v=spf1 ip4:198.51.100.1", client7, user, "neutral", "neutral", false},
        // Includes: a result other than pass matches nothing; no record is an error.
        {"v=spf1 include:soft.spf.test ip4:203.0.113.7", client7, user, "pass", "pass", true},
        {"v=spf1 -include:good.spf.test ip4:203.0.113.7", client7, user, "fail", "fail", false},
        {"v=spf1 include:nothing.spf.test ip4:203.0.113.7", client7, user, "permerror", "permerror", false},
        // Names in any case, exists, macros.
        {"v=spf1 IP4:203.0.113.7 -ALL", client7, user, "pass", "pass", true},
        {"v=spf1 Include:good.spf.test -all", client7, user, "pass", "pass", true},
        {"v=spf1 exists:%{i}.m.spf.test -all", client7, user, "pass", "pass", true},
        {"v=spf1 exists:%{ir}.%{v}.m.spf.test -all", client7, user, "pass", "pass", true},
        {"v=spf1 a:%{i}.m.spf.test -all", client7, user, "pass", "pass", true},
        {"v=spf1 -a:%{i}.m.spf.test ip4:203.0.113.7", client7, user, "fail", "fail", false},
        {"v=spf1 exists:%{l}.m.spf.test -all", client7, user, "fail", "fail", false},
        {"v=spf1 ip6:2001:db8::/32 ip4:203.0.113.7", client7, user, "pass", "pass", true},
        {"v=spf1 a:%{p}.m.spf.test ip4:203.0.113.7", client7, user, "pass", "not evaluated", false},
        {"v=spf1 a:%{c}.m.spf.test ip4:203.0.113.7", client7, user, "permerror", "permerror", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record + " from " + c.client + " for " + c.sender);
        const SPFCheck check(c.client, c.sender, "helo.example.com", 0, c.record);
        EXPECT_STREQ(SPFCheck::ResultName(check.GetSPFResult()), c.checked) << "RFC 7208: " << c.rfc;
        EXPECT_EQ(check.GetResult(), c.pass);
        if (c.pass) {
            EXPECT_STREQ(c.rfc, "pass") << "a pass where the RFC gives none";
        }
    }
    fwk::Logger::SetSettings("", 1, true, true);
}

}  // namespace
