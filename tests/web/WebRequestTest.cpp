#include "framework/Config.h"
#include "tests/support/BoundedWait.h"
#include "framework/net/SocketException.h"
#include "tests/web/WebTestConnection.h"
#include "web/WebConfigure.h"
#include "web/WebContentHandler.h"
#include "web/WebRequest.h"

#include <gtest/gtest.h>
#include <utility>
#include <vector>

using namespace std::string_literals;
using testsupport::WebTestConnection;

namespace {

const std::string kToken = "00112233445566778899aabbccddeeff";

class WebRequestTest : public testing::Test {
protected:
    // The requests lie whole in the socket: only a hang meets the time-out.
    void SetUp() override { Config::Set("webrequest_timeout", std::to_string(testsupport::kHangGuardMs)); }

    const WebConfigure m_configure;
};

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct ParseCase {
    const char* name;
    std::string raw;
    const char* method;
    const char* document;
    const char* mimeType;
    const char* extension;
    const char* host;
    Pairs parameters;
    Pairs headers;
};

TEST_F(WebRequestTest, ParsesTheRequestLineHeadersAndQuery)
{
    const ParseCase cases[] = {
        {"root gets the default page", "GET / HTTP/1.1\r\n\r\n", "GET", "/index.html", "text/html; charset=utf-8",
         "html", "", {}, {}},
        {"a path without a dot gets it appended", "GET /styles HTTP/1.1\r\n\r\n", "GET", "/stylesindex.html",
         "text/html; charset=utf-8", "html", "", {}, {}},
        {"a folder gets it too", "GET /help/ HTTP/1.1\r\n\r\n", "GET", "/help/index.html", "text/html; charset=utf-8",
         "html", "", {}, {}},
        {"query: repeated and bare names", "GET /Page.srv?a=1&a=2&b HTTP/1.1\r\n\r\n", "GET", "/Page.srv",
         "internal/servlet", "srv", "", {{"a", "2"}, {"b", "b"}}, {}},
        {"query decoding", "GET /p.srv?x=a+b%20c%2B HTTP/1.1\r\n\r\n", "GET", "/p.srv", "internal/servlet", "srv", "",
         {{"x", "a b c+"}}, {}},
        {"method case kept", "get /LOGO.PNG HTTP/1.1\r\n\r\n", "get", "/LOGO.PNG", "application/octet-stream", "PNG",
         "", {}, {}},
        {"header names any case, value blanks cut in front",
         "GET /x.css HTTP/1.1\r\nHOST:  example\r\nX-Empty:\r\nX-Blank:   \r\nX-Tail: v  \r\nnocolon\r\n\r\n", "GET",
         "/x.css", "text/css", "css", "example", {},
         {{"Host", "example"}, {"host", "example"}, {"X-Empty", ""}, {"x-blank", ""}, {"X-Tail", "v  "}}},
        {"host loses its port; the first header of a name wins",
         "GET /x.js HTTP/1.1\r\nHost: intranet:4044\r\nHost: other\r\n\r\n", "GET", "/x.js", "text/javascript", "js",
         "intranet", {}, {{"host", "intranet:4044"}}},
        {"bare LF line ends", "GET /x.js HTTP/1.1\nHost: intranet\n\n", "GET", "/x.js", "text/javascript", "js",
         "intranet", {}, {{"host", "intranet"}}},
    };
    for (const ParseCase& c : cases) {
        WebTestConnection connection;
        connection.Send(c.raw);
        const WebRequest request(connection.Server());
        EXPECT_EQ(request.GetMethod(), c.method) << c.name;
        EXPECT_EQ(request.GetDocument(), c.document) << c.name;
        EXPECT_EQ(request.GetContentType(), c.mimeType) << c.name;
        EXPECT_EQ(request.GetExtension(), c.extension) << c.name;
        EXPECT_EQ(request.GetHost(), c.host) << c.name;
        EXPECT_EQ(request.GetFailureCode(), 0) << c.name;
        for (const auto& [name, value] : c.parameters) {
            EXPECT_EQ(request.GetParameter(name, "<none>"), value) << c.name << ": " << name;
        }
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(request.GetHeader(name), value) << c.name << ": " << name;
        }
    }
}

