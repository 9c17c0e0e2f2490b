#include "database/ConfigureTable.h"
#include "database/GrayListingTable.h"
#include "database/QuarantineCache.h"
#include "database/QuarantinedTable.h"
#include "framework/Base64.h"
#include "framework/Config.h"
#include "framework/SettingsTable.h"
#include "framework/StdException.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::AgeRow;
using testsupport::MailParts;
using testsupport::MakeMail;
using testsupport::QueryRows;
using testsupport::RowTemplate;
using testsupport::SplitRows;
using testsupport::TestDatabase;

namespace {

constexpr int kBlackListed = 3;
constexpr int kRbl = 2;

const std::vector<std::string> kQuarantineListKeys = {"EmailFrom",  "EmailSubject", "EmailBody",   "EmailTo",
                                            "EmailCreated", "QuarantinedBy", "NameLink", "RescueLink",
                                            "OffSet",     "AnchorLink",   "RescueTitle", "RowHighlight"};

// A newsletter long enough for a signature; word changes its body a little.
MailParts Newsletter(const std::string& word)
{
    MailParts parts;
    parts.subject = "Weekly offers";
    parts.body.clear();
    for (int line = 0; line < 30; ++line) {
        parts.body += "Dear customer, this week we bring you fresh offers on garden tools, kitchen "
                      "knives and winter jackets number " +
                      std::to_string(line) + ".\r\n";
    }
    parts.body += "Reply with " + word + " to stop.\r\n";
    return parts;
}

Pointer<Email> Spam(const MailParts& parts, int reason = kBlackListed)
{
    Pointer<Email> mail = MakeMail(parts);
    mail->SetQuarantinedBy(reason);
    return mail;
}

int Quarantine(const MailParts& parts, int reason = kBlackListed)
{
    EXPECT_TRUE(QuarantinedTable("").Add(Spam(parts, reason)));
    return std::stoi(QueryRows("select max(quarantined_id) from quarantined").front());
}

std::string RowCount()
{
    return QueryRows("select count(*) from quarantined").front();
}

void SwitchCache(const char* value)
{
    Config::Set("use_quarantine_cache", value);
    QuarantinedTable::InitialiseCacheSwitch();
}

std::string Since(const char* modifier)
{
    return QueryRows(std::string("select datetime('now', '") + modifier + "')").front();
}

// The quarantine cache and its switch are the process's and outlive each
// case's database: every case starts as a fresh program does, the switch at
// its default and the cache empty, so the cases may share one process.
class QuarantinedTableTest : public testing::Test {
protected:
    void SetUp() override { StartAfresh(); }
    void TearDown() override { StartAfresh(); }

private:
    static void StartAfresh()
    {
        Config::Set(std::string(setting::kUseQuarantineCache.name), std::string(setting::kUseQuarantineCache.value));
        QuarantinedTable::InitialiseCacheSwitch();
        QuarantinedTable::ClearCache();
    }
};

}  // namespace

TEST_F(QuarantinedTableTest, StoredRowHoldsTheMailAndItsReason)
{
    TestDatabase database;
    const Pointer<Email> mail = Spam({}, kRbl);
    EXPECT_TRUE(QuarantinedTable("").Add(mail));
    EXPECT_THAT(
        QueryRows("select email_from, email_to, email_subject, email_sourceip, rescued, quarantined_by_id, "
                  "email_body_view, cast(email_body as text) = " +
                  SqlLite::Quote(mail->GetRaw()) + ", email_body_unstuffed from quarantined"),
        ElementsAre("sender@example.com|<user@example.org>|Hello|12.0.2.10|0|2|Just a short note.&#13;&#10;|1|1"));
    EXPECT_THAT(database.LogLines(),
                Contains("Debug: QuarantinedTable Email ID(" + std::to_string(mail->GetEmailId()) +
                         ") added to database..."));

    MailParts nothing;
    nothing.headerFrom = "";
    nothing.mailFrom = "<>";
    nothing.recipients = "";
    nothing.subject = "";
    Quarantine(nothing);
    EXPECT_THAT(QueryRows("select email_from, email_to, email_subject from quarantined where quarantined_id = 2"),
                ElementsAre("none|none|none"));
}

TEST_F(QuarantinedTableTest, CacheIsOffUnlessTheSettingIsOne)
{
    TestDatabase database;
    EXPECT_FALSE(QuarantinedTable::IsCacheEnabled()) << "absent setting";
    Quarantine({});
    Quarantine({});
    EXPECT_EQ(RowCount(), "2") << "without the cache every copy is stored";

    const std::pair<const char*, bool> cases[] = {{"1", true}, {"0", false}, {"yes", false}, {"2", false}};
    for (const auto& [value, enabled] : cases) {
        SwitchCache(value);
        EXPECT_EQ(QuarantinedTable::IsCacheEnabled(), enabled) << value;
    }
}

