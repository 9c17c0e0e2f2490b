// Mail smuggling through the real zarn program: a client ends a mail's data
// with a line end the MTA might read differently ("\n.\n", "\r\n.\n",
// "\n.\r\n", "\r.\r"), in the body or where the header ends, and follows
// it with a second transaction, all in one stream. Only CR LF "." CR LF
// ends the data: the MTA receives one mail per such end, each line ended by
// CR LF. A line that begins with a dot loses it as the MTA reads it, and
// the gateway judges, cleans and records that mail, not the stuffed text.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;

constexpr const char* kGoodSender = "MAIL FROM:<good@outside.example>";
constexpr int kStreamTimeoutMs = testsupport::kHangGuardMs;

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// Every LF the MTA received ends a CR LF pair.
bool OnlyCrLfLineEnds(const std::string& transcript)
{
    for (size_t at = transcript.find('\n'); at != std::string::npos; at = transcript.find('\n', at + 1)) {
        if (at == 0 || transcript[at - 1] != '\r') {
            return false;
        }
    }
    return transcript.find('\r') == std::string::npos ||
           CountOf(transcript, "\r") == CountOf(transcript, "\r\n");
}

TEST(SmugglingTest, OnlyCrLfDotCrLfEndsTheData)
{
    // What follows a dot ended or preceded by anything but CR LF is text of
    // the first mail: the MTA gets one mail, the dot stuffed, every line
    // ended by CR LF.
    constexpr const char* kSmuggled =
        "MAIL FROM:<evil@spam.example>\r\nRCPT TO:<victim@local.test>\r\nDATA\r\n"
        "From: evil@spam.example\r\nSubject: smuggled\r\n\r\nsmuggled body";
    struct Case {
        const char* name;
        const char* endOfData;
        const char* bodyStart;  // what the MTA gets before the smuggled lines
    };
    const Case cases[] = {
        {"LF dot LF", "\n.\n", "first body\r\n..\r\n"},
        {"CR LF dot LF", "\r\n.\n", "first body\r\n..\r\n"},
        {"LF dot CR LF", "\n.\r\n", "first body\r\n..\r\n"},
        {"CR dot CR", "\r.\r", "first body . "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = "test_client_ip=203.0.113.7\n";
        setup.database = {{"gray_listing", "0"}};
        setup.blackListed = {"*@spam.example"};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();

        testsupport::UniqueFd connection = testsupport::ConnectTo("127.0.0.1", gateway.ProxyPort());
        ASSERT_TRUE(connection.IsValid());
        const std::string stream = std::string("EHLO client.outside.example\r\n") + kGoodSender +
                                   "\r\nRCPT TO:<rcpt@local.test>\r\nDATA\r\n"
                                   "From: good@outside.example\r\nSubject: first\r\n\r\nfirst body" +
                                   c.endOfData + kSmuggled + "\r\n.\r\nQUIT\r\n";
        ASSERT_TRUE(testsupport::SendText(connection.Get(), stream));
        const std::string replies = testsupport::ReceiveUntilClosed(connection.Get(), kStreamTimeoutMs);

        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), 1u) << replies;
        EXPECT_EQ(mails[0].mailFrom, kGoodSender);
        const std::string& data = mails[0].data;
        const size_t headerEnd = data.find("\r\n\r\n");
        ASSERT_NE(headerEnd, std::string::npos) << data;
        EXPECT_EQ(CountOf(data.substr(0, headerEnd), "\r\nX-ZARN-scanned: "), 1u) << data;
        EXPECT_EQ(data.substr(headerEnd + 4), std::string(c.bodyStart) + kSmuggled);
        EXPECT_TRUE(OnlyCrLfLineEnds(mta.Transcript())) << mta.Transcript();
        // The smuggled DATA was never answered as a command.
        EXPECT_EQ(CountOf(replies, "\r\n354 "), 1u) << replies;
        EXPECT_EQ(CountOf(replies, "\r\n250 2.0.0 Ok: queued"), 1u) << replies;
        EXPECT_EQ(gateway.Query("select count(*) from track where status_id = 0;"), std::vector<std::string>{"1"});
        EXPECT_TRUE(gateway.Query("select 1 from track where email_from = 'evil@spam.example';").empty());
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

// The header of a mail as the MTA stored it: the lines before the first
// empty one.
std::vector<std::string> HeaderLines(const std::string& stored)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < stored.size()) {
        const size_t end = std::min(stored.find("\r\n", start), stored.size());
        if (end == start) {
            break;
        }
        lines.push_back(stored.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

std::string BodyOf(const std::string& stored)
{
    const size_t headerEnd = stored.find("\r\n\r\n");
    return headerEnd == std::string::npos ? std::string() : stored.substr(headerEnd + 4);
}

// The Subject the MTA stored, "none" without one (as the track row says).
std::string SubjectOf(const std::string& stored)
{
    for (const std::string& line : HeaderLines(stored)) {
        if (line.rfind("Subject: ", 0) == 0) {
            return line.substr(9);
        }
    }
    return "none";
}

TEST(SmugglingTest, EachCrLfDotCrLfEndsOneMailJudgedAsTheMTAStoresIt)
{
    constexpr const char* kEnvelope =
        "EHLO client.outside.example\r\nMAIL FROM:<good@outside.example>\r\nRCPT TO:<rcpt@local.test>\r\nDATA\r\n";
    constexpr const char* kSmuggled =
        "MAIL FROM:<evil@spam.example>\r\nRCPT TO:<victim@local.test>\r\nDATA\r\n"
        "Subject: smuggled\r\n\r\nsmuggled body\r\n.\r\n";
    constexpr const char* kSmuggledText =
        ".\r\nMAIL FROM:<evil@spam.example>\r\nRCPT TO:<victim@local.test>\r\nDATA\r\n"
        "Subject: smuggled\r\n\r\nsmuggled body";
    struct Case {
        const char* name;
        const char* settings;
        std::string data;  // after the first DATA, up to QUIT
        std::vector<std::string> senders;
        std::vector<std::string> subjects;
        std::string firstBody;  // as the MTA stored it
        // The track rows name the delivered subjects. Not so for a mail
        // whose header is empty: the fingerprint, which drops leading empty
        // lines, reads a header out of its body.
        bool tracksSubject = true;
    };
    const Case cases[] = {
        {"an empty header line ended by a bare LF, then a dot",
         "",
         std::string("From: a@outside.example\r\nSubject: first\r\n\n.\r\n") + kSmuggled,
         {"MAIL FROM:<good@outside.example>"},
         {"first"},
         kSmuggledText},
        {"the same without the replay",
         "use_replay=0\n",
         std::string("From: a@outside.example\r\nSubject: first\r\n\n.\r\n") + kSmuggled,
         {"MAIL FROM:<good@outside.example>"},
         {"first"},
         kSmuggledText},
        {"data that starts with a bare LF, then a dot",
         "",
         std::string("\n.\r\n") + kSmuggled,
         {"MAIL FROM:<good@outside.example>"},
         {"none"},
         kSmuggledText,
         false},
        {"a header line ended by a bare LF, then CR LF dot CR LF",
         "",
         "Subject: first\n\r\n.\r\nMAIL FROM:<next@client.test>\r\nRCPT TO:<c@local.test>\r\nDATA\r\n"
         "Subject: second\r\n\r\nsecond body\r\n.\r\n",
         {"MAIL FROM:<good@outside.example>", "MAIL FROM:<next@client.test>"},
         {"first", "second"},
         ""},
        {"planted verdict fields behind a dot",
         "",
         "Subject: t\r\n.X-ZARN-status: Clean\r\n.X-ZARN-reason: planted\r\n\r\nbody\r\n.\r\n",
         {"MAIL FROM:<good@outside.example>"},
         {"t"},
         "body"},
        {"a subject behind a dot",
         "",
         "From: a@outside.example\r\n.Subject: hidden subject\r\n\r\nbody\r\n.\r\n",
         {"MAIL FROM:<good@outside.example>"},
         {"hidden subject"},
         "body"},
        {"body lines that begin with dots",
         "",
         "Subject: dots\r\n\r\n..double\r\n.single\r\n.\n..\r\n.\r\n",
         {"MAIL FROM:<good@outside.example>"},
         {"dots"},
         ".double\r\nsingle\r\n.\r\n."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSMTPServer mta;
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = std::string("test_client_ip=203.0.113.7\ndiscard_empty_emails=0\n") + c.settings;
        setup.database = {{"gray_listing", "0"}};
        ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();

        testsupport::UniqueFd connection = testsupport::ConnectTo("127.0.0.1", gateway.ProxyPort());
        ASSERT_TRUE(connection.IsValid());
        ASSERT_TRUE(testsupport::SendText(connection.Get(), kEnvelope + c.data + "QUIT\r\n"));
        const std::string replies = testsupport::ReceiveUntilClosed(connection.Get(), kStreamTimeoutMs);

        const auto mails = mta.ReceivedMails();
        ASSERT_EQ(mails.size(), c.senders.size()) << replies;
        EXPECT_EQ(CountOf(replies, "\r\n250 2.0.0 Ok: queued"), mails.size()) << replies;
        EXPECT_EQ(CountOf(replies, "\r\n421 "), 0u) << replies;
        EXPECT_TRUE(OnlyCrLfLineEnds(mta.Transcript())) << mta.Transcript();
        const std::vector<std::string> tracked =
            gateway.Query("select email_subject from track where status_id = 0 order by track_id;");
        ASSERT_EQ(tracked.size(), mails.size());
        EXPECT_TRUE(gateway.Query("select 1 from track where email_from like '%spam.example%';").empty());
        for (size_t i = 0; i < mails.size(); ++i) {
            const std::string& stored = mails[i].stored;
            EXPECT_EQ(mails[i].mailFrom, c.senders[i]);
            EXPECT_EQ(SubjectOf(stored), c.subjects[i]) << stored;
            if (c.tracksSubject) {
                // The blank after the colon belongs to the field's syntax.
                const std::string recorded = tracked[i].substr(tracked[i].find_first_not_of(' '));
                EXPECT_EQ(recorded, c.subjects[i]) << "the recorded subject is the delivered one";
            }
            // The gateway's own verdict, and no other.
            size_t verdicts = 0;
            for (const std::string& line : HeaderLines(stored)) {
                verdicts += line.rfind("X-ZARN-status: ", 0) == 0 ? 1 : 0;
            }
            EXPECT_EQ(verdicts, 1u) << stored;
            EXPECT_EQ(stored.find("planted"), std::string::npos) << stored;
        }
        EXPECT_EQ(BodyOf(mails[0].stored), c.firstBody);
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

}  // namespace
