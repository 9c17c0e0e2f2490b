// The gateway's peers played as an attacker would play them, through the
// real zarn program: an MTA whose replies come out of turn, run long or
// break the reply grammar, and a DNS server whose answers answer another
// question. Each row stands beside its control: no mail is acked that the
// MTA refused, none reaches the MTA twice, and no answer to another
// question lists a client or lets a sender pass SPF.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeDNSServer.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {
// Apart from the other files of a unity build.
namespace hostilepeer {

using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::DNSQuestion;
using testsupport::DNSReplyBuilder;
using testsupport::FakeDNSServer;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using Datagrams = std::vector<FakeDNSServer::Datagram>;

// The program judges the client as this documentation address.
constexpr const char* kOutsideClient = "test_client_ip=203.0.113.7\n";
constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kMTAFailed = "451 smtp server, please try again later";
constexpr const char* kMTALost = "451 4.4.2 smtp server connection lost, please try again later";
constexpr const char* kRefused = "554 Rejected, possibly spam.";
constexpr const char* kGreyListed = "451 smtp server, please try again later.";
constexpr const char* kDelivered = "0";
constexpr const char* kError = "3";
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeTXT = 16;

class HostilePeerTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
        }
    }

    void Start(const std::string& settings, bool greyListing)
    {
        GatewaySetup setup;
        setup.settings = kOutsideClient + settings;
        setup.database = {{"gray_listing", greyListing ? "1" : "0"}};
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }

    // One mail from the sender; the reply to MAIL when it is not accepted,
    // else the reply to the end of its data.
    std::string Send(const std::string& sender = "sender@outside.example")
    {
        auto client = m_gateway.Client();
        client->ReadReply();
        client->Command("EHLO client.outside.example");
        const std::string mail = client->Command("MAIL FROM:<" + sender + ">");
        if (mail != "250 2.1.0 Ok") {
            client->Command("QUIT");
            return mail;
        }
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        client->Command("DATA");
        client->Send("Subject: figures");
        client->Send("");
        client->Send("The figures of the quarter.");
        const std::string reply = client->Command(".", testsupport::SMTPTestClient::kDotTimeoutMs);
        client->Command("QUIT");
        return reply;
    }

    FakeSMTPServer m_mta;
    Gateway m_gateway;
};

std::string LongReply(int lines, const std::string& last)
{
    std::string reply;
    for (int line = 1; line < lines; ++line) {
        reply += "250-line " + std::to_string(line) + "\r\n";
    }
    return reply + last;
}

