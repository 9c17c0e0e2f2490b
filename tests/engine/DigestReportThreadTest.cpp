// The digest thread's passes on a real database in this process, with a
// fake MTA on 127.0.0.1: when nothing is sent, how rows are numbered and
// filtered by reason, the link left open without a web host, a digest the
// MTA did not take sent at the next pass, and a run a stop ended carried on
// by the next start.

#include "database/ConfigureTable.h"
#include "database/GrayListingTable.h"
#include "database/QuarantinedTable.h"
#include "database/UserTable.h"
#include "engine/DigestReportThread.h"
#include "framework/Config.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"
#include "tests/engine/DigestMail.h"
#include "tests/support/FakeSMTPServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::SizeIs;
using testsupport::MailParts;
using testsupport::QueryRows;

constexpr int kCloudService = 1;
constexpr int kByTheBlackList = 3;
constexpr int kBayesian = 8;

MailParts Parts(const std::string& to, const std::string& subject)
{
    MailParts parts;
    parts.recipients = "<" + to + ">";
    parts.subject = subject;
    return parts;
}

// Grey-listed an hour ago: inside the window of a digest made now.
void Grey(const std::string& to, const std::string& subject)
{
    ASSERT_EQ(GrayListingTable("").Add(testsupport::MakeMail(Parts(to, subject))),
              GrayListingTable::AddResult::kStored);
    const int id = std::stoi(QueryRows("select max(gray_id) from gray_listing").front());
    testsupport::AgeRow("gray_listing", "gray_id", id, "-60 minutes");
}

void Quarantine(const std::string& to, const std::string& subject, int reason)
{
    Pointer<Email> mail = testsupport::MakeMail(Parts(to, subject));
    mail->SetQuarantinedBy(reason);
    ASSERT_TRUE(QuarantinedTable("").Add(mail));
    const int id = std::stoi(QueryRows("select max(quarantined_id) from quarantined").front());
    testsupport::AgeRow("quarantined", "quarantined_id", id, "-60 minutes");
}

class DigestReportThreadTest : public testing::Test {
protected:
    void SetUp() override
    {
        BaseSettings();
        ASSERT_TRUE(UserTable().New("alice", "secret", "alice@site.test", "alice@site.test\r\n sales@site.test \n", "1"));
    }

    void BaseSettings()
    {
        Config::Set("root_document", ZARN_WEBROOT_DIR);  // no program here to stand beside
        Set("mta_hostname", "127.0.0.1");
        Set("mta_port", m_mta.PortText());
        Set("web_hostname", "gateway.example.test");
        Set("web_port", "8080");
        Set("digest_report", "1");
        Set("digest_report_from", "Digest <digest@site.test>");
        Set("last_report_datetime", QueryRows("select datetime('now', '-2 days')").front());
    }

    void TearDown() override
    {
        Config::Set("use_digest_report", "");
        Config::Set("use_digest_mime_report", "");
    }

    static void Set(const std::string& name, const std::string& value)
    {
        ASSERT_TRUE(ConfigureTable().Update(name, value));
    }

    std::vector<testsupport::DigestMail> Digests() const
    {
        std::vector<testsupport::DigestMail> digests;
        for (const std::string& data : m_mta.Mails()) {
            digests.push_back(testsupport::ReadDigest(data));
        }
        return digests;
    }

    testsupport::TestDatabase m_database;
    testsupport::FakeSMTPServer m_mta;
};

TEST_F(DigestReportThreadTest, NothingIsSentWhenOffNotDueOrNothingToList)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> settings;
        bool withMail;
    };
    const Case cases[] = {
        {"digests off, whatever the registry says", {{"digest_report", "0"}}, true},
        {"last digest an hour ago", {{"last_report_datetime", "now-1h"}}, true},
        {"nothing held for the aliases", {}, false},
        {"grey list and every reason switched off",
         {{"digest_report_grey", "0"},
          {"digest_report_vantrel", "0"},
          {"digest_report_rbl", "0"},
          {"digest_report_black", "0"},
          {"digest_report_custom", "0"},
          {"digest_report_bayesian", "0"}},
         true},
    };
    Config::Set("use_digest_report", "1");
    for (const Case& c : cases) {
        QueryRows("delete from gray_listing");
        QueryRows("delete from quarantined");
        BaseSettings();
        if (c.withMail) {
            Grey("alice@site.test", "held back");
            Quarantine("sales@site.test", "spam", kByTheBlackList);
        }
        for (const auto& [name, value] : c.settings) {
            Set(name, value == "now-1h" ? QueryRows("select datetime('now', '-1 hours')").front() : value);
        }
        DigestReportThread thread;
        thread.Pass();
        EXPECT_THAT(m_mta.Mails(), IsEmpty()) << c.name;
        EXPECT_EQ(m_mta.ConnectionCount(), 0) << c.name;
    }
}

