/*
 * Checks, byte for byte where order matters, what WebResponse writes back for a given request. An
 * Exchange sends a request head through a test connection, builds a WebRequest and a WebResponse
 * on the server end, and the test then calls the response and reads what the client end received.
 * The Date line changes with the clock, so it is checked for form and swapped for a fixed text
 * before comparing. Sessions have to be begun on the request before the response is sent, since
 * the cookie travels in the header. RemoveTags and BuildHeader are also tested directly on their
 * return values.
 */
#include "framework/Config.h"
#include "tests/support/BoundedWait.h"
#include "framework/MD5.h"
#include "tests/web/WebTestConnection.h"
#include "web/WebConfigure.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"
#include "web/WebSessionManager.h"

#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <regex>

using testsupport::WebTestConnection;

namespace {

// Ends in CRLF like the line it replaces, so an expected header can be written as one string with
// this in the Date position.
const std::string kDate = "Date: <date>\r\n";

// The answer with its Date line checked and replaced by a fixed text.
std::string WithFixedDate(const std::string& answer)
{
    // Two-digit day and time fields and the literal GMT are required, so a local-time or unpadded
    // date fails here. The regex is static because compiling it is costly and it doesn't change.
    static const std::regex kDateLine("Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
    std::smatch match;
    if (!std::regex_search(answer, match, kDateLine)) {
        // A non-fatal failure: the answer goes back unchanged, so the caller's own comparison
        // still runs and prints it.
        ADD_FAILURE() << "no Date line in " << answer;
        return answer;
    }
    return match.prefix().str() + kDate + match.suffix().str();
}

// One request on a connection of its own, and its response.
class Exchange {
public:
    // The head is a request line plus header lines, each already ended by CRLF; the CRLF added
    // here is the empty line that closes the head. It is sent before the WebRequest is built,
    // because both ends are driven from this one thread and nobody could supply the rest later.
    explicit Exchange(const std::string& head, bool secure = false)
    {
        m_connection.Send(head + "\r\n");
        m_request = std::make_unique<WebRequest>(m_connection.Server(), secure);
        m_response = std::make_unique<WebResponse>(*m_request, m_connection.Server());
    }

    WebRequest& Request() { return *m_request; }
    WebResponse& Response() { return *m_response; }
    std::string Answer() { return WithFixedDate(m_connection.Received()); }

private:
    // Declared first so that it is destroyed last: the request and the response are both built on
    // its server end. They are held by pointer because they can only be built after the head has
    // been sent.
    WebTestConnection m_connection;
    std::unique_ptr<WebRequest> m_request;
    std::unique_ptr<WebResponse> m_response;
};

class WebResponseTest : public testing::Test {
protected:
    // The requests lie whole in the socket: only a hang meets the time-out.
    void SetUp() override { Config::Set("webrequest_timeout", std::to_string(testsupport::kHangGuardMs)); }

    // A member rather than a local in SetUp, so it exists before SetUp runs and lasts through the
    // test body. Googletest makes a new fixture object, and so a new one of these, for each test.
    const WebConfigure m_configure;
};

// Compares the entire answer, so a header added, dropped or moved breaks it. Date and Server come
// first, then the general headers by name, then Set-Cookie, with Content-Length last.
TEST_F(WebResponseTest, APageToABoundKeepAliveRequestHasTheFullHeaderBlockInOrder)
{
    Exchange exchange("GET /Main.srv HTTP/1.1\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\n");
    ASSERT_TRUE(exchange.Request().EnsureSession());
    const std::string id = exchange.Request().GetSessionId();
    const std::string token = WebSessionManager::GetToken(id);
    ASSERT_EQ(token.size(), 32u);
    // The token is written into the page, while the id goes out in an HttpOnly cookie. If they
    // were equal, page scripts could read the id after all.
    ASSERT_NE(token, id);
    // Two kinds of placeholder: [$Token] is filled by Send itself, while [$Name] has no value and
    // is removed because the second argument is true.
    exchange.Response().Send("<p>[$Name]</p><a href=\"?token=[$Token]\">", true);
    const std::string body = "<p></p><a href=\"?token=" + token + "\">";
    // The Etag is the digest of the text with the token filled in but [$Name] still present,
    // whereas Content-Length counts the body after removal. Moving either step changes one of the
    // two values.
    EXPECT_EQ(exchange.Answer(), "HTTP/1.1 200 OK\r\n" + kDate +
                                     "Server: Fleem http server engine, version 1.1\r\n"
                                     "Access-Control-Allow-Headers: If-None-Match\r\n"
                                     "Access-Control-Expose-Headers: Etag\r\n"
                                     "Connection: Keep-Alive\r\n"
                                     "Content-Security-Policy: frame-ancestors 'none'\r\n"
                                     "Content-Type: text/html; charset=utf-8\r\n"
                                     "Etag: " +
                                     MD5Hex("<p>[$Name]</p><a href=\"?token=" + token + "\">") +
                                     "\r\n"
                                     "Keep-Alive: timeout=2, max=100\r\n"
                                     "Referrer-Policy: same-origin\r\n"
                                     "X-Content-Type-Options: nosniff\r\n"
                                     "X-Frame-Options: DENY\r\n"
                                     "Set-Cookie: sessionid=" +
                                     id +
                                     "; HttpOnly; SameSite=Strict\r\n"
                                     "Content-Length: " +
                                     std::to_string(body.size()) +
                                     "\r\n"
                                     "\r\n" +
                                     body);
}

// Looks for fragments instead of whole answers, so each case names just the lines its request
// should bring in or keep out. The search is case-sensitive and covers header and body; the body
// sent is the plain word "body", which matches none of the fragments.
TEST_F(WebResponseTest, HeaderVariantsByRequest)
{
    struct Case {
        const char* name;
        std::string head;
        bool secure;
        std::vector<std::string> present;
        std::vector<std::string> absent;
        // Defaulted so that only the cases needing a session begun by the request have to say so.
        // Without it the test starts none, and a cookie the client already holds is expected to
        // bring no Set-Cookie.
        bool newSession = false;
    };
    const Case cases[] = {
        {"keep-alive in any case",
         "GET /a.html HTTP/1.1\r\nConnection: Keep-Alive\r\n",
         false,
         {"Connection: Keep-Alive\r\n", "Keep-Alive: timeout=2, max=100\r\n",
          "Cache-Control: max-age=3600, must-revalidate\r\n"},
         {"Set-Cookie"}},
        {"no Connection header", "GET /a.html HTTP/1.1\r\n", false, {"Connection: close\r\n"}, {"Keep-Alive:"}},
        {"another Connection value",
         "GET /a.html HTTP/1.1\r\nConnection: close\r\n",
         false,
         {"Connection: close\r\n"},
         {"Keep-Alive:"}},
        {"no-cache in any case", "GET /a.html HTTP/1.1\r\nCache-Control: No-Cache\r\n", false, {}, {"Cache-Control"}},
        {"a JSON request gets a JSON answer, never cached",
         "GET /a.srv HTTP/1.1\r\nContent-Type: application/json\r\n",
         false,
         {"Content-Type: application/json; charset=utf-8\r\n", "Access-Control-Allow-Origin: *\r\n"},
         {"Cache-Control"}},
        {"JSON with a charset is answered as HTML",
         "GET /a.srv HTTP/1.1\r\nContent-Type: application/json; charset=utf-8\r\n",
         false,
         {"Content-Type: text/html; charset=utf-8\r\n"},
         {"Access-Control-Allow-Origin"}},
        {"the cookie a request carried is not sent again",
         "GET /a.css HTTP/1.1\r\nCookie: sessionid=00112233445566778899aabbccddeeff\r\n",
         false,
         {},
         {"Set-Cookie"}},
        {"a session the request began is announced",
         "GET /a.srv HTTP/1.1\r\n",
         false,
         {"; HttpOnly; SameSite=Strict\r\n"},
         {"Secure"},
         true},
        {"over TLS the cookie is Secure",
         "GET /a.srv HTTP/1.1\r\n",
         true,
         {"; HttpOnly; SameSite=Strict; Secure\r\n"},
         {},
         true},
        {"a new session replaces the cookie of one the store does not know",
         "GET /a.srv HTTP/1.1\r\nCookie: sessionid=00112233445566778899aabbccddeeff\r\n",
         false,
         {"Set-Cookie: sessionid="},
         {"00112233445566778899aabbccddeeff"},
         true},
        {"a malformed session cookie is not echoed",
         "GET /a.css HTTP/1.1\r\nCookie: sessionid=7\r\n",
         false,
         {},
         {"Set-Cookie"}},
    };
    for (const Case& c : cases) {
        Exchange exchange(c.head, c.secure);
        if (c.newSession) {
            // Has to happen before Send, because Set-Cookie is part of the header that Send
            // writes.
            exchange.Request().InitialiseSession();
            // An ASSERT ends the whole test, skipping the cases after it; the EXPECTs below let
            // the remaining cases run and carry the case name to tell them apart.
            ASSERT_TRUE(exchange.Request().EnsureSession()) << c.name;
        }
        exchange.Response().Send("body", false);
        const std::string answer = exchange.Answer();
        for (const std::string& line : c.present) {
            EXPECT_NE(answer.find(line), std::string::npos) << c.name << ": " << line << "\n" << answer;
        }
        for (const std::string& text : c.absent) {
            // The trailing colon in "Keep-Alive:" and the full word "Secure" matter: the latter
            // does not match Content-Security-Policy, which every answer carries in these tests.
            EXPECT_EQ(answer.find(text), std::string::npos) << c.name << ": " << text << "\n" << answer;
        }
    }
}

// The text has no placeholders, so the digest of "page" is the tag Send computes. A match drops
// the body together with Etag and Content-Length, but keeps Cache-Control and the other policy
// headers.
TEST_F(WebResponseTest, AMatchingIfNoneMatchGetsABare304)
{
    const std::string tag = MD5Hex("page");
    Exchange exchange("GET /a.html HTTP/1.1\r\nIf-None-Match: " + tag + "\r\n");
    exchange.Response().Send("page", true);
    EXPECT_EQ(exchange.Answer(), "HTTP/1.1 304 Not Modified\r\n" + kDate +
                                     "Server: Fleem http server engine, version 1.1\r\n"
                                     "Cache-Control: max-age=3600, must-revalidate\r\n"
                                     "Connection: close\r\n"
                                     "Content-Security-Policy: frame-ancestors 'none'\r\n"
                                     "Content-Type: text/html; charset=utf-8\r\n"
                                     "Referrer-Policy: same-origin\r\n"
                                     "X-Content-Type-Options: nosniff\r\n"
                                     "X-Frame-Options: DENY\r\n"
                                     "\r\n");
}

// If-None-Match is compared as one whole string with the bare lower-case digest. The quoted, weak
// (W/) and list forms that HTTP allows therefore miss, and the client simply gets the full page
// again.
TEST_F(WebResponseTest, OnlyTheExactBareDigestMatches)
{
    const std::string tag = MD5Hex("page");
    std::string upper = tag;
    for (char& c : upper) {
        c = static_cast<char>(toupper(c));
    }
    for (const std::string& sent : {"\"" + tag + "\"", upper, "W/" + tag, tag + ", other"}) {
        Exchange exchange("GET /a.html HTTP/1.1\r\nIf-None-Match: " + sent + "\r\n");
        exchange.Response().Send("page", true);
        // 15 characters is exactly the length of "HTTP/1.1 200 OK".
        EXPECT_EQ(exchange.Answer().substr(0, 15), "HTTP/1.1 200 OK") << sent;
    }
}

// Sends one page twice, differing only in the removal flag. Both answers carry the same Etag, that
// of the page with its placeholders, so the tag doesn't show whether removal was asked for.
TEST_F(WebResponseTest, UnfilledPlaceholdersGoOnlyWhenAskedAndTheTagIsTakenBefore)
{
    const std::string page = "<input id=\"[$Field]\" value=\"[$Name]\">[$Name]";
    Exchange removed("GET /a.srv HTTP/1.1\r\n");
    removed.Response().Send(page, true);
    Exchange kept("GET /a.srv HTTP/1.1\r\n");
    kept.Response().Send(page, false);
    const std::string a = removed.Answer();
    const std::string b = kept.Answer();
    // id="[$Field]" vanishes as a whole attribute, leaving the two spaces around it, while
    // value="[$Name]" keeps its empty quotes. Including the blank line in the match proves that
    // this is the entire body.
    EXPECT_TRUE(a.ends_with("\r\n\r\n<input  value=\"\">")) << a;
    EXPECT_TRUE(b.ends_with("\r\n\r\n" + page)) << b;
    EXPECT_NE(a.find("Etag: " + MD5Hex(page)), std::string::npos);
    EXPECT_NE(b.find("Etag: " + MD5Hex(page)), std::string::npos);
}

// A closed placeholder is cut out, and an id attribute holding nothing else goes with its name and
// quotes. An opening [$ without a closing bracket stays as text to the end, even when an earlier
// placeholder was removed: "[$A] then open [$B" gives " then open [$B".
TEST_F(WebResponseTest, RemoveTagsTable)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"a[$X]b[$Y]c", "abc"},
        {"<td id=\"[$Row]\">x</td>", "<td >x</td>"},
        {"filled value", "filled value"},
        {"open [$X never closed", "open [$X never closed"},
        {"[$A] then open [$B", " then open [$B"},
        {"id=\"[$A]\" and [$B]", " and "},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebResponse::RemoveTags(c.text), c.expected) << c.text;
    }
}

