// The update check against an HTTP server on 127.0.0.1: which answers count
// as the version record and which leave the last values in place.

#include "engine/VersionStatus.h"
#include "framework/StdException.h"
#include "tests/support/RecordingHTTPServer.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Puts a whole HTTP answer together. The length is taken from the body, so a case can change its
// text without touching the headers, and the empty line separates the two.
std::string Answer(const std::string& statusLine, const std::string& body)
{
    return statusLine + "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// The status decides, not the body or the protocol version: a 200 under HTTP/1.0 is stored, while
// a 404 is refused even when it carries a well-formed record.
TEST(VersionStatusTest, AnHTTP10RecordCountsAnErrorPageNever)
{
    const std::string record =
        "<versions><zarn><VersionNumber>3.2</VersionNumber><VersionURL>http://d.example.invalid/3.2</VersionURL>"
        "</zarn></versions>";
    const struct {
        const char* name;
        std::string answer;
        bool stored;
    } cases[] = {
        {"a record served as HTTP/1.0", Answer("HTTP/1.0 200 OK", record), true},
        {"an HTTP/1.0 error page", Answer("HTTP/1.0 404 Not Found", "<html><body>Not Found</body></html>"), false},
        {"an HTTP/1.1 error page holding a record", Answer("HTTP/1.1 404 Not Found", record), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The values live in one instance for the whole process, so each case sets them afresh.
        // Both differ from those in the record, which makes a store and a refusal easy to tell
        // apart.
        VersionStatus::Instance().SetValue("VersionNumber", "3.0");
        VersionStatus::Instance().SetValue("VersionURL", "kept");
        testsupport::RecordingHTTPServer server;
        server.SetReply(c.answer, true);
        const auto check = [&server] {
            CollectVersionStatus("127.0.0.1", "/downloads/zarn/version.xml", server.PortText());
        };
        if (c.stored) {
            check();
            EXPECT_EQ(VersionStatus::Instance().GetValue("VersionNumber", ""), "3.2");
            EXPECT_EQ(VersionStatus::Instance().GetValue("VersionURL", ""), "http://d.example.invalid/3.2");
        } else {
            // A refused answer has to throw and also leave both values as they were, so a partial
            // update would fail here.
            EXPECT_THROW(check(), StdException);
            EXPECT_EQ(VersionStatus::Instance().GetValue("VersionNumber", ""), "3.0");
            EXPECT_EQ(VersionStatus::Instance().GetValue("VersionURL", ""), "kept");
        }
    }
}

}  // namespace
