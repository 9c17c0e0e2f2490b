// The error-log report on a real database in this process, with a fake
// report mail server on 127.0.0.1: nothing leaves the site until every
// endpoint is set; when set, the report carries the log's last lines with
// credentials cut, notes the last sender for one forwarding, and moves the
// recorded time only once the report went out. Also the program itself
// reporting at start-up.

#include "database/ConfigureTable.h"
#include "engine/AutoReport.h"
#include "engine/MilterContext.h"
#include "framework/Config.h"
#include "framework/DateTime.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"

#include <arpa/inet.h>
#include <chrono>
#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using testing::StartsWith;

// Times here are counted in days, so an hour is 1/24 and 30 * kHour is 1.25 days.
constexpr double kHour = 1.0 / 24.0;
using Setting = std::pair<const char*, const char*>;

// Opens in append mode, so lines already in the log stay in front of these. The stream closes on
// return, which flushes the lines before a following Create() reads the file.
void AppendToTodaysLog(const std::vector<std::string>& lines)
{
    std::ofstream file(fwk::LogFile::GetFileName(), std::ios::app);
    for (const std::string& line : lines) {
        file << line << "\r\n";
    }
}

// Gives the moment as text in the form the tests store under "shutdown", so it can be compared as
// a string or turned back into days with std::stod.
std::string DaysAgo(double days)
{
    return fwk::DateTime(fwk::DateTime::Now().GetValue() - days).ToValueString();
}

// Each test gets its own database and fake report server from this fixture. The endpoint settings
// live in the process-wide Config instead, so they have to be cleared by hand.
class AutoReportTest : public testing::Test {
protected:
    // Also called directly by the first test to clear the endpoints between its cases, so it must
    // stay safe to run more than once in a test.
    void TearDown() override
    {
        for (const char* name :
             {"auto_report_server", "auto_report_port", "auto_report_from_email", "auto_report_to_email"}) {
            Config::Set(name, "");
        }
    }

    void Configure()
    {
        Config::Set("auto_report_server", "127.0.0.1");
        // The port comes from the running fake server, so it has to be read anew for each test.
        Config::Set("auto_report_port", m_server.PortText());
        Config::Set("auto_report_from_email", "<zarn@site.test>");
        Config::Set("auto_report_to_email", "<reports@maker.test>");
    }

    // ASSERT_TRUE leaves only this helper when the update fails; the calling test is marked failed
    // but runs on.
    static void SetShutdown(const std::string& value) { ASSERT_TRUE(ConfigureTable().Update("shutdown", value)); }

    std::vector<std::string> ReportErrors() const
    {
        std::vector<std::string> errors;
        for (const std::string& line : m_database.LogLines()) {
            if (line.find("Error: AutoReport") != std::string::npos) {
                errors.push_back(line);
            }
        }
        return errors;
    }

    testsupport::TestDatabase m_database;
    testsupport::FakeSMTPServer m_server;
};

TEST_F(AutoReportTest, NothingLeavesTheSiteUntilServerAndBothAddressesAreSet)
{
    const Setting server = {"auto_report_server", "127.0.0.1"};
    const Setting from = {"auto_report_from_email", "<zarn@site.test>"};
    const Setting to = {"auto_report_to_email", "<reports@maker.test>"};
    struct Case {
        const char* name;
        std::vector<Setting> registry;
        const char* useAutoReport;
    };
    // The first four cases each lack at least one endpoint while reporting is switched on. The
    // last has all three set, so only use_auto_report "0" can hold the report back.
    const Case cases[] = {
        {"defaults", {}, "1"},
        {"server only", {server}, "1"},
        {"no recipient", {server, from}, "1"},
        {"no server", {from, to}, "1"},
        {"switched off", {server, from, to}, "0"},
    };
    AppendToTodaysLog({"Debug: SMTPChannel::ReadClientLine: Email ID(1) MAIL FROM:<noted@example.com>"});
    for (const Case& c : cases) {
        // Without this, endpoints from the previous case would remain and "no server" would still
        // have the server set by the cases before it.
        TearDown();
        for (const auto& [name, value] : c.registry) {
            Config::Set(name, value);
        }
        Config::Set("auto_report_port", m_server.PortText());
        ASSERT_TRUE(ConfigureTable().Update("use_auto_report", c.useAutoReport));
        // Two days is past the one-day limit, so the age of the last stop can't be what prevents
        // the report.
        const std::string stored = DaysAgo(2);
        SetShutdown(stored);

        AutoReport().Create();

        EXPECT_EQ(m_server.ConnectionCount(), 0) << c.name;
        EXPECT_THAT(ReportErrors(), IsEmpty()) << c.name;
        EXPECT_EQ(ConfigureTable::Get("shutdown", ""), stored) << c.name;
        // The log does hold a MAIL FROM for this address; it must not be noted when no report went
        // out.
        EXPECT_FALSE(AutoReport::IsReportedSender("noted@example.com")) << c.name;
    }
}