// A zero length is still announced as "Content-Length: 0", since a client on an open connection
// needs it to know that no body follows. 204 and 304 omit the line because HTTP gives them no
// body. A code without a known text, here 418, still gets a complete status line.
TEST_F(WebResponseTest, StatusCodesAndContentLength)
{
    struct Case {
        int code;
        const char* statusLine;
        bool hasLength;
    };
    const Case cases[] = {
        {200, "HTTP/1.1 200 OK\r\n", true},          {204, "HTTP/1.1 204 No Content\r\n", false},
        {304, "HTTP/1.1 304 Not Modified\r\n", false}, {400, "HTTP/1.1 400 Bad Request\r\n", true},
        {413, "HTTP/1.1 413 Payload Too Large\r\n", true}, {449, "HTTP/1.1 449 Retry with\r\n", true},
        {418, "HTTP/1.1 418 unknown error message\r\n", true},
    };
    for (const Case& c : cases) {
        Exchange exchange("GET /a.html HTTP/1.1\r\n");
        const std::string header = exchange.Response().BuildHeader(0, c.code);
        EXPECT_TRUE(header.starts_with(c.statusLine)) << header;
        EXPECT_EQ(header.find("Content-Length: 0\r\n") != std::string::npos, c.hasLength) << c.code;
        // The header text includes the blank line that ends it, so a body can be appended
        // directly.
        EXPECT_TRUE(header.ends_with("\r\n\r\n"));
    }
}