TEST_F(QuarantinedTableTest, StartUpSetsTheCacheSwitch)
{
    Config::Set("use_quarantine_cache", "1");
    TestDatabase database;
    EXPECT_TRUE(QuarantinedTable::IsCacheEnabled());
}

TEST_F(QuarantinedTableTest, CacheKeepsLikeMailsOut)
{
    TestDatabase database;
    SwitchCache("1");
    const Pointer<Email> first = Spam(Newsletter("STOP"));
    EXPECT_TRUE(QuarantinedTable("").Add(first));
    EXPECT_EQ(RowCount(), "1");
    EXPECT_EQ(QuarantineCache::Instance().GetCount(), 1u);
    EXPECT_THAT(database.LogLines(),
                Contains("Debug: QuarantinedTable Email ID(" + std::to_string(first->GetEmailId()) +
                         ") added to cache..."));

    const size_t linesBefore = database.LogLines().size();
    EXPECT_TRUE(QuarantinedTable("").Add(Spam(Newsletter("STOP"))));
    EXPECT_EQ(RowCount(), "1") << "the same mail again";
    EXPECT_EQ(database.LogLines().size(), linesBefore) << "a known mail is skipped silently";

    const Pointer<Email> near = Spam(Newsletter("QUIT"));
    ASSERT_NE(near->GetDigestHex(), first->GetDigestHex());
    EXPECT_TRUE(QuarantinedTable("").Add(near));
    EXPECT_EQ(RowCount(), "1") << "a mail whose signature lies near";

    EXPECT_TRUE(QuarantinedTable("").Add(Spam({})));
    EXPECT_EQ(RowCount(), "2") << "another mail";

    QuarantinedTable::ClearCache();
    EXPECT_TRUE(QuarantinedTable("").Add(Spam(Newsletter("STOP"))));
    EXPECT_EQ(RowCount(), "3") << "stored again after the cache was cleared";
    EXPECT_EQ(QuarantineCache::Instance().GetLastId(), 1);
}

TEST_F(QuarantinedTableTest, MailWithoutFingerprintIsStoredButNeverCached)
{
    TestDatabase database;
    SwitchCache("1");
    for (int i = 0; i < 2; ++i) {
        auto mail = MakePointer<Email>(true, false, true);
        mail->AppendHeader("From: a@example.com\r\nReceived: by x\r\n\r\n");
        EXPECT_THROW(mail->Create(true, false), StdException);
        mail->SetQuarantinedBy(kBlackListed);
        EXPECT_TRUE(QuarantinedTable("").Add(mail));
    }
    EXPECT_EQ(RowCount(), "2");
    EXPECT_EQ(QuarantineCache::Instance().GetCount(), 0u);
}

TEST_F(QuarantinedTableTest, FailedInsertLeavesTheCacheUnchanged)
{
    TestDatabase database;
    SwitchCache("1");
    ZarnDatabase().Execute("alter table quarantined rename to quarantined_away;");
    EXPECT_FALSE(QuarantinedTable("").Add(Spam({})));
    EXPECT_EQ(QuarantineCache::Instance().GetCount(), 0u);
    EXPECT_THAT(database.LogLines(), Contains(HasSubstr("Error: QuarantinedTable::Add - failed - SQLite Error: ")));

    ZarnDatabase().Execute("alter table quarantined_away rename to quarantined;");
    EXPECT_TRUE(QuarantinedTable("").Add(Spam({})));
    EXPECT_EQ(RowCount(), "1") << "the mail is looked up again and stored";
    EXPECT_EQ(QuarantineCache::Instance().GetCount(), 1u);
}

TEST_F(QuarantinedTableTest, ListRowsShowTheReasonAndTheRescuedState)
{
    TestDatabase database;
    MailParts rbl;
    rbl.sourceIp = 0x04030201;  // 1.2.3.4
    const int rblId = Quarantine(rbl, kRbl);
    const int blackId = Quarantine({}, kBlackListed);
    const int unknownId = Quarantine({}, 99);
    QuarantinedTable("").Rescued(ZarnDatabase::EncodeId(rblId));

    const auto rows = SplitRows(QuarantinedTable(RowTemplate(kQuarantineListKeys)).Search("", "", "", 0, 50, 0));
    ASSERT_EQ(rows.size(), 2u) << "a reason without a description is never listed";
    EXPECT_EQ(rows[0][5], "Black Listed");
    EXPECT_EQ(rows[1][5], "RBL (1.2.3.4)");
    EXPECT_EQ(rows[0][6], Base64::Encode(std::to_string(blackId)));
    EXPECT_EQ(rows[0][11], "Gray") << "new rows get no highlight of their own";
    EXPECT_EQ(rows[1][11], "RescuedText");
    EXPECT_EQ(rows[0][3], "user@example.org");
    EXPECT_EQ(rows[0][10], "Recipients:- &lt;user@example.org&gt;");

    QuarantinedTable("").Rescued(ZarnDatabase::EncodeId(blackId));
    EXPECT_THAT(SplitRows(QuarantinedTable(RowTemplate({"RowHighlight"})).Current(0, 50)),
                ElementsAre(ElementsAre("RescuedTextBackground"), ElementsAre("RescuedText")));
    EXPECT_NE(QuarantinedTable("").Rescue(ZarnDatabase::EncodeId(unknownId)), "")
        << "the unlisted row can still be rescued";
}