TEST_F(AutoReportTest, TheReportCarriesTheLastLinesWithCredentialsCut)
{
    Configure();
    std::vector<std::string> lines;
    for (int number = 1; number <= 1000; ++number) {
        lines.push_back("Debug: line " + std::to_string(number));
    }
    lines[989] = "Debug: SMTPChannel::ReadClientLine: Email ID(3) AUTH PLAIN dXNlcjpzM2NyZXQ=";
    lines[990] = "Info: Settings - admin_password = hunter2";
    lines[994] = "Debug: SMTPChannel::ReadClientLine: Email ID(4) MAIL FROM:<Some.One@Example.COM> SIZE=1200";
    // Comes after the complete MAIL FROM line but lacks the closing bracket. The search for the
    // last sender has to pass over it and settle on the line before.
    lines[995] = "Debug: a mail from: line without its end <other@example.com";
    AppendToTodaysLog(lines);
    // 30 hours is 1.25 days, just over the day that must pass before a report is due.
    const std::string stored = DaysAgo(30 * kHour);
    SetShutdown(stored);
    // Raised above debug so that the check at the end can see Create() bring the level back down
    // to debug.
    fwk::Logger::SetMinimumLevel(fwk::kLogInfo);

    AutoReport().Create();

    const auto mails = m_server.ReceivedMails();
    ASSERT_THAT(mails, SizeIs(1)) << testing::PrintToString(ReportErrors());
    EXPECT_EQ(mails[0].mailFrom, "MAIL FROM:<zarn@site.test>");
    EXPECT_THAT(mails[0].rcptTo, ElementsAre("RCPT TO:<reports@maker.test>"));
    const std::string& report = mails[0].data;
    const double storedDays = std::stod(stored);
    // A mail of its own, from and to the report addresses.
    const std::string head = report.substr(0, report.find("\r\n\r\n") + 2);
    // MatchesRegex has to match the whole text, so an extra, missing or reordered header fails
    // here. The + 2 above keeps the line end of the last header and drops the blank line.
    EXPECT_THAT(head, testing::MatchesRegex("Date: [^\r\n]+ \\+0000\r\nMessage-ID: <[^\r\n]+@[^\r\n]+>\r\n"
                                            "From: <zarn@site.test>\r\nTo: <reports@maker.test>\r\n"
                                            "Subject: ZARN error logs. id\\([0-9.]+\\)\r\n"));
    EXPECT_THAT(report, HasSubstr(StringFormat("Subject: ZARN error logs. id(%f)\r\n\r\n", storedDays).ToString()));
    EXPECT_THAT(report, HasSubstr("Hardware information: \r\n"));
    EXPECT_THAT(report, HasSubstr("Debug: line 1000\r\n"));
    EXPECT_THAT(report, HasSubstr("Debug: line 702\r\n")) << "the last 300 lines, the report's own Info line among them";
    EXPECT_THAT(report, Not(HasSubstr("Debug: line 700\r\n")));
    EXPECT_THAT(report, HasSubstr("Email ID(3) AUTH ...\r\n"));
    EXPECT_THAT(report, HasSubstr("Info: Settings - admin_password ...\r\n"));
    // The encoded credential is searched for without its trailing "=", so a cut that removed only
    // the padding would still be caught.
    for (const char* secret : {"dXNlcjpzM2NyZXQ", "hunter2"}) {
        EXPECT_THAT(report, Not(HasSubstr(secret)));
    }

    // The order of these three calls matters, because a match uses up the note. The unfinished
    // line's address must not match, then the noted one matches despite a display name and
    // different letter case, and asking again finds nothing.
    EXPECT_FALSE(AutoReport::IsReportedSender("other@example.com"));
    EXPECT_TRUE(AutoReport::IsReportedSender("\"One\" <SOME.one@example.com>"));
    EXPECT_FALSE(AutoReport::IsReportedSender("some.one@example.com")) << "once only";

    // The stored time was 1.25 days old, so a value moved to about now exceeds it by more than
    // 1.0.
    EXPECT_GT(std::stod(ConfigureTable::Get("shutdown", "0")), storedDays + 1.0);
    EXPECT_EQ(fwk::Logger::GetMinimumLevel(), fwk::kLogDebug);
}

