// The requests under way as a stop sees them: named with their step once
// their head has arrived, and ended by the stop's cut whatever they are
// doing: a connection waiting for its client is shut down, and work that
// runs without it (an answer's checksum) stops at its next step.

#include "framework/net/SocketException.h"
#include "tests/web/WebTestConnection.h"
#include "web/PageWork.h"
#include "web/WebConfigure.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <sys/socket.h>
#include <thread>

using testsupport::WebTestConnection;

namespace {

class PageWorkTest : public testing::Test {
protected:
    void TearDown() override { PageWork::Reopen(); }

    const WebConfigure m_configure;
};

TEST_F(PageWorkTest, RequestsAreNamedWithTheirStepOnceTheirHeadHasArrived)
{
    struct Case {
        PageWork::Step step;
        const char* named;
    };
    const Case cases[] = {
        {PageWork::Step::kHead, ""},
        {PageWork::Step::kBody, "POST /WhiteListing.srv (its body arriving)"},
        {PageWork::Step::kBuilding, "POST /WhiteListing.srv (building its answer)"},
        {PageWork::Step::kWriting, "POST /WhiteListing.srv (writing its answer)"},
    };
    for (const Case& c : cases) {
        WebTestConnection connection;
        const PageWork::Scope work(connection.Server().GetHandle());
        PageWork::SetLine("POST /WhiteListing.srv HTTP/1.1");
        PageWork::SetStep(c.step);
        EXPECT_EQ(PageWork::Describe(), c.named);
    }
    EXPECT_EQ(PageWork::Describe(), "") << "a request that ended is no longer named";

    // Two at once, each from its own thread.
    WebTestConnection first;
    const PageWork::Scope work(first.Server().GetHandle());
    PageWork::SetLine("GET /Main.srv HTTP/1.1");
    PageWork::SetStep(PageWork::Step::kWriting);
    std::thread other([] {
        WebTestConnection second;
        const PageWork::Scope work(second.Server().GetHandle());
        PageWork::SetLine("GET /Bypass.srv HTTP/1.1");
        PageWork::SetStep(PageWork::Step::kBuilding);
        const std::string named = PageWork::Describe();
        EXPECT_NE(named.find("GET /Main.srv (writing its answer)"), std::string::npos) << named;
        EXPECT_NE(named.find("GET /Bypass.srv (building its answer)"), std::string::npos) << named;
    });
    other.join();
}

// The cut shuts the connection of a request under way down, so its client
// sees the end, and a page's answer stops before its checksum is done.
TEST_F(PageWorkTest, TheCutEndsTheConnectionAndTheWorkOfARequestUnderWay)
{
    WebTestConnection connection;
    connection.Send("GET /large.srv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const PageWork::Scope work(connection.Server().GetHandle());
    WebRequest request(connection.Server());
    WebResponse response(request, connection.Server());
    EXPECT_FALSE(PageWork::IsCut());
    EXPECT_NO_THROW(PageWork::CheckCut());

    PageWork::Cut();
    EXPECT_TRUE(PageWork::IsCut());
    EXPECT_THROW(PageWork::CheckCut(), SocketAbandonedException);
    EXPECT_THROW(response.Send(std::string(4 << 20, 'x'), true), SocketAbandonedException);
    EXPECT_EQ(connection.Received(), "") << "nothing of the answer went out";
    char byte = 0;
    EXPECT_EQ(::send(connection.Server().GetHandle(), &byte, 1, MSG_NOSIGNAL), -1) << "the connection is shut down";

    PageWork::Reopen();
    EXPECT_NO_THROW(PageWork::CheckCut());
}

}  // namespace