// The error message is inserted as markup: <b> arrives unescaped, so callers pass HTML, not plain
// text. The configured port shows up in the address line, and the page has neither Etag nor
// Cache-Control.
TEST_F(WebResponseTest, TheHtmlErrorPageIsExact)
{
    Config::Set("web_port", "4044");
    Exchange exchange("GET /x.srv HTTP/1.1\r\n");
    exchange.Response().SendError(501, "Not <b>here</b>.");
    // The mixed-case tags and the CRLF after the closing HTML tag are part of the exact text, and
    // that CRLF counts in Content-Length.
    const std::string body = "<!DOCTYPE HTML PUBLIC \"-//IETF//DTD HTML 2.0//EN\">\n<HTML>\n\t<HEAD>\n"
                             "\t\t<TITLE>501 Not Implemented</title>\n\t</HEAD>\n"
                             "\t<BODY><H1>501 Not Implemented</H1>Not <b>here</b>.<P><HR><ADDRESS>" +
                             Config::GetApplicationName() + "/" + Config::GetVersionText() +
                             " at www Port 4044</ADDRESS></BODY>\n</HTML>\r\n";
    EXPECT_EQ(exchange.Answer(), "HTTP/1.1 501 Not Implemented\r\n" + kDate +
                                     "Server: Fleem http server engine, version 1.1\r\n"
                                     "Connection: close\r\n"
                                     "Content-Security-Policy: frame-ancestors 'none'\r\n"
                                     "Content-Type: text/html; charset=utf-8\r\n"
                                     "Referrer-Policy: same-origin\r\n"
                                     "X-Content-Type-Options: nosniff\r\n"
                                     "X-Frame-Options: DENY\r\n"
                                     "Content-Length: " +
                                     std::to_string(body.size()) + "\r\n\r\n" + body);
}

