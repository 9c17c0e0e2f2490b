// The quarantine's index of recipients: how a stored recipient text is read,
// that a user's digest finds the rows the recipient text names (the rows
// the former search by text found, but for the addresses it mistook), and
// that the index follows every write of the quarantine, those of other
// programs included.

#include "database/QuarantineRecipients.h"
#include "database/QuarantinedTable.h"
#include "database/SqlLite.h"
#include "database/ZarnDatabase.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testsupport::MailParts;
using testsupport::QueryRows;
using testsupport::RowTemplate;
using testsupport::SplitRows;
using testsupport::TestDatabase;

namespace {

constexpr const char* kReasons = "3";

int Quarantine(const std::string& recipients, const std::string& subject)
{
    MailParts parts;
    parts.recipients = recipients;
    parts.subject = subject;
    Pointer<Email> mail = testsupport::MakeMail(parts);
    mail->SetQuarantinedBy(3);
    EXPECT_TRUE(QuarantinedTable("").Add(mail));
    return std::stoi(QueryRows("select max(quarantined_id) from quarantined").front());
}

std::string Since()
{
    return QueryRows("select datetime('now', '-1 hours')").front();
}

std::vector<std::string> DigestSubjects(const std::string& alias)
{
    std::vector<std::string> subjects;
    for (const auto& row : SplitRows(QuarantinedTable(RowTemplate({"EmailSubject"})).DigestSearch(Since(), alias,
                                                                                                  kReasons))) {
        subjects.push_back(row[0]);
    }
    return subjects;
}

// What the search by recipient text found: the bracketed alias anywhere in
// the text, any case.
std::vector<std::string> FormerSubjects(const std::string& alias)
{
    return QueryRows("select email_subject from quarantined where email_to like " +
                     SqlLite::Quote("%<" + alias + ">%") + " order by quarantined_id desc");
}

}  // namespace

TEST(QuarantineRecipientsRead, TakesEachBracketedAddressWhole)
{
    const struct {
        const char* stored;
        std::vector<std::string> addresses;
    } cases[] = {
        {"<alice@site.test>", {"alice@site.test"}},
        {"<alice@site.test> <bob@site.test> <carol@other.test>",
         {"alice@site.test", "bob@site.test", "carol@other.test"}},
        {"<\"john <doe>\"@site.test> <bob@site.test>", {"\"john <doe>\"@site.test", "bob@site.test"}},
        {"<\"a\\\"> b\"@site.test>", {"\"a\\\"> b\"@site.test"}},
        {"<postmaster>", {"postmaster"}},
        {"alice@site.test", {}},
        {"<> <alice@site.test", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_THAT(QuarantineRecipients::Read(c.stored), ElementsAreArray(c.addresses)) << c.stored;
    }
}

TEST(QuarantineRecipientsTest, TheDigestFindsTheRowsTheRecipientsName)
{
    TestDatabase database;
    Quarantine("<alice@site.test>", "to alice");
    Quarantine("<bob@site.test> <alice@site.test> <carol@site.test>", "to three");
    Quarantine("<joann@site.test>", "to joann");
    Quarantine("<ann@site.test>", "to ann");
    Quarantine("<a_b%c@site.test>", "to a pattern");
    Quarantine("<axb@site.test>", "to axb");
    Quarantine("<\"<alice@site.test>\"@evil.test>", "quoted alice");
    Quarantine("<sales@site.test> <sales@site.test>", "to sales twice");

    const struct {
        const char* alias;
        std::vector<std::string> subjects;  // newest first
        bool asBefore;
    } cases[] = {
        {"alice@site.test", {"to three", "to alice"}, false},  // the text search also took the quoted one
        {"ALICE@Site.Test", {"to three", "to alice"}, false},
        {"bob@site.test", {"to three"}, true},
        {"carol@site.test", {"to three"}, true},
        {"ann@site.test", {"to ann"}, true},
        {"joann@site.test", {"to joann"}, true},
        {"a_b%c@site.test", {"to a pattern"}, true},
        {"\"<alice@site.test>\"@evil.test", {"quoted alice"}, true},
        {"sales@site.test", {"to sales twice"}, true},
        {"site.test", {}, true},
        {"nobody@site.test", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias);
        EXPECT_THAT(DigestSubjects(c.alias), ElementsAreArray(c.subjects));
        if (c.asBefore) {
            EXPECT_THAT(FormerSubjects(c.alias), ElementsAreArray(c.subjects));
        }
    }
    EXPECT_THAT(FormerSubjects("alice@site.test"), ElementsAre("quoted alice", "to three", "to alice"))
        << "the address inside another's quoted local part was taken for alice's";
}

TEST(QuarantineRecipientsTest, FollowsDeletesPurgesAndChangedTimes)
{
    TestDatabase database;
    const int old = Quarantine("<alice@site.test> <bob@site.test>", "old");
    Quarantine("<alice@site.test>", "new");
    const int deleted = Quarantine("<alice@site.test>", "deleted");
    ZarnDatabase().Execute("delete from quarantined where quarantined_id = " + std::to_string(deleted) + ";");
    EXPECT_THAT(DigestSubjects("alice@site.test"), ElementsAre("new", "old"));

    // Aged past the digest's window, then purged.
    testsupport::AgeRow("quarantined", "quarantined_id", old, "-3 days");
    EXPECT_THAT(DigestSubjects("alice@site.test"), ElementsAre("new"));
    EXPECT_THAT(DigestSubjects("bob@site.test"), IsEmpty());
    EXPECT_EQ(QuarantinedTable("").RemoveByDate(QueryRows("select datetime('now', '-2 days')").front(), 50), 1)
        << "the purge counts its own rows, not the index's";
    EXPECT_THAT(QueryRows("select recipient from quarantined_recipient order by recipient"),
                ElementsAre("alice@site.test"));
}

TEST(QuarantineRecipientsTest, RowsAnotherProgramWroteAreIndexedByTheCatchUp)
{
    TestDatabase database;
    Quarantine("<alice@site.test>", "stored by the program");
    const int rows = 2 * QuarantineRecipients::kCatchUpBatch + 1;
    ZarnDatabase().Execute(
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(rows) +
        ") insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id) "
        "select 'a@x.test', case when i % 2 then 'no brackets' else '<user' || i || '@site.test>' end, "
        "'written ' || i, 'Subject: written ' || i || char(13, 10, 13, 10) || 'body', 3 from n;");
    EXPECT_THAT(DigestSubjects("user2@site.test"), IsEmpty()) << "not indexed yet";

    EXPECT_FALSE(QuarantineRecipients::CatchUp([] { return true; })) << "a stop ends it before the first batch";
    EXPECT_THAT(QueryRows("select count(*) from quarantined_recipient"), ElementsAre("1"));

    EXPECT_TRUE(QuarantineRecipients::CatchUp([] { return false; }));
    EXPECT_THAT(DigestSubjects("user2@site.test"), ElementsAre("written 2"));
    EXPECT_THAT(DigestSubjects("user" + std::to_string(rows - 1) + "@site.test"),
                ElementsAre("written " + std::to_string(rows - 1)));
    EXPECT_THAT(QueryRows("select count(*) from quarantined_recipient"),
                ElementsAre(std::to_string(1 + rows / 2)));
    EXPECT_TRUE(QuarantineRecipients::CatchUp([] { return false; })) << "again: nothing to add";
    EXPECT_THAT(QueryRows("select count(*) from quarantined_recipient"),
                ElementsAre(std::to_string(1 + rows / 2)));
}
