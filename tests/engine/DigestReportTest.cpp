// The digest mails of the real program: users with aliases and mail held
// for them, the program started with digests due, and the digests read as
// the MTA (a fake one on 127.0.0.1) received them: envelope, headers, both
// parts, rescue links on the configured host and port, and every text that
// came from a mail escaped in the HTML part.

#include "database/ConfigureTable.h"
#include "database/GrayListingTable.h"
#include "database/QuarantinedTable.h"
#include "database/UserTable.h"
#include "database/ZarnDatabase.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"
#include "tests/engine/DigestMail.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/web/HttpTestClient.h"

#include <chrono>
#include <ctime>
#include <set>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::MailParts;
using testsupport::QueryRows;

constexpr auto kMailLimit = testsupport::kHangGuard;
constexpr int kBlackListed = 3;

int GreyRow(const MailParts& parts)
{
    GrayListingTable("").Add(testsupport::MakeMail(parts));
    const int id = std::stoi(QueryRows("select max(gray_id) from gray_listing").front());
    testsupport::AgeRow("gray_listing", "gray_id", id, "-60 minutes");
    return id;
}

int QuarantineRow(const MailParts& parts)
{
    Pointer<Email> mail = testsupport::MakeMail(parts);
    mail->SetQuarantinedBy(kBlackListed);
    static_cast<void>(QuarantinedTable("").Add(mail));
    const int id = std::stoi(QueryRows("select max(quarantined_id) from quarantined").front());
    testsupport::AgeRow("quarantined", "quarantined_id", id, "-60 minutes");
    return id;
}

MailParts To(const std::string& recipient, const std::string& subject)
{
    MailParts parts;
    parts.recipients = "<" + recipient + ">";
    parts.subject = subject;
    return parts;
}

