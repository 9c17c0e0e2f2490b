// Mail smuggling through the real zarn program: a client ends a mail's data
// with a line end the MTA might read differently ("\n.\n", "\r\n.\n",
// "\n.\r\n", "\r.\r") and follows it with a second transaction from a
// black-listed sender, all in one stream. Whatever the proxy makes of it,
// the MTA must receive only mails the pipeline judged, each line ended by
// CR LF.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::HasSubstr;
using testing::Not;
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

TEST(SmugglingTest, TheMTAReceivesOnlyMailsThePipelineJudged)
{
    struct Case {
        const char* name;
        const char* endOfData;
    };
    const Case cases[] = {
        {"LF dot LF", "\n.\n"},
        {"CR LF dot LF", "\r\n.\n"},
        {"LF dot CR LF", "\n.\r\n"},
        {"CR dot CR", "\r.\r"},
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
                                   c.endOfData +
                                   "MAIL FROM:<evil@spam.example>\r\nRCPT TO:<victim@local.test>\r\nDATA\r\n"
                                   "From: evil@spam.example\r\nSubject: smuggled\r\n\r\nsmuggled body\r\n.\r\n"
                                   "QUIT\r\n";
        ASSERT_TRUE(testsupport::SendText(connection.Get(), stream));
        const std::string replies = testsupport::ReceiveUntilClosed(connection.Get(), kStreamTimeoutMs);

        const auto mails = mta.ReceivedMails();
        ASSERT_FALSE(mails.empty()) << replies;
        for (const auto& mail : mails) {
            EXPECT_EQ(mail.mailFrom, kGoodSender) << "a mail the pipeline never saw reached the MTA";
            EXPECT_EQ(CountOf(mail.data, "\r\nX-ZARN-scanned: "), 1u) << mail.data;
            const std::string header = mail.data.substr(0, mail.data.find("\r\n\r\n"));
            EXPECT_THAT(header, Not(HasSubstr("smuggled"))) << "the smuggled mail's header became a header";
        }
        EXPECT_TRUE(OnlyCrLfLineEnds(mta.Transcript()));
        EXPECT_EQ(gateway.Query("select count(*) from track where status_id = 0;"),
                  std::vector<std::string>{std::to_string(mails.size())});
        // The second transaction, where the proxy read one, was judged and
        // refused like any other.
        const auto evil = gateway.Query("select status_id from track where email_from = 'evil@spam.example';");
        if (!evil.empty()) {
            EXPECT_EQ(evil, std::vector<std::string>{"1"});
            EXPECT_THAT(replies, HasSubstr("554 Rejected, possibly spam."));
        }
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    }
}

}  // namespace