TEST_F(AutoReportTest, NoReportWithinADayOnAFreshDatabaseOrWhenTheServerRefuses)
{
    Configure();
    AppendToTodaysLog({"Debug: something happened"});
    struct Case {
        const char* name;
        std::string stored;
        bool refuse;
        bool timeMoves;
        const char* logged;
    };
    // A stored "0" means no earlier stop is known: nothing is sent, yet the time is recorded. Two
    // hours is 2/24 = 0.083 days, logged as 0.08, and leaves the time alone. A refused report
    // leaves it alone too, so the report stays due.
    const Case cases[] = {
        {"fresh database", "0", false, true, nullptr},
        {"two hours after a stop", DaysAgo(2 * kHour), false, false, "Clock::0.08"},
        {"server refuses", DaysAgo(2), true, false, "Error: AutoReport::Create - "},
    };
    for (const Case& c : cases) {
        // The reply stays set on the shared server, so each case states its own, including the
        // accepting one.
        m_server.SetReply("RCPT", c.refuse ? "554 no thanks" : "250 ok");
        SetShutdown(c.stored);
        AutoReport().Create();
        EXPECT_THAT(m_server.Mails(), IsEmpty()) << c.name;
        const std::string now = ConfigureTable::Get("shutdown", "");
        EXPECT_EQ(now != c.stored, c.timeMoves) << c.name << ": " << now;
        if (c.logged != nullptr) {
            EXPECT_THAT(m_database.LogLines(), Contains(HasSubstr(c.logged))) << c.name;
        }
    }
}

// A mail from outside the site, judged as the session does, from the
// given envelope sender.
std::string Judge(const std::string& sender)
{
    // A new context for each call means that nothing is carried from one mail to the next here;
    // the once-only behaviour the test sees must come from state kept elsewhere.
    MilterContext context;
    in_addr address{};
    inet_pton(AF_INET, "203.0.113.7", &address);
    // inet_pton fills s_addr in network byte order, and it is passed on unchanged.
    context.SetClientIP(address.s_addr);
    context.NewEmail();
    context.SetMailFrom(sender);
    context.AddRecipient("<rcpt@local.test>");
    context.AppendHeader("From: " + sender + "\r\nSubject: quarterly figures\r\n");
    // The empty line ends the header and has to come before the body is appended.
    context.AppendHeader("\r\n");
    context.SetSubject("quarterly figures");
    context.AppendBody("The figures are attached.\r\n");
    return context.ProcessEmail().reason;
}