TEST(DigestReportTest, EachAliasOfEachUserGetsItsDigestThroughTheMTA)
{
    testsupport::FakeSMTPServer mta;
    testsupport::Gateway gateway;
    testsupport::GatewaySetup setup;
    setup.settings = "external_web_hostname=digest.example.test\n";
    setup.database = {{"digest_report", "1"},
                      {"digest_report_from", "Digest Robot <digest@site.test>"},
                      {"web_hostname", "internal.example.test"},
                      {"web_port", "8443"}};
    int aliceGrey = 0;
    int aliceQuarantined = 0;
    int teamQuarantined = 0;
    int bobGrey = 0;
    setup.seed = [&] {
        ASSERT_TRUE(ConfigureTable().Update("last_report_datetime",
                                            QueryRows("select datetime('now', '-2 days')").front()));
        UserTable users;
        ASSERT_TRUE(users.New("alice", "pw", "alice@site.test", "alice@site.test\nsales&team@site.test", "1"));
        ASSERT_TRUE(users.New("bob", "pw", "bob@site.test", "bob@site.test", "1"));
        ASSERT_TRUE(users.New("carol", "pw", "carol@site.test", "carol@site.test", "0"));
        ASSERT_TRUE(users.New("dave", "pw", "", "dave@site.test", "1"));

        aliceGrey = GreyRow(To("alice@site.test", "Lunch on Friday"));
        MailParts hostile =
            To("alice@site.test", "[$EmailCounter] [$Token] <script>alert('x')</script> & \"free\" <b>gifts</b>");
        hostile.headerFrom = "";
        hostile.mailFrom = "<evil\"><svg/onload=alert(1)>@bad.test>";
        aliceQuarantined = QuarantineRow(hostile);
        teamQuarantined = QuarantineRow(To("sales&team@site.test", "Cheap watches"));
        bobGrey = GreyRow(To("bob@site.test", "Minutes of the meeting"));
        GreyRow(To("carol@site.test", "Not for an inactive user"));
        GreyRow(To("dave@site.test", "Not for a user without an address"));
    };
    const std::time_t started = std::time(nullptr);
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();

    EXPECT_TRUE(mta.WaitForMails(3, kMailLimit));
    // A user's queue entry goes once all its digests were sent: an empty
    // queue ends the run, and a fourth digest would have come before.
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] { return gateway.Query("select count(*) from digest_queue") == std::vector<std::string>{"0"}; }));
    const std::vector<testsupport::ReceivedMail> received = mta.ReceivedMails();
    const std::time_t arrived = std::time(nullptr);
    EXPECT_EQ(gateway.Stop(), 0);
    ASSERT_EQ(received.size(), 3u);

    for (const auto& mail : received) {
        EXPECT_EQ(mail.mailFrom, "MAIL FROM:<digest@site.test>");
    }
    EXPECT_THAT(received[0].rcptTo, ElementsAre("RCPT TO:<alice@site.test>"));
    EXPECT_THAT(received[1].rcptTo, ElementsAre("RCPT TO:<alice@site.test>"));
    EXPECT_THAT(received[2].rcptTo, ElementsAre("RCPT TO:<bob@site.test>"));

    const std::string host = "http://digest.example.test:8443/";
    const auto alice = testsupport::ReadDigest(received[0].data);
    const auto team = testsupport::ReadDigest(received[1].data);
    const auto bob = testsupport::ReadDigest(received[2].data);
    EXPECT_EQ(alice.subject, "Brevanta Enterprise Server Digest Report for Alias(alice@site.test)");
    EXPECT_EQ(team.subject, "Brevanta Enterprise Server Digest Report for Alias(sales&team@site.test)");
    EXPECT_EQ(bob.subject, "Brevanta Enterprise Server Digest Report for Alias(bob@site.test)");
    // Each digest is a mail of its own: its recipient, the time it was
    // written and an id on the gateway's host name.
    EXPECT_EQ(alice.to, "alice@site.test");
    EXPECT_EQ(team.to, "alice@site.test");
    EXPECT_EQ(bob.to, "bob@site.test");
    std::set<std::string> ids;
    for (const auto& digest : {alice, team, bob}) {
        const std::time_t written = testsupport::MailDate(digest.date);
        EXPECT_GE(written, started) << digest.date;
        EXPECT_LE(written, arrived) << digest.date;
        EXPECT_THAT(digest.messageId, testing::EndsWith("@" + testsupport::MachineName() + ">"));
        ids.insert(digest.messageId);
    }
    EXPECT_EQ(ids.size(), 3u);
    for (const auto& digest : {alice, team, bob}) {
        EXPECT_EQ(digest.from, "Digest Robot <digest@site.test>");
        EXPECT_THAT(digest.contentType, StartsWith("multipart/alternative;"));
        ASSERT_EQ(digest.partCount, 2u);
        EXPECT_EQ(digest.plainType, "text/plain; charset=\"utf-8\"");
        EXPECT_EQ(digest.htmlType, "text/html; charset=\"utf-8\"");
        EXPECT_EQ(digest.plain, "digest report online click here\r\n" + host + "Quarantined.srv");
        EXPECT_THAT(digest.html, AllOf(StartsWith("<!DOCTYPE html>"), Not(HasSubstr("[$"))));
    }

    EXPECT_THAT(alice.html, HasSubstr("<h1>Digest report for alice@site.test</h1>"));
    EXPECT_THAT(alice.html, HasSubstr("Lunch on Friday"));
    EXPECT_THAT(alice.html, HasSubstr("href=\"" + host + "RescueGreyListing.srv?Rescue=" +
                                      ZarnDatabase::EncodeId(aliceGrey) + "\""));
    EXPECT_THAT(alice.html, HasSubstr("href=\"" + host + "RescueQuarantine.srv?Rescue=" +
                                      ZarnDatabase::EncodeId(aliceQuarantined) + "\""));
    for (const char* markup : {"<script", "<svg", "<b>gifts", "\"><"}) {
        EXPECT_THAT(alice.html, Not(HasSubstr(markup))) << markup;
    }
    EXPECT_THAT(alice.html, HasSubstr("&lt;script&gt;alert("));
    EXPECT_THAT(alice.html, HasSubstr("&#91;$EmailCounter] &#91;$Token]")) << "mail text is no template tag";
    EXPECT_THAT(alice.html, HasSubstr("&lt;svg/onload=alert(1)&gt;"));

    EXPECT_THAT(team.html, HasSubstr("<h1>Digest report for sales&amp;team@site.test</h1>"));
    EXPECT_THAT(team.html, HasSubstr("RescueQuarantine.srv?Rescue=" + ZarnDatabase::EncodeId(teamQuarantined)));
    EXPECT_THAT(team.html, Not(HasSubstr("Lunch on Friday")));
    EXPECT_THAT(bob.html, HasSubstr("RescueGreyListing.srv?Rescue=" + ZarnDatabase::EncodeId(bobGrey)));

    const std::string stored = gateway.Setting("last_report_datetime");
    EXPECT_THAT(gateway.Query("select " + SqlLite::Quote(stored) + " >= datetime('now', '-5 minutes')"),
                ElementsAre("1"))
        << stored;
    EXPECT_THAT(gateway.Query("select count(*) from digest_queue"), ElementsAre("0"));
}

