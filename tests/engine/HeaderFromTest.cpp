// The sender a mail's From field names, through the real zarn program: the
// field's first mailbox, read by the address grammar, is what the lists
// meet, the verdict field shows and the track and quarantine rows record.
// A display name or a comment that looks like an address is never the
// sender, nor is the field after the From field; a From field of no
// mailbox leaves the envelope sender to stand in.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace header_from_test {
namespace {

using testing::HasSubstr;
using testing::Not;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;

constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";
constexpr const char* kEnvelopeSender = "env@outside.example";

TEST(HeaderFromTest, TheSenderIsTheFromFieldsOwnMailbox)
{
    struct Case {
        const char* from;
        const char* sender;  // recorded; "" for the envelope's
        bool refused;
    };
    const Case cases[] = {
        {"\"q\"@evil.test", "\"q\"@evil.test", true},
        {"\"a b\"@ex.test", "\"a b\"@ex.test", false},
        {"Name <\"x y\"@ex.test>", "\"x y\"@ex.test", false},
        {"undisclosed-recipients:;", "", false},
        {"MAILER DAEMON <>", "", false},
        // A white-listed address shown as a name or a comment lends the
        // black-listed sender nothing.
        {"\"boss@partner.test\" <spam@evil.test>", "spam@evil.test", true},
        {"(boss@partner.test) spam@evil.test", "spam@evil.test", true},
    };
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    setup.database = {{"gray_listing", "0"}};
    setup.blackListed = {"*@evil.test"};
    setup.whiteListed = {"boss@partner.test"};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        const std::string sender = *c.sender != '\0' ? c.sender : kEnvelopeSender;
        const size_t mailsBefore = mta.ReceivedMails().size();
        auto client = gateway.Client();
        client->ReadReply();
        client->Command("EHLO client.outside.example");
        client->Command(std::string("MAIL FROM:<") + kEnvelopeSender + ">");
        client->Command("RCPT TO:<u9@local.test>");
        client->Command("DATA");
        client->Send(std::string("From: ") + c.from);
        client->Send("To: u9@local.test");
        client->Send("Subject: whose mail");
        client->Send("");
        client->Send("text");
        EXPECT_EQ(client->Command("."), c.refused ? kRefused : kQueued);
        client->Command("QUIT");
        EXPECT_EQ(gateway.Query("select status_id || '|' || email_from from track order by track_id desc limit 1;"),
                  std::vector<std::string>{(c.refused ? "1|" : "0|") + sender});
        if (c.refused) {
            EXPECT_EQ(gateway.Query("select email_from from quarantined order by quarantined_id desc limit 1;"),
                      std::vector<std::string>{sender});
            continue;
        }
        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), mailsBefore + 1);
        if (*c.sender != '\0') {
            EXPECT_THAT(mails.back().data, HasSubstr("\r\nX-ZARN-header-from: <" + sender + ">\r\n"));
        } else {
            EXPECT_THAT(mails.back().data, Not(HasSubstr("X-ZARN-header-from:")));
        }
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

}  // namespace
}  // namespace header_from_test
