/*
 * Runs a web server on loopback and checks the status, headers and bodies it sends, from page
 * dispatch, sessions and static files to refused bodies, time-outs and channel limits. Requests go
 * out as raw text through HttpTestClient, or through the fixture's Get where one plain GET will
 * do, so malformed and pipelined bytes can be sent as they are. A test that needs other settings
 * writes them with Config::Set before it opens the connection they are meant for. Waits for the
 * server to close a connection are bounded by the hang guard, so a stuck server fails a check and
 * does not stop the run.
 */
#include "database/ConfigureTable.h"
#include "framework/Config.h"
#include "framework/MD5.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/BoundedWait.h"
#include "tests/web/WebServerFixture.h"
#include "web/WebChannel.h"
#include "web/WebRequest.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

// Adds nothing to the fixture. Its name becomes the suite name of the tests below, in both unnamed
// namespaces, which are one and the same within a source file.
class WebServerTest : public testsupport::WebServerFixture {};

struct DispatchCase {
    const char* name;
    std::string request;
    int status;
    // Looked for as a substring, so the parts of a page that differ from run to run, such as the
    // session id, need not be known.
    std::string bodyPart;
};

// The method chooses the handler only once the path has matched a registered page: PUT to
// /Test.srv is 501, while GET to an unknown page is 404. Both comparisons respect case, which the
// "get" and "/test.srv" rows hold in place.
TEST_F(WebServerTest, PagesAreDispatchedByMethod)
{
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    // In the form row the query says x=q and the body x=2, and the page sees x=2: a form field
    // wins over a query parameter of the same name. Content-Length is 7 because "x=2&a=3" has
    // seven bytes; a changed body needs its length changed with it.
    const DispatchCase cases[] = {
        {"GET with a query", "GET /Test.srv?x=1 HTTP/1.1\r\n\r\n", 200, "<p>GET x=1 a= count=1"},
        {"POST with a form", "POST /Test.srv?x=q HTTP/1.1\r\n" + form + "Content-Length: 7\r\n\r\nx=2&a=3", 200,
         "<p>POST x=2 a=3 count=1"},
        {"HEAD is the page's", "HEAD /Test.srv HTTP/1.1\r\n\r\n", 501,
         "This method (WebServlet::OnHead) is not yet implemented."},
        {"OPTIONS", "OPTIONS /Test.srv HTTP/1.1\r\n\r\n", 501,
         "This method (WebServlet::OnOptions) is not yet implemented."},
        {"an unknown method", "PUT /Test.srv HTTP/1.1\r\n\r\n", 501,
         "WebDynamicContentHandler - method(PUT) for uri(/Test.srv) is not yet implemented."},
        {"methods are case-sensitive", "get /Test.srv HTTP/1.1\r\n\r\n", 501,
         "WebDynamicContentHandler - method(get) for uri(/Test.srv) is not yet implemented."},
        {"an unregistered page", "GET /Nope.srv HTTP/1.1\r\n\r\n", 404,
         "WebDynamicContentHandler - method(GET) and uri(/Nope.srv) Not Found."},
        {"paths are case-sensitive", "GET /test.srv HTTP/1.1\r\n\r\n", 404, "uri(/test.srv)"},
        {"a remote action without use_remote_action goes by method",
         "GET /Test.srv?remoteAction=login&x=5 HTTP/1.1\r\n\r\n", 200, "<p>GET x=5"},
        {"request text in an error page is escaped", "GET /<b>.srv HTTP/1.1\r\n\r\n", 404, "uri(/&lt;b&gt;.srv)"},
    };
    for (const DispatchCase& c : cases) {
        // A new client for each row, because none of these requests asks to keep the connection
        // and the server closes it after the answer.
        HttpTestClient client(Port());
        const HttpAnswer answer = client.Exchange(c.request);
        EXPECT_EQ(answer.status, c.status) << c.name;
        EXPECT_THAT(answer.body, HasSubstr(c.bodyPart)) << c.name;
        // "[$" opens a template placeholder, so finding it in an answer means a tag was left
        // unfilled. Error pages are held to this as well.
        EXPECT_THAT(answer.body, Not(HasSubstr("[$"))) << c.name;
    }
}

