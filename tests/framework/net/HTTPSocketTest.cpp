#include "framework/Logger.h"
#include "framework/net/HTTPSocket.h"
#include "framework/net/SocketException.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeHostResolver.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/RecordingHTTPServer.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <stdexcept>

using testing::ElementsAre;
using testing::Pair;
using testsupport::RecordingHTTPServer;

namespace {

// Every request here ends long before this unless it hangs.
constexpr int kTimeoutMs = testsupport::kHangGuardMs;
// The .invalid top-level domain is reserved and never resolves in public DNS, so this name leads
// to the server only through the fake resolver.
constexpr const char* kHost = "update.zarn.invalid";

class HTTPSocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        WinsockStartup();
        fwk::Logger::SetSettings(m_dir.Path(), 0, true, true);
        auto resolver = std::make_shared<testsupport::FakeHostResolver>();
        resolver->Add(kHost, {"127.0.0.1"});
        Socket::SetHostResolver(resolver);
    }

    void TearDown() override
    {
        // The resolver and the log settings are set through static calls and would outlast this
        // fixture. They are reset here, while m_dir still exists, because members are destroyed
        // only after TearDown returns.
        Socket::SetHostResolver(nullptr);
        fwk::Logger::SetSettings("", 1, true, true);
    }

    // The bytes of the one request the server recorded.
    std::string OnlyRequest()
    {
        EXPECT_TRUE(m_server.WaitForRequests(1));
        const std::vector<std::string> requests = m_server.Requests();
        // EXPECT_TRUE does not stop the function when the wait fails, so the list may be empty
        // here. Calling front() on it would be undefined; an empty string makes the caller's
        // comparison fail instead.
        return requests.empty() ? std::string() : requests.front();
    }

    testsupport::TempDir m_dir;
    RecordingHTTPServer m_server;
};

TEST_F(HTTPSocketTest, OneShotGetSendsTheTemplateAndReadsTheResponse)
{
    m_server.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
    {
        // This constructor performs the whole exchange itself, so the getters below can be read
        // without a call to Get.
        HTTPSocket socket(kHost, "/version.xml", m_server.PortText(), kTimeoutMs);
        EXPECT_EQ(socket.GetBody(), "hello");
        EXPECT_EQ(socket.GetStatus(), 200);
        EXPECT_EQ(socket.GetContentLength(), 5);
        EXPECT_THAT(socket.GetHeaders(), ElementsAre(Pair("content-length", "5")));
        EXPECT_EQ(socket.GetRequestTimeout(), kTimeoutMs);
    }
    EXPECT_EQ(OnlyRequest(),
              "GET /version.xml HTTP/1.1\r\n"
              "Host: update.zarn.invalid\r\n"
              "User-Agent: HTTPSocket/1.0\r\n"
              "Accept-Language: en-us\r\n"
              "Connection: Keep-Alive\r\n"
              "\r\n");
}

// Content-Length says 200000, yet 200002 bytes follow the empty line: the body and a closing CRLF
// that the length leaves out.
TEST_F(HTTPSocketTest, FormPostCountsTheBodyButNotTheLineEndAfterIt)
{
    m_server.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    const std::string body(200000, 'x');
    {
        HTTPSocket socket(0, kTimeoutMs);
        EXPECT_EQ(socket.Post(kHost, "/Encrypt.srv", body, m_server.PortText(), kTimeoutMs, false), "ok");
    }
    EXPECT_EQ(OnlyRequest(),
              "POST /Encrypt.srv HTTP/1.1\r\n"
              "Host: update.zarn.invalid\r\n"
              "User-Agent: HTTPSocket/1.0\r\n"
              "Accept-Language: en-us\r\n"
              "Connection: Keep-Alive\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Content-Length: 200000\r\n"
              "\r\n" +
                  body + "\r\n");
}

// kBody means that Get returns, even with an empty or shortened body. The other two name the
// exception expected: std::invalid_argument for kInvalidArgument, SocketException for kRefused.
enum class Outcome { kBody, kInvalidArgument, kRefused };

struct ResponseCase {
    const char* name;
    std::string reply;
    // True for the replies that stop short, where the end of the connection is what tells the
    // reader that no more bytes will come.
    bool closeAfter;
    Outcome outcome;
    // Compared only for kBody, as is body; rows that expect an exception fill them with 0 and "".
    int status;
    std::string body;
};

