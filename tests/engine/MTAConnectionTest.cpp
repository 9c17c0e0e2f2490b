// The session's connection to the MTA against a fake MTA on 127.0.0.1: a
// connection kept idle is ended with QUIT by the idle timer once its time
// has passed, and is untouched when taken back in time.

#include "engine/IContext.h"
#include "engine/MTAConnection.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"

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

}  // namespace mtaconnection
}  // namespace
