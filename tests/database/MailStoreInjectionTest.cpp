// Texts and ids from pages, links and mails reach the mail store tables
// only as data: they can match, or fail to match, but never change a
// statement.

#include "database/DeliveredTable.h"
#include "database/GrayListingTable.h"
#include "database/QuarantinedTable.h"
#include "database/TrackTable.h"
#include "framework/Base64.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using testing::ElementsAre;
using testsupport::MailParts;
using testsupport::MakeMail;
using testsupport::QueryRows;
using testsupport::SplitRows;
using testsupport::TestDatabase;

namespace {

// Held by the first row of each table, in sender, recipients and subject.
const std::string kStoredText = "it's 100% \"quoted\" '); drop table quarantined; --";

struct HostileText {
    const char* text;
    bool matchesStoredText;
};

const HostileText kHostileTexts[] = {
    {"1 or 1=1", false},
    {"' or '1'='1", false},
    {"%' or 1=1 --", false},
    {"1; delete from gray_listing", false},
    {"x'); update quarantined set rescued = 1; --", false},
    {"'); drop table quarantined; --", true},
    {"it's", true},
    {"\"quoted\"", true},
    {"100%", true},
};

class MailStoreInjectionTest : public testing::Test {
protected:
    void SetUp() override
    {
        MailParts hostile;
        hostile.subject = kStoredText;
        for (const MailParts& parts : {hostile, MailParts{}}) {
            Pointer<Email> mail = MakeMail(parts);
            mail->SetQuarantinedBy(3);
            mail->SetStatus(Email::kStatusQuarantined);
            ASSERT_EQ(GrayListingTable("").Add(mail), GrayListingTable::AddResult::kStored);
            EXPECT_TRUE(QuarantinedTable("").Add(mail));
            TrackTable("").Add(mail);
            m_delivered.push_back(DeliveredTable().Add(mail));
        }
        ZarnDatabase database;
        for (const char* table : {"gray_listing", "quarantined", "track"}) {
            database.Execute(std::string("update ") + table + " set email_from = " + SqlLite::Quote(kStoredText) +
                             ", email_to = " + SqlLite::Quote(kStoredText) +
                             ", email_subject = " + SqlLite::Quote(kStoredText) + " where rowid = 1;");
        }
        m_snapshot = Snapshot();
    }

    // Every table of the schema with its row count, and the flags the
    // tables set.
    static std::vector<std::string> Snapshot()
    {
        std::vector<std::string> state = QueryRows("select name from sqlite_master where type = 'table' order by name");
        for (const char* count :
             {"select count(*) from gray_listing", "select count(*) from quarantined", "select count(*) from track",
              "select count(*) from delivered", "select sum(rescued) from gray_listing",
              "select sum(rescued) from quarantined", "select sum(reported_spam) from delivered"}) {
            state.push_back(QueryRows(count).front());
        }
        return state;
    }

    // How many rows the rendered listing holds.
    static size_t Rows(const std::string& rendered) { return SplitRows(rendered).size(); }

    TestDatabase m_database;
    std::vector<std::string> m_delivered;
    std::vector<std::string> m_snapshot;
};

}  // namespace

TEST_F(MailStoreInjectionTest, StoredTextsKeepEveryCharacter)
{
    MailParts parts;
    parts.subject = kStoredText + " again";
    parts.headerFrom = "";
    parts.mailFrom = "<o'brien@example.com>";
    const Pointer<Email> mail = MakeMail(parts);
    mail->SetStatus(Email::kStatusDelivered);
    ASSERT_EQ(GrayListingTable("").Add(mail), GrayListingTable::AddResult::kStored);
    EXPECT_TRUE(QuarantinedTable("").Add(mail));
    TrackTable("").Add(mail);
    const std::string id = DeliveredTable().Add(mail);

    // The mail model's subject is entity text: only the double quotes change.
    const std::string subject = mail->GetSubject();
    ASSERT_EQ(subject, "it's 100% &quot;quoted&quot; '); drop table quarantined; -- again");
    const std::string expected = "o'brien@example.com|" + subject;
    EXPECT_THAT(QueryRows("select email_from, email_subject from gray_listing where gray_id = 3"),
                ElementsAre(expected));
    EXPECT_THAT(QueryRows("select email_from, email_subject from quarantined where quarantined_id = 3"),
                ElementsAre(expected));
    EXPECT_THAT(QueryRows("select email_from, email_subject from track where track_id = 3"), ElementsAre(expected));
    EXPECT_THAT(QueryRows("select email_subject from delivered where delivered_id = " + id),
                ElementsAre(kStoredText + " again"));
}

TEST_F(MailStoreInjectionTest, SearchTextsAreMatchedAsData)
{
    for (const HostileText& hostile : kHostileTexts) {
        const std::string text = hostile.text;
        const size_t expected = hostile.matchesStoredText ? 1 : 0;
        for (int field = 0; field < 3; ++field) {
            const std::string from = field == 0 ? text : "";
            const std::string to = field == 1 ? text : "";
            const std::string subject = field == 2 ? text : "";
            EXPECT_EQ(Rows(GrayListingTable("[$NameLink]\n").Search(from, to, subject, 0, 50, 0)), expected)
                << text << " in field " << field;
            EXPECT_EQ(Rows(QuarantinedTable("[$NameLink]\n").Search(from, to, subject, 0, 50, 0)), expected)
                << text << " in field " << field;
            if (field < 2) {
                EXPECT_EQ(Rows(TrackTable("[$Status]\n").Search(from, to, 50, 0)), expected)
                    << text << " in field " << field;
            }
        }
        EXPECT_EQ(GrayListingTable("[$NameLink]").DigestSearch(text, text), "") << text;
        EXPECT_EQ(QuarantinedTable("[$NameLink]").DigestSearch(text, text, "3"), "") << text;
        EXPECT_EQ(Snapshot(), m_snapshot) << text;
    }
}

TEST_F(MailStoreInjectionTest, LinkIdsAndReasonsMustBeIntegers)
{
    for (const HostileText& hostile : kHostileTexts) {
        const std::string text = hostile.text;
        for (const std::string& id : {text, Base64::Encode(text), Base64::Encode("1 " + text)}) {
            EXPECT_EQ(GrayListingTable("").Rescue(id), "") << id;
            EXPECT_EQ(QuarantinedTable("").Rescue(id), "") << id;
            GrayListingTable("").Rescued(id);
            QuarantinedTable("").Rescued(id);
        }
        EXPECT_EQ(QuarantinedTable("[$NameLink]").DigestSearch("2000-01-01 00:00:00", "user", text), "") << text;
        EXPECT_EQ(Snapshot(), m_snapshot) << text;
    }
    // The genuine ids still work.
    EXPECT_NE(GrayListingTable("").Rescue(ZarnDatabase::EncodeId(1)), "");
    EXPECT_NE(QuarantinedTable("").Rescue(ZarnDatabase::EncodeId(1)), "");
    EXPECT_NE(DeliveredTable().Report(std::stoi(m_delivered.front())), "");
}

TEST_F(MailStoreInjectionTest, PurgeDateIsComparedAsText)
{
    const std::string date = "2000-01-01' or '1'='1";
    GrayListingTable("").RemoveByDate(date, 0);
    QuarantinedTable("").RemoveByDate(date, 10);
    DeliveredTable().RemoveByDate(date, 0);
    TrackTable("").RemoveByDate(date, 10);
    EXPECT_EQ(Snapshot(), m_snapshot) << "no row is older than that text";
}
