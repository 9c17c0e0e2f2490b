// The session's connection to the MTA against a fake MTA on 127.0.0.1: a
// connection kept idle is ended with QUIT by the idle timer once its time
// has passed, and is untouched when taken back in time; replies are read by
// their grammar and in their sequence.

#include "engine/IContext.h"
#include "engine/MTAConnection.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "framework/net/SocketException.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {
// Apart from the other files of a unity build.
namespace mtaconnection {

using testing::ElementsAre;
using testsupport::FakeSMTPServer;

constexpr int kWaitMs = testsupport::kHangGuardMs;
// Far longer than any test runs.
constexpr int kLongKeepMs = 10 * testsupport::kHangGuardMs;

class QuietContext : public fwk::IContext {
public:
    Verdict ProcessEmail() override { return {}; }
};

class MTAConnectionTest : public testing::Test {
protected:
    // A connection that has greeted and said EHLO.
    void Open()
    {
        m_connection.SetTarget("127.0.0.1", m_mta.PortText());
        m_connection.SetTimeout(kWaitMs);
        ASSERT_TRUE(m_connection.Connect());
        ASSERT_EQ(m_connection.Exchange("EHLO gateway.test", false).code, "250");
    }

    FakeSMTPServer m_mta;
    QuietContext m_context;
    MTAConnection m_connection{m_context};
};

TEST_F(MTAConnectionTest, AConnectionKeptPastItsTimeIsEndedWithQuit)
{
    Open();
    m_connection.Keep(1);
    ASSERT_TRUE(m_mta.WaitForEndedConnections(1, kWaitMs));
    EXPECT_THAT(m_mta.Lines(), ElementsAre("EHLO gateway.test", "QUIT"));
    EXPECT_FALSE(m_connection.Resume());
    EXPECT_FALSE(m_connection.IsOpen());
    // The next connection starts afresh.
    EXPECT_TRUE(m_connection.Connect());
    EXPECT_EQ(m_connection.GetGreeting(), "220 fake.test ESMTP");
}

TEST_F(MTAConnectionTest, AConnectionTakenBackInTimeIsUntouchedAndClosingAKeptOneSaysQuit)
{
    Open();
    m_connection.Keep(kLongKeepMs);
    ASSERT_TRUE(m_connection.Resume());
    EXPECT_EQ(m_connection.Exchange("NOOP", false).code, "250");
    m_connection.Keep(kLongKeepMs);
    m_connection.Close();
    ASSERT_TRUE(m_mta.WaitForEndedConnections(1, kWaitMs));
    EXPECT_THAT(m_mta.Lines(), ElementsAre("EHLO gateway.test", "NOOP", "QUIT"));
    EXPECT_FALSE(m_connection.IsOpen());
}

TEST(MTAReplyLineTest, OnlyLinesOfTheReplyGrammarAreReplies)
{
    struct Case {
        std::string line;
        bool reply;
    };
    const Case cases[] = {
        {"250 ok", true},
        {"250-first line", true},
        {"250", true},
        {"250-", true},
        {"554 5.7.1 refused\tfor cause", true},
        {"220 mx.example.org ESMTP \xC3\xA9t\xC3\xA9", true},
        {"559 the highest", true},
        {"599 second digit past 5", false},
        {"2x0 hm", false},
        {"999 odd", false},
        {"199 low", false},
        {"260 second digit", false},
        {"25 short", false},
        {"25", false},
        {"250ok", false},
        {"250_ok", false},
        {"250 ok\rINJECT 550 x", false},
        {"250 ok\r", false},
        {std::string("250 ok\0x", 8), false},
        {"250 ok\x7f", false},
        {"250 \x1b[31mred", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MTAConnection::IsReplyLine(c.line), c.reply) << testing::PrintToString(c.line);
    }
}

TEST_F(MTAConnectionTest, AReplyOutsideTheGrammarIsAFailingMTAs)
{
    m_mta.SetReply("NOOP", "250 ok\rINJECT 550 x");
    Open();
    EXPECT_THROW(m_connection.Exchange("NOOP", false), SocketException);
    EXPECT_FALSE(m_connection.AwaitsCommand());
}

// More lines than are kept: before the end of data a broken MTA's; after
// it the MTA's word on a mail it may hold, so its code stands.
TEST_F(MTAConnectionTest, AReplyTooLongToKeepFailsACommandButAnswersTheEndOfData)
{
    std::string longReply;
    for (int line = 1; line < 5000; ++line) {
        longReply += "250-line " + std::to_string(line) + "\r\n";
    }
    m_mta.SetReply("NOOP", longReply + "250 done");
    m_mta.SetReply(".", longReply + "250 queued");
    Open();
    EXPECT_THROW(m_connection.Exchange("NOOP", false), SocketException);
    m_connection.Close();

    Open();
    ASSERT_EQ(m_connection.Exchange("MAIL FROM:<a@example.org>", false).code, "250");
    ASSERT_EQ(m_connection.Exchange("RCPT TO:<b@example.org>", false).code, "250");
    ASSERT_EQ(m_connection.Exchange("DATA", false).code, "354");
    m_connection.SendData({"Subject: hi"}, true, std::nullopt, "body\r\n");
    const MTAConnection::Reply reply = m_connection.ReadDataDoneReply();
    EXPECT_EQ(reply.code, "250");
    ASSERT_EQ(reply.lines.size(), MTAConnection::kMaximumReplyLines);
    EXPECT_EQ(reply.lines.front(), "250-line 1");
    EXPECT_EQ(reply.lines.back(), "250 queued");
    EXPECT_TRUE(m_connection.AwaitsCommand());
}

// The MTA answers a mail's data after its end; bytes before it are out of
// sequence, and the end of data never goes after them.
TEST_F(MTAConnectionTest, AReplyBeforeTheEndOfDataIsOutOfSequence)
{
    struct Case {
        const char* name;
        const char* dataReply;
        bool outOfSequence;
    };
    const Case cases[] = {
        {"354 alone", "354 go", false},
        {"354, then 250 at once", "354 go\r\n250 2.0.0 early", true},
        {"354, then 554 at once", "354 go\r\n554 5.7.1 no", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        mta.SetReply("DATA", c.dataReply);
        MTAConnection connection(m_context);
        connection.SetTarget("127.0.0.1", mta.PortText());
        connection.SetTimeout(kWaitMs);
        ASSERT_TRUE(connection.Connect());
        ASSERT_EQ(connection.Exchange("MAIL FROM:<a@example.org>", false).code, "250");
        ASSERT_EQ(connection.Exchange("RCPT TO:<b@example.org>", false).code, "250");
        ASSERT_EQ(connection.Exchange("DATA", false).code, "354");
        if (c.outOfSequence) {
            EXPECT_THROW(connection.SendData({"Subject: hi"}, true, std::nullopt, "body\r\n"),
                         MTAConnection::OutOfSequence);
            connection.Close();
            ASSERT_TRUE(mta.WaitForEndedConnections(1, kWaitMs));
            EXPECT_THAT(mta.Lines(), testing::Not(testing::Contains(".")));
            EXPECT_TRUE(mta.Mails().empty());
        } else {
            connection.SendData({"Subject: hi"}, true, std::nullopt, "body\r\n");
            EXPECT_EQ(connection.ReadDataDoneReply().code, "250");
            EXPECT_EQ(mta.Mails().size(), 1u);
        }
    }
}

}  // namespace mtaconnection
}  // namespace
