// The report part on legal mails of every MIME form, through the real zarn
// program with the report part on, to a fake MTA: a reader of the
// recipient's kind (Python's email package) finds in the delivered mail
// the parts the mail had, where they were, and the report part last; a
// mail whose structure is not well-formed, or that the filters read another
// way, arrives as it was sent; no line of a mail is lost; a text
// whose label holds a comment is labelled with its charset like any text.

#include "tests/engine/MimeParts.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace report_part_test {
namespace {

using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::MimeTree;

constexpr int kStreamTimeoutMs = testsupport::kHangGuardMs;

// The delivered data without the gateway's verdict fields.
std::string WithoutVerdictFields(const std::string& data)
{
    std::string kept;
    size_t start = 0;
    const size_t headerEnd = data.find("\r\n\r\n");
    while (start < data.size()) {
        const size_t end = std::min(data.find("\r\n", start), data.size());
        const std::string line = data.substr(start, end - start);
        if (start > headerEnd || line.rfind("X-ZARN-", 0) != 0) {
            kept += line + (end < data.size() ? "\r\n" : "");
        }
        start = end + 2;
    }
    return kept;
}

TEST(ReportPartTest, AReaderFindsTheMailsPartsAndTheReportPart)
{
    std::vector<std::string> wellFormed = testsupport::ReportPartForms();
    for (const std::string& mail : testsupport::KeptBytesForms()) {
        wellFormed.push_back(mail);
    }
    // 8-bit text whose label holds a comment.
    wellFormed.push_back("Subject: s\r\nContent-Type: text/plain (a comment)\r\n\r\ncaf\xc3\xa9\r\n");
    std::vector<std::string> notWellFormed = {
        "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
        "Content-Type: multipart/alternative; boundary=\"b\"\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\n"
        "text\r\n--b\r\nContent-Type: text/html\r\n\r\n<p>text</p>\r\n--b--\r\n--b--\r\n",
        "Subject: s\r\nContent-Type: multipart/mixed\r\n\r\n--b\r\n\r\ntext\r\n--b--\r\n",
        "Subject: s\r\nContent-Type: multipart/related; boundary=b\r\n\r\ntext --b\r\n",
    };
    notWellFormed.insert(notWellFormed.end(), testsupport::AsSentForms().begin(), testsupport::AsSentForms().end());
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    setup.database = {{"gray_listing", "0"}, {"use_report_spam", "1"}, {"web_hostname", "192.0.2.10"}};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    std::vector<std::string> sent = wellFormed;
    sent.insert(sent.end(), notWellFormed.begin(), notWellFormed.end());
    for (const std::string& data : sent) {
        testsupport::UniqueFd connection = testsupport::ConnectTo("127.0.0.1", gateway.ProxyPort());
        ASSERT_TRUE(connection.IsValid());
        ASSERT_TRUE(testsupport::SendText(connection.Get(),
                                          "EHLO client.outside.example\r\nMAIL FROM:<good@outside.example>\r\n"
                                          "RCPT TO:<rcpt@local.test>\r\nDATA\r\n" +
                                              data + ".\r\nQUIT\r\n"));
        testsupport::ReceiveUntilClosed(connection.Get(), kStreamTimeoutMs);
    }
    const std::vector<testsupport::ReceivedMail> mails = mta.ReceivedMails();
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
    ASSERT_EQ(mails.size(), sent.size());

    std::map<std::string, std::string> files;
    for (size_t i = 0; i < wellFormed.size(); ++i) {
        files["mail" + std::to_string(100 + i) + ".sent"] = wellFormed[i];
        files["mail" + std::to_string(100 + i) + ".delivered"] = mails[i].stored + "\r\n";
    }
    const std::map<std::string, MimeTree> trees = testsupport::ReadWithPython(files);
    for (size_t i = 0; i < wellFormed.size(); ++i) {
        SCOPED_TRACE(wellFormed[i]);
        const std::string name = "mail" + std::to_string(100 + i);
        testsupport::ExpectSameParts(trees.at(name + ".sent"), trees.at(name + ".delivered"));
        EXPECT_TRUE(testsupport::HoldsEveryLine(wellFormed[i], mails[i].stored + "\r\n")) << mails[i].stored;
    }
    const MimeTree& commented = trees.at("mail" + std::to_string(100 + wellFormed.size() - 1) + ".delivered");
    ASSERT_GE(commented.size(), 2u);
    EXPECT_EQ(commented[1].contentType, "text/plain (a comment); charset=utf-8");
    EXPECT_EQ(commented[1].transferEncoding, "8bit");

    for (size_t i = 0; i < notWellFormed.size(); ++i) {
        EXPECT_EQ(WithoutVerdictFields(mails[wellFormed.size() + i].stored + "\r\n"), notWellFormed[i]);
    }
}

}  // namespace
}  // namespace report_part_test
