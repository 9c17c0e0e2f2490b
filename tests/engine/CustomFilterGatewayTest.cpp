// The custom filters through the real zarn program: each header type and
// search type on its own quarantines the mail holding its value in the part
// it names and passes a mail holding it elsewhere. The subject a rule meets
// is the decoded Subject field as a mail reader shows it (the recipient's
// mailbox name, which the anonymiser removes from every line, occurs in
// it here), and the quarantine row keeps it.

#include "database/DatabaseManager.h"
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
constexpr int kVerdictGuardMs = 2 * testsupport::kHangGuardMs;
// Its mailbox name "s" occurs in "Zebrafish".
constexpr const char* kRecipient = "s@local.test";
constexpr const char* kSender = "sender@outside.example";

enum HeaderType { kAllFields = 1, kFromField, kToField, kSubjectField, kHeaderFields, kBodyFields };
enum SearchType { kText = 1, kRegex };

struct Mail {
    std::string envelopeFrom = kSender;
    std::string recipient = kRecipient;
    std::string subject = "weekly news";
    std::string extraField;  // a header line, or ""
    std::string body = "nothing to see";
};

std::vector<std::string> Lines(const Mail& mail)
{
    // Many fields, the Subject after Content-Type, as mail programs write.
    std::vector<std::string> lines = {"Message-ID: <m1@outside.example>",
                                      "Date: Thu, 17 Dec 2026 01:00:00 +0000",
                                      std::string("From: Sender <") + kSender + ">",
                                      "To: " + mail.recipient,
                                      "MIME-Version: 1.0",
                                      "Content-Type: text/plain; charset=utf-8",
                                      "Subject: " + mail.subject};
    if (!mail.extraField.empty()) {
        lines.push_back(mail.extraField);
    }
    lines.emplace_back("");
    for (int i = 0; i < 30; ++i) {
        lines.push_back("Line " + std::to_string(i) + " of the letter.");
    }
    lines.push_back(mail.body);
    return lines;
}

std::string Send(const Gateway& gateway, const Mail& mail)
{
    auto client = gateway.Client();
    client->ReadReply();
    client->Command("EHLO client.outside.example");
    client->Command("MAIL FROM:<" + mail.envelopeFrom + ">");
    client->Command("RCPT TO:<" + mail.recipient + ">");
    client->Command("DATA");
    for (const std::string& line : Lines(mail)) {
        client->Send(line);
    }
    const std::string reply = client->Command(".", kVerdictGuardMs);
    client->Command("QUIT");
    return reply;
}

// The value of the rule of that header type and search type, and the text
// it finds.
std::string Marker(int headerType, int searchType)
{
    return "mark" + std::to_string(headerType) + std::to_string(searchType);
}

std::string RuleValue(int headerType, int searchType)
{
    return searchType == kText ? Marker(headerType, searchType)
                               : "mark" + std::to_string(headerType) + "[" + std::to_string(searchType) + "]";
}

std::string RuleRows()
{
    std::string sql = "insert into filter_black_listing (email_header_type_id, search_type_id, description, value) "
                      "values (4, 1, 'zebra', 'Zebrafish'), (4, 2, 'okapi', 'Okapi[0-9]+')";
    for (int type = kAllFields; type <= kBodyFields; ++type) {
        for (int search = kText; search <= kRegex; ++search) {
            sql += ", (" + std::to_string(type) + ", " + std::to_string(search) + ", 'rule " + Marker(type, search) +
                   "', '" + RuleValue(type, search) + "')";
        }
    }
    return sql + ";";
}

