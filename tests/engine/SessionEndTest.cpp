// How the gateway ends a session, against the real zarn program with a fake
// MTA behind it: after a refusal that ends the session the client's next
// command is answered "421 4.7.0 closing connection" (QUIT still gets its
// 221) before the close, a client line that does not come in time gets
// "421 4.4.2 timeout" before the cut, and the commands the gateway refuses
// count towards the failure limit before the greeting as after it, an empty
// line never (empty lines end a session three in a row). A
// sending MTA that meets a silent close logs a lost connection and defers
// the rest of its batch.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

namespace {
// Apart from the other files of a unity build.
namespace sessionend {

using testing::EndsWith;
using testing::HasSubstr;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::SMTPTestClient;

constexpr const char* kFilteredEhlo =
    "250-fake.test\n250-SIZE 10240000\n250-AUTH PLAIN LOGIN\n250-8BITMIME\n250 HELP";
constexpr const char* kLocalData = "354 Enter mail, end with \".\" on a line by itself";
constexpr const char* kClosing = "421 4.7.0 closing connection";
constexpr const char* kTimeout = "421 4.4.2 timeout";
constexpr const char* kRefused = "554 Rejected, possibly spam.";
constexpr const char* kMTAFailed = "451 smtp server, please try again later";
constexpr const char* kRelayLimit = "550 5.7.1 Relay not allowed, multiple failures, bye...";
constexpr const char* kMTALimit = "550 5.7.1 smtp server, multiple failures, bye...";
constexpr const char* kNotImplemented = "502 5.5.1 Command not implemented";
constexpr const char* kOutsideClient = "test_client_ip=203.0.113.7\n";
// A hang guard only: every reply comes long before.
constexpr int kStreamLimitMs = testsupport::kHangGuardMs;

struct Step {
    std::string send;
    std::string reply;
};

class SessionEndTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
        }
    }

    void Start(const std::string& settings = "")
    {
        GatewaySetup setup;
        setup.settings = kOutsideClient + settings;
        setup.database = {{"gray_listing", "0"}};
        setup.blackListed = {"*@spam.example"};
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }

    static void Run(SMTPTestClient& client, const std::vector<Step>& steps)
    {
        for (const Step& step : steps) {
            EXPECT_EQ(client.Command(step.send), step.reply) << "after " << step.send;
        }
    }

    // The whole stream in one write, and everything the gateway says until
    // it closes: a slow test client cannot change what the gateway reads.
    std::string Stream(const std::string& text) const
    {
        testsupport::UniqueFd connection = testsupport::ConnectTo("127.0.0.1", m_gateway.ProxyPort());
        EXPECT_TRUE(connection.IsValid());
        EXPECT_TRUE(testsupport::SendText(connection.Get(), text));
        return testsupport::ReceiveUntilClosed(connection.Get(), kStreamLimitMs);
    }

    FakeSMTPServer m_mta;
    Gateway m_gateway;
};

std::vector<Step> Mail(const std::string& from)
{
    return {{"MAIL FROM:" + from, "250 2.1.0 Ok"}, {"RCPT TO:<rcpt@local.test>", "250 2.1.5 Ok"}, {"DATA", kLocalData}};
}