TEST_F(WebServerTest, RemoteActionsGoToTheActionWhenSwitchedOn)
{
    // Without this switch the remoteAction parameter is ignored and the request goes by its
    // method, as a row of the dispatch test shows.
    Config::Set("use_remote_action", "1");
    HttpTestClient client(Port());
    // The quote travels as %22, is decoded for the action's name and must be escaped again in the
    // JSON answer: log%22in becomes log"in and then log\"in. Left unescaped, it would end the
    // userMessage string early.
    const HttpAnswer action = client.Exchange(
        "POST /Test.srv?remoteAction=log%22in HTTP/1.1\r\nContent-Type: application/json\r\n"
        "Connection: keep-alive\r\n\r\n");
    EXPECT_EQ(action.status, 501);
    EXPECT_EQ(action.Header("content-type"), "application/json; charset=utf-8");
    EXPECT_THAT(action.body, HasSubstr("\"userMessage\":\"This method (WebServlet::OnRemoteAction(log\\\"in)) is not "
                                       "yet implemented.\""));
    // An empty remoteAction counts as none, so the page's GET handler answers and the other
    // parameters still reach it.
    const HttpAnswer empty =
        client.Exchange("GET /Test.srv?remoteAction=&x=7 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_THAT(empty.body, HasSubstr("<p>GET x=7"));
    // OPTIONS goes to its own handler even when an action is named. This last request leaves out
    // keep-alive, since nothing follows it on the connection.
    const HttpAnswer options = client.Exchange("OPTIONS /Test.srv?remoteAction=login HTTP/1.1\r\n\r\n");
    EXPECT_THAT(options.body, HasSubstr("WebServlet::OnOptions"));
}

TEST_F(WebServerTest, TheWizardAnswersForEveryOtherPageUntilItIsComplete)
{
    Config::Set("use_setup_wizard", "1");
    // With the wizard switched on, a registered page and an unknown one both get the wizard's
    // start page. Only the exact path of a wizard page leads past it, so the lower-case
    // /setupadmin.srv falls back to the start as well.
    EXPECT_EQ(Get("/Test.srv").body, "wizard start");
    EXPECT_EQ(Get("/SetupAdmin.srv").body, "wizard administrator");
    EXPECT_EQ(Get("/setupadmin.srv").body, "wizard start");
    EXPECT_EQ(Get("/Nope.srv").body, "wizard start");

    // The wizard's completion is kept in the configure table, so a database is needed from here
    // on; the requests above were answered before this test had made one.
    testsupport::TestDatabase database;
    ASSERT_TRUE(ConfigureTable().Update("SetupWizardComplete", "yes"));
    EXPECT_THAT(Get("/Test.srv").body, HasSubstr("<p>GET"));
    // Completion only stops the wizard from answering for other pages. Its own pages stay
    // registered and can still be requested.
    EXPECT_EQ(Get("/SetupAdmin.srv").body, "wizard administrator");

    // Completion is taken back first, so the last check can pass only because of the switch: with
    // "yes" still stored, the page would be reached either way.
    ASSERT_TRUE(ConfigureTable().Update("SetupWizardComplete", "no"));
    Config::Set("use_setup_wizard", "0");
    EXPECT_THAT(Get("/Test.srv").body, HasSubstr("<p>GET"));
}

TEST_F(WebServerTest, APageRunsInTheSessionOfItsCookieFromTheSameAddressOnly)
{
    // Keeps one connection for the owner throughout, so what changes between the requests is the
    // cookie and the state of the session, not the client's address.
    HttpTestClient first(Port());
    const HttpAnswer one = first.Exchange("GET /Test.srv HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    const std::string cookie = one.Header("set-cookie");
    ASSERT_THAT(cookie, testing::MatchesRegex("sessionid=[0-9a-f]{32}; HttpOnly; SameSite=Strict"));
    // "sessionid=" is ten characters long, so the id is the 32 that follow. The assertion above
    // has to come first: a shorter header would make substr throw or cut the wrong text.
    const std::string id = cookie.substr(10, 32);
    EXPECT_THAT(one.body, HasSubstr("count=1 session=" + id));

    // The page counts its runs per session, so count=2 proves that the cookie led back to the same
    // session, where count=1 would mean a new one.
    const HttpAnswer two =
        first.Exchange("GET /Test.srv HTTP/1.1\r\nConnection: keep-alive\r\nCookie: sessionid=" + id + "\r\n\r\n");
    EXPECT_THAT(two.body, HasSubstr("count=2 session=" + id));

    // A second loopback address stands for another machine. The assertion ends the test here if
    // that connection was not made, before the checks on its answer could mislead.
    HttpTestClient elsewhere(Port(), "127.0.0.2");
    ASSERT_TRUE(elsewhere.IsConnected());
    const HttpAnswer stolen = elsewhere.Exchange("GET /Test.srv HTTP/1.1\r\nCookie: sessionid=" + id + "\r\n\r\n");
    // The request is not refused. It runs in a session of its own, with a fresh count and another
    // id, and nothing of the owner's session shows in the page.
    EXPECT_THAT(stolen.body, HasSubstr("count=1"));
    EXPECT_THAT(stolen.body, Not(HasSubstr(id)));

    // The session presented from elsewhere is gone for its owner too.
    const HttpAnswer after =
        first.Exchange("GET /Test.srv HTTP/1.1\r\nConnection: keep-alive\r\nCookie: sessionid=" + id + "\r\n\r\n");
    EXPECT_THAT(after.body, HasSubstr("count=1"));

    // Asked for without a cookie, so a session made for static files would show up here as a
    // set-cookie header.
    const HttpAnswer file = first.Exchange("GET /style.css HTTP/1.1\r\n\r\n");
    EXPECT_EQ(file.Header("set-cookie"), "") << "static files never make a session";
}

TEST_F(WebServerTest, StaticFilesAreServedWithTheirTypes)
{
    struct Case {
        std::string request;
        int status;
        const char* type;
        // The whole body for a 200, but only a part of the error page for other statuses; the loop
        // below compares accordingly.
        std::string body;
    };
    // The PNG row gives its length of 10 explicitly because the content ends in two zero bytes,
    // which a plain literal would lose. The type is chosen by an extension compared with its case,
    // so LOGO.PNG is sent as application/octet-stream. A folder such as /images is answered as not
    // found, while / gets the home page.
    const Case cases[] = {
        {"GET /images/logo.png", 200, "image/png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
        {"GET /LOGO.PNG", 200, "application/octet-stream", "upper"},
        {"GET /style.css", 200, "text/css", "body { color: #222; }"},
        {"GET /", 200, "text/html; charset=utf-8", "<h1>Home</h1>"},
        // A template is the pages' own: answered as a missing file is.
        {"GET /Login.tmpl", 404, "text/html; charset=utf-8", "uri(/Login.tmpl) Not Found."},
        {"GET /missing.html", 404, "text/html; charset=utf-8", "uri(/missing.html) Not Found."},
        {"GET /Users.SRV", 404, "text/html; charset=utf-8", "uri(/Users.SRV) Not Found."},
        {"GET /images", 404, "text/html; charset=utf-8", "Not Found."},
        {"POST /index.html", 501, "text/html; charset=utf-8",
         "WebStaticContentHandler - method(POST) for uri(/index.html) is not yet implemented."},
        {"HEAD /index.html", 501, "text/html; charset=utf-8", "method(HEAD)"},
    };
    for (const Case& c : cases) {
        HttpTestClient client(Port());
        // The rows hold only the method and the path; the version and the end of the head are
        // added here.
        const HttpAnswer answer = client.Exchange(c.request + " HTTP/1.1\r\n\r\n");
        EXPECT_EQ(answer.status, c.status) << c.request;
        EXPECT_EQ(answer.Header("content-type"), c.type) << c.request;
        if (c.status == 200) {
            EXPECT_EQ(answer.body, c.body) << c.request;
            // The tag is the bare hex MD5 of the content, without the quotes HTTP puts around an
            // entity tag. It follows the content alone, so equal files get equal tags.
            EXPECT_EQ(answer.Header("etag"), MD5Hex(c.body)) << c.request;
        } else {
            EXPECT_THAT(answer.body, HasSubstr(c.body)) << c.request;
        }
    }
    EXPECT_EQ(Get("/images/logo.png").Header("cache-control"), "max-age=3600, must-revalidate");
}

TEST_F(WebServerTest, RevalidationGets304AndUsesTheFileCache)
{
    const HttpAnswer first = Get("/style.css");
    const std::string tag = first.Header("etag");
    ASSERT_EQ(tag, MD5Hex("body { color: #222; }"));

    // A matching tag gets a bare 304. The checks below also hold that neither a length nor a tag
    // is sent with it.
    const HttpAnswer same = Get("/style.css", "If-None-Match: " + tag + "\r\n");
    EXPECT_EQ(same.status, 304);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.Header("content-length"), "");
    EXPECT_EQ(same.Header("etag"), "");

    // Changes the file behind the server's back while the cache still holds the old tag.
    // Revalidation is answered from the cache and goes on saying 304; a plain GET reads the new
    // content and brings the cache up to date, after which the old tag no longer matches and the
    // full body comes. The order of the three requests is therefore the point of the test.
    WriteWebFile("style.css", "body { color: red; }");
    EXPECT_EQ(Get("/style.css", "If-None-Match: " + tag + "\r\n").status, 304) << "the cache answers revalidation";
    const HttpAnswer fresh = Get("/style.css");
    EXPECT_EQ(fresh.body, "body { color: red; }");
    EXPECT_EQ(Get("/style.css", "If-None-Match: " + tag + "\r\n").body, "body { color: red; }");
}

TEST_F(WebServerTest, NoPathLeavesTheWebRoot)
{
    // The dots and separators come plain, percent-encoded in both cases and as backslashes, and
    // once in an absolute URL. Some rows never leave the root: /images/.. names the root itself,
    // and the rows with an encoded space or a colon hold no dots at all. They are refused with the
    // same 403, not looked up and answered 404.
    const char* paths[] = {
        "/../secret.html",
        "/images/../../secret.html",
        "/./../secret.html",
        "/images/..",
        "/..",
        "/%2e%2e/secret.html",
        "/..%2fsecret.html",
        "/images/..%2f..%2fsecret.html",
        "/%2E%2E%2Fsecret.html",
        "/..%5csecret.html",
        "/..\\secret.html",
        "/a%20b.html",
        "/a:b.html",
        "/images/%00.png",
        "/~/secret.html",
        "http://127.0.0.1/../secret.html",
    };
    for (const char* path : paths) {
        const HttpAnswer answer = Get(path);
        EXPECT_EQ(answer.status, 403) << path;
        EXPECT_THAT(answer.body, HasSubstr("WebStaticContentHandler - Invalid URL ")) << path;
        // Checked besides the status, since a 403 could still carry the file's text in its body.
        EXPECT_THAT(answer.body, Not(HasSubstr("TOP SECRET"))) << path;
    }
}

TEST_F(WebServerTest, OneConnectionServesRequestAfterRequestInOrder)
{
    HttpTestClient client(Port());
    EXPECT_THAT(client.Exchange("GET /Test.srv?x=1 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n").body, HasSubstr("x=1"));
    // Pipelined: three requests in one write, a POST with a body among them.
    ASSERT_TRUE(
        client.Send("GET /Test.srv?x=3 HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"
                    "POST /Test.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Connection: keep-alive\r\nContent-Length: 3\r\n\r\nx=4"
                    "GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n"));
    // The answers must come in the order of the requests. The GET after the POST is understood
    // only if exactly the three bytes of "x=4" were taken as the body: one more or one fewer, and
    // the next request line would be damaged.
    EXPECT_THAT(client.Read().body, HasSubstr("GET x=3"));
    EXPECT_THAT(client.Read().body, HasSubstr("POST x=4"));
    EXPECT_EQ(client.Read().body, "body { color: #222; }");
}

TEST_F(WebServerTest, AnAnswerThatSaysCloseEndsTheConnectionAtOnce)
{
    // Far longer than the hang guard below: only the answer can end it.
    Config::Set("webrequest_timeout", "600000");
    // The last row has no Connection header at all and is still answered with close. A client here
    // gets a kept connection only by asking for it, which is why other tests send keep-alive
    // explicitly.
    const char* const requests[] = {
        "GET /Test.srv?x=2 HTTP/1.1\r\nConnection: close\r\n\r\n",
        "GET /style.css HTTP/1.1\r\nConnection: close\r\n\r\n",
        "GET /style.css HTTP/1.0\r\n\r\n",
        "GET /Test.srv HTTP/1.1\r\n\r\n",
    };
    for (const char* request : requests) {
        HttpTestClient client(Port());
        const HttpAnswer answer = client.Exchange(request);
        EXPECT_EQ(answer.status, 200) << request;
        EXPECT_EQ(answer.Header("connection"), "close") << request;
        // The header alone is not enough. A server that announced the close but went on waiting
        // for a request would hold the connection for the 600000 ms set above, and this wait would
        // give up first.
        EXPECT_TRUE(client.WaitClosed(testsupport::kHangGuardMs)) << request;
    }
}

TEST_F(WebServerTest, MalformedRequestsGetTheirErrorAnswer)
{
    Config::Set("webrequest_max_content_length", "64");
    HttpTestClient client(Port());
    // The head itself was complete, so the server knows where the next request starts and can keep
    // the connection after the 400.
    const HttpAnswer badEscape = client.Exchange("GET /Test.srv?x=%zz HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(badEscape.status, 400);
    EXPECT_THAT(badEscape.body, HasSubstr("Escape specifier not followed by two hex digits"));
    EXPECT_THAT(client.Exchange("GET /Test.srv?x=ok HTTP/1.1\r\nConnection: keep-alive\r\n\r\n").body,
                HasSubstr("x=ok"))
        << "the connection goes on after a bad escape";

    // 65 is one byte over the limit of 64. No body is sent, so the 413 must come from the header
    // alone. The connection cannot be kept, because body bytes arriving later would be taken for
    // the next request.
    const HttpAnswer tooLarge = client.Exchange("POST /Test.srv HTTP/1.1\r\nConnection: keep-alive\r\n"
                                                "Content-Length: 65\r\n\r\n");
    EXPECT_EQ(tooLarge.status, 413);
    EXPECT_EQ(tooLarge.Header("connection"), "close");
    EXPECT_TRUE(client.WaitClosed(testsupport::kHangGuardMs));

    HttpTestClient other(Port());
    // Three bytes do follow, but "3x" is refused as a whole and not read as the number 3.
    const HttpAnswer badLength = other.Exchange("POST /Test.srv HTTP/1.1\r\nContent-Length: 3x\r\n\r\nabc");
    EXPECT_EQ(badLength.status, 400);
    EXPECT_TRUE(other.WaitClosed(testsupport::kHangGuardMs));
}

// A body refused for its length is read past while it keeps the pace a
// body must keep, a pause shorter than the read time-out included, so its
// sender gets to the answer rather than a reset.
TEST_F(WebServerTest, ARefusedLongBodysSenderThatPausesStillReadsTheAnswer)
{
    // The read time-out is raised to the hang guard so that the pause below stays within it.
    Config::Set("webrequest_timeout", std::to_string(testsupport::kHangGuardMs));
    Config::Set("webrequest_max_content_length", "64");
    // Both parts past what is read past of any refused body.
    const std::string first(2 * 1024 * 1024, 'x');
    // Together 2 MiB and 4 MiB make the 6291456 bytes announced in the head, so the sender keeps
    // its promise and is only slow.
    const std::string rest(4 * 1024 * 1024, 'x');
    HttpTestClient client(Port());
    ASSERT_TRUE(client.Send("POST /Test.srv HTTP/1.1\r\nContent-Length: " + std::to_string(first.size() + rest.size()) +
                            "\r\n\r\n" + first));
    // A stall of a slow link or a busy sender, longer than a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_TRUE(client.Send(rest)) << "the connection was reset while the body went out";
    // Read only after the whole body has gone out, as a simple client would do. A reset in between
    // could discard an answer that had already arrived.
    EXPECT_EQ(client.Read(testsupport::kHangGuardMs).status, 413);
}

// A refused body is read past at a body's pace, not for as long as its
// claimed length would take: a byte now and then keeps no channel. At the
// claim's own time the trickle below would outlast the hang guard.
TEST_F(WebServerTest, ARefusedBodyTrickledBelowTheBodyPaceIsCut)
{
    // Also the wait for the head: long enough for a busy machine.
    constexpr int kGraceMs = 10000;
    Config::Set("webrequest_timeout", std::to_string(kGraceMs));
    Config::Set("webrequest_max_content_length", "64");
    constexpr long long kClaimed = 100LL * 1024 * 1024;
    // The claim divided by the minimum rate is the time in seconds such a body would be allowed.
    // It has to exceed twice the hang guard, or a server that waited for the claimed length could
    // still finish in time and pass.
    static_assert(kClaimed / WebRequest::kMinimumBodyRate > 2 * testsupport::kHangGuardMs / 1000);
    HttpTestClient client(Port());
    ASSERT_TRUE(client.Send("POST /Test.srv HTTP/1.1\r\nContent-Length: " + std::to_string(kClaimed) + "\r\n\r\n"));
    // The refusal comes before any of the body has been sent. What follows tests only how long the
    // server goes on reading.
    EXPECT_EQ(client.Read(testsupport::kHangGuardMs).status, 413);
    // Each byte well within the grace of the last: only the pace ends it.
    bool sent = true;
    // Sends one byte a second, a tenth of the grace, until a send fails or the guard runs out. The
    // first write after the server has closed may still succeed, since the failure is reported
    // later, so the loop waits for a send that fails and not for a set number of bytes.
    for (auto limit = std::chrono::steady_clock::now() + testsupport::kHangGuard;
         sent && std::chrono::steady_clock::now() < limit;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kGraceMs / 10));
        sent = client.Send("x");
    }
    EXPECT_FALSE(sent) << "the trickle still held the channel at the hang guard";
}

TEST_F(WebServerTest, AFailingPageIsAnswered500AndTheConnectionCloses)
{
    HttpTestClient client(Port());
    // Asks for keep-alive on purpose: the failure must override the client's wish.
    const HttpAnswer answer = client.Exchange("GET /Fail.srv HTTP/1.1\r\nConnection: keep-alive\r\n\r\n");
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.Header("connection"), "close");
    EXPECT_TRUE(client.WaitClosed(testsupport::kHangGuardMs));
}

