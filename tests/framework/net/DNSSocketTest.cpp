#include "framework/Config.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/StdException.h"
#include "framework/net/DNSSocket.h"
#include "framework/net/UDPSocketException.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeDNSServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <algorithm>
#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testsupport::DNSQuestion;
using testsupport::DNSReplyBuilder;
using testsupport::FakeDNSServer;
using Datagrams = std::vector<FakeDNSServer::Datagram>;
using Texts = std::vector<std::string>;

namespace {

// The time-out of a case that runs into it; every other case waits for its
// answer under the hang guard, however busy the machine.
constexpr int kTimeOutUnderTestMs = 300;

class DNSSocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        fwk::Logger::SetSettings(m_dir.Path(), 0, true, true);
        Config::Set("use_dns_servers", "1");
        Config::Set("dns_server1", m_server.Server());
        Config::Set("dns_timeout", std::to_string(testsupport::kHangGuardMs));
    }
    void TearDown() override { fwk::Logger::SetSettings("", 1, true, true); }

    std::vector<std::string> LogLines() const { return testsupport::ReadLines(fwk::LogFile::GetFileName()); }

    // Answers every question with the given reply built for it.
    void Reply(std::function<std::string(const DNSQuestion&)> build)
    {
        m_server.SetHandler([build](const DNSQuestion& question) { return Datagrams{{build(question), false}}; });
    }

    // An A query whose UDP answer is cut short and whose TCP answer never
    // comes. The UDP answer must come within the same short time-out, which
    // a busy machine may spend whole on it: the time-out starts short and
    // doubles until the query reached TCP. It stays well below the fake
    // server's own limit for a silent connection (the hang guard), so only
    // the query's time-out ends the wait.
    Texts QueryRunningIntoTheTCPTimeOut()
    {
        constexpr int kLongestMs = testsupport::kHangGuardMs / 2;
        for (int timeoutMs = kTimeOutUnderTestMs;; timeoutMs = std::min(2 * timeoutMs, kLongestMs)) {
            const size_t before = m_server.Questions().size();
            DNSSocket dns("example.test");
            dns.SetQueryTimeout(timeoutMs);
            Texts results{"stale"};
            dns.GetARecords(results);
            const std::vector<DNSQuestion> questions = m_server.Questions();
            const bool reachedTcp =
                std::any_of(questions.begin() + static_cast<std::ptrdiff_t>(before), questions.end(),
                            [](const DNSQuestion& question) { return question.overTcp; });
            if (reachedTcp || timeoutMs == kLongestMs) {
                return results;
            }
        }
    }

    testsupport::TempDir m_dir;
    FakeDNSServer m_server;
};

// A reply with the question's header and question, then these raw bytes as
// the answer section, with the given answer count.
std::string RawAnswers(const DNSQuestion& question, uint16_t count, const std::string& answers)
{
    return DNSReplyBuilder(question).SetAnswerCount(count).Bytes() + answers;
}

constexpr uint16_t kClassIN = 1;
constexpr uint16_t kClassCH = 3;

std::string Record(const std::string& owner, uint16_t type, const std::string& data, uint16_t recordClass = kClassIN)
{
    std::string bytes = owner;
    DNSReplyBuilder::AppendUInt16(bytes, type);
    DNSReplyBuilder::AppendUInt16(bytes, recordClass);
    DNSReplyBuilder::AppendUInt16(bytes, 0);
    DNSReplyBuilder::AppendUInt16(bytes, 60);
    DNSReplyBuilder::AppendUInt16(bytes, static_cast<uint16_t>(data.size()));
    return bytes + data;
}

const std::string kPointerToQuestion("\xC0\x0C", 2);

}  // namespace

TEST_F(DNSSocketTest, ARecordsSkipALeadingCNAME)
{
    Reply([](const DNSQuestion& q) {
        return DNSReplyBuilder(q)
            .AddCNAME("@", "mx.example.test")
            .AddA("mx.example.test", "192.0.2.1")
            .AddA("mx.example.test", "192.0.2.2")
            .Bytes();
    });
    DNSSocket dns("example.test");
    Texts results{"stale"};
    dns.GetARecords(results);
    EXPECT_THAT(results, ElementsAre("192.0.2.1", "192.0.2.2"));

    const auto questions = m_server.Questions();
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].name, "example.test");
    EXPECT_EQ(questions[0].type, DNSSocket::kTypeA);
    EXPECT_EQ(questions[0].flags, 0x0100);  // recursion desired only
    EXPECT_EQ(questions[0].questionCount, 1);
    EXPECT_EQ(questions[0].udpPayloadSize, DNSSocket::kUdpPayloadSize);
    EXPECT_FALSE(questions[0].overTcp);
}

