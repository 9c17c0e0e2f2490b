// Mail smuggling through the real zarn program: a client ends a mail's data
// with a line end the MTA might read differently ("\n.\n", "\r\n.\n",
// "\n.\r\n", "\r.\r") and follows it with a second transaction from a
// black-listed sender, all in one stream. Only CR LF "." CR LF ends the
// data: the MTA receives one mail, the second transaction inside its body,
// each line ended by CR LF.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;

constexpr const char* kGoodSender = "MAIL FROM:<good@outside.example>";
constexpr int kStreamTimeoutMs = 15000;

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

}  // namespace