TEST_F(SessionEndTest, TheNextCommandAfterARefusalThatEndsTheSessionIsAnsweredBeforeTheClose)
{
    Start();
    struct Case {
        const char* name;
        std::function<void(FakeSMTPServer&)> mta;
        const char* from;
        const char* refusal;  // the reply to the end of data
        const char* next;
        const char* answer;
    };
    const auto none = [](FakeSMTPServer&) {};
    const Case cases[] = {
        {"the gateway's 554", none, "<spam@spam.example>", kRefused, "MAIL FROM:<sender@outside.example>", kClosing},
        {"the gateway's 554, then RSET", none, "<spam@spam.example>", kRefused, "RSET", kClosing},
        {"the gateway's 554, then QUIT", none, "<spam@spam.example>", kRefused, "QUIT", "221 bye"},
        {"the MTA's 554 to the end of data",
         [](FakeSMTPServer& mta) { mta.SetNextReply(".", "554 5.7.1 Refused by policy", false); },
         "<sender@outside.example>", "554 5.7.1 Refused by policy", "MAIL FROM:<sender@outside.example>", kClosing},
        {"the MTA's 452 to the end of data",
         [](FakeSMTPServer& mta) { mta.SetNextReply(".", "452 4.3.1 Insufficient system storage", false); },
         "<sender@outside.example>", "452 4.3.1 Insufficient system storage", "RSET", kClosing},
        {"the MTA's 554 to the end of data, then QUIT",
         [](FakeSMTPServer& mta) { mta.SetNextReply(".", "554 5.7.1 Refused by policy", false); },
         "<sender@outside.example>", "554 5.7.1 Refused by policy", "QUIT", "221 bye"},
        {"the MTA's 451 to DATA", [](FakeSMTPServer& mta) { mta.SetNextReply("DATA", "451 4.3.0 Try later", false); },
         "<sender@outside.example>", "451 4.3.0 Try later", "NOOP", kClosing},
        {"the MTA's 554 to DATA",
         [](FakeSMTPServer& mta) { mta.SetNextReply("DATA", "554 5.5.1 No valid recipients", false); },
         "<sender@outside.example>", "554 5.5.1 No valid recipients", "MAIL FROM:<sender@outside.example>", kClosing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.mta(m_mta);
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
        Run(*client, {{"EHLO client.outside.example", kFilteredEhlo}});
        Run(*client, Mail(c.from));
        client->Send("Subject: a mail refused on the way");
        client->Send("");
        EXPECT_EQ(client->Command("."), c.refusal);
        EXPECT_EQ(client->Command(c.next), c.answer);
        EXPECT_TRUE(client->WaitClosed());
    }
}

// At the failure limit only QUIT and RSET are served; any other line hears
// why the connection closes.
TEST_F(SessionEndTest, AtTheFailureLimitAnyOtherCommandIsAnsweredBeforeTheClose)
{
    Start();
    for (const char* sender : {"a", "b", "c", "d"}) {
        m_mta.SetLineReply(std::string("MAIL FROM:<") + sender + "@outside.example>", "553 5.1.8 Sender refused");
    }
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"relay refusals",
         {{"MAIL FROM:<sender@outside.example>", "250 2.1.0 Ok"},
          {"RCPT TO:<a@elsewhere.example>", "550 5.7.1 Relay not allowed"},
          {"RCPT TO:<b@elsewhere.example>", "550 5.7.1 Relay not allowed"},
          {"RCPT TO:<c@elsewhere.example>", kRelayLimit},
          {"NOOP", kClosing}}},
        {"MTA refusals",
         {{"MAIL FROM:<a@outside.example>", "553 5.1.8 Sender refused"},
          {"MAIL FROM:<b@outside.example>", "553 5.1.8 Sender refused"},
          {"MAIL FROM:<c@outside.example>", kMTALimit},
          {"MAIL FROM:<d@outside.example>", kClosing}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
        Run(*client, {{"EHLO client.outside.example", kFilteredEhlo}});
        Run(*client, c.steps);
        EXPECT_TRUE(client->WaitClosed());
    }
    for (const std::string& line : m_mta.Lines()) {
        EXPECT_THAT(line, testing::Not(HasSubstr("d@outside.example")));
        EXPECT_NE(line, "NOOP");
    }
}

// A client that sends a stray empty line after each mail (as some scripts
// do) has every mail taken; three empty lines in a row still end the
// session.
TEST_F(SessionEndTest, EmptyLinesEndASessionOnlyThreeInARow)
{
    Start();
    struct Case {
        const char* name;
        int emptyAfterEachMail;
        const char* lastReply;  // to the empty line after the fourth mail
    };
    const Case cases[] = {
        {"one stray empty line after each mail", 1, "500 5.5.2 Syntax error, command unrecognized"},
        {"three empty lines after a mail", 3, kClosing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = m_mta.Mails().size();
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
        Run(*client, {{"EHLO client.outside.example", kFilteredEhlo}});
        const int mails = c.emptyAfterEachMail == 1 ? 4 : 1;
        std::string reply;
        for (int mail = 0; mail < mails; ++mail) {
            Run(*client, Mail("<sender@outside.example>"));
            client->Send("Subject: mail " + std::to_string(mail));
            client->Send("");
            EXPECT_EQ(client->Command("."), "250 2.0.0 Ok: queued") << "mail " << mail;
            for (int empty = 0; empty < c.emptyAfterEachMail; ++empty) {
                reply = client->Command("");
            }
        }
        EXPECT_EQ(reply, c.lastReply);
        if (c.emptyAfterEachMail == 1) {
            EXPECT_EQ(client->Command("QUIT"), "221 bye");
        }
        EXPECT_TRUE(client->WaitClosed());
        EXPECT_EQ(m_mta.Mails().size(), before + static_cast<size_t>(mails));
    }
}

TEST_F(SessionEndTest, AClientLineThatDoesNotComeInTimeIsToldSo)
{
    Start("client_read_timeout=1000\nclient_quit_timeout=1000\n");
    struct Case {
        const char* name;
        std::string stream;
    };
    const std::string envelope = "EHLO client.outside.example\r\nMAIL FROM:<sender@outside.example>\r\n"
                                 "RCPT TO:<rcpt@local.test>\r\n";
    const Case cases[] = {
        {"no line at all", ""},
        {"half a greeting", "EHLO client.outside"},
        {"no command after the greeting", "EHLO client.outside.example\r\n"},
        {"half a recipient", "EHLO client.outside.example\r\nMAIL FROM:<sender@outside.example>\r\nRCPT TO:<rc"},
        {"no line of the mail", envelope + "DATA\r\n"},
        {"half a header line", envelope + "DATA\r\nSubject: slow"},
        {"half a body line", envelope + "DATA\r\nSubject: slow\r\n\r\nthe body "},
        {"nothing after a refused mail",
         "EHLO client.outside.example\r\nMAIL FROM:<spam@spam.example>\r\nRCPT TO:<rcpt@local.test>\r\nDATA\r\n"
         "Subject: spam\r\n\r\nspam\r\n.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THAT(Stream(c.stream), EndsWith(std::string("\r\n") + kTimeout + "\r\n"));
    }
    EXPECT_TRUE(m_mta.Mails().empty());
}

// XCLIENT, XFORWARD, STARTTLS and BDAT are answered by the gateway: before
// EHLO as after it, each refusal counts.
TEST_F(SessionEndTest, CommandsRefusedBeforeTheGreetingCountTowardsTheLimit)
{
    Start();
    const char* const commands[] = {"XCLIENT ADDR=198.51.100.1", "XFORWARD ADDR=198.51.100.1", "STARTTLS",
                                    "BDAT 10 LAST"};
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
        Run(*client, {{command, kNotImplemented},
                      {command, kNotImplemented},
                      {command, kMTALimit},
                      {"EHLO client.outside.example", kClosing}});
        EXPECT_TRUE(client->WaitClosed());
    }
    // The mixed count: two before the greeting, one after.
    auto client = m_gateway.Client();
    EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
    Run(*client, {{"STARTTLS", kNotImplemented},
                  {"XCLIENT ADDR=198.51.100.1", kNotImplemented},
                  {"EHLO client.outside.example", kFilteredEhlo},
                  {"BDAT 10 LAST", kMTALimit},
                  {"QUIT", "221 bye"}});
    EXPECT_TRUE(client->WaitClosed());
    const auto lines = m_mta.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "EHLO client.outside.example"), 1);
    for (const std::string& line : lines) {
        EXPECT_THAT(line, testing::AnyOf("EHLO client.outside.example", "QUIT")) << "relayed";
    }
}

}  // namespace sessionend
}  // namespace
