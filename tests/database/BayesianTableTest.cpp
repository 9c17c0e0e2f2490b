#include "database/BayesianTable.h"
#include "database/ConfigureTable.h"
#include "database/DatabaseSchema.h"
#include "bayes/BayesianCorpus.h"
#include "bayes/BayesianInteresting.h"
#include "framework/Logger.h"
#include "mail/Email.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/TextFile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

constexpr int kTrainedPerClass = 10;
constexpr int kMailsPerClass = 16;

Pointer<Email> MakeMail(const std::string& raw)
{
    auto mail = MakePointer<Email>(true, false, true);
    mail->CreateFromRaw(raw);
    return mail;
}

std::string SimpleMail(const std::string& from, const std::string& subject, const std::string& body)
{
    std::string raw;
    if (!from.empty()) {
        raw += "From: " + from + "\r\n";
    }
    if (!subject.empty()) {
        raw += "Subject: " + subject + "\r\n";
    }
    return raw + "To: <alice@example.net>\r\n\r\n" + body + "\r\n";
}

std::string LabelledMail(const char* label, int number)
{
    char name[16];
    std::snprintf(name, sizeof name, "%02d.eml", number);
    const std::string path = std::string(ZARN_TEST_DATA_DIR) + "/bayes/" + label + "/" + name;
    const std::string text = testsupport::ReadFile(path);
    if (text.empty()) {
        ADD_FAILURE() << "missing test mail " << path;
    }
    return text;
}

void SwitchFilter(const std::string& useBayesian, const std::string& active)
{
    ConfigureTable settings;
    ASSERT_TRUE(settings.Update("use_bayesian", useBayesian));
    ASSERT_TRUE(settings.Update("bayesian_active", active));
}

// Rows written straight into the table: (body, spam) with a creation time.
void InsertRow(const std::string& subject, const std::string& body, const std::string& spam,
               const std::string& created = "")
{
    ZarnDatabase database;
    database.Execute("insert into bayesian (email_from, email_subject, email_body, spam" +
                     std::string(created.empty() ? "" : ", created_date") + ") values ('x@example.org', " +
                     SqlLite::Quote(subject) + ", " + SqlLite::Quote(body) + ", " + spam +
                     (created.empty() ? "" : ", " + SqlLite::Quote(created)) + ");");
}

void InsertRows(int count, const std::string& created, const std::string& prefix)
{
    for (int i = 0; i < count; ++i) {
        InsertRow(prefix + std::to_string(i), "body", "1", created);
    }
}

}  // namespace

TEST(BayesianTableTest, AddStoresTheMail)
{
    TestDatabase database;
    const std::string raw = SimpleMail("\"Shop\" <deals@shop.example>", "Cheap watches", "Buy cheap watches today.");
    const Pointer<Email> mail = MakeMail(raw);
    mail->AddRecipient("<Alice@Example.net>");
    const std::string first = BayesianTable().Add(mail, BayesianTable::kSpam);
    ASSERT_FALSE(first.empty());
    EXPECT_THAT(QueryRows("select bayesian_id, email_from, email_subject, spam, email_body_view, email_to from bayesian"),
                ElementsAre(first + "|deals@shop.example|Cheap watches|1|Buy cheap watches today.&#13;&#10;|"
                                    "<alice@example.net>"));
    EXPECT_THAT(QueryRows("select cast(email_body as text) = " + SqlLite::Quote(mail->GetRaw()) + " from bayesian"),
                ElementsAre("1"))
        << "the whole raw mail is what the filter learns from";
    EXPECT_EQ(BayesianTable::GetCorpusCount(), 1);
}