// RFC 5321 4.1.1.4: the MTA answers a mail's data after its end. A reply
// before it is out of sequence: the client keeps the mail (451) and the
// MTA never gets the end of it. After the end a reply too long to keep is
// still the MTA's answer, and a reply outside the grammar is a failing
// MTA's, with or without the kept connection.
TEST_F(HostilePeerTest, TheMTAsRepliesCountOnlyInTheirSequenceAndTheirGrammar)
{
    struct Case {
        const char* name;
        std::string mailReply;
        std::string dataReply;
        std::string dotReply;
        std::string client;  // the reply the client gets
        size_t mails;        // the MTA holds
        const char* status;
    };
    const Case cases[] = {
        {"control", "250 2.1.0 Ok", "354 go", kQueued, kQueued, 1, kDelivered},
        {"a 250 before the data", "250 2.1.0 Ok", "354 go\r\n250 2.0.0 early", "554 5.7.1 refused after all",
         kMTAFailed, 0, kError},
        {"a 554 before the data", "250 2.1.0 Ok", "354 go\r\n554 5.7.1 early", kQueued, kMTAFailed, 0, kError},
        {"control: three lines after the data", "250 2.1.0 Ok", "354 go", "250-one\r\n250-two\r\n250 queued",
         "250-one\n250-two\n250 queued", 1, kDelivered},
        {"5,000 lines after the data", "250 2.1.0 Ok", "354 go", LongReply(5000, "250 queued"), "", 1, kDelivered},
        {"a code with a letter", "250 2.1.0 Ok", "354 go", "2x0 hm", kMTAFailed, 1, kError},
        {"a code out of range", "250 2.1.0 Ok", "354 go", "999 odd", kMTAFailed, 1, kError},
        {"a bare CR", "250 2.1.0 Ok", "354 go", "250 ok\rINJECT 550 x", kMTAFailed, 1, kError},
        {"control: MAIL", "250 ok", "354 go", kQueued, kQueued, 1, kDelivered},
        {"a bare CR at MAIL", "250 ok\rINJECT 550 x", "354 go", kQueued, kMTALost, 0, "none"},
    };
    for (const bool replay : {true, false}) {
        SCOPED_TRACE(replay ? "the connection kept across the verdict" : "the data relayed as it comes");
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = std::string(kOutsideClient) + "use_replay=" + (replay ? "1" : "0") + "\n";
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            mta.SetReply("MAIL", c.mailReply);
            mta.SetReply("DATA", c.dataReply);
            mta.SetReply(".", c.dotReply);
            const size_t mailsBefore = mta.Mails().size();
            const size_t rowsBefore = gateway.Query("select track_id from track;").size();
            auto client = gateway.Client();
            client->ReadReply();
            client->Command("EHLO client.outside.example");
            const std::string mailReply = client->Command("MAIL FROM:<sender@outside.example>");
            std::string reply = mailReply;
            if (mailReply == "250 ok" || mailReply == "250 2.1.0 Ok") {
                EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
                client->Command("DATA");
                client->Send("Subject: figures");
                client->Send("");
                client->Send("The figures of the quarter.");
                reply = client->Command(".", testsupport::SMTPTestClient::kDotTimeoutMs);
            }
            client->Command("QUIT");
            if (c.client.empty()) {
                // The MTA's code, and what of its reply could be kept.
                EXPECT_THAT(reply, testing::StartsWith("250-line 1\n250-line 2\n"));
                EXPECT_THAT(reply, testing::EndsWith("\n250 queued"));
                EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n') + 1, 100);
            } else {
                EXPECT_EQ(reply, c.client);
            }
            EXPECT_THAT(reply, testing::Not(HasSubstr("INJECT")));
            ASSERT_TRUE(mta.WaitForIdle());
            EXPECT_EQ(mta.Mails().size() - mailsBefore, c.mails);
            const auto rows = gateway.Query("select status_id from track order by track_id;");
            if (std::string(c.status) == "none") {
                EXPECT_EQ(rows.size(), rowsBefore);
            } else {
                ASSERT_EQ(rows.size(), rowsBefore + 1);
                EXPECT_EQ(rows.back(), c.status);
            }
        }
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

// The DNS replies a hostile server may send for a question: each would
// list the client (or let the sender pass SPF) if it counted. A reply to
// another question is followed by the server's true answer (no records),
// so a gateway that drops it gets that one at once.
struct ForgedReply {
    const char* name;
    std::function<Datagrams(const DNSQuestion&, const std::function<void(DNSReplyBuilder&)>&)> reply;
};

std::vector<ForgedReply> ForgedReplies()
{
    const auto one = [](DNSReplyBuilder reply) { return Datagrams{{reply.Bytes(), false}}; };
    const auto thenNothing = [](const DNSQuestion& q, DNSReplyBuilder forged) {
        return Datagrams{{forged.Bytes(), false}, {DNSReplyBuilder(q).SetResponseCode(3).Bytes(), false}};
    };
    std::string longName = "example.test";
    for (char label = 'a'; label < 'a' + 16; ++label) {
        longName = std::string(60, label) + "." + longName;
    }
    using Add = std::function<void(DNSReplyBuilder&)>;
    return {
        {"NXDOMAIN with the record",
         [one](const DNSQuestion& q, const Add& add) { DNSReplyBuilder r(q); add(r); return one(r.SetResponseCode(3)); }},
        {"SERVFAIL with the record",
         [one](const DNSQuestion& q, const Add& add) { DNSReplyBuilder r(q); add(r); return one(r.SetResponseCode(2)); }},
        {"REFUSED with the record",
         [one](const DNSQuestion& q, const Add& add) { DNSReplyBuilder r(q); add(r); return one(r.SetResponseCode(5)); }},
        {"FORMERR with the record",
         [one](const DNSQuestion& q, const Add& add) { DNSReplyBuilder r(q); add(r); return one(r.SetResponseCode(1)); }},
        {"another name asked",
         [thenNothing](const DNSQuestion& q, const Add& add) {
             DNSReplyBuilder r(q);
             r.SetQuestion("x" + q.name, q.type);
             add(r);
             return thenNothing(q, r);
         }},
        {"another type asked",
         [thenNothing](const DNSQuestion& q, const Add& add) {
             DNSReplyBuilder r(q);
             r.SetQuestion(q.name, q.type == kTypeA ? kTypeTXT : kTypeA);
             add(r);
             return thenNothing(q, r);
         }},
        {"the record of another name",
         [one](const DNSQuestion& q, const Add&) {
             DNSReplyBuilder r(q);
             r.AddA("x" + q.name, "127.0.0.2").AddTXT("x" + q.name, {"v=spf1 ip4:203.0.113.7 -all"});
             return one(r);
         }},
        {"the record of a 988-byte name",
         [one, longName](const DNSQuestion& q, const Add&) {
             DNSReplyBuilder r(q);
             if (q.type == kTypeA) {
                 r.AddA(longName, "127.0.0.2");
             } else {
                 r.AddTXT(longName, {"v=spf1 ip4:203.0.113.7 -all"});
             }
             return one(r);
         }},
        {"control: the answer",
         [one](const DNSQuestion& q, const Add& add) { DNSReplyBuilder r(q); add(r); return one(r); }},
    };
}

TEST_F(HostilePeerTest, ABlockListAnswerToAnotherQuestionListsNoClient)
{
    // Each mail asks again: no listing is remembered from the control.
    Start("rbl_use_cache=0\n", false);
    for (const ForgedReply& forged : ForgedReplies()) {
        SCOPED_TRACE(forged.name);
        m_gateway.DNS().SetHandler([&forged](const DNSQuestion& q) {
            if (q.name != "7.113.0.203.ip2.rbl.invalid" || q.type != kTypeA) {
                return Datagrams{{DNSReplyBuilder(q).SetResponseCode(3).Bytes(), false}};
            }
            return forged.reply(q, [](DNSReplyBuilder& r) { r.AddA("@", "127.0.0.2"); });
        });
        const bool control = std::string(forged.name).starts_with("control");
        EXPECT_EQ(Send(), control ? kRefused : kQueued);
    }
    EXPECT_EQ(m_mta.Mails().size(), ForgedReplies().size() - 1);
}

TEST_F(HostilePeerTest, AnSPFAnswerToAnotherQuestionPassesNoSender)
{
    // A pass would skip grey listing: without one each first mail waits.
    Start("", true);
    int row = 0;
    for (const ForgedReply& forged : ForgedReplies()) {
        SCOPED_TRACE(forged.name);
        const std::string domain = "row" + std::to_string(++row) + ".spf.example";
        m_gateway.DNS().SetHandler([&forged, domain](const DNSQuestion& q) {
            if (q.name != domain || q.type != kTypeTXT) {
                return Datagrams{{DNSReplyBuilder(q).SetResponseCode(3).Bytes(), false}};
            }
            return forged.reply(q, [](DNSReplyBuilder& r) { r.AddTXT("@", {"v=spf1 ip4:203.0.113.7 -all"}); });
        });
        const bool control = std::string(forged.name).starts_with("control");
        EXPECT_EQ(Send("sender@" + domain), control ? kQueued : kGreyListed);
    }
    EXPECT_THAT(m_gateway.Query("select value from gray_listing_friends;"),
                ElementsAre("sender@row" + std::to_string(row) + ".spf.example"));
}

}  // namespace hostilepeer
}  // namespace