TEST_F(AutoReportTest, TheReportedSendersNextMailIsForwardedOnce)
{
    Configure();
    AppendToTodaysLog({"Debug: SMTPChannel::ReadClientLine: Email ID(9) MAIL FROM:<Spammer@Bad.test>"});
    SetShutdown(DaysAgo(2));
    AutoReport().Create();
    ASSERT_THAT(m_server.ReceivedMails(), SizeIs(1)) << "the report";

    // Asked first to show that a different sender neither matches nor uses up the note left for
    // the spammer.
    EXPECT_NE(Judge("<someone@else.test>"), "Corrupted");
    EXPECT_EQ(Judge("<spammer@bad.test>"), "Corrupted");
    EXPECT_NE(Judge("<spammer@bad.test>"), "Corrupted") << "once only";

    const auto mails = m_server.ReceivedMails();
    // The report and one forwarded mail. A count of three would mean that the first or third
    // judged mail was forwarded as well.
    ASSERT_THAT(mails, SizeIs(2));
    // The forwarded mail travels under the report's own envelope addresses, while its content is
    // that of the judged mail.
    EXPECT_EQ(mails[1].mailFrom, "MAIL FROM:<zarn@site.test>");
    EXPECT_THAT(mails[1].rcptTo, ElementsAre("RCPT TO:<reports@maker.test>"));
    EXPECT_THAT(mails[1].data, HasSubstr("Subject: quarterly figures"));
    EXPECT_THAT(m_server.Lines(), Contains("HELO zarn_report"));
}

TEST(AutoReportMaskTest, CredentialsAreCutFromMailedLines)
{
    struct Case {
        const char* line;
        const char* mailed;
    };
    // The cut starts after the keyword, whose letter case is kept, and takes the rest of the line,
    // so SIZE=10 goes too. A line already cut comes out unchanged. "password" also counts at the
    // end of a longer name, but AUTH must stand as a word of its own: "author",
    // "Authentication-Results" and "OAUTH" are left whole.
    const Case cases[] = {
        {"Debug: Email ID(3) AUTH PLAIN dXNlcjpwYXNz", "Debug: Email ID(3) AUTH ..."},
        {"Debug: Email ID(3) auth login", "Debug: Email ID(3) auth ..."},
        {"Debug: Email ID(3) AUTH ...", "Debug: Email ID(3) AUTH ..."},
        {"Debug: MAIL FROM:<a@b.test> AUTH=<a@b.test> SIZE=10", "Debug: MAIL FROM:<a@b.test> AUTH ..."},
        {"Info: user_password = ********", "Info: user_password ..."},
        {"Error: login failed, Password=abc", "Error: login failed, Password ..."},
        {"Info: Authentication-Results: pass", "Info: Authentication-Results: pass"},
        {"Info: author unknown", "Info: author unknown"},
        {"Debug: OAUTH token", "Debug: OAUTH token"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AutoReport::MaskSecrets(c.line), c.mailed) << c.line;
    }
}

TEST(AutoReportProgramTest, TheProgramReportsItsLogAtStartAfterAnUnrecordedStop)
{
    // Two servers keep mail delivery and reporting apart, so the test can show that the report
    // never touched the MTA. Both are declared before the gateway and therefore outlive it.
    testsupport::FakeSMTPServer mta;
    testsupport::FakeSMTPServer reportServer;
    testsupport::Gateway gateway;
    testsupport::GatewaySetup setup;
    // Written at once, so the report reads the start-up's own lines.
    setup.settings = "log_async=0\nauto_report_server=127.0.0.1\nauto_report_port=" + reportServer.PortText() +
                     "\nauto_report_from_email=<zarn@site.test>\nauto_report_to_email=<reports@maker.test>\n";
    const std::string stored = DaysAgo(3);
    setup.database = {{"shutdown", stored}};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    const auto deadline = std::chrono::steady_clock::now() + testsupport::kHangGuard;
    // The report is sent by another process at a moment the test can't know, so it polls. Running
    // into the deadline just ends the loop, and the size check below then fails.
    while (reportServer.ReceivedMails().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto reports = reportServer.ReceivedMails();
    // Stopped before the ASSERT below, which would otherwise leave the test with the program still
    // running.
    EXPECT_EQ(gateway.Stop(), 0);

    ASSERT_THAT(reports, SizeIs(1));
    // The leading line break proves that Subject starts a header line of its own.
    EXPECT_THAT(reports[0].data, HasSubstr("\r\nSubject: ZARN error logs. id("));
    EXPECT_THAT(reports[0].data, HasSubstr("Info: Initialising Auto-reporting....\r\n"));
    EXPECT_THAT(reportServer.Lines(), Contains("HELO zarn_report"));
    EXPECT_EQ(mta.ConnectionCount(), 0);
    EXPECT_NE(gateway.Setting("shutdown"), stored);
}

}  // namespace