// One row per subject: the copies of a mail to several recipients share
// the first copy's row and id, which gathers their recipients; only a
// user's correction changes what the row was taught.
TEST(BayesianTableTest, ACopyWithAStoredSubjectAddsItsRecipientsToTheRow)
{
    TestDatabase database;
    const auto copyTo = [](const std::vector<std::string>& recipients, const std::string& text) {
        Pointer<Email> mail = MakeMail(SimpleMail("<news@shop.example>", "Weekly news", text));
        for (const std::string& recipient : recipients) {
            mail->AddRecipient(recipient);
        }
        return mail;
    };
    const std::string id = BayesianTable().Add(copyTo({"<alice@example.net>"}, "First copy."), BayesianTable::kGood);
    ASSERT_FALSE(id.empty());
    const auto row = [] {
        return QueryRows("select bayesian_id, spam, email_to, instr(cast(email_body as text), 'First copy') > 0 "
                         "from bayesian");
    };

    struct Case {
        std::vector<std::string> recipients;
        int spam;
        BayesianTable::SameSubject sameSubject;
        std::string expected;  // spam|email_to|first copy kept
    };
    const Case cases[] = {
        {{"<bob@example.net>", "<ALICE@example.net>"}, BayesianTable::kSpam, BayesianTable::SameSubject::kKeepClass,
         "0|<alice@example.net> <bob@example.net>|1"},
        {{"<bob@example.net>"}, BayesianTable::kGood, BayesianTable::SameSubject::kKeepClass,
         "0|<alice@example.net> <bob@example.net>|1"},
        {{"<carol@example.net>"}, BayesianTable::kSpam, BayesianTable::SameSubject::kTakeClass,
         "1|<alice@example.net> <bob@example.net> <carol@example.net>|1"},
        // A report stays when the next copy passes the filter as good mail.
        {{"<dave@example.net>"}, BayesianTable::kGood, BayesianTable::SameSubject::kKeepClass,
         "1|<alice@example.net> <bob@example.net> <carol@example.net> <dave@example.net>|1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(BayesianTable().Add(copyTo(c.recipients, "Another copy."), c.spam, c.sameSubject), id);
        EXPECT_THAT(row(), ElementsAre(id + "|" + c.expected));
        EXPECT_EQ(BayesianTable::GetCorpusCount(), 1);
    }
}

TEST(BayesianTableTest, MergedRecipientListsKeepEachAddressOnce)
{
    struct Case {
        const char* stored;
        const char* added;
        const char* merged;
    };
    const Case cases[] = {
        {"<a@x.test>", "<b@x.test>", "<a@x.test> <b@x.test>"},
        {"<a@x.test>", "<A@X.test> <b@x.test> <b@x.test>", "<a@x.test> <b@x.test>"},
        // Brackets keep one address from matching inside another.
        {"<ba@x.test>", "<a@x.test>", "<ba@x.test> <a@x.test>"},
        {"<a@x.test>", "none", "<a@x.test>"},
        {"<a@x.test>", "", "<a@x.test>"},
        {"none", "<a@x.test>", "<a@x.test>"},
        {"", "<a@x.test>", "<a@x.test>"},
        {"", "none", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BayesianTable::MergeRecipients(c.stored, c.added), c.merged) << c.stored << " + " << c.added;
    }
}

TEST(BayesianTableTest, MissingPartsAreStoredAsNone)
{
    {
        TestDatabase database;
        auto empty = MakePointer<Email>(true, false, false);
        const std::string id = BayesianTable().Add(empty, BayesianTable::kSpam);
        EXPECT_THAT(QueryRows("select email_from, email_subject, email_body, email_to from bayesian where "
                              "bayesian_id = " + id),
                    ElementsAre("none|none|none|none"));
    }
    TestDatabase database;
    BayesianTable().Add(MakeMail(SimpleMail("", "", "First text without subject.")), BayesianTable::kGood);
    BayesianTable().Add(MakeMail(SimpleMail("", "", "Second text without subject.")), BayesianTable::kGood);
    EXPECT_THAT(QueryRows("select email_from, email_subject, instr(cast(email_body as text), 'First text') > 0 "
                          "from bayesian"),
                ElementsAre("none|none|1"))
        << "every mail without a subject shares the one row";
}

TEST(BayesianTableTest, HtmlOnlyMailIsShownByItsPlainText)
{
    TestDatabase database;
    const std::string raw = "From: <news@shop.example>\r\nSubject: Offer\r\nContent-Type: text/html\r\n\r\n"
                            "<html><body><p>Great offer</p></body></html>\r\n";
    BayesianTable().Add(MakeMail(raw), BayesianTable::kSpam);
    EXPECT_THAT(QueryRows("select email_body_view from bayesian"), ElementsAre(HasSubstr("Great offer")));
    EXPECT_THAT(QueryRows("select email_body_view from bayesian"), ElementsAre(testing::Not(HasSubstr("<p>"))));
}

TEST(BayesianTableTest, FailedAddAnswersEmptyAndLogsAtDebug)
{
    TestDatabase database;
    ZarnDatabase().Execute("drop table bayesian;");
    EXPECT_EQ(BayesianTable().Add(MakeMail(SimpleMail("<a@example.org>", "s", "t")), BayesianTable::kSpam), "");
    EXPECT_THAT(database.LogLines(), Contains(HasSubstr("Debug: BayesianTable::Add - failed - SQLite Error")));
}

// Stores part of a labelled set through Add, activates, and judges the rest.
TEST(BayesianTableTest, ActivationTrainsFromTheStoredMailsAndSeparatesUnseenMail)
{
    TestDatabase database;
    SwitchFilter("1", "1");
    for (int i = 1; i <= kTrainedPerClass; ++i) {
        ASSERT_FALSE(BayesianTable().Add(MakeMail(LabelledMail("spam", i)), BayesianTable::kSpam).empty());
        ASSERT_FALSE(BayesianTable().Add(MakeMail(LabelledMail("good", i)), BayesianTable::kGood).empty());
    }
    EXPECT_EQ(BayesianTable::GetCorpusCount(), 2 * kTrainedPerClass);

    const Pointer<Email> unseenSpam = MakeMail(LabelledMail("spam", kMailsPerClass));
    EXPECT_FALSE(BayesianTable().CheckSpam(unseenSpam)) << "stored mails count only after an activation";

    BayesianTable().ActivateBayesianCorpus();
    for (int i = kTrainedPerClass + 1; i <= kMailsPerClass; ++i) {
        const Pointer<Email> spam = MakeMail(LabelledMail("spam", i));
        EXPECT_TRUE(BayesianTable().CheckSpam(spam)) << "spam " << i;
        EXPECT_TRUE(spam->IsKnownSpam());
        EXPECT_EQ(spam->GetQuarantinedBy(), static_cast<int>(QuarantineReason::kBayesian));

        const Pointer<Email> good = MakeMail(LabelledMail("good", i));
        EXPECT_FALSE(BayesianTable().CheckSpam(good)) << "good " << i;
        EXPECT_FALSE(good->IsKnownSpam());
        EXPECT_EQ(good->GetQuarantinedBy(), 1) << "an unmarked mail keeps its initial reason";
    }
}

// The published copy judges as one trained in place from the same rows
// did (every stored body, then the probabilities once): the same words with
// the same counts and probabilities, so every mail gets the same verdict.
TEST(BayesianTableTest, ThePublishedClassifierJudgesAsOneTrainedInPlace)
{
    TestDatabase database;
    SwitchFilter("1", "1");
    BayesianCorpus inPlace;
    for (int i = 1; i <= kTrainedPerClass; ++i) {
        const std::string spam = LabelledMail("spam", i);
        const std::string good = LabelledMail("good", i);
        ASSERT_FALSE(BayesianTable().Add(MakeMail(spam), BayesianTable::kSpam).empty());
        ASSERT_FALSE(BayesianTable().Add(MakeMail(good), BayesianTable::kGood).empty());
        inPlace.TrainSpam(MakeMail(spam)->GetRaw());
        inPlace.TrainGood(MakeMail(good)->GetRaw());
    }
    inPlace.UpdateProbabilities();
    BayesianTable().ActivateBayesianCorpus();
    const std::shared_ptr<const BayesianCorpus> published = BayesianTable::Classifier();
    ASSERT_EQ(published->Size(), inPlace.Size());
    EXPECT_EQ(published->GetSpamWordCount(), inPlace.GetSpamWordCount());
    EXPECT_EQ(published->GetGoodWordCount(), inPlace.GetGoodWordCount());

    for (const char* label : {"spam", "good"}) {
        for (int i = 1; i <= kMailsPerClass; ++i) {
            const Pointer<Email> mail = MakeMail(LabelledMail(label, i));
            BayesianInteresting expected(inPlace, BayesianTable::kWordsToKeep, BayesianTable::kSpamThreshold);
            expected.AddText(mail->GetRaw());
            BayesianInteresting judged(*published, BayesianTable::kWordsToKeep, BayesianTable::kSpamThreshold);
            judged.AddText(mail->GetRaw());
            EXPECT_EQ(judged.Probability(), expected.Probability()) << label << " " << i;
            EXPECT_EQ(BayesianTable::CheckSpam(mail), expected.isSpam()) << label << " " << i;
        }
    }
}

TEST(BayesianTableTest, RowsTrainByTheirSpamColumn)
{
    TestDatabase database;
    SwitchFilter("1", "1");
    InsertRow("a", "spamword spamword", "1");
    InsertRow("b", "goodword", "0");
    InsertRow("c", "otherword", "3");
    InsertRow("d", "", "1");
    BayesianTable().ActivateBayesianCorpus();

    const std::shared_ptr<const BayesianCorpus> corpus = BayesianTable::Classifier();
    EXPECT_EQ(corpus->GetWord("spamword").GetSpamCount(), 2);
    EXPECT_DOUBLE_EQ(corpus->GetWord("spamword").GetProbability(), 0.99);
    EXPECT_EQ(corpus->GetWord("goodword").GetGoodCount(), 1);
    EXPECT_DOUBLE_EQ(corpus->GetWord("goodword").GetProbability(), 0.01);
    EXPECT_EQ(corpus->GetWord("otherword").GetSpamCount(), 1) << "any value but 0 trains as spam";
    EXPECT_EQ(corpus->Size(), 3u) << "an empty body trains nothing";

    // A new activation starts from the table alone; a judgement that holds
    // the copy published before goes on with it unchanged.
    ZarnDatabase().Execute("delete from bayesian where email_subject = 'a';");
    BayesianTable().ActivateBayesianCorpus();
    EXPECT_EQ(BayesianTable::Classifier()->GetWord("spamword").GetSpamCount(), 0);
    EXPECT_EQ(BayesianTable::Classifier()->Size(), 2u);
    EXPECT_EQ(corpus->GetWord("spamword").GetSpamCount(), 2);
    EXPECT_EQ(corpus->Size(), 3u);
}

TEST(BayesianTableTest, SwitchesDecideActivationAndJudgement)
{
    TestDatabase database;
    InsertRow("a", "alpha alpha", "1");
    InsertRow("b", "bravo", "0");

    struct Case {
        const char* useBayesian;
        const char* active;
        bool trains;
    };
    for (const Case& c : {Case{"0", "1", false}, Case{"1", "0", false}, Case{"1", "1", true}}) {
        SwitchFilter(c.useBayesian, c.active);
        BayesianTable().ActivateBayesianCorpus();
        EXPECT_EQ(BayesianTable::Classifier()->Size() == 2, c.trains) << c.useBayesian << c.active;
    }

    // Switched inactive, the statistics stay but nothing is judged.
    SwitchFilter("1", "0");
    BayesianTable().ActivateBayesianCorpus();
    EXPECT_EQ(BayesianTable::Classifier()->Size(), 2u);
    const Pointer<Email> mail = MakeMail(SimpleMail("<a@example.org>", "alpha", "alpha alpha alpha"));
    EXPECT_FALSE(BayesianTable().CheckSpam(mail));
    EXPECT_FALSE(mail->IsKnownSpam());
    SwitchFilter("1", "1");
    EXPECT_TRUE(BayesianTable().CheckSpam(mail));
}

TEST(BayesianTableTest, JudgingAddsNoWordsToTheCorpus)
{
    TestDatabase database;
    SwitchFilter("1", "1");
    InsertRow("a", "alpha", "1");
    InsertRow("b", "bravo", "0");
    BayesianTable().ActivateBayesianCorpus();
    const size_t before = BayesianTable::Classifier()->Size();
    BayesianTable().CheckSpam(MakeMail(SimpleMail("<a@example.org>", "new words", "never seen before words")));
    EXPECT_EQ(BayesianTable::Classifier()->Size(), before);
}

TEST(BayesianTableTest, StartUpCountsAndLoadsTheCorpus)
{
    TestDatabase database;
    SwitchFilter("1", "1");
    InsertRow("a", "alpha", "1");
    ASSERT_TRUE(database.Restart());
    EXPECT_EQ(BayesianTable::GetCorpusCount(), 1);
    EXPECT_EQ(BayesianTable::Classifier()->Size(), 0u) << "a single stored mail is not loaded";

    InsertRow("b", "bravo", "0");
    ASSERT_TRUE(database.Restart());
    EXPECT_EQ(BayesianTable::GetCorpusCount(), 2);
    EXPECT_EQ(BayesianTable::Classifier()->Size(), 2u);
    EXPECT_THAT(database.LogLines(), Contains("Info: Initialising database bayesian table...."));
}

TEST(BayesianTableTest, FullAtTheConfiguredMaximum)
{
    TestDatabase database;
    InsertRows(39, "", "row");
    EXPECT_EQ(BayesianTable().Count(), 39);
    EXPECT_FALSE(BayesianTable::IsFull());
    InsertRow("last", "body", "0");
    BayesianTable table;
    EXPECT_EQ(table.Count(), 40);
    EXPECT_EQ(table.GetSpamCount(), 39);
    EXPECT_EQ(table.GetHamCount(), 1);
    EXPECT_TRUE(BayesianTable::IsFull()) << "the new database's maximum is 40";
    ASSERT_TRUE(ConfigureTable().Update("bayesian_max", "41"));
    EXPECT_FALSE(BayesianTable::IsFull());
}

TEST(BayesianTableTest, RemoveByDateMakesRoomFromTheOldRowsOnly)
{
    struct Case {
        const char* name;
        int oldRows;
        int newRows;
        int left;
    };
    const Case cases[] = {
        {"excess and one more taken from the old rows", 30, 15, 39},
        {"a full corpus makes room for one mail", 25, 15, 39},
        {"below the maximum", 20, 15, 35},
        {"fewer old rows than the excess", 3, 42, 42},
        {"full without old rows", 0, 40, 40},
    };
    for (const Case& c : cases) {
        TestDatabase database;
        InsertRows(c.oldRows, "2020-01-01 00:00:00", "old");
        InsertRows(c.newRows, "2030-01-01 00:00:00", "new");
        BayesianTable table;
        table.Count();
        table.RemoveByDate("2025-01-01 00:00:00");
        EXPECT_EQ(BayesianTable::GetCorpusCount(), c.left) << c.name;
        EXPECT_THAT(QueryRows("select count(*) from bayesian where email_subject like 'new%'"),
                    ElementsAre(std::to_string(c.newRows)))
            << c.name;
    }
}

TEST(BayesianTableTest, PageChangesSingleRows)
{
    struct Case {
        bool ofTheRow;  // the row's id, or another
        int status;
        const char* after;  // the row's spam value, or "gone"
    };
    // Only a spam value the corpus knows is stored.
    const Case cases[] = {
        {true, 2, "gone"}, {true, 0, "0"}, {true, 1, "1"}, {true, 3, "0"}, {true, -1, "0"}, {false, 2, "0"},
    };
    for (const Case& c : cases) {
        TestDatabase database;
        InsertRow("keep", "body", c.status == 0 ? "1" : "0");
        const int row = std::stoi(QueryRows("select bayesian_id from bayesian").front());
        BayesianTable().ProcessPostMessage(c.ofTheRow ? row : row + 1, c.status);
        const auto rows = QueryRows("select spam from bayesian");
        EXPECT_EQ(rows.empty() ? "gone" : rows.front(), c.after) << c.ofTheRow << " " << c.status;
    }

    TestDatabase database;
    InsertRow("a", "body", "0");
    InsertRow("b", "body", "0");
    const auto ids = QueryRows("select bayesian_id from bayesian order by bayesian_id");
    EXPECT_TRUE(BayesianTable().Update(BayesianTable::kSpam, std::stoi(ids[0])));
    EXPECT_THAT(QueryRows("select spam from bayesian order by bayesian_id"), ElementsAre("1", "0"));
    BayesianTable().Delete(std::stoi(ids[0]));
    EXPECT_THAT(QueryRows("select bayesian_id from bayesian"), ElementsAre(ids[1]));
    EXPECT_FALSE(BayesianTable().Update(BayesianTable::kSpam, std::stoi(ids[0]))) << "its row is gone";
    EXPECT_EQ(BayesianTable::GetCorpusCount(), 1) << "a delete recounts";
}

TEST(BayesianTableTest, ClearByClass)
{
    struct Case {
        const char* which;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        {"AllHam", {"spam"}},
        {"AllSpam", {"good"}},
        {"allham", {}},
        {"anything", {}},
    };
    for (const Case& c : cases) {
        TestDatabase database;
        InsertRow("spam", "body", "1");
        InsertRow("good", "body", "0");
        BayesianTable().Clear(c.which);
        EXPECT_EQ(QueryRows("select email_subject from bayesian"), c.left) << c.which;
        EXPECT_EQ(BayesianTable::GetCorpusCount(), static_cast<int>(c.left.size())) << c.which;
    }
}

TEST(BayesianTableTest, CurrentRendersEveryRowNewestFirst)
{
    TestDatabase database;
    // 12 bytes end inside the character reference of "Short.&#13;&#10;",
    // which is kept whole or not at all.
    ASSERT_TRUE(ConfigureTable().Update("view_body_max", "12"));
    const std::string longSubject(71, 's');
    const std::string exactSubject(70, 'e');
    const std::string spamId = BayesianTable().Add(
        MakeMail(SimpleMail("<a.very.long.sender.name@example.org>", longSubject, "A body longer than twelve.")),
        BayesianTable::kSpam);
    const std::string goodId = BayesianTable().Add(
        MakeMail(SimpleMail("<x&y@example.org>", exactSubject, "Short.")), BayesianTable::kGood);

    const std::string rowTemplate =
        "<tr class=\"[$RowHighlight]\" id=\"[$AnchorLink]\"><td title=\"[$EmailFromFull]\">[$EmailFrom]</td>"
        "<td>[$EmailSubject]</td><td>[$EmailBody]</td><td>[$ActiveStatus]</td><td>[$StatusTitle]</td>"
        "<td>[$ActionTitle]</td><td>[$DeleteLink] [$StatusLink] [$StatusLink] [$StatusLink]</td>"
        "<td>[$OffSet] [$OffSet] [$AnchorLink] [$RowHighlight]</td></tr>\n";
    BayesianTable table(rowTemplate);
    const std::string page = table.Current();
    const std::string expected =
        "<tr class=\"Gray\" id=\"" + goodId +
        "\"><td title=\"x&amp;y@example.org\">x&amp;y@example.org</td><td>" + exactSubject +
        "</td><td>Short.&#13;...</td><td>0</td><td><img src=\"images/good.png\" onclick=\"changeStatus('" + goodId +
        "')\" id=\"image" + goodId + "\" title=\"Good\" alt=\"\"/> Good</td><td><img src=\"images/trash-green.png\" "
        "onclick=\"deleteElement('" + goodId + "')\" id=\"imageDelete" + goodId +
        "\" title=\"Delete Good\" alt=\"\"/> Delete</td><td>" + goodId + " " + goodId + " " + goodId + " " + goodId +
        "</td><td>0 0 " + goodId + " Gray</td></tr>\n"
        "<tr class=\"\" id=\"" + spamId +
        "\"><td title=\"a.very.long.sender.name@example.org\">a.very.long.sender.name@e</td><td>" +
        std::string(70, 's') + "...</td><td>A body longe...</td><td>1</td><td><img src=\"images/spam.png\" "
        "onclick=\"changeStatus('" + spamId + "')\" id=\"image" + spamId +
        "\" title=\"Spam\" alt=\"\"/> Spam</td><td><img src=\"images/trash-red.png\" onclick=\"deleteElement('" + spamId +
        "')\" id=\"imageDelete" + spamId + "\" title=\"Delete Spam\" alt=\"\"/> Delete</td><td>" + spamId + " " + spamId + " " +
        spamId + " " + spamId + "</td><td>0 0 " + spamId + " </td></tr>\n";
    EXPECT_EQ(page, expected);
    EXPECT_EQ(table.GetSpamCount(), 1);
    EXPECT_EQ(table.GetHamCount(), 1);
}

TEST(BayesianTableTest, CurrentShowsTheMailAsStoredNotTheViewColumn)
{
    TestDatabase database;
    InsertRow("stored subject", "Subject: Parsed subject\r\n\r\nParsed body\r\n", "1");
    ZarnDatabase().Execute("update bayesian set email_body_view = 'stale view';");
    EXPECT_EQ(BayesianTable("[$EmailSubject]|[$EmailBody]").Current(), "Parsed subject|Parsed body&#13;&#10;");
}

// A reader's listing shows a row's text only when its stored copy was his:
// the row names that copy's recipients, or, in a row from before it did,
// he is its only recipient.
TEST(BayesianTableTest, AReaderSeesTheTextOfHisOwnCopyOnly)
{
    struct Case {
        const char* name;
        const char* to;
        const char* owner;
        bool shown;
    };
    const Case cases[] = {
        {"his own copy", "<mary@local.test> <bob@local.test>", "<Mary@local.test>", true},
        {"another's copy", "<mary@local.test> <bob@local.test>", "<bob@local.test>", false},
        {"a copy to both", "<mary@local.test> <bob@local.test>", "<bob@local.test> <mary@local.test>", true},
        {"an older row to him alone", "<mary@local.test>", "", true},
        {"an older row to him by two aliases", "<mary@local.test> <m@local.test>", "", true},
        {"an older row shared", "<mary@local.test> <bob@local.test>", "", false},
        {"an owner inside another address", "<mary@local.test>", "<rosemary@local.test>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase database;
        InsertRow("subject", "Subject: Reset code\r\n\r\nCode 4711\r\n", "1");
        ZarnDatabase().Execute("update bayesian set email_to = " + SqlLite::Quote(c.to) +
                               ", email_owner = " + SqlLite::Quote(c.owner) + ";");
        const std::string row = "[$EmailFrom]|[$EmailSubject]|[$EmailBody]";
        const std::string shown = BayesianTable(row).CurrentFor({"mary@local.test", "M@local.test"});
        EXPECT_EQ(shown, c.shown ? "x@example.org|Reset code|Code 4711&#13;&#10;"
                                 : std::string(BayesianTable::kHiddenSender) + "|" + BayesianTable::kHiddenSubject +
                                       "|" + BayesianTable::kHiddenBody);
        // The administrator's listing shows what is stored.
        EXPECT_EQ(BayesianTable(row).Current(), "x@example.org|Reset code|Code 4711&#13;&#10;");
    }
}

TEST(BayesianTableTest, AddKeepsTheRecipientsOfTheStoredCopyAsItsOwner)
{
    TestDatabase database;
    for (const char* to : {"<mary@local.test>", "<bob@local.test>"}) {
        Pointer<Email> mail = MakeMail(SimpleMail("<x@example.org>", "Same subject", std::string("For ") + to));
        mail->AddRecipient(to);
        ASSERT_FALSE(BayesianTable().Add(mail, BayesianTable::kSpam).empty());
    }
    EXPECT_THAT(QueryRows("select email_to, email_owner from bayesian"),
                ElementsAre("<mary@local.test> <bob@local.test>|<mary@local.test>"));
}

TEST(BayesianTableTest, ListingOfAnEmptyOrBrokenCorpus)
{
    TestDatabase database;
    EXPECT_EQ(BayesianTable("[$EmailFrom]").Current(), "");
    ZarnDatabase().Execute("drop table bayesian;");
    EXPECT_EQ(BayesianTable("[$EmailFrom]").Current(), " ");
    EXPECT_EQ(BayesianTable().Count(), 0);
    EXPECT_THAT(database.LogLines(), Contains(HasSubstr("Error: BayesianTable::Current - failed - ")));
    EXPECT_THAT(database.LogLines(), Contains(HasSubstr("Error: BayesianTable::Count - failed - ")));
}

namespace {

// Holds every build and listing at its first row read until released.
struct HeldRead {
    std::mutex lock;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
};

HeldRead& Held()
{
    static HeldRead held;
    return held;
}

void HoldRead()
{
    HeldRead& held = Held();
    std::unique_lock<std::mutex> lock(held.lock);
    held.entered = true;
    held.changed.notify_all();
    held.changed.wait(lock, [&] { return held.released; });
}

}  // namespace

// A mail's Bayesian steps (its judgement and its row in the corpus) go on
// while the page lists the corpus or a retrain reads it: each is held at a
// row it reads until the mail is done. Before, every corpus object held one
// process-wide lock for its life, and the mail waited for both.
TEST(BayesianTableTest, AMailIsJudgedAndLearntWhileAListingOrARetrainReads)
{
    TestDatabase database;
    SwitchFilter("1", "1");
    for (int i = 1; i <= kTrainedPerClass; ++i) {
        ASSERT_FALSE(BayesianTable().Add(MakeMail(LabelledMail("spam", i)), BayesianTable::kSpam).empty());
        ASSERT_FALSE(BayesianTable().Add(MakeMail(LabelledMail("good", i)), BayesianTable::kGood).empty());
    }
    BayesianTable().ActivateBayesianCorpus();

    struct Case {
        const char* name;
        std::function<void()> work;
    };
    const std::vector<Case> cases = {
        {"listing", [] { (void)BayesianTable("[$EmailFrom]").Current(0, 50); }},
        {"listing of a user", [] { (void)BayesianTable("[$EmailFrom]").CurrentFor({"alice@example.net"}, 0, 50); }},
        {"retrain", [] { BayesianTable().ActivateBayesianCorpus(); }},
    };
    int learnt = 0;
    for (const Case& c : cases) {
        {
            const std::lock_guard<std::mutex> lock(Held().lock);
            Held().entered = false;
            Held().released = false;
        }
        BayesianTable::SetReadPause(&HoldRead);
        std::thread reading(c.work);
        {
            std::unique_lock<std::mutex> lock(Held().lock);
            Held().changed.wait(lock, [] { return Held().entered; });
        }
        // Everything the mail's steps touch is the detached thread's own.
        const auto judged = std::make_shared<std::atomic<bool>>(false);
        const std::string name = "learnt " + std::to_string(++learnt);
        EXPECT_TRUE(testsupport::FinishesWithin([judged, name] {
            const Pointer<Email> spam = MakeMail(LabelledMail("spam", kMailsPerClass));
            *judged = BayesianTable::CheckSpam(spam);
            (void)BayesianTable().Add(MakeMail(SimpleMail("<a@example.org>", name, "words")), BayesianTable::kGood);
        })) << c.name << ": the mail waited for it";
        EXPECT_TRUE(*judged) << c.name;
        {
            const std::lock_guard<std::mutex> lock(Held().lock);
            Held().released = true;
        }
        Held().changed.notify_all();
        reading.join();
        BayesianTable::SetReadPause(nullptr);
    }
    EXPECT_THAT(QueryRows("select count(*) from bayesian where email_subject like 'learnt %';"), ElementsAre("3"));
}