TEST_F(WebServerTest, ASilentConnectionIsClosedAfterTheReadTimeout)
{
    // First case: a client that connects and never sends a byte.
    Config::Set("webrequest_timeout", std::to_string(kShortTimeoutMs));
    HttpTestClient silent(Port());
    ASSERT_TRUE(silent.IsConnected());
    EXPECT_TRUE(silent.WaitClosed(testsupport::kHangGuardMs));

    // The request is read under the long time-out, however late it comes;
    // its answer sets the short one for the next.
    Config::Set("webrequest_timeout", std::to_string(kGuardTimeoutMs));
    HttpTestClient idle(Port());
    EXPECT_EQ(idle.Exchange("GET /ShortTimeout.srv HTTP/1.1\r\nConnection: keep-alive\r\n\r\n").status, 200);
    EXPECT_TRUE(idle.WaitClosed(testsupport::kHangGuardMs)) << "a kept connection ends when it falls silent";
    // Only the channel made for the next accept is left.
    const auto limit = std::chrono::steady_clock::now() + testsupport::kHangGuard;
    // The client can see its connection closed a moment before the channel's thread has ended, so
    // the count is polled. The check after the loop then reports the number actually reached.
    while (WebChannel::GetLiveCount() > 1 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(WebChannel::GetLiveCount(), 1);
}

TEST_F(WebServerTest, TheChannelLimitHoldsFurtherConnectionsBack)
{
    Config::Set("max_web_channel", "2");
    // Only the close below may free a channel: a kept connection that fell
    // silent for the fixture's read time-out would free one too, whenever a
    // slow machine took that long to get here.
    Config::Set("webrequest_timeout", "600000");
    // Kept, as a browser keeps them: an answer that ends its connection
    // frees the channel a moment later, and a slow machine may take that
    // long to send the third request.
    const std::string kept = "GET /style.css HTTP/1.1\r\nConnection: keep-alive\r\n\r\n";
    HttpTestClient one(Port());
    ASSERT_EQ(one.Exchange(kept).Header("connection"), "Keep-Alive");
    // Checked once a connection has been served, so the rest of the test rests on a limit known to
    // be in force.
    ASSERT_EQ(WebChannel::GetChannelLimit(), 2);
    HttpTestClient two(Port());
    ASSERT_EQ(two.Exchange(kept).Header("connection"), "Keep-Alive");

    // Connecting and sending succeed even at the limit, because the system queues the connection
    // until the server accepts it. Only the missing answer shows that it is being held back.
    HttpTestClient three(Port());
    ASSERT_TRUE(three.Send("GET /style.css HTTP/1.1\r\n\r\n"));
    // Status 0 stands for no answer within the second. The request stays queued and is the one
    // answered after the close below, without being sent again.
    EXPECT_EQ(three.Read(1000).status, 0) << "served beyond the limit";
    one.Close();
    EXPECT_EQ(three.Read(testsupport::kHangGuardMs).status, 200);
}

}  // namespace