TEST_F(WebResponseTest, TheJsonErrorIsExactAndEscaped)
{
    // Asked for as a form would: the answer is JSON all the same.
    Exchange exchange("POST /x.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n");
    exchange.Response().SendError(501, "action(\"x\\y\")\n<img src=x>&", WebResponse::ErrorForm::kJson);
    const std::string body =
        "{\"errorCode\":501, \"message\":\"Not Implemented\", \"userMessage\":\"action(\\\"x\\\\y\\\")"
        "\\u000a\\u003cimg src=x\\u003e\\u0026\", \"productName\":\"" +
        Config::GetApplicationName() + "\", \"productVersion\":\"" + Config::GetVersionText() +
        "\", \"webPort\":\"80\"}";
    const std::string answer = exchange.Answer();
    EXPECT_TRUE(answer.ends_with("\r\n\r\n" + body)) << answer;
    EXPECT_NE(answer.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos);
    // The length is that of the escaped text, which is longer than the message passed in.
    EXPECT_NE(answer.find("Content-Length: " + std::to_string(body.size()) + "\r\n"), std::string::npos);
}

// The content goes out untouched: [$X] survives, and the length 17 is 13 for the element plus 4
// for the placeholder. There is no Etag or Cache-Control, and Content-Disposition takes its place
// by name among the other headers.
TEST_F(WebResponseTest, AnAttachmentIsAnUncachedDownload)
{
    Exchange exchange("GET /Export.srv HTTP/1.1\r\n");
    exchange.Response().SendAttachment("<zarn::list/>[$X]", "WhiteListing.xml");
    EXPECT_EQ(exchange.Answer(), "HTTP/1.1 200 OK\r\n" + kDate +
                                     "Server: Fleem http server engine, version 1.1\r\n"
                                     "Connection: close\r\n"
                                     "Content-Disposition: attachment; filename=WhiteListing.xml\r\n"
                                     "Content-Security-Policy: frame-ancestors 'none'\r\n"
                                     "Content-Type: application/x-xml\r\n"
                                     "Referrer-Policy: same-origin\r\n"
                                     "X-Content-Type-Options: nosniff\r\n"
                                     "X-Frame-Options: DENY\r\n"
                                     "Content-Length: 17\r\n\r\n<zarn::list/>[$X]");
}