TEST_F(QuarantinedTableTest, DigestListsTheChosenReasonsSinceTheLastDigest)
{
    TestDatabase database;
    const std::string since = Since("-60 minutes");
    struct Row {
        const char* subject;
        int reason;
        const char* recipients;
        const char* age;
        bool rescued;
    };
    const Row stored[] = {
        {"before since", kBlackListed, "<user@example.org>", "-61 minutes", false},
        {"at since", kBlackListed, "<user@example.org>", "-60 minutes", false},
        {"rbl", kRbl, "<user@example.org>", "-50 minutes", false},
        {"other user", kBlackListed, "<other@example.org>", "-40 minutes", false},
        {"rescued", kBlackListed, "<user@example.org>", "-30 minutes", true},
        {"just now", kBlackListed, "<user@example.org>", "-0 minutes", false},
    };
    for (const Row& row : stored) {
        MailParts parts;
        parts.subject = row.subject;
        parts.recipients = row.recipients;
        const int id = Quarantine(parts, row.reason);
        ZarnDatabase().Execute("update quarantined set created_date = " + SqlLite::Quote(Since(row.age)) +
                               " where quarantined_id = " + std::to_string(id) + ";");
        if (row.rescued) {
            QuarantinedTable("").Rescued(ZarnDatabase::EncodeId(id));
        }
    }
    const std::vector<std::string> keys = {"EmailSubject", "QuarantinedBy", "OffSet", "RowHighlight",
                                           "RowHighlight"};
    const auto subjects = [&keys](const std::string& rendered) {
        std::vector<std::string> values;
        for (const auto& row : SplitRows(rendered)) {
            values.push_back(row[0] + "/" + row[1] + "/" + row[2] + "/" + row[3] + "/" + row[4]);
        }
        return values;
    };
    EXPECT_THAT(subjects(QuarantinedTable(RowTemplate(keys)).DigestSearch(since, "user@example.org", "3")),
                ElementsAre("just now/Black Listed/0//", "at since/Black Listed/0/#eeebd9/#eeebd9"));
    EXPECT_THAT(subjects(QuarantinedTable(RowTemplate(keys)).DigestSearch(since, "user@example.org", "2,3")),
                ElementsAre("just now/Black Listed/0//", "rbl/RBL (12.0.2.10)/0/#eeebd9/#eeebd9",
                            "at since/Black Listed/0//"));
    EXPECT_THAT(subjects(QuarantinedTable(RowTemplate(keys)).DigestSearch(since, "user@example.org", "2, x,1 or 1=1")),
                ElementsAre("rbl/RBL (12.0.2.10)/0/#eeebd9/#eeebd9")) << "only the ids that are numbers";
    EXPECT_EQ(QuarantinedTable(RowTemplate(keys)).DigestSearch(since, "user@example.org", "x"), "");
}

TEST_F(QuarantinedTableTest, GreyAndQuarantineDigestsShareTheHighlight)
{
    TestDatabase database;
    const int grey = [] {
        GrayListingTable("").Add(MakeMail());
        return std::stoi(QueryRows("select max(gray_id) from gray_listing").front());
    }();
    AgeRow("gray_listing", "gray_id", grey, "-30 minutes");
    Quarantine({});
    const std::string since = Since("-1 hours");
    EXPECT_EQ(GrayListingTable("[$RowHighlight]\n").DigestSearch(since, "user"), "\n");
    EXPECT_EQ(QuarantinedTable("[$RowHighlight]\n").DigestSearch(since, "user@example.org", "3"), "#eeebd9\n");
}