namespace {

TEST_F(WebServerTest, WithPoolingASilentChannelParksAndServesTheNextConnection)
{
    // With a pool, a channel that falls silent waits to be used again and does not end.
    Config::Set("web_thread_pool_max", "2");
    HttpTestClient first(Port());
    // Its answer sets the short time-out the channel then runs into.
    ASSERT_EQ(first.Exchange("GET /ShortTimeout.srv HTTP/1.1\r\n\r\n").status, 200);
    const auto limit = std::chrono::steady_clock::now() + testsupport::kHangGuard;
    // Parking happens on the server's side some time after the answer, so it is polled for, and
    // the assertion tells a time-out from success.
    while (WebChannel::GetPool().GetWaiting() == 0 && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(WebChannel::GetPool().GetWaiting(), 1) << "the silent channel parks";

    // The next request must not race the short time-out.
    Config::Set("webrequest_timeout", std::to_string(kGuardTimeoutMs));
    HttpTestClient second(Port());
    EXPECT_THAT(second.Exchange("GET /Test.srv?x=pooled HTTP/1.1\r\n\r\n").body, HasSubstr("x=pooled"));
    // Zero waiting shows that the parked channel was used; had a new one been made instead, the
    // count would still be 1.
    EXPECT_EQ(WebChannel::GetPool().GetWaiting(), 0) << "the parked channel took the connection";
}

}  // namespace