TEST_F(WebRequestTest, AVirtualHostsDefaultPageIsAppended)
{
    WebConfigure::AddVirtualHost("/srv/intra/", "intranet", "Main.srv");
    WebTestConnection connection;
    connection.Send("GET / HTTP/1.1\r\nHost: intranet\r\n\r\n");
    const WebRequest request(connection.Server());
    EXPECT_EQ(request.GetDocument(), "/Main.srv");
    EXPECT_EQ(request.GetExtension(), "srv");
}

TEST_F(WebRequestTest, CookiesAndTheSessionIdOfTheCookie)
{
    struct Case {
        std::string cookieLines;
        std::string sessionId;
        Pairs cookies;
    };
    const Case cases[] = {
        {"Cookie: sessionid=" + kToken + "; theme\r\n", kToken, {{"theme", ""}, {"sessionid", kToken}}},
        {"Cookie: sessionid=abc\r\n", "", {{"sessionid", "abc"}}},
        {"Cookie: sessionid=12\r\n", "", {}},  // the old numeric ids name no session
        {"", "", {{"sessionid", "<none>"}}},
        {"Cookie:  a = 1 ;b=2=3; ;a=4\r\nCookie: c=5\r\n", "", {{"a", "1"}, {"b", "2=3"}, {"c", "<none>"}}},
    };
    for (const Case& c : cases) {
        WebTestConnection connection;
        connection.Send("GET /Main.srv HTTP/1.1\r\n" + c.cookieLines + "\r\n");
        const WebRequest request(connection.Server());
        EXPECT_EQ(request.GetSessionId(), c.sessionId) << c.cookieLines;
        for (const auto& [name, value] : c.cookies) {
            EXPECT_EQ(request.GetCookie(name, "<none>"), value) << c.cookieLines << ": " << name;
        }
    }
}

struct BodyCase {
    const char* name;
    std::string raw;
    Pairs parameters;
};

TEST_F(WebRequestTest, ReadsTheThreeBodyTypes)
{
    const BodyCase cases[] = {
        {"form fields replace query arguments and the raw slot",
         "POST /a.srv?name=q HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
         "16\r\n\r\nname=a&RawData=x",
         {{"name", "a"}, {"RawData", "x"}}},
        {"a form keeps its raw body",
         "POST /a.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n"
         "Content-Length: 9\r\n\r\nk=v%21&z=",
         {{"k", "v!"}, {"z", ""}, {"RawData", "k=v%21&z="}}},
        {"json", "POST /a.srv HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"action\":\"x\"}\n",
         {{"JsonData", "{\"action\":\"x\"}\n"}}},
        {"multipart is kept undecoded",
         "POST /a.srv HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=zz\r\nContent-Length: 30\r\n\r\n"
         "--zz\r\n\r\n<a>%20&x=1</a>\r\n--zz--",
         {{"FileData", "--zz\r\n\r\n<a>%20&x=1</a>\r\n--zz--"}, {"x", "<none>"}}},
        // A file may be in UTF-16: its page reads it or says why not.
        {"a multipart body may hold NUL bytes",
         "POST /a.srv HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=zz\r\nContent-Length: 22\r\n\r\n"
         "--zz\r\n\r\n\xFF\xFE<\0a\0\r\n--zz--"s,
         {{"FileData", "--zz\r\n\r\n\xFF\xFE<\0a\0\r\n--zz--"s}}},
        {"a multipart body reaches no other slot",
         "POST /a.srv HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=application/json\r\n"
         "Content-Length: 3\r\n\r\nx\0y"s,
         {{"FileData", "x\0y"s}, {"JsonData", "<none>"}}},
        {"text/plain reads no body slot", "POST /a.srv HTTP/1.1\r\nContent-Type: text/plain\r\nContent-Length: 3\r\n\r\na=b",
         {{"a", "<none>"}, {"RawData", "<none>"}}},
        {"no Content-Length: no body",
         "POST /a.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n",
         {{"RawData", "<none>"}}},
        {"Content-Length 0: no body",
         "PUT /a.srv HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 0\r\n\r\n",
         {{"JsonData", "<none>"}}},
        {"the type is compared case-sensitively",
         "POST /a.srv HTTP/1.1\r\nContent-Type: Application/JSON\r\nContent-Length: 2\r\n\r\n{}", {{"JsonData", "<none>"}}},
    };
    for (const BodyCase& c : cases) {
        WebTestConnection connection;
        connection.Send(c.raw);
        const WebRequest request(connection.Server());
        EXPECT_EQ(request.GetFailureCode(), 0) << c.name;
        for (const auto& [name, value] : c.parameters) {
            EXPECT_EQ(request.GetParameter(name, "<none>"), value) << c.name << ": " << name;
        }
    }
}

