// Mail built to make the gateway work without end, sent to the real zarn
// program with a fake MTA and a fake DNS server behind it: the session must
// get its reply after bounded work.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/HostileSPFZone.h"
#include "tests/support/LogMessages.h"
#include "tests/support/SMTPTestClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::HostileSPFZone;
using testsupport::SMTPTestClient;

constexpr const char* kMailQueued = "250 2.0.0 Ok: queued";
// Judged as this documentation address; no packet ever goes there.
constexpr const char* kJudgedAsOutside = "test_client_ip=203.0.113.7\n";
// A hang guard only: the reply comes long before.
constexpr int kHostileReplyGuardMs = 2 * testsupport::kHangGuardMs;

class HostileMailTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
        }
    }

    void Start(GatewaySetup setup = {})
    {
        setup.settings = kJudgedAsOutside + setup.settings;
        setup.database.insert(setup.database.begin(), {"gray_listing", "0"});
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }

    // The reply to the end of one mail from the sender.
    std::string Send(const std::string& sender, const std::vector<std::string>& lines)
    {
        auto client = m_gateway.Client();
        client->ReadReply();
        client->Command("HELO client.outside.example");
        EXPECT_EQ(client->Command("MAIL FROM:<" + sender + ">"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        client->Command("DATA");
        for (const std::string& line : lines) {
            client->Send(line);
        }
        const std::string reply = client->Command(".", kHostileReplyGuardMs);
        client->Command("QUIT");
        return reply;
    }

    FakeSMTPServer m_mta;
    Gateway m_gateway;
};

TEST_F(HostileMailTest, HostileSPFRecordsCostAFewQuestionsEach)
{
    Start();
    m_gateway.DNS().SetHandler(HostileSPFZone::Handler());
    struct Case {
        const char* record;
        size_t questions;
        const char* warning;
    };
    // Without bounds these cost about 10,000, 1,000 and 1,000,000 questions.
    const Case cases[] = {
        {"mx", 2, "more than 10 MX hosts for (mx.hostile.example)"},
        {"include", 11, "more than 10 terms that ask DNS"},
        {"mixed", 11, "more than 10 terms that ask DNS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const size_t before = HostileSPFZone::CountQuestions(m_gateway.DNS().Questions());
        const std::string domain = HostileSPFZone::SenderDomain(c.record);
        EXPECT_EQ(Send("sender@" + domain, {"Subject: hello", "", "A short mail."}), kMailQueued);
        EXPECT_EQ(HostileSPFZone::CountQuestions(m_gateway.DNS().Questions()) - before, c.questions);
        // The program's logger thread writes the line.
        EXPECT_TRUE(testsupport::WaitForLogMessage(
            m_gateway.LogFolder(), "Warning: SPFCheck - domain(" + domain + ") - " + c.warning + ", no pass",
            std::chrono::milliseconds(kHostileReplyGuardMs)));
    }
}

}  // namespace