TEST_F(DNSSocketTest, TXTRecordsAndTheSPFRecord)
{
    m_server.AddTXT("example.test", {"google-site-verification=abc"});
    m_server.AddTXT("example.test", {"v=spf1 ip4:192.0.2.0/24 ", "include:_spf.example.test -all"});
    DNSSocket dns("example.test");
    Texts results;
    dns.GetTXTRecords(results);
    EXPECT_THAT(results, ElementsAre("google-site-verification=abc",
                                     "v=spf1 ip4:192.0.2.0/24 include:_spf.example.test -all"));
    EXPECT_EQ(dns.GetSPF(), "v=spf1 ip4:192.0.2.0/24 include:_spf.example.test -all");
    EXPECT_EQ(m_server.Questions().size(), 1u);  // the SPF record was kept
}

TEST(DNSSocketSPFTest, OnlyATextThatBeginsWithTheVersionIsAnSPFRecord)
{
    struct Case {
        const char* text;
        bool spf;
    };
    const Case cases[] = {
        {"v=spf1 ip4:192.0.2.0/24 -all", true},
        {"v=spf1", true},
        {"V=SPF1 a -all", true},
        {"v=spf10 +all", false},
        {"v=spf1\t+all", false},
        {"v=spf2.0/pra +all", false},
        {" v=spf1 +all", false},
        {"verification=abc v=spf1 +all", false},
        {"v=spf", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DNSSocket::IsSPFRecord(c.text), c.spf) << c.text;
    }
}

TEST_F(DNSSocketTest, TheSPFRecordIsNeverATextThatOnlyHoldsTheVersion)
{
    m_server.AddTXT("mentions.test", {"site-verification: v=spf1 +all"});
    m_server.AddTXT("mentions.test", {"v=spf10 +all"});
    m_server.AddTXT("both.test", {"note: v=spf1 +all"});
    m_server.AddTXT("both.test", {"v=spf1 ip4:192.0.2.0/24 -all"});
    m_server.AddTXT("both.test", {"v=spf1+all"});
    EXPECT_EQ(DNSSocket("mentions.test").GetSPF(), "");
    EXPECT_EQ(DNSSocket("both.test").GetSPF(), "v=spf1 ip4:192.0.2.0/24 -all");
}

// How the questions of one query went: "udp", "tcp", in order.
static std::string Transports(const std::vector<DNSQuestion>& questions)
{
    std::string transports;
    for (const DNSQuestion& question : questions) {
        transports += transports.empty() ? "" : " ";
        transports += question.overTcp ? "tcp" : "udp";
    }
    return transports;
}