// A copy of the program installed in a folder of its own reads its pages
// and its digest templates from the webroot/ beside it; with no sender set
// the digest comes from the same default address the settings page shows.
TEST(DigestReportTest, AnInstalledCopyMailsItsOwnTemplatesFromTheDefaultSender)
{
    testsupport::TempDir install;
    const std::filesystem::path built = testsupport::ZarnBinary();
    const std::string binary = install.File("zarn");
    std::error_code linked;
    std::filesystem::create_hard_link(built, binary, linked);
    if (linked) {
        std::filesystem::copy_file(built, binary);
    }
    std::filesystem::copy(built.parent_path() / "webroot", install.File("webroot"),
                          std::filesystem::copy_options::recursive);
    auto mark = [&](const std::string& name, const std::string& from, const std::string& to) {
        std::string text = testsupport::ReadFile(install.File("webroot/" + name));
        const size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << name;
        testsupport::WriteFile(install.File("webroot/" + name), text.replace(at, from.size(), to));
    };
    mark("DigestEmail.tmpl", "Digest report for", "Installed digest for");
    mark("LoginForm.tmpl", "User ID", "Installed user ID");

    testsupport::FakeSMTPServer mta;
    testsupport::Gateway gateway;
    testsupport::GatewaySetup setup;
    setup.binary = binary;
    setup.settings = "use_setup_wizard=0\n";
    setup.pages = true;
    setup.database = {{"digest_report", "1"}};
    setup.seed = [&] {
        ASSERT_TRUE(ConfigureTable().Update("last_report_datetime",
                                            QueryRows("select datetime('now', '-2 days')").front()));
        ASSERT_TRUE(UserTable().New("alice", "pw", "alice@site.test", "alice@site.test", "1"));
        GreyRow(To("alice@site.test", "Lunch on Friday"));
    };
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    const uint16_t webPort = gateway.WebPort();
    testsupport::HttpTestClient browser(webPort);
    EXPECT_THAT(browser.Exchange("GET /Main.srv HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").body,
                HasSubstr("Installed user ID"));
    ASSERT_TRUE(mta.WaitForMails(1, kMailLimit));
    const testsupport::ReceivedMail mail = mta.ReceivedMails().front();
    EXPECT_EQ(gateway.Stop(), 0);

    EXPECT_EQ(mail.mailFrom, "MAIL FROM:<noreply@localhost>");
    const auto digest = testsupport::ReadDigest(mail.data);
    EXPECT_EQ(digest.from, "noreply@localhost");
    EXPECT_THAT(digest.html, HasSubstr("<h1>Installed digest for alice@site.test</h1>"));
}

}  // namespace