TEST_F(QuarantinedTableTest, RescueHandsOutTheStoredMail)
{
    TestDatabase database;
    const Pointer<Email> mail = Spam({}, kRbl);
    EXPECT_TRUE(QuarantinedTable("").Add(mail));
    const int id = std::stoi(QueryRows("select quarantined_id from quarantined").front());
    QuarantinedTable table("");
    std::string record = table.Rescue(ZarnDatabase::EncodeId(id));
    const std::pair<const char*, std::string> expected[] = {
        {"email_from", "sender@example.com"},   {"email_to", "<user@example.org>"}, {"email_body", mail->GetRaw()},
        {"email_subject", "Hello"},             {"email_quarantined_by_id", "2"},   {"email_rescued", "0"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(ZarnDatabase::ReadTaggedElement(record, name), value) << name;
    }
    table.Rescued(ZarnDatabase::EncodeId(id));
    table.Rescued(ZarnDatabase::EncodeId(id));
    record = table.Rescue(ZarnDatabase::EncodeId(id));
    EXPECT_EQ(ZarnDatabase::ReadTaggedElement(record, "email_rescued"), "1");

    ZarnDatabase().Execute("update quarantined set quarantined_by_id = null, rescued = null;");
    record = table.Rescue(ZarnDatabase::EncodeId(id));
    EXPECT_EQ(ZarnDatabase::ReadTaggedElement(record, "email_quarantined_by_id"), "");
    EXPECT_EQ(ZarnDatabase::ReadTaggedElement(record, "email_rescued"), "");
    EXPECT_EQ(table.Rescue(ZarnDatabase::EncodeId(id + 1)), "");
}

TEST_F(QuarantinedTableTest, FailuresAreNeverTakenForResults)
{
    TestDatabase database;
    const int id = Quarantine({});
    ZarnDatabase().Execute("drop table quarantined;");
    QuarantinedTable table("[$EmailFrom]");
    EXPECT_EQ(table.Rescue(ZarnDatabase::EncodeId(id)), "") << "never the blank a page would take for a mail";
    EXPECT_EQ(table.Search("", "", "", 0, 50, 0), " ");
    EXPECT_EQ(table.Current(0, 50), " ");
    EXPECT_EQ(table.DigestSearch("2000-01-01 00:00:00", "user", "1,2,3"), " ");
    const auto lines = database.LogLines();
    for (const char* line : {"QuarantinedTable::Rescue - failed - ", "QuarantinedTable::Search - failed - ",
                             "QuarantinedTable::Current - failed - ", "QuarantinedTable::DigestSearch - failed - "}) {
        EXPECT_THAT(lines, Contains(HasSubstr(std::string("Error: ") + line))) << line;
    }
}

TEST_F(QuarantinedTableTest, RemoveByDatePurgesOlderRowsInBatches)
{
    TestDatabase database;
    for (int i = 0; i < 4; ++i) {
        MailParts parts;
        parts.subject = "old " + std::to_string(i);
        AgeRow("quarantined", "quarantined_id", Quarantine(parts), "-10 days");
    }
    Quarantine({});
    const std::string cutOff = Since("-5 days");
    QuarantinedTable table("");
    EXPECT_EQ(table.RemoveByDate(cutOff, 3), 3);
    EXPECT_EQ(RowCount(), "2");
    EXPECT_EQ(table.RemoveByDate(cutOff, 0), 1);
    EXPECT_THAT(QueryRows("select email_subject from quarantined"), ElementsAre("Hello"));
}

TEST_F(QuarantinedTableTest, PurgedMailsStayInTheCache)
{
    TestDatabase database;
    SwitchCache("1");
    AgeRow("quarantined", "quarantined_id", Quarantine(Newsletter("STOP")), "-10 days");
    QuarantinedTable("").RemoveByDate(Since("-5 days"), 0);
    EXPECT_EQ(RowCount(), "0");
    EXPECT_EQ(QuarantineCache::Instance().GetCount(), 1u);
    EXPECT_TRUE(QuarantinedTable("").Add(Spam(Newsletter("STOP"))));
    EXPECT_EQ(RowCount(), "0") << "its fingerprint still keeps its copies out";
}

TEST_F(QuarantinedTableTest, UpgradeAddsTheSourceAddressColumnOnce)
{
    TestDatabase database;
    QuarantinedTable table("");
    table.UpgradeVersion2();
    EXPECT_THAT(database.LogLines(), Not(Contains(HasSubstr("UpgradeVersion2"))));

    ZarnDatabase().Execute("drop table quarantined; create table quarantined (quarantined_id integer primary key "
                           "autoincrement, email_from varchar not null, email_to varchar not null, email_subject "
                           "varchar not null, email_body blob not null, created_date date default "
                           "CURRENT_TIMESTAMP); insert into quarantined (email_from, email_to, email_subject, "
                           "email_body) values ('a', 'b', 'c', 'd');");
    table.UpgradeVersion2();
    table.UpgradeVersion2();
    EXPECT_THAT(QueryRows("select email_sourceip from quarantined"), ElementsAre("0.0.0.0"));
    EXPECT_THAT(database.LogLines(), Not(Contains(HasSubstr("UpgradeVersion2 - failed"))));
}