// Answers larger than a plain DNS datagram arrive whole: over UDP up to the
// EDNS0 size the query offers, over TCP when the server cuts them short.
TEST_F(DNSSocketTest, LargeAnswersArriveWhole)
{
    const auto texts = [](int count, size_t length) {
        Texts strings;
        for (int index = 0; index < count; ++index) {
            strings.push_back(std::to_string(index) + "-" + std::string(length, static_cast<char>('a' + index)));
        }
        return strings;
    };
    const auto hosts = [](int count) {
        Texts names;
        for (int index = 0; index < count; ++index) {
            names.push_back("mail-exchanger-number-" + std::to_string(index) + "-with-a-long-name.example.test");
        }
        return names;
    };
    struct Case {
        const char* name;
        uint16_t type;
        Texts records;
        bool truncateOverUdp;
        const char* transports;
    };
    const Case cases[] = {
        {"a TXT set over 512 bytes", DNSSocket::kTypeTXT, texts(3, 200), false, "udp"},
        {"a TXT set over the EDNS0 size", DNSSocket::kTypeTXT, texts(8, 250), false, "udp tcp"},
        {"8 MX hosts with long names", DNSSocket::kTypeMX, hosts(8), false, "udp"},
        {"50 MX hosts with long names", DNSSocket::kTypeMX, hosts(50), false, "udp tcp"},
        {"a small TXT set cut over UDP", DNSSocket::kTypeTXT, texts(2, 10), true, "udp tcp"},
        {"an MX host cut over UDP", DNSSocket::kTypeMX, hosts(1), true, "udp tcp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string domain = "case" + std::to_string(&c - cases) + ".test";
        for (const std::string& record : c.records) {
            if (c.type == DNSSocket::kTypeTXT) {
                m_server.AddTXT(domain, {record});
            } else {
                m_server.AddMX(domain, 10, record);
            }
        }
        m_server.TruncateOverUdp(c.truncateOverUdp);
        const size_t before = m_server.Questions().size();
        DNSSocket dns(domain);
        Texts results;
        if (c.type == DNSSocket::kTypeTXT) {
            dns.GetTXTRecords(results);
        } else {
            dns.GetMXRecords(results);
        }
        EXPECT_EQ(results, c.records);
        const auto questions = m_server.Questions();
        EXPECT_EQ(Transports({questions.begin() + static_cast<std::ptrdiff_t>(before), questions.end()}), c.transports);
    }
}

// Over TCP, too, only the answer with the query's id counts; an answer cut
// short that TCP does not complete gives nothing rather than a part.
TEST_F(DNSSocketTest, TCPAnswersWithAWrongIdAreDropped)
{
    struct Case {
        const char* name;
        bool wrongId;
        bool goodAnswer;
        Texts expected;
        const char* logged;
    };
    const Case cases[] = {
        {"wrong id, then the answer", true, true, {"192.0.2.9"}, "dropped a TCP message that is not the reply"},
        {"wrong id alone", true, false, {}, "Debug: DNSSocket::DoQuery - TCPSocketTimeoutException - "},
        {"nothing over TCP", false, false, {}, "Debug: DNSSocket::DoQuery - TCPSocketTimeoutException - "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetHandler([&c](const DNSQuestion& q) {
            if (!q.overTcp) {
                // Cut short, yet holding a record: a part never passes for the whole.
                return Datagrams{{DNSReplyBuilder(q).SetTruncated().AddA("@", "6.6.6.5").Bytes(), false}};
            }
            Datagrams replies;
            if (c.wrongId) {
                replies.push_back(
                    {DNSReplyBuilder(q).SetId(static_cast<uint16_t>(q.id + 1)).AddA("@", "6.6.6.6").Bytes(), false});
            }
            if (c.goodAnswer) {
                replies.push_back({DNSReplyBuilder(q).AddA("@", "192.0.2.9").Bytes(), false});
            }
            return replies;
        });
        Texts results{"stale"};
        if (c.goodAnswer) {
            DNSSocket("example.test").GetARecords(results);
        } else {
            results = QueryRunningIntoTheTCPTimeOut();
        }
        EXPECT_EQ(results, c.expected);
        EXPECT_THAT(LogLines(), Contains(HasSubstr(c.logged)));
    }
}

TEST_F(DNSSocketTest, SPFRecordsKeepTheirBytesAndAreAllGiven)
{
    m_server.AddTXT("control.test", {std::string("v=spf1 i\x01p4:192.0.2.1 \xC3\xA9")});
    m_server.AddTXT("two.test", {"v=spf1 ip4:192.0.2.1"});
    m_server.AddTXT("two.test", {"other text"});
    m_server.AddTXT("two.test", {"v=spf1 -all"});
    EXPECT_EQ(DNSSocket("control.test").GetSPF(), std::string("v=spf1 i\x01p4:192.0.2.1 \xC3\xA9"));
    EXPECT_THAT(DNSSocket("two.test").GetSPFRecords(), ElementsAre("v=spf1 ip4:192.0.2.1", "v=spf1 -all"));
    EXPECT_EQ(DNSSocket("two.test").GetSPF(), "v=spf1 ip4:192.0.2.1");
}

TEST_F(DNSSocketTest, NoSPFRecordAsksAgainEachTime)
{
    m_server.AddTXT("example.test", {"just text"});
    DNSSocket dns("example.test");
    EXPECT_EQ(dns.GetSPF(), "");
    EXPECT_EQ(dns.GetSPF(), "");
    EXPECT_EQ(m_server.Questions().size(), 2u);
}

TEST_F(DNSSocketTest, MXRecordsInAnswerOrderWithoutPreferences)
{
    m_server.AddMX("example.test", 20, "backup.example.test");
    m_server.AddMX("example.test", 10, "mx.example.test");
    DNSSocket dns("example.test");
    Texts results;
    dns.GetMXRecords(results);
    EXPECT_THAT(results, ElementsAre("backup.example.test", "mx.example.test"));
}

TEST_F(DNSSocketTest, CompressedNamesReadInFull)
{
    // MX data whose host is "mx" followed by a pointer to the question name.
    Reply([](const DNSQuestion& q) {
        std::string data;
        DNSReplyBuilder::AppendUInt16(data, 5);
        data += std::string("\x02mx", 3) + kPointerToQuestion;
        return RawAnswers(q, 1, Record(kPointerToQuestion, DNSSocket::kTypeMX, data));
    });
    DNSSocket dns("example.test");
    Texts results;
    dns.GetMXRecords(results);
    EXPECT_THAT(results, ElementsAre("mx.example.test"));
}

TEST_F(DNSSocketTest, NameErrorGivesNoResults)
{
    DNSSocket dns("unknown.test");
    Texts results;
    dns.GetARecords(results);
    EXPECT_THAT(results, IsEmpty());
}

// An answer with any malformed part gives nothing, not the records read
// before the fault, and each record's data is read within its own length.
TEST_F(DNSSocketTest, AMalformedAnswerGivesNothing)
{
    const std::string goodA = Record(kPointerToQuestion, DNSSocket::kTypeA, std::string("\xC0\x00\x02\x01", 4));
    const std::string spf = Record(kPointerToQuestion, DNSSocket::kTypeTXT, "\x0bv=spf1 +all");
    const std::string mx = Record(kPointerToQuestion, DNSSocket::kTypeMX, std::string("\x00\x0a", 2) + kPointerToQuestion);
    struct Case {
        const char* name;
        uint16_t type;
        uint16_t count;
        std::string answers;
    };
    const Case cases[] = {
        {"count beyond the records", DNSSocket::kTypeA, 5, goodA},
        {"record cut short", DNSSocket::kTypeA, 2, goodA + Record(kPointerToQuestion, 1, "").substr(0, 6)},
        {"data longer than the message", DNSSocket::kTypeA, 2,
         goodA + kPointerToQuestion + std::string("\x00\x01\x00\x01\x00\x00\x00\x3c\x01\x00", 10) + "abc"},
        // The answers start at 30 ("example.test" asked): the second owner is at 46.
        {"pointer to itself", DNSSocket::kTypeA, 2, goodA + std::string("\xC0\x2E", 2)},
        {"pointer forward", DNSSocket::kTypeA, 1, std::string("\xC0\xFF", 2)},
        {"pointer cut short", DNSSocket::kTypeA, 2, goodA + std::string("\x01x\xC0", 3)},
        {"label past the end", DNSSocket::kTypeA, 1, std::string("\x3fshort", 6)},
        {"reserved label type", DNSSocket::kTypeA, 1, std::string("\x41", 1)},
        {"short A data", DNSSocket::kTypeA, 1, Record(kPointerToQuestion, DNSSocket::kTypeA, std::string("\x01\x02", 2))},
        {"long A data", DNSSocket::kTypeA, 2,
         goodA + Record(kPointerToQuestion, DNSSocket::kTypeA, std::string("\xC0\x00\x02\x02\x00", 5))},
        {"a second TXT record cut short", DNSSocket::kTypeTXT, 2,
         spf + Record(kPointerToQuestion, DNSSocket::kTypeTXT, "\x0bv=spf1 -all").substr(0, 20)},
        {"a TXT string longer than its record", DNSSocket::kTypeTXT, 2,
         spf + Record(kPointerToQuestion, DNSSocket::kTypeTXT, "\x20v=spf1 -all") + spf},
        {"an MX name past its record", DNSSocket::kTypeMX, 2,
         mx + Record(kPointerToQuestion, DNSSocket::kTypeMX, std::string("\x00\x0a\x02mx", 5)) + std::string("\x00", 1)},
        {"an MX record without a host", DNSSocket::kTypeMX, 2,
         mx + Record(kPointerToQuestion, DNSSocket::kTypeMX, std::string("\x00\x0a", 2))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply([&c](const DNSQuestion& q) { return RawAnswers(q, c.count, c.answers); });
        DNSSocket dns("example.test");
        Texts results = {"left over"};
        if (c.type == DNSSocket::kTypeA) {
            dns.GetARecords(results);
        } else if (c.type == DNSSocket::kTypeMX) {
            dns.GetMXRecords(results);
        } else {
            dns.GetTXTRecords(results);
            EXPECT_THAT(dns.GetSPFRecords(), IsEmpty());
        }
        EXPECT_THAT(results, IsEmpty());
    }
    EXPECT_THAT(LogLines(), Contains(HasSubstr("DNSSocket::DoQuery - a TXT string runs past its record")));
}

TEST_F(DNSSocketTest, OnlyRecordsOfTheAskedTypeAndClassAreAnswers)
{
    const std::string address("\xC0\x00\x02\x07", 4);
    const std::string otherAddress("\xC6\x33\x64\x07", 4);
    const std::string mx = std::string("\x00\x0A", 2) + DNSReplyBuilder::EncodeName("mx.example.test");
    const auto txt = [](const std::string& value) { return std::string(1, static_cast<char>(value.size())) + value; };
    const std::string spf = txt("v=spf1 +ip4:0.0.0.0/1");
    const std::string text = txt("hello");
    const std::string ns = DNSReplyBuilder::EncodeName("ns.example.test");
    const std::string cname = DNSReplyBuilder::EncodeName("alias.example.test");
    struct Case {
        const char* name;
        uint16_t type;
        std::string answers;
        uint16_t count;
        Texts expected;
    };
    const auto at = [](uint16_t type, const std::string& data, uint16_t recordClass = kClassIN) {
        return Record(kPointerToQuestion, type, data, recordClass);
    };
    const Case cases[] = {
        {"A among MX, TXT and NS", DNSSocket::kTypeA,
         at(DNSSocket::kTypeMX, mx) + at(DNSSocket::kTypeTXT, spf) + at(DNSSocket::kTypeA, address) +
             at(DNSSocket::kTypeNS, ns),
         4, {"192.0.2.7"}},
        {"A of another class", DNSSocket::kTypeA,
         at(DNSSocket::kTypeA, otherAddress, kClassCH) + at(DNSSocket::kTypeA, address), 2, {"192.0.2.7"}},
        {"A after a CNAME", DNSSocket::kTypeA, at(DNSSocket::kTypeCNAME, cname) + at(DNSSocket::kTypeA, address), 2,
         {"192.0.2.7"}},
        {"MX among A and TXT", DNSSocket::kTypeMX,
         at(DNSSocket::kTypeA, address) + at(DNSSocket::kTypeMX, mx) + at(DNSSocket::kTypeTXT, text), 3,
         {"mx.example.test"}},
        {"TXT among A and MX", DNSSocket::kTypeTXT,
         at(DNSSocket::kTypeA, address) + at(DNSSocket::kTypeTXT, text) + at(DNSSocket::kTypeMX, mx), 3, {"hello"}},
        {"TXT of another class", DNSSocket::kTypeTXT, at(DNSSocket::kTypeTXT, spf, kClassCH), 1, {}},
        {"nothing of the asked type", DNSSocket::kTypeMX, at(DNSSocket::kTypeCNAME, cname) + at(DNSSocket::kTypeNS, ns),
         2, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply([&c](const DNSQuestion& q) { return RawAnswers(q, c.count, c.answers); });
        DNSSocket dns("example.test");
        Texts results{"stale"};
        switch (c.type) {
        case DNSSocket::kTypeA: dns.GetARecords(results); break;
        case DNSSocket::kTypeMX: dns.GetMXRecords(results); break;
        default: dns.GetTXTRecords(results); break;
        }
        EXPECT_EQ(results, c.expected);
    }
}

TEST_F(DNSSocketTest, AnSPFTextInAnotherAnswerLeavesTheSPFRecord)
{
    Reply([](const DNSQuestion& q) {
        DNSReplyBuilder reply(q);
        if (q.type == DNSSocket::kTypeTXT) {
            return reply.AddTXT("@", {"v=spf1 ip4:192.0.2.0/24 -all"}).Bytes();
        }
        return reply.AddTXT("@", {"v=spf1 +ip4:0.0.0.0/1 +ip4:128.0.0.0/1"}).AddA("@", "192.0.2.7").Bytes();
    });
    DNSSocket dns("example.test");
    EXPECT_EQ(dns.GetSPF(), "v=spf1 ip4:192.0.2.0/24 -all");
    Texts results;
    dns.GetARecords(results);
    EXPECT_THAT(results, ElementsAre("192.0.2.7"));
    EXPECT_EQ(dns.GetSPF(), "v=spf1 ip4:192.0.2.0/24 -all");

    DNSSocket fresh("example.test");
    fresh.GetARecords(results);
    EXPECT_EQ(fresh.GetSPF(), "v=spf1 ip4:192.0.2.0/24 -all");
}

TEST_F(DNSSocketTest, CompressionLoopIsRefused)
{
    // An MX host "x" followed by a pointer back to its own label.
    Reply([](const DNSQuestion& q) {
        const size_t dataStart = q.raw.size() + 2 + 10;  // after the owner pointer and fixed fields
        std::string data;
        DNSReplyBuilder::AppendUInt16(data, 1);
        data += std::string("\x01x", 2);
        data.push_back(static_cast<char>(0xC0 | ((dataStart + 2) >> 8)));
        data.push_back(static_cast<char>((dataStart + 2) & 0xFF));
        return RawAnswers(q, 1, Record(kPointerToQuestion, DNSSocket::kTypeMX, data));
    });
    DNSSocket dns("example.test");
    Texts results;
    dns.GetMXRecords(results);
    EXPECT_THAT(results, IsEmpty());
    EXPECT_THAT(LogLines(), Contains(HasSubstr("Error: DNSSocket::DoQuery - StdException - DNSSocket::ReadName - "
                                               "compression pointer loop, dnsServers(" + m_server.Server() + ")")));
}

TEST_F(DNSSocketTest, AnswerLargerThanTheBufferIsRefused)
{
    Reply([](const DNSQuestion& q) {
        DNSReplyBuilder reply(q);
        for (int i = 0; i < 5; ++i) {
            reply.AddTXT("@", {std::string(250, 'a')});
        }
        return reply.Bytes();
    });
    DNSSocket dns("example.test");
    Texts results;
    dns.GetTXTRecords(results);
    EXPECT_THAT(results, IsEmpty());
    EXPECT_THAT(LogLines(), Contains(HasSubstr("Error: DNSSocket::DoQuery - StdException - UDPSocket::Read - reading "
                                               "from 127.0.0.1:")));
    EXPECT_THAT(LogLines(), Contains(HasSubstr(" failed with code 90: Message too long")));
}

TEST_F(DNSSocketTest, RepliesWithAWrongIdOrSourceAreDropped)
{
    m_server.SetHandler([](const DNSQuestion& q) {
        const std::string good = DNSReplyBuilder(q).AddA("@", "192.0.2.9").Bytes();
        const std::string wrongId = DNSReplyBuilder(q).SetId(static_cast<uint16_t>(q.id + 1)).AddA("@", "6.6.6.6").Bytes();
        const std::string spoofed = DNSReplyBuilder(q).AddA("@", "6.6.6.7").Bytes();
        return Datagrams{{wrongId, false}, {spoofed, true}, {good, false}};
    });
    DNSSocket dns("example.test");
    Texts results;
    dns.GetARecords(results);
    EXPECT_THAT(results, ElementsAre("192.0.2.9"));
}

TEST_F(DNSSocketTest, QueryIdsAreRandom)
{
    m_server.AddA("example.test", "192.0.2.1");
    std::set<uint16_t> ids;
    for (int i = 0; i < 6; ++i) {
        DNSSocket dns("example.test");
        Texts results;
        dns.GetARecords(results);
        ASSERT_THAT(results, ElementsAre("192.0.2.1"));
    }
    for (const DNSQuestion& question : m_server.Questions()) {
        ids.insert(question.id);
    }
    EXPECT_GT(ids.size(), 1u);
}

TEST_F(DNSSocketTest, SilentServerTimesOut)
{
    m_server.SetSilent();
    DNSSocket dns("example.test");
    dns.SetQueryTimeout(kTimeOutUnderTestMs);
    Texts results;
    const auto start = std::chrono::steady_clock::now();
    dns.GetARecords(results);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kTimeOutUnderTestMs - 10));
    EXPECT_THAT(results, IsEmpty());
    EXPECT_THAT(LogLines(), Contains(HasSubstr("Debug: DNSSocket::DoQuery - UDPSocketTimeoutException - "
                                               "UDPSocket::SelectReadWrite - timed out")));
}

TEST_F(DNSSocketTest, WrongIdAloneEndsInTheTimeOut)
{
    m_server.SetHandler([](const DNSQuestion& q) {
        return Datagrams{{DNSReplyBuilder(q).SetId(static_cast<uint16_t>(q.id ^ 0x5A5A)).AddA("@", "6.6.6.6").Bytes(), false}};
    });
    DNSSocket dns("example.test");
    dns.SetQueryTimeout(kTimeOutUnderTestMs);
    Texts results;
    dns.GetARecords(results);
    EXPECT_THAT(results, IsEmpty());
}

// A reply to another question, one under a failing code or records owned
// by another name never answer the query: each reply would otherwise give
// 192.0.2.66. A reply to another question is dropped as a forged one is,
// so the server's real reply after it still counts.
TEST_F(DNSSocketTest, OnlyAReplyToTheQuestionAndRecordsOfTheAskedNameAnswer)
{
    std::string longName = "example.test";
    for (char label = 'a'; label < 'a' + 16; ++label) {
        longName = std::string(60, label) + "." + longName;  // 988 bytes in all
    }
    struct Case {
        const char* name;
        std::function<std::string(const DNSQuestion&)> reply;
        Texts expected;
        DNSSocket::Outcome outcome;
    };
    const auto listed = [](const DNSQuestion& q) { return DNSReplyBuilder(q); };
    const Case cases[] = {
        {"NXDOMAIN with a record", [&](const DNSQuestion& q) { return listed(q).SetResponseCode(3).AddA("@", "192.0.2.66").Bytes(); },
         {}, DNSSocket::Outcome::kAnswered},
        {"SERVFAIL with a record", [&](const DNSQuestion& q) { return listed(q).SetResponseCode(2).AddA("@", "192.0.2.66").Bytes(); },
         {}, DNSSocket::Outcome::kFailed},
        {"REFUSED with a record", [&](const DNSQuestion& q) { return listed(q).SetResponseCode(5).AddA("@", "192.0.2.66").Bytes(); },
         {}, DNSSocket::Outcome::kFailed},
        {"FORMERR with a record", [&](const DNSQuestion& q) { return listed(q).SetResponseCode(1).AddA("@", "192.0.2.66").Bytes(); },
         {}, DNSSocket::Outcome::kFailed},
        {"REFUSED without a question", [&](const DNSQuestion& q) { return listed(q).SetResponseCode(5).RemoveQuestion().Bytes(); },
         {}, DNSSocket::Outcome::kFailed},
        {"a record of another name", [&](const DNSQuestion& q) { return listed(q).AddA("other.test", "192.0.2.66").Bytes(); },
         {}, DNSSocket::Outcome::kAnswered},
        {"a record of a name under it", [&](const DNSQuestion& q) { return listed(q).AddA("x.example.test", "192.0.2.66").Bytes(); },
         {}, DNSSocket::Outcome::kAnswered},
        {"a record of a 988-byte name", [&](const DNSQuestion& q) { return listed(q).AddA(longName, "192.0.2.66").Bytes(); },
         {}, DNSSocket::Outcome::kAnswered},
        {"an alias of another name", [&](const DNSQuestion& q) {
             return listed(q).AddCNAME("other.test", "target.test").AddA("target.test", "192.0.2.66").Bytes();
         }, {}, DNSSocket::Outcome::kAnswered},
        {"the name's alias", [&](const DNSQuestion& q) {
             return listed(q).AddCNAME("@", "target.test").AddA("target.test", "192.0.2.66").Bytes();
         }, {"192.0.2.66"}, DNSSocket::Outcome::kAnswered},
        {"aliases in a loop", [&](const DNSQuestion& q) {
             return listed(q).AddCNAME("@", "loop.test").AddCNAME("loop.test", "example.test").AddA("loop.test", "192.0.2.66").Bytes();
         }, {"192.0.2.66"}, DNSSocket::Outcome::kAnswered},
        {"the name in capitals", [&](const DNSQuestion& q) { return listed(q).AddA("EXAMPLE.Test", "192.0.2.66").Bytes(); },
         {"192.0.2.66"}, DNSSocket::Outcome::kAnswered},
        {"the question in capitals", [&](const DNSQuestion& q) {
             return listed(q).SetQuestion("Example.TEST", q.type).AddA("@", "192.0.2.66").Bytes();
         }, {"192.0.2.66"}, DNSSocket::Outcome::kAnswered},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reply(c.reply);
        DNSSocket dns("example.test");
        Texts results{"stale"};
        dns.GetARecords(results);
        EXPECT_EQ(results, c.expected);
        EXPECT_EQ(dns.GetOutcome(), c.outcome);
    }

    struct Forged {
        const char* name;
        std::function<std::string(const DNSQuestion&)> reply;
    };
    const Forged forged[] = {
        {"another name", [](const DNSQuestion& q) { return DNSReplyBuilder(q).SetQuestion("other.test", q.type).AddA("@", "6.6.6.6").Bytes(); }},
        {"another type", [](const DNSQuestion& q) { return DNSReplyBuilder(q).SetQuestion(q.name, DNSSocket::kTypeTXT).AddA("@", "6.6.6.6").Bytes(); }},
        {"a second question", [](const DNSQuestion& q) { return DNSReplyBuilder(q).AddQuestion("other.test", q.type).AddA(q.name, "6.6.6.6").Bytes(); }},
        {"no question", [](const DNSQuestion& q) { return DNSReplyBuilder(q).RemoveQuestion().AddA(q.name, "6.6.6.6").Bytes(); }},
        {"a name a byte longer", [](const DNSQuestion& q) { return DNSReplyBuilder(q).SetQuestion(q.name + "x", q.type).AddA("@", "6.6.6.6").Bytes(); }},
    };
    for (const Forged& f : forged) {
        SCOPED_TRACE(f.name);
        m_server.SetHandler([&f](const DNSQuestion& q) {
            return Datagrams{{f.reply(q), false}, {DNSReplyBuilder(q).AddA("@", "192.0.2.9").Bytes(), false}};
        });
        DNSSocket dns("example.test");
        Texts results;
        dns.GetARecords(results);
        EXPECT_THAT(results, ElementsAre("192.0.2.9"));

        // Alone, it is no reply at all.
        Reply(f.reply);
        DNSSocket alone("example.test");
        alone.SetQueryTimeout(kTimeOutUnderTestMs);
        alone.GetARecords(results);
        EXPECT_THAT(results, IsEmpty());
        EXPECT_EQ(alone.GetOutcome(), DNSSocket::Outcome::kTimedOut);
    }

    // The same over TCP, after a cut UDP answer.
    m_server.SetHandler([](const DNSQuestion& q) {
        if (!q.overTcp) {
            return Datagrams{{DNSReplyBuilder(q).SetTruncated().Bytes(), false}};
        }
        return Datagrams{{DNSReplyBuilder(q).SetQuestion("other.test", q.type).AddA("@", "6.6.6.6").Bytes(), false},
                         {DNSReplyBuilder(q).AddA("@", "192.0.2.10").Bytes(), false}};
    });
    DNSSocket overTcp("example.test");
    Texts results;
    overTcp.GetARecords(results);
    EXPECT_THAT(results, ElementsAre("192.0.2.10"));
}

TEST_F(DNSSocketTest, ServersAreTakenInTurn)
{
    FakeDNSServer second;
    Config::Set("dns_server2", second.Server());
    std::vector<std::string> used;
    for (int i = 0; i < 3; ++i) {
        used.push_back(DNSSocket("example.test").GetDNSServer());
    }
    EXPECT_THAT(used, ElementsAre(m_server.Server(), second.Server(), m_server.Server()));
}

TEST_F(DNSSocketTest, ServerThatIsNotAnAddressFailsTheCall)
{
    Config::Set("dns_server1", "dns.example.test");
    DNSSocket dns("example.test");
    Texts results;
    EXPECT_THROW(dns.GetARecords(results), UDPSocketException);
}

TEST(DNSSocketCodecTest, EncodeName)
{
    const std::pair<std::string, std::string> cases[] = {
        {"a.bc", std::string("\x01" "a\x02" "bc\x00", 6)},
        {"a.bc.", std::string("\x01" "a\x02" "bc\x00", 6)},
        {"", std::string("\x00", 1)},
        {std::string(63, 'x'), std::string(1, '\x3f') + std::string(63, 'x') + std::string("\x00", 1)},
    };
    for (const auto& [name, encoded] : cases) {
        EXPECT_EQ(DNSSocket::EncodeName(name), encoded) << name;
    }
    const std::string label(63, 'x');
    const std::string tooLong = label + "." + label + "." + label + "." + label;  // 257 bytes encoded
    for (const std::string& bad : {std::string("a..b"), std::string(".a"), std::string(64, 'x'), tooLong}) {
        EXPECT_THROW(DNSSocket::EncodeName(bad), StdException) << bad;
    }
}

TEST(DNSSocketCodecTest, ReadNameReportsItsLengthInPlace)
{
    // 12 filler bytes, "example.test" at 12, "www" + pointer at 26, a bare
    // pointer at 32.
    const std::string message = std::string(12, '\0') + std::string("\x07" "example\x04" "test\x00", 14) +
                                std::string("\x03" "www\xC0\x0C", 6) + std::string("\xC0\x1A", 2);
    size_t length = 0;
    EXPECT_EQ(DNSSocket::ReadName(message, 12, length), "example.test");
    EXPECT_EQ(length, 14u);
    EXPECT_EQ(DNSSocket::ReadName(message, 26, length), "www.example.test");
    EXPECT_EQ(length, 6u);
    EXPECT_EQ(DNSSocket::ReadName(message, 32, length), "www.example.test");
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(DNSSocket::ReadName(std::string(1, '\0'), 0, length), "");
    EXPECT_EQ(length, 1u);
}

TEST(DNSSocketCodecTest, ResolvConfNameservers)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("resolv.conf"), "# comment\n"
                                                    "search example.test\n"
                                                    "nameserver 192.0.2.53\n"
                                                    "nameserver  2001:db8::53\n"
                                                    "nameserver\t198.51.100.53 # second\n"
                                                    "options edns0\n");
    EXPECT_THAT(DNSSocket::ReadResolvConf(dir.File("resolv.conf")), ElementsAre("192.0.2.53", "198.51.100.53"));
    EXPECT_THAT(DNSSocket::ReadResolvConf(dir.File("missing")), IsEmpty());
}