class CustomFilterGatewayTest : public testing::TestWithParam<bool> {
protected:
    void SetUp() override
    {
        GatewaySetup setup;
        setup.settings = "test_client_ip=203.0.113.7\n";
        if (GetParam()) {
            // One worker asks the service; without one a check waits its
            // whole time-out.
            setup.settings += m_cloud.Settings() + "maxProcessThreads=1\n";
        }
        setup.database = {{"gray_listing", "0"}};
        // The program reads the rules at start; each mail below holds the
        // value of one rule only.
        setup.seed = [] { DatabaseManager().Execute(RuleRows()); };
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }
    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
        }
    }

    std::string LastQuarantinedSubject() const
    {
        const auto rows = m_gateway.Query("select email_subject from quarantined order by quarantined_id desc limit 1;");
        return rows.empty() ? "<no row>" : rows.front();
    }

    FakeSMTPServer m_mta;
    FakeCloudServer m_cloud;
    Gateway m_gateway;
};

TEST_P(CustomFilterGatewayTest, ASubjectRuleMeetsTheSubjectAReaderShows)
{
    struct Case {
        const char* name;
        int searchType;
        const char* value;
        std::string subject;
        std::string shown;  // the quarantine row's subject
    };
    const Case cases[] = {
        {"text", kText, "Zebrafish", "Zebrafish news", "Zebrafish news"},
        {"text, encoded subject", kText, "Zebrafish", "=?utf-8?q?Zebrafish?=", "Zebrafish"},
        {"regular expression", kRegex, "Okapi[0-9]+", "Okapi42 is back", "Okapi42 is back"},
        {"regular expression, encoded subject", kRegex, "Okapi[0-9]+", "=?utf-8?b?T2thcGk0Mg==?= news",
         "Okapi42 news"},
        {"text, non-ASCII subject", kText, "Zebrafish", "=?utf-8?q?Zebrafish_caf=C3=A9?=", "Zebrafish caf&eacute;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Mail hit;
        hit.subject = c.subject;
        EXPECT_EQ(Send(m_gateway, hit), kRefused);
        EXPECT_EQ(LastQuarantinedSubject(), c.shown);
        Mail elsewhere;
        elsewhere.body = std::string("Subject: ") + c.subject;
        EXPECT_EQ(Send(m_gateway, elsewhere), kQueued);
    }
}

TEST_P(CustomFilterGatewayTest, EachHeaderTypeLooksOnlyAtItsOwnPart)
{
    // Where a mail holds a text: in the part the rule names, or in another.
    using Place = void (*)(Mail&, const std::string&);
    struct Case {
        const char* name;
        int headerType;
        Place hit;
        Place elsewhere;
    };
    const Place inBody = [](Mail& m, const std::string& text) { m.body = "see " + text; };
    const Place inField = [](Mail& m, const std::string& text) { m.extraField = "X-Tag: " + text; };
    const Case cases[] = {
        {"all fields", kAllFields, inBody, nullptr},
        {"from field", kFromField, [](Mail& m, const std::string& text) { m.envelopeFrom = text + "@outside.example"; },
         [](Mail& m, const std::string& text) { m.body = text + "@outside.example"; }},
        {"to field", kToField, [](Mail& m, const std::string& text) { m.recipient = text + "@local.test"; },
         [](Mail& m, const std::string& text) { m.body = text + "@local.test"; }},
        {"subject field", kSubjectField, [](Mail& m, const std::string& text) { m.subject = text; }, inBody},
        {"header fields", kHeaderFields, inField, inBody},
        {"body fields", kBodyFields, inBody, inField},
    };
    for (const Case& c : cases) {
        for (const int searchType : {kText, kRegex}) {
            const std::string marker = Marker(c.headerType, searchType);
            SCOPED_TRACE(std::string(c.name) + (searchType == kText ? ", text" : ", regular expression"));
            Mail hit;
            c.hit(hit, marker);
            EXPECT_EQ(Send(m_gateway, hit), kRefused);
            Mail elsewhere;
            if (c.elsewhere != nullptr) {
                c.elsewhere(elsewhere, marker);
            }
            EXPECT_EQ(Send(m_gateway, elsewhere), kQueued);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cloud, CustomFilterGatewayTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "On" : "Off"; });

}  // namespace
}  // namespace custom_filter_gateway_test
