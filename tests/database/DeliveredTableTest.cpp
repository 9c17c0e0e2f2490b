#include "database/DeliveredTable.h"
#include "framework/StdException.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::AgeRow;
using testsupport::MailParts;
using testsupport::MakeMail;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

const char* const kElements[] = {"email_md5",     "email_signature", "email_from",    "email_to",      "email_body",
                                 "email_subject", "email_sourceip",  "reported_spam", "email_created", "bayesian_id"};

// The element names of a record, in order.
std::vector<std::string> ElementNames(const std::string& record)
{
    std::vector<std::string> names;
    size_t at = 0;
    while ((at = record.find('<', at)) != std::string::npos) {
        const size_t end = record.find('>', at);
        const std::string name = record.substr(at + 1, end - at - 1);
        if (name.front() != '/') {
            names.push_back(name);
        }
        at = end;
    }
    return names;
}

}  // namespace

TEST(DeliveredTableTest, AddHandsOutIdsThatAreNeverReused)
{
    TestDatabase database;
    DeliveredTable table;
    const std::string first = table.Add(MakeMail());
    const std::string second = table.Add(MakeMail());
    EXPECT_EQ(first, "1");
    EXPECT_EQ(second, "2");
    ZarnDatabase().Execute("delete from delivered;");
    EXPECT_EQ(table.Add(MakeMail()), "3");
}

TEST(DeliveredTableTest, ReportReturnsTheStoredMailUntilAndAfterItIsReported)
{
    TestDatabase database;
    MailParts parts;
    parts.subject = "=?utf-8?q?Caf=C3=A9?=";
    const Pointer<Email> mail = MakeMail(parts);
    DeliveredTable table;
    const std::string id = table.Add(mail, "17");
    ASSERT_FALSE(id.empty());

    std::string record = table.Report(std::stoi(id));
    EXPECT_THAT(ElementNames(record), testing::ElementsAreArray(kElements));
    const std::pair<const char*, std::string> expected[] = {
        {"email_md5", mail->GetDigestHex()},
        {"email_signature", mail->GetSignature()},
        {"email_from", "sender@example.com"},
        {"email_to", "<user@example.org>"},
        {"email_body", mail->GetRaw()},
        {"email_subject", "=?utf-8?q?Caf=C3=A9?="},
        {"email_sourceip", "12.0.2.10"},
        {"reported_spam", "0"},
        {"email_created", QueryRows("select datetime(created_date, 'localtime') from delivered").front()},
        {"bayesian_id", "17"},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(ZarnDatabase::ReadTaggedElement(record, name), value) << name;
    }
    EXPECT_EQ(mail->GetSignature().size(), 128u);
    EXPECT_EQ(ZarnDatabase::ReadTaggedElement(table.Report(std::stoi(table.Add(mail))), "bayesian_id"), "0")
        << "none named";

    table.Reported(std::stoi(id));
    table.Reported(std::stoi(id));
    record = table.Report(std::stoi(id));
    EXPECT_EQ(ZarnDatabase::ReadTaggedElement(record, "reported_spam"), "1");
    EXPECT_EQ(table.Report(99), "") << "no such row";
}

TEST(DeliveredTableTest, EmptyValuesAreStoredAsNone)
{
    TestDatabase database;
    MailParts parts;
    parts.headerFrom = "";
    parts.mailFrom = "<>";
    parts.recipients = "";
    parts.subject = "";
    EXPECT_EQ(DeliveredTable().Add(MakeMail(parts)), "1");
    EXPECT_THAT(QueryRows("select email_from, email_to, email_subject, length(email_signature) from delivered"),
                ElementsAre("none|none|none|128"));

    // A mail whose fingerprint could not be made gets no made-up digest.
    auto mail = MakePointer<Email>(true, false, true);
    mail->AppendHeader("From: a@example.com\r\nReceived: by x\r\n\r\n");
    mail->SetMailFrom("<a@example.com>");
    EXPECT_THROW(mail->Create(true, false), StdException);
    const std::string id = DeliveredTable().Add(mail);
    EXPECT_THAT(QueryRows("select email_md5, email_signature, email_from from delivered where delivered_id = " + id),
                ElementsAre("none||a@example.com"));
}

TEST(DeliveredTableTest, FailuresAreNeverTakenForResults)
{
    TestDatabase database;
    DeliveredTable table;
    const std::string id = table.Add(MakeMail());
    ZarnDatabase().Execute("drop table delivered;");
    EXPECT_EQ(table.Add(MakeMail()), "");
    EXPECT_EQ(table.Report(std::stoi(id)), "");
    EXPECT_THAT(database.LogLines(), Contains(HasSubstr("Warning: DeliveredTable::Add - failed - ")));
    EXPECT_THAT(database.LogLines(), Contains(HasSubstr("Error: DeliveredTable::Report - failed - ")));
}

TEST(DeliveredTableTest, RemoveByDatePurgesOlderRowsInBatches)
{
    TestDatabase database;
    DeliveredTable table;
    for (int i = 0; i < 3; ++i) {
        AgeRow("delivered", "delivered_id", std::stoi(table.Add(MakeMail())), "-40 days");
    }
    const std::string recent = table.Add(MakeMail());
    const std::string cutOff = QueryRows("select datetime('now', '-30 days')").front();
    EXPECT_EQ(table.RemoveByDate(cutOff, 2), 2);
    EXPECT_THAT(QueryRows("select count(*) from delivered"), ElementsAre("2"));
    EXPECT_EQ(table.RemoveByDate(cutOff, 0), 1);
    EXPECT_THAT(QueryRows("select delivered_id from delivered"), ElementsAre(recent));
}