// The bound is the one handed in for the head: chosen from what the head
// says (here its cookie), it decides whether the body is read.
TEST_F(WebRequestTest, TheBodysBoundIsTheOneHandedInForItsHead)
{
    const WebRequest::BodyBoundOf boundOf = [](const WebRequest& head) {
        return head.GetCookie("who", "") == "known" ? WebRequest::BodyBound{10, "a known client may send"}
                                                     : WebRequest::BodyBound{4, "an unknown client may send"};
    };
    const struct {
        const char* cookie;
        const char* body;
        int code;
        const char* text;
    } cases[] = {
        {"known", "a=12345678", 0, ""},
        {"known", "a=123456789", 413,
         "The request's body (11 bytes) is larger than 10 bytes, the most a known client may send"},
        {"other", "a=12", 0, ""},
        {"other", "a=123", 413, "The request's body (5 bytes) is larger than 4 bytes, the most an unknown client may send"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cookie) + " " + c.body);
        WebTestConnection connection;
        connection.Send(std::string("POST /a.srv HTTP/1.1\r\nCookie: who=") + c.cookie +
                        "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(std::string(c.body).size()) + "\r\n\r\n" + c.body);
        const WebRequest request(connection.Server(), false, Socket::kNoHandle, Socket::kNoHandle, boundOf);
        EXPECT_EQ(request.GetFailureCode(), c.code);
        EXPECT_EQ(request.GetFailureText(), c.text);
        EXPECT_EQ(request.GetParameter("a", "<none>"), c.code == 0 ? std::string(c.body).substr(2) : "<none>");
    }
}