TEST_F(DigestReportThreadTest, RowsAreNumberedAcrossBothListsAndFilteredByReason)
{
    Set("digest_report_vantrel", "0");
    Grey("alice@site.test", "grey one");
    Grey("alice@site.test", "grey two");
    Grey("alice@site.test", "grey three");
    Quarantine("alice@site.test", "black one", kByTheBlackList);
    Quarantine("alice@site.test", "cloud one", kCloudService);
    Quarantine("alice@site.test", "bayes one", kBayesian);
    Grey("other@site.test", "not alice's");
    // Addresses that hold alice's are someone else's.
    Grey("malice@site.test", "grey for malice");
    Quarantine("malice@site.test", "black for malice", kByTheBlackList);
    Quarantine("alice@site.testing", "black for another domain", kByTheBlackList);

    DigestReportThread thread;
    thread.Pass();

    const auto digests = Digests();
    ASSERT_THAT(digests, SizeIs(1)) << "sales@ has nothing held";
    const std::string& html = digests[0].html;
    EXPECT_THAT(html, Not(HasSubstr("cloud one")));
    EXPECT_THAT(html, Not(HasSubstr("not alice's")));
    EXPECT_THAT(html, Not(HasSubstr("malice")));
    EXPECT_THAT(html, Not(HasSubstr("another domain")));
    // Newest first within each list; the numbers run on through both.
    const std::regex row("<td>(\\d+)</td>\\s*<td>[^<]*</td>\\s*<td>([^<]*)<");
    std::vector<std::string> rows;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it) {
        rows.push_back((*it)[1].str() + " " + (*it)[2].str());
    }
    EXPECT_THAT(rows, ElementsAre("1 grey three", "2 grey two", "3 grey one", "4 bayes one", "5 black one"));
    EXPECT_THAT(html, Not(HasSubstr("[$")));
}

TEST_F(DigestReportThreadTest, WithoutAWebHostTheLinksStayOpenAndAWarningIsLogged)
{
    Set("web_hostname", "localhost");
    Grey("alice@site.test", "held back");
    DigestReportThread thread;
    thread.Pass();
    const auto digests = Digests();
    ASSERT_THAT(digests, SizeIs(1));
    EXPECT_THAT(digests[0].html, HasSubstr("href=\"[$HTTPLink]?Rescue="));
    EXPECT_EQ(digests[0].plain, "digest report online click here\r\n[$HTTPLink]");
    EXPECT_THAT(m_database.LogLines(),
                Contains(HasSubstr("Warning: DigestReportThread::UpdateHttpLink - Unable to add link, web_hostname or "
                                   "external_web_hostname must be set with a valid ip address.")));
}

TEST_F(DigestReportThreadTest, HeaderValuesCannotStartNewHeaderLines)
{
    Set("digest_report_from", "Digest <digest@site.test>\r\nBcc: victim@elsewhere.test");
    ASSERT_TRUE(UserTable().New("eve", "secret", "eve@site.test", "eve\r@site.test", "1"));
    QueryRows("insert into gray_listing (email_md5, email_from, email_to, email_subject, email_body, created_date) "
              "values ('key', 'a@x.test', '<eve' || char(13) || '@site.test>', 'held back', "
              "'Subject: held back' || char(13, 10, 13, 10) || 'body', datetime('now', '-60 minutes'))");
    DigestReportThread thread;
    thread.Pass();
    const auto mails = m_mta.ReceivedMails();
    ASSERT_THAT(mails, SizeIs(1));
    EXPECT_EQ(mails[0].mailFrom, "MAIL FROM:<digest@site.test>");
    const std::string header = mails[0].data.substr(0, mails[0].data.find("\r\n\r\n"));
    EXPECT_THAT(header, Not(HasSubstr("\nBcc:")));
    EXPECT_THAT(header, Not(HasSubstr("\r@")));
    EXPECT_THAT(header, HasSubstr("Subject: Brevanta Enterprise Server Digest Report for Alias(eve @site.test)"));
}

