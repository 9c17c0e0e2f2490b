// What the MTA is handed when the gateway writes a received mail anew (the
// verdict headers, the report-spam part): through the real zarn program to
// a fake MTA that records the bytes. Every line ends in CR LF, the received
// fields keep their order and their lines as they came, and the verdict
// headers stand in the header section.

#include "tests/engine/RecipientMail.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace rewritten_mail_test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;

constexpr int kStreamTimeoutMs = testsupport::kHangGuardMs;

// Every CR of the bytes is followed by LF and every LF follows a CR.
bool OnlyCrLfLineEnds(const std::string& bytes)
{
    for (size_t at = 0; at < bytes.size(); ++at) {
        const bool lone = bytes[at] == '\r' ? at + 1 == bytes.size() || bytes[at + 1] != '\n'
                                            : bytes[at] == '\n' && (at == 0 || bytes[at - 1] != '\r');
        if (lone) {
            return false;
        }
    }
    return true;
}

struct Outcome {
    std::string replies;
    std::vector<testsupport::ReceivedMail> mails;
    std::string transcript;
};

// One session from an outside client that sends the data (ended by
// CR LF "." CR LF here) and leaves.
Outcome SendThrough(const GatewaySetup& setup, const std::string& data)
{
    FakeSMTPServer mta;
    Gateway gateway;
    Outcome outcome;
    if (!gateway.Start(mta.Port(), setup)) {
        outcome.replies = gateway.Failure();
        return outcome;
    }
    testsupport::UniqueFd connection = testsupport::ConnectTo("127.0.0.1", gateway.ProxyPort());
    const std::string stream =
        "EHLO client.outside.example\r\nMAIL FROM:<good@outside.example>\r\n"
        "RCPT TO:<rcpt@local.test>\r\nDATA\r\n" +
        data + ".\r\nQUIT\r\n";
    if (connection.IsValid() && testsupport::SendText(connection.Get(), stream)) {
        outcome.replies = testsupport::ReceiveUntilClosed(connection.Get(), kStreamTimeoutMs);
    }
    outcome.mails = mta.ReceivedMails();
    outcome.transcript = mta.Transcript();
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    return outcome;
}

GatewaySetup OutsideClient(std::vector<std::pair<std::string, std::string>> database)
{
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    setup.database = std::move(database);
    setup.database.emplace_back("gray_listing", "0");
    return setup;
}

TEST(RewrittenMailTest, TheReportPartKeepsTheReceivedFieldsAsTheyCame)
{
    // Trace fields and a signature folded as real mail folds them, above
    // the fields the rewrite replaces.
    const std::string trace =
        "Received: from a.example (a.example [198.51.100.1])\r\n"
        "\tby b.example with ESMTP id 123\r\n"
        "\tfor <rcpt@local.test>; Tue, 15 Dec 2026 10:00:00 +0000\r\n"
        "Received:from c.example\r\n"
        "    by a.example; Tue, 15 Dec 2026 09:59:00 +0000\r\n"
        "DKIM-Signature: v=1; a=rsa-sha256; d=outside.example; s=s1;\r\n"
        "\th=from:subject; bh=YWJj; b=ZGVm\r\n"
        "From: good@outside.example\r\n"
        "Subject: folded\r\n"
        "Message-ID: <1@outside.example>\r\n";
    const std::string data = trace + "Content-Type: text/plain;\r\n charset=\"us-ascii\"\r\n\r\nthe body\r\n";
    const Outcome outcome =
        SendThrough(OutsideClient({{"use_report_spam", "1"}, {"web_hostname", "192.0.2.10"}}), data);

    ASSERT_EQ(outcome.mails.size(), 1u) << outcome.replies;
    const std::string& mail = outcome.mails[0].data;
    EXPECT_TRUE(OnlyCrLfLineEnds(outcome.transcript)) << outcome.transcript;
    // In their order and byte for byte; the multipart's Content-Type where
    // the received one stood.
    EXPECT_THAT(mail, StartsWith(trace + "Content-Type: multipart/mixed;\r\n    boundary=\"")) << mail;
    const std::string header = mail.substr(0, mail.find("\r\n\r\n"));
    EXPECT_THAT(header, HasSubstr("\r\nX-ZARN-status: Clean\r\n"));
    EXPECT_THAT(mail, HasSubstr("\r\nthe body\r\n"));
    EXPECT_THAT(mail, HasSubstr("filename=ReportSpam.html"));
}