// A post's body longer than its bound is refused unread, whichever bound
// applies: the setting's for a request without one handed in, or the one
// handed in. Every body is there whole and the client sends nothing after
// it, so a reader that takes a larger bound (the uploads') reads it and
// serves the post instead of waiting for more.
TEST_F(WebRequestTest, APostLongerThanItsOwnBoundIsRefusedUnread)
{
    Config::Set("webrequest_max_content_length", "100");
    Config::Set("webrequest_max_upload_length", "100000");
    const WebRequest::BodyBoundOf small = [](const WebRequest&) {
        return WebRequest::BodyBound{20, "this client may send"};
    };
    const struct {
        const char* name;
        const WebRequest::BodyBoundOf* boundOf;
        size_t length;
        int code;
    } cases[] = {
        {"the setting's bound, within", nullptr, 100, 0},
        {"the setting's bound, past it", nullptr, 101, 413},
        {"the setting's bound, far past it", nullptr, 5000, 413},
        {"a bound handed in, within", &small, 20, 0},
        {"a bound handed in, past it", &small, 21, 413},
        {"a bound handed in, below the setting's", &small, 100, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string body = "a=" + std::string(c.length - 2, 'x');
        WebTestConnection connection;
        connection.Send("POST /a.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body);
        connection.CloseClientSending();
        const WebRequest request(connection.Server(), false, Socket::kNoHandle, Socket::kNoHandle,
                                 c.boundOf != nullptr ? *c.boundOf : WebRequest::BodyBoundOf{});
        EXPECT_EQ(request.GetFailureCode(), c.code);
        EXPECT_EQ(request.GetUnreadBody(), c.code == 0 ? 0 : body.size());
        EXPECT_EQ(request.GetParameter("a", "<none>").size(), c.code == 0 ? body.size() - 2 : 6u);
    }
}

// What cannot be served is still read as far as it safely can be, and
// answered; only where the end of the request is unknown must the
// connection close.
TEST_F(WebRequestTest, MalformedRequestsAreMarkedForTheirErrorAnswer)
{
    Config::Set("webrequest_max_content_length", "100");
    struct Case {
        const char* name;
        std::string raw;
        int code;
        const char* text;
        bool close;
    };
    const Case cases[] = {
        {"escape too short", "GET /p.srv?x=%4 HTTP/1.1\r\n\r\n", 400, "Escape specifier too close to end of string",
         false},
        {"escape not hex", "GET /p.srv?x=%zz HTTP/1.1\r\n\r\n", 400, "Escape specifier not followed by two hex digits",
         false},
        {"bad escape in a form body",
         "POST /p.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 4\r\n\r\na=%Z",
         400, "Escape specifier too close to end of string", false},
        {"length with trailing text", "POST /p.srv HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n", 400,
         "Malformed Content-Length", true},
        {"negative length", "POST /p.srv HTTP/1.1\r\nContent-Length: -5\r\n\r\n", 400, "Malformed Content-Length",
         true},
        {"body above the maximum", "POST /p.srv HTTP/1.1\r\nContent-Length: 101\r\n\r\n", 413,
         "The request's body (101 bytes) is larger than 100 bytes, the most webrequest_max_content_length lets it "
         "send: raise webrequest_max_content_length in the settings file, then start the program again",
         true},
        {"a length no int holds", "POST /p.srv HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 413,
         "The request's body (more than 2147483647 bytes) is larger than 100 bytes, the most "
         "webrequest_max_content_length lets it send: raise webrequest_max_content_length in the settings file, "
         "then start the program again",
         true},
        {"chunked body", "POST /p.srv HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 501,
         "Transfer-Encoding is not supported", true},
        // An invalid length is no length: a later line cannot frame the body.
        {"an empty length before a length",
         "POST /p.srv HTTP/1.1\r\nContent-Length: \r\nContent-Length: 5\r\n\r\nx=123", 400,
         "Two different Content-Length values", true},
        {"an empty length alone", "POST /p.srv HTTP/1.1\r\nContent-Length:\r\n\r\nx=123", 400,
         "Malformed Content-Length", true},
        {"a blank length", "POST /p.srv HTTP/1.1\r\nContent-Length:  \t\r\n\r\n", 400, "Malformed Content-Length",
         true},
        {"an empty coding", "POST /p.srv HTTP/1.1\r\nTransfer-Encoding:\r\nContent-Length: 5\r\n\r\nx=123", 501,
         "Transfer-Encoding is not supported", true},
        {"a blank coding", "POST /p.srv HTTP/1.1\r\nTransfer-Encoding: \r\n\r\n", 501,
         "Transfer-Encoding is not supported", true},
        // A NUL would cut the value short wherever it is later used as a C text.
        {"escaped NUL in the query", "GET /p.srv?Description=da%00b HTTP/1.1\r\n\r\n", 400,
         "NUL byte in a parameter", true},
        {"escaped NUL in a form body",
         "POST /p.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n\r\na=da%00b",
         400, "NUL byte in a parameter", true},
        {"raw NUL in the request line", "GET /p.srv?a=d\0b HTTP/1.1\r\n\r\n"s, 400,
         "NUL byte in the request", true},
        {"raw NUL in a header", "GET /p.srv HTTP/1.1\r\nX-A: \0\r\n\r\n"s, 400,
         "NUL byte in the request", true},
        {"raw NUL in a form body",
         "POST /p.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: 3\r\n\r\na=\0"s,
         400, "NUL byte in the request", true},
        {"raw NUL in a JSON body",
         "POST /p.srv HTTP/1.1\r\nContent-Type: application/json\r\nContent-Length: 3\r\n\r\n{\0}"s, 400,
         "NUL byte in the request", true},
        {"raw NUL in the multipart body of a GET",
         "GET /p.srv HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=zz\r\nContent-Length: 3\r\n\r\nx\0y"s,
         400, "NUL byte in the request", true},
        {"two different lengths", "POST /p.srv HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: 30\r\n\r\na=1", 400,
         "Two different Content-Length values", true},
        {"a folded header line", "GET /p.srv HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n", 400, "Folded header line",
         true},
        {"a folded first header line", "GET /p.srv HTTP/1.1\r\n\tX-A: one\r\n\r\n", 400, "Folded header line", true},
        {"a blank before the colon", "POST /p.srv HTTP/1.1\r\nContent-Length : 3\r\n\r\na=1", 400,
         "Blank before a header name's colon", true},
        // A CR counts only right before the LF that ends a line.
        {"a line of bare CRs ending the head", "GET /p.srv HTTP/1.1\r\n\r\r\nGET /q.srv HTTP/1.1\r\n\r\n", 400,
         "Bare CR in the request head", true},
        {"a header line starting with a bare CR", "GET /p.srv HTTP/1.1\r\n\rX-A: one\r\n\r\n", 400,
         "Bare CR in the request head", true},
        {"a bare CR inside a header value", "GET /p.srv HTTP/1.1\r\nX-A: o\rne\r\n\r\n", 400,
         "Bare CR in the request head", true},
        {"two CRs ending a header line", "GET /p.srv HTTP/1.1\r\nX-A: one\r\r\n\r\n", 400,
         "Bare CR in the request head", true},
        {"a bare CR ending the request line", "GET /p.srv HTTP/1.1\r\r\n\r\n", 400, "Bare CR in the request head",
         true},
        {"a bare CR inside the request line", "GET /p.srv?a=1\r&b=2 HTTP/1.1\r\n\r\n", 400,
         "Bare CR in the request head", true},
        // Only method SP target SP HTTP/1.x is a request line.
        {"a word alone", "hello\r\n\r\n", 400, "Malformed request line", true},
        {"a method alone", "GET\r\n\r\n", 400, "Malformed request line", true},
        {"no version", "GET /a.html\r\n\r\n", 400, "Malformed request line", true},
        {"tabs between the parts", "GET\t/a.html\tHTTP/1.1\r\n\r\n", 400, "Malformed request line", true},
        {"two blanks between the parts", "GET  /a.html HTTP/1.1\r\n\r\n", 400, "Malformed request line", true},
        {"a word after the version", "GET /a.html HTTP/1.1 extra\r\n\r\n", 400, "Malformed request line", true},
        {"a blank in the target", "GET /a b.html HTTP/1.1\r\n\r\n", 400, "Malformed request line", true},
        {"a version of another protocol", "GET /a.html FTP/1.1\r\n\r\n", 400, "Malformed request line", true},
        {"HTTP/2 on this reader", "GET /a.html HTTP/2.0\r\n\r\n", 400, "Malformed request line", true},
        {"a version in lower case", "GET /a.html http/1.1\r\n\r\n", 400, "Malformed request line", true},
        {"a control byte in the method", "G\x01T /a.html HTTP/1.1\r\n\r\n", 400, "Malformed request line", true},
        {"a head above its bound", "GET /p.srv HTTP/1.1\r\nX-A: " + std::string(WebRequest::kMaximumHeadBytes, 'a') +
         "\r\n\r\n", 431, "Request head larger than 65536 bytes", true},
        {"a head above its bound in many lines",
         "GET /p.srv HTTP/1.1\r\n" +
             [] {
                 std::string lines;
                 for (int i = 0; i < 66; ++i) {
                     lines += "X-" + std::to_string(i) + ": " + std::string(1000, 'a') + "\r\n";
                 }
                 return lines;
             }() + "\r\n",
         431, "Request head larger than 65536 bytes", true},
    };
    for (const Case& c : cases) {
        WebTestConnection connection;
        connection.Send(c.raw);
        const WebRequest request(connection.Server());
        EXPECT_EQ(request.GetFailureCode(), c.code) << c.name;
        EXPECT_EQ(request.GetFailureText(), c.text) << c.name;
        EXPECT_EQ(request.MustClose(), c.close) << c.name;
    }
}

TEST_F(WebRequestTest, AHeadWithTooManyLinesIsRefused)
{
    std::string raw = "GET /p.srv HTTP/1.1\r\n";
    for (size_t i = 0; i <= WebRequest::kMaximumHeaderLines; ++i) {
        raw += "X-" + std::to_string(i) + ": v\r\n";
    }
    WebTestConnection connection;
    connection.Send(raw + "\r\n");
    const WebRequest request(connection.Server());
    EXPECT_EQ(request.GetFailureCode(), 431);
    EXPECT_TRUE(request.MustClose());
}

TEST_F(WebRequestTest, TheSameLengthTwiceOrANulOutsideTheBodiesReadIsNoFault)
{
    WebTestConnection connection;
    connection.Send("POST /p.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: 3\r\ncontent-length: 3 \r\n\r\na=1"
                    "GET /p.srv?a=%2500 HTTP/1.1\r\n\r\n");
    const WebRequest twice(connection.Server());
    EXPECT_EQ(twice.GetFailureCode(), 0);
    EXPECT_EQ(twice.GetParameter("a", ""), "1");
    const WebRequest escapedPercent(connection.Server());
    EXPECT_EQ(escapedPercent.GetFailureCode(), 0);
    EXPECT_EQ(escapedPercent.GetParameter("a", ""), "%00");
}

TEST_F(WebRequestTest, LeadingZerosOfALengthCountForNothing)
{
    WebTestConnection connection;
    connection.Send("POST /p.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: 000000000005\r\n\r\na=123"
                    "GET /p.srv?b=2 HTTP/1.1\r\n\r\n");
    const WebRequest zeros(connection.Server());
    EXPECT_EQ(zeros.GetFailureCode(), 0);
    EXPECT_EQ(zeros.GetParameter("a", ""), "123");
    const WebRequest next(connection.Server());
    EXPECT_EQ(next.GetFailureCode(), 0);
    EXPECT_EQ(next.GetParameter("b", ""), "2");
}

TEST_F(WebRequestTest, PipelinedRequestsAreReadInOrder)
{
    WebTestConnection connection;
    connection.Send("POST /one.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                    "Content-Length: 3\r\n\r\na=1"
                    "GET /two.srv?b=2 HTTP/1.1\r\nContent-Length: 4\r\n\r\nJUNK"
                    "GET /three.css HTTP/1.1\r\n\r\n");
    const WebRequest one(connection.Server());
    EXPECT_EQ(one.GetDocument(), "/one.srv");
    EXPECT_EQ(one.GetParameter("a", ""), "1");
    const WebRequest two(connection.Server());
    EXPECT_EQ(two.GetDocument(), "/two.srv");
    EXPECT_EQ(two.GetParameter("b", ""), "2");
    const WebRequest three(connection.Server());
    EXPECT_EQ(three.GetDocument(), "/three.css");
}

TEST_F(WebRequestTest, OnlyTheExactWebSocketUpgradeReadsItsKey)
{
    WebTestConnection connection;
    connection.Send("GET /ws.srv HTTP/1.1\r\nUpgrade: WebSocket\r\n\r\n12345678"
                    "GET /ws.srv HTTP/1.1\r\nUpgrade: websocket\r\n\r\n"
                    "GET /next.srv HTTP/1.1\r\n\r\n");
    const WebRequest exact(connection.Server());
    EXPECT_EQ(exact.GetHeader("Sec-WebSocket-Key3"), "12345678");
    const WebRequest lower(connection.Server());
    EXPECT_EQ(lower.GetHeader("sec-websocket-key3"), "");
    const WebRequest next(connection.Server());
    EXPECT_EQ(next.GetDocument(), "/next.srv");
}

TEST_F(WebRequestTest, IfNoneMatchIsTrimmed)
{
    WebTestConnection connection;
    connection.Send("GET /a.css HTTP/1.1\r\nIf-None-Match:  \"abc\" \t\r\n\r\n");
    const WebRequest request(connection.Server());
    EXPECT_EQ(request.GetIfNoneMatch(), "\"abc\"");
}

TEST_F(WebRequestTest, NoRequestLineIsASocketFailure)
{
    {
        WebTestConnection connection;
        connection.CloseClientSending();
        EXPECT_THROW(WebRequest request(connection.Server()), SocketException);
    }
    {
        WebTestConnection connection;
        connection.Send("\r\n");
        EXPECT_THROW(WebRequest request(connection.Server()), SocketException);
    }
}

TEST_F(WebRequestTest, ASilentClientTimesOut)
{
    Config::Set("webrequest_timeout", "100");
    WebTestConnection connection;
    EXPECT_THROW(WebRequest request(connection.Server()), TCPSocketTimeoutException);
}

// Once a request has begun, its head and body have a time of their own,
// however the bytes trickle; running out is answered, then the connection
// closes.
TEST_F(WebRequestTest, AHeadOrBodyThatDoesNotArriveInTimeIs408)
{
    Config::Set("webrequest_timeout", "100");
    const struct {
        const char* name;
        std::string raw;
        const char* text;
    } cases[] = {
        {"a request line without its end", "GET /a.html HT", "Request head not complete within 100 ms"},
        {"a head without its end", "GET /a.html HTTP/1.1\r\nHost: x\r\n", "Request head not complete within 100 ms"},
        {"a body that never comes", "POST /a.srv HTTP/1.1\r\nContent-Length: 100\r\n\r\nab",
         "Request body not complete within 101 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WebTestConnection connection;
        connection.Send(c.raw);
        const WebRequest request(connection.Server());
        EXPECT_EQ(request.GetFailureCode(), 408);
        EXPECT_EQ(request.GetFailureText(), c.text);
        EXPECT_TRUE(request.MustClose());
    }
}

TEST_F(WebRequestTest, TheLoggedRequestLineHasNoQuery)
{
    EXPECT_EQ(WebRequest::LoggableLine("GET /Login.srv?password=secret&u=a HTTP/1.1"), "GET /Login.srv HTTP/1.1");
    EXPECT_EQ(WebRequest::LoggableLine("GET /Login.srv?password=secret"), "GET /Login.srv");
    EXPECT_EQ(WebRequest::LoggableLine("GET /a.css HTTP/1.1"), "GET /a.css HTTP/1.1");
}

class MarkerHandler : public WebContentHandler {
public:
    void DoRequest(WebRequest&, WebResponse&) override {}
};

TEST_F(WebRequestTest, TheHandlerIsChosenByTheExactExtension)
{
    MarkerHandler servlets;
    WebConfigure::AddContentHandler("srv", &servlets);
    WebTestConnection connection;
    connection.Send("GET /Users.srv HTTP/1.1\r\n\r\nGET /Users.SRV HTTP/1.1\r\n\r\n");
    const WebRequest lower(connection.Server());
    EXPECT_EQ(WebConfigure::GetContentHandler(lower), &servlets);
    const WebRequest upper(connection.Server());
    EXPECT_EQ(WebConfigure::GetContentHandler(upper), WebConfigure::GetDefaultHandler());
}

}  // namespace