// Without a sender address set, the digest comes from the default one the
// general settings page shows. Either form of mail carries the lines of a
// mail of its own: From:, To:, Date: and Message-ID:.
TEST_F(DigestReportThreadTest, WithoutASenderTheDigestComesFromTheNoReplyAddress)
{
    const struct {
        const char* name;
        const char* sender;
        bool mime;
    } cases[] = {
        {"empty, MIME", "", true},
        {"no address in it, MIME", "Digest Robot", true},
        {"empty, plain", "", false},
    };
    Grey("alice@site.test", "held back");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Set("digest_report_from", c.sender);
        Set("last_report_datetime", QueryRows("select datetime('now', '-2 days')").front());
        Config::Set("use_digest_mime_report", c.mime ? "1" : "0");
        const size_t before = m_mta.ReceivedMails().size();
        DigestReportThread thread;
        thread.Pass();
        const auto mails = m_mta.ReceivedMails();
        ASSERT_EQ(mails.size(), before + 1);
        EXPECT_EQ(mails.back().mailFrom, std::string("MAIL FROM:<") + DigestReportThread::kDefaultSender + ">");
        EXPECT_THAT(mails.back().data, HasSubstr(std::string("From: ") + DigestReportThread::kDefaultSender + "\r\n"));
        const testsupport::DigestMail digest = testsupport::ReadDigest(mails.back().data);
        EXPECT_EQ(digest.to, "alice@site.test");
        EXPECT_NE(testsupport::MailDate(digest.date), -1) << digest.date;
        EXPECT_THAT(digest.messageId, testing::EndsWith("@" + testsupport::MachineName() + ">"));
    }
}

TEST_F(DigestReportThreadTest, ADigestTheMTADidNotTakeIsSentAtTheNextPass)
{
    Grey("alice@site.test", "held back");
    Quarantine("sales@site.test", "spam", kByTheBlackList);
    m_mta.SetReply("RCPT", "451 try again later");
    DigestReportThread thread;
    thread.Pass();
    EXPECT_THAT(m_mta.Mails(), IsEmpty());
    EXPECT_EQ(thread.PendingCount(), 2u);
    EXPECT_THAT(m_database.LogLines(), Contains(HasSubstr("Error: DigestReportThread::SendEmailReport - ")));

    m_mta.SetReply("RCPT", "250 ok");
    thread.Pass();
    const auto digests = Digests();
    ASSERT_THAT(digests, SizeIs(2));
    EXPECT_THAT(digests[0].subject, HasSubstr("Alias(alice@site.test)"));
    EXPECT_THAT(digests[1].subject, HasSubstr("Alias(sales@site.test)"));
    EXPECT_EQ(thread.PendingCount(), 0u);

    thread.Pass();
    EXPECT_THAT(m_mta.Mails(), SizeIs(2)) << "sent once, and the next digest is not due yet";
}

// The stop comes while the MTA takes the nth digest: the run ends before
// the next alias, and the next start sends the rest, each digest once.
TEST_F(DigestReportThreadTest, AStopEndsTheRunAtTheNextAliasAndTheNextStartSendsTheRest)
{
    for (const char* name : {"bob", "carol", "dave"}) {
        const std::string address = std::string(name) + "@site.test";
        ASSERT_TRUE(UserTable().New(name, "secret", address, address, "1"));
        Quarantine(address, std::string("spam for ") + name, kByTheBlackList);
    }
    Quarantine("alice@site.test", "spam for alice", kByTheBlackList);
    Quarantine("sales@site.test", "spam for sales", kByTheBlackList);
    const std::vector<std::string> everyone = {"alice@site.test", "sales@site.test", "bob@site.test",
                                               "carol@site.test", "dave@site.test"};
    const struct {
        const char* name;
        size_t stopAt;  // the digest during which the stop comes
    } cases[] = {
        {"between two aliases of one user", 1},
        {"between two users", 2},
        {"at the last digest", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Set("last_report_datetime", QueryRows("select datetime('now', '-2 days')").front());
        const size_t before = m_mta.ReceivedMails().size();
        {
            DigestReportThread stopped;
            // The pass waits for this reply: the digest goes on, and the
            // stop is there before it could look for its next one.
            m_mta.SetBeforeReply("MAIL", [&] {
                if (m_mta.ReceivedMails().size() + 1 == before + c.stopAt) {
                    stopped.Destroy();
                }
            });
            stopped.Pass();
            m_mta.SetBeforeReply("MAIL", {});
        }
        std::vector<std::string> subjects;
        for (size_t index = before; index < Digests().size(); ++index) {
            subjects.push_back(Digests()[index].subject);
        }
        ASSERT_THAT(subjects, SizeIs(c.stopAt)) << "nothing sent after the stop";

        DigestReportThread next;
        next.Pass();
        next.Pass();
        const auto digests = Digests();
        ASSERT_THAT(digests, SizeIs(before + everyone.size())) << "the rest once, and no new run";
        for (size_t index = 0; index < everyone.size(); ++index) {
            EXPECT_THAT(digests[before + index].subject, HasSubstr("Alias(" + everyone[index] + ")"));
            EXPECT_THAT(digests[before + index].html, HasSubstr("spam for " + everyone[index].substr(0, everyone[index].find('@'))));
        }
        EXPECT_THAT(QueryRows("select count(*) from digest_queue"), ElementsAre("0"));
    }
}

}  // namespace