// The recipient reads the sender's text and fields as they came, with the
// report part added: read back by a reader of the recipient's kind, which
// decodes the text by its label and ends the header at the first line that
// is neither a field nor a fold.
TEST(RewrittenMailTest, TheRecipientOfTheReportPartReadsTheTextAndFieldsAsTheyCame)
{
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::pair<std::string, std::string>> fields;  // the sender's, in order
        std::string text;  // of the first part, decoded
    };
    const Case cases[] = {
        {"a plain mail", "From: good@outside.example\r\nSubject: prices\r\n\r\nprice=20\r\ntotal=3D\r\n",
         {{"From", "good@outside.example"}, {"Subject", "prices"}}, "price=20\r\ntotal=3D"},
        {"no empty line after the header", "From: good@outside.example\r\nSubject: s\r\nthe text\r\n",
         {{"From", "good@outside.example"}, {"Subject", "s"}}, "the text"},
        {"a line of NULs in the header",
         "From: good@outside.example\r\n" + std::string(2, '\0') + "\r\nX-B: 2\r\n\r\nbody\r\n",
         {{"From", "good@outside.example"}}, std::string(2, '\0') + "\r\nX-B: 2\r\n\r\nbody"},
        {"fields with empty values", "From: good@outside.example\r\nSubject:\r\nCc: \r\nX-Empty:\r\n\r\nbody\r\n",
         {{"From", "good@outside.example"}, {"Subject", ""}, {"Cc", ""}, {"X-Empty", ""}}, "body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome =
            SendThrough(OutsideClient({{"use_report_spam", "1"}, {"web_hostname", "192.0.2.10"}}), c.data);
        ASSERT_EQ(outcome.mails.size(), 1u) << outcome.replies;
        const std::string& data = outcome.mails[0].data;
        const testsupport::RecipientPart mail = testsupport::ReadAsRecipient(data);

        EXPECT_THAT(mail.Field("Content-Type"), StartsWith("multipart/mixed;")) << data;
        std::vector<std::pair<std::string, std::string>> own;
        for (const auto& field : mail.fields) {
            if (!field.first.starts_with("X-ZARN-") && field.first != "Content-Type" && field.first != "Mime-Version") {
                own.push_back(field);
            }
        }
        EXPECT_EQ(own, c.fields) << data;
        EXPECT_EQ(mail.Field("X-ZARN-status"), "Clean") << data;
        EXPECT_EQ(mail.parts.size(), 2u) << data;
        if (mail.parts.size() != 2) {
            continue;  // the other cases still run
        }
        EXPECT_EQ(mail.parts.front().text, c.text) << data;
        EXPECT_THAT(mail.parts.back().Field("Content-Disposition"), HasSubstr("ReportSpam.html"));
    }
}

TEST(RewrittenMailTest, VerdictHeadersGoWhereTheHeaderSectionEnds)
{
    struct Case {
        const char* name;
        const char* data;
        const char* before;  // what the MTA gets before the verdict headers
        const char* after;   // and right after them
    };
    const Case cases[] = {
        {"no empty line after the header",
         "From: good@outside.example\r\nSubject: NOBLANK\r\n<html>buy now</html>\r\nmore text\r\n",
         "From: good@outside.example\r\nSubject: NOBLANK\r\n", "<html>buy now</html>\r\nmore text"},
        {"no header at all", "<html>buy now</html>\r\nmore text\r\n", "", "<html>buy now</html>\r\nmore text"},
        {"a folded last field", "From: good@outside.example\r\nSubject: a\r\n b\r\n\r\nbody\r\n",
         "From: good@outside.example\r\nSubject: a\r\n b\r\n", "\r\nbody"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = SendThrough(OutsideClient({{"use_report_spam", "0"}}), c.data);
        ASSERT_EQ(outcome.mails.size(), 1u) << outcome.replies;
        const std::string& mail = outcome.mails[0].data;
        ASSERT_THAT(mail, StartsWith(std::string(c.before) + "X-ZARN-scanned: ")) << mail;
        size_t at = std::string(c.before).size();
        while (mail.compare(at, 7, "X-ZARN-") == 0) {
            at = mail.find("\r\n", at);
            ASSERT_NE(at, std::string::npos) << mail;
            at += 2;
        }
        EXPECT_THAT(mail.substr(at), StartsWith(c.after)) << mail;
    }
}

}  // namespace
}  // namespace rewritten_mail_test
