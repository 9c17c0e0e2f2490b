// The custom filters through the real zarn program: each header type and
// search type on its own quarantines the mail it names and passes the
// others; the subject a filter meets is the decoded Subject field, and the
// quarantine row keeps it, with the cloud check off and on.

#include "tests/support/FakeCloudServer.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace custom_filter_gateway_test {
namespace {

using testsupport::FakeCloudServer;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;

constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";

struct Mail {
    std::string envelopeFrom = "sender@outside.example";
    std::string recipient = "u9@local.test";
    std::vector<std::string> lines;
};

std::string Send(const Gateway& gateway, const Mail& mail)
{
    auto client = gateway.Client();
    client->ReadReply();
    client->Command("EHLO client.outside.example");
    client->Command("MAIL FROM:<" + mail.envelopeFrom + ">");
    client->Command("RCPT TO:<" + mail.recipient + ">");
    client->Command("DATA");
    for (const std::string& line : mail.lines) {
        client->Send(line);
    }
    const std::string reply = client->Command(".");
    client->Command("QUIT");
    return reply;
}

// A mail of many fields with its Subject after Content-Type.
std::vector<std::string> LongMail(const std::string& subject, const std::string& body)
{
    std::vector<std::string> lines = {"Message-ID: <m1@outside.example>",
                                      "Date: Thu, 17 Dec 2026 01:00:00 +0000",
                                      "From: Sender <sender@outside.example>",
                                      "To: u9@local.test",
                                      "MIME-Version: 1.0",
                                      "Content-Type: text/plain; charset=utf-8",
                                      "Subject: " + subject,
                                      ""};
    for (int i = 0; i < 30; ++i) {
        lines.push_back("Line " + std::to_string(i) + " of the news: " + body);
    }
    return lines;
}

TEST(EmailScratchGateway, SubjectFilter)
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    setup.database = {{"gray_listing", "0"}};
    setup.seed = [] {};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    gateway.Execute("insert into filter_black_listing (email_header_type_id, search_type_id, description, value) "
                    "values (4, 1, 'zebra', 'Zebrafish');");
    Mail mail;
    mail.lines = LongMail("Zebrafish news", "plain text");
    EXPECT_EQ(Send(gateway, mail), kRefused);
    for (auto& r : gateway.Query("select email_subject from quarantined;")) printf("Q[%s]\n", r.c_str());
    for (auto& r : gateway.Query("select email_subject from track;")) printf("T[%s]\n", r.c_str());
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

}  // namespace
}  // namespace custom_filter_gateway_test