TEST_F(HTTPSocketTest, ResponsesAreReadByStatusLineAndContentLength)
{
    const std::string large(300000, 'L');
    // The length is taken from the text after the first 16 characters, the size of
    // "Content-Length: " with its space. Without the space, "Content-Length:123" therefore yields
    // 23, and "Content-Length:5" leaves nothing to convert, hence std::invalid_argument.
    // 4294967301 is 2^32 + 5, which would pass for a valid 5 if it were cut to 32 bits. 16777217
    // is 2^24 + 1.
    const ResponseCase cases[] = {
        {"small body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, Outcome::kBody, 200, "hello"},
        {"no length, no body", "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n\r\n<v/>", false, Outcome::kBody, 200, ""},
        {"body of many chunks", "HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n" + large, false, Outcome::kBody,
         200, large},
        {"error status keeps its body", "HTTP/1.1 503 Busy\r\nContent-Length: 4\r\n\r\nbusy", false, Outcome::kBody,
         503, "busy"},
        {"version 1.0 gives no status", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, Outcome::kBody, 0,
         "ok"},
        {"second status-like line ignored", "HTTP/1.1 200 OK\r\nX-Was: HTTP/1.1 500 no\r\nContent-Length: 1\r\n\r\n1",
         false, Outcome::kBody, 200, "1"},
        {"bytes past the length are cut", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcdef", false, Outcome::kBody,
         200, "abc"},
        {"length read from the seventeenth character", "HTTP/1.1 200 OK\r\nContent-Length:123\r\n\r\n" + large,
         false, Outcome::kBody, 200, large.substr(0, 23)},
        {"close before the empty line", "HTTP/1.1 200 OK\r\nContent-Length: 5", true, Outcome::kBody, 200, ""},
        {"close inside the body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", true, Outcome::kBody, 200,
         "abc"},
        {"status that is not a number", "HTTP/1.1 2x0 OK\r\n\r\n", false, Outcome::kInvalidArgument, 0, ""},
        {"length digit at the colon", "HTTP/1.1 200 OK\r\nContent-Length:5\r\n\r\nhello", false,
         Outcome::kInvalidArgument, 0, ""},
        {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, Outcome::kRefused, 0, ""},
        {"length that wraps to 5 in 32 bits", "HTTP/1.1 200 OK\r\nContent-Length: 4294967301\r\n\r\nhello", false,
         Outcome::kRefused, 0, ""},
        {"length above the bound", "HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\n\r\n", false, Outcome::kRefused,
         0, ""},
    };
    for (const ResponseCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.SetReply(c.reply, c.closeAfter);
        // A new socket for each row keeps a status or body from an earlier row from satisfying the
        // checks.
        HTTPSocket socket(0, kTimeoutMs);
        switch (c.outcome) {
        case Outcome::kBody:
            EXPECT_EQ(socket.Get(kHost, "/", m_server.PortText(), kTimeoutMs, false), c.body);
            EXPECT_EQ(socket.GetStatus(), c.status);
            break;
        case Outcome::kInvalidArgument:
            EXPECT_THROW(socket.Get(kHost, "/", m_server.PortText(), kTimeoutMs, false), std::invalid_argument);
            break;
        case Outcome::kRefused:
            EXPECT_THROW(socket.Get(kHost, "/", m_server.PortText(), kTimeoutMs, false), SocketException);
            // A refused length must not leave part of a body behind in the socket.
            EXPECT_TRUE(socket.GetBody().empty());
            break;
        }
    }
}

TEST_F(HTTPSocketTest, HeaderLinesAreKeptByLowerCaseNameWithRepeats)
{
    m_server.SetReply("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nSET-COOKIE:\t b=2\r\nX-Empty:   \r\nno colon here\r\n\r\n");
    HTTPSocket socket(0, kTimeoutMs);
    socket.Get(kHost, "/", m_server.PortText(), kTimeoutMs, false);
    // ElementsAre demands exactly these entries in this order, so it also proves that the header
    // with a blank value and the line without a colon are dropped, and that the tab and space
    // before "b=2" are trimmed.
    EXPECT_THAT(socket.GetHeaders(), ElementsAre(Pair("set-cookie", "a=1"), Pair("set-cookie", "b=2")));
}

TEST_F(HTTPSocketTest, EndlessHeaderIsRefused)
{
    std::string reply = "HTTP/1.1 200 OK\r\n";
    // Each filler line adds 62 bytes, and the empty line that would end the header is never sent.
    // Going to twice the limit makes sure the reader passes it while data is still arriving.
    while (reply.size() <= 2 * HTTPSocket::kMaximumHeaderBytes) {
        reply += "X-Filler: 0123456789012345678901234567890123456789\r\n";
    }
    m_server.SetReply(reply);
    HTTPSocket socket(0, kTimeoutMs);
    EXPECT_THROW(socket.Get(kHost, "/", m_server.PortText(), kTimeoutMs, false), SocketException);
}

TEST_F(HTTPSocketTest, SilentServerTimesOut)
{
    m_server.SetSilent();
    HTTPSocket socket(0, kTimeoutMs);
    // The 300 ms given to Get must win over the longer timeout given to the constructor.
    EXPECT_THROW(socket.Get(kHost, "/", m_server.PortText(), 300, false), TCPSocketTimeoutException);
}

TEST_F(HTTPSocketTest, UnreachableServerThrowsSocketException)
{
    const std::string closedPort = std::to_string(testsupport::UnusedPort());
    // The constructor connects, so the failure surfaces from the construction itself and no object
    // is left to query.
    EXPECT_THROW(HTTPSocket(kHost, "/", closedPort, kTimeoutMs), SocketException);
}

}  // namespace