// CR and LF are dropped from the values and the rest is kept, so "a\r\nSet-Cookie: evil=1" stays
// one X-Name line reading "aSet-Cookie: evil=1". Without that, the text after the line end would
// become a header of its own. Cookie values follow the same rule.
TEST_F(WebResponseTest, HeaderValuesNeverCarryLineEnds)
{
    Exchange exchange("GET /a.srv HTTP/1.1\r\n");
    exchange.Response().SetHeader("X-Name", "a\r\nSet-Cookie: evil=1");
    exchange.Response().AddCookie(WebCookie("theme", "blue\r\nX: y", "", "/", false));
    exchange.Response().Send("x", false);
    const std::string answer = exchange.Answer();
    EXPECT_NE(answer.find("X-Name: aSet-Cookie: evil=1\r\n"), std::string::npos) << answer;
    EXPECT_NE(answer.find("Set-Cookie: theme=blueX: y; path=/\r\n"), std::string::npos) << answer;
}

TEST_F(WebResponseTest, LoadTemplateReadsUnderTheHostsRoot)
{
    testsupport::TempDir dir;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before LoadTemplate reads it.
    std::ofstream(dir.File("Login.tmpl")) << "<form>[$User]</form>";
    WebConfigure::SetDocumentRoot(dir.Path());
    Exchange exchange("GET /Login.srv HTTP/1.1\r\n");
    std::string page;
    // Loading fills no placeholders; the text comes back as it is in the file.
    exchange.Response().LoadTemplate("Login.tmpl", page);
    EXPECT_EQ(page, "<form>[$User]</form>");
    std::string missing = "kept";
    exchange.Response().LoadTemplate("Missing.tmpl", missing);
    // A template that cannot be found leaves the caller's string as it was, so a caller that needs
    // to notice has to start from a known value.
    EXPECT_EQ(missing, "kept");
}

}  // namespace
