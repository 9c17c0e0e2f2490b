/*
 * Exercises the grey listing table from its settings to its purge. A mail is stored under a key,
 * made either from sender, recipients and subject or from its own digest, and a retry is
 * recognised only inside a time window after the first attempt. Store adds a mail and returns its
 * row id; tests then move a held clock or age the row before they search, list or rescue it.
 * Rendered lists are split back into fields and read by key. Settings count only once loaded, so
 * UseSettings has to come before the calls that depend on them.
 */
#include "database/ConfigureTable.h"
#include "database/GrayListingSettings.h"
#include "database/GrayListingTable.h"
#include "framework/Base64.h"
#include "framework/Config.h"
#include "framework/MD5.h"
#include "framework/StdException.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"
#include "tests/support/HeldClock.h"

#include <algorithm>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::AgeRow;
using testsupport::HeldClock;
using testsupport::MailParts;
using testsupport::MakeMail;
using testsupport::QueryRows;
using testsupport::RowTemplate;
using testsupport::SplitRows;
using testsupport::TestDatabase;
using AddResult = GrayListingTable::AddResult;
using namespace std::chrono_literals;

namespace {

// The order fixes each value's position in a rendered row, because the same list builds the
// template and is handed to Field for the lookup.
const std::vector<std::string> kListKeys = {"EmailFrom", "EmailSubject", "EmailBody",  "EmailTo",
                                            "EmailSourceIP", "EmailCreated", "NameLink", "RescueLink",
                                            "OffSet", "AnchorLink", "RescueTitle", "RowHighlight"};
// RowHighlight stands here twice on purpose, at positions 9 and 10, to show that a repeated place
// in the template is filled both times. Field finds only the first, so the second has to be read
// by index.
const std::vector<std::string> kDigestKeys = {"EmailFrom", "EmailSubject", "EmailCreated", "QuarantinedBy",
                                              "NameLink", "RescueLink", "OffSet", "AnchorLink",
                                              "EmailBody", "RowHighlight", "RowHighlight"};

// The subject is part of the triplet key, so mails that differ only here get rows of their own
// instead of being refused as already stored.
MailParts WithSubject(const std::string& subject)
{
    MailParts parts;
    parts.subject = subject;
    return parts;
}

// Returns the highest id in the table, which is the new row's only while no other thread is
// adding. The check on Add does not stop the test, so after a failed Add the id would not belong
// to this mail.
int Store(const MailParts& parts)
{
    GrayListingTable table("");
    EXPECT_EQ(table.Add(MakeMail(parts)), AddResult::kStored);
    return std::stoi(QueryRows("select max(gray_id) from gray_listing").front());
}

// Load is what makes the three values count: GrayListingSettings::Get answers from the last load
// and does not look at the store again. The minimum is in minutes, the maximum in hours.
void UseSettings(const std::string& triplet, const std::string& minimum, const std::string& maximum)
{
    Config::Set("tripplet_md5", triplet);
    Config::Set("grey_window_min", minimum);
    Config::Set("grey_window_max", maximum);
    GrayListingSettings::Load();
}

// A key missing from the list gives an index equal to the number of keys, so at() throws for a row
// with one field per key instead of reading past its end. For a repeated key the first position is
// used.
std::string Field(const std::vector<std::string>& row, const std::vector<std::string>& keys, const std::string& key)
{
    const auto at = std::find(keys.begin(), keys.end(), key);
    return row.at(static_cast<size_t>(at - keys.begin()));
}

}  // namespace

TEST(GrayListingTableTest, SettingsAreReadOnceFromTheSettingsStore)
{
    // The defaults show only while nothing in this process has loaded other values, so this has to
    // come before the first UseSettings.
    GrayListingSettings::Values values = GrayListingSettings::Get();
    EXPECT_TRUE(values.tripletKey) << "defaults before start-up reads them";
    EXPECT_EQ(values.windowMinMinutes, 2);
    EXPECT_EQ(values.windowMaxHours, 5);

    struct Case {
        const char* triplet;
        const char* minimum;
        const char* maximum;
        bool tripletKey;
        int windowMin;
        int windowMax;
    };
    // Numbers below zero are raised to 0, as with -3 and -1, while text that is no number, such as
    // abc, gives the default of 2 minutes.
    const Case cases[] = {
        {"0", "10", "24", false, 10, 24},
        {"1", "0", "1", true, 0, 1},
        {"2", "-3", "-1", true, 0, 0},  // a flag other than 0 or 1 is its default
        {"yes", "abc", "", true, 2, 5},
    };
    for (const Case& c : cases) {
        UseSettings(c.triplet, c.minimum, c.maximum);
        values = GrayListingSettings::Get();
        EXPECT_EQ(values.tripletKey, c.tripletKey) << c.triplet;
        EXPECT_EQ(values.windowMinMinutes, c.windowMin) << c.minimum;
        EXPECT_EQ(values.windowMaxHours, c.windowMax) << c.maximum;
    }
    Config::Set("grey_window_min", "45");
    // The 2 comes from the last case, where abc fell back to the default. The 45 is in the store,
    // but Load has not run since.
    EXPECT_EQ(GrayListingSettings::Get().windowMinMinutes, 2) << "a later change of the store is not seen";
}

TEST(GrayListingTableTest, TripletKeyIsSenderRecipientsAndSubject)
{
    TestDatabase database;
    const std::string key = GrayListingTable::Key(*MakeMail());
    // The three parts are joined with nothing between them and then hashed. The sender is the
    // envelope's, brackets included, not the one in the header From.
    EXPECT_EQ(key, MD5Hex("<sender@example.com><user@example.org>Hello"));

    struct Case {
        const char* name;
        MailParts parts;
        bool sameKey;
    };
    // Each variant changes a single part of the default mail, so a key that differs, or fails to,
    // can be traced to that part.
    MailParts otherBody;
    otherBody.body = "A completely different body.\r\n";
    MailParts upperSender;
    // The key must not depend on the sender's capitals, or a retry that spells the address
    // differently would count as a new mail.
    upperSender.mailFrom = "<SENDER@Example.COM>";
    MailParts otherHeaderFrom;
    otherHeaderFrom.headerFrom = "someone@example.net";
    MailParts otherRecipients;
    otherRecipients.recipients = "<user@example.org> <boss@example.org>";
    MailParts otherSender;
    otherSender.mailFrom = "<other@example.com>";
    const Case cases[] = {
        {"another body", otherBody, true},
        {"sender in capitals", upperSender, true},
        {"another header From", otherHeaderFrom, true},
        {"another subject", WithSubject("Hello again"), false},
        {"another recipient list", otherRecipients, false},
        {"another envelope sender", otherSender, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GrayListingTable::Key(*MakeMail(c.parts)) == key, c.sameKey) << c.name;
    }
}

TEST(GrayListingTableTest, FingerprintKeyIsTheMailsOwnDigest)
{
    // A flag of 0 switches Key from the triplet to the mail's digest. The window plays no part in
    // this test.
    UseSettings("0", "2", "5");
    TestDatabase database;
    const Pointer<Email> mail = MakeMail();
    const std::string key = GrayListingTable::Key(*mail);
    EXPECT_EQ(key, mail->GetDigestHex());
    // The digest is 32 hex digits, as long as the MD5 of a triplet, so both kinds of key have the
    // same form.
    EXPECT_EQ(key.size(), 32u);

    MailParts otherBody;
    otherBody.body = "A completely different body.\r\n";
    EXPECT_NE(GrayListingTable::Key(*MakeMail(otherBody)), key) << "the body is part of the fingerprint";
    MailParts otherSender;
    otherSender.mailFrom = "<other@example.com>";
    EXPECT_EQ(GrayListingTable::Key(*MakeMail(otherSender)), key) << "the envelope is not";
}

TEST(GrayListingTableTest, MailWithoutFingerprintIsKeyedByItsTriplet)
{
    UseSettings("0", "2", "5");
    TestDatabase database;
    HeldClock clock;
    // Only lines the anonymiser drops: no fingerprint can be made.
    auto mail = MakePointer<Email>(true, false, true);
    mail->AppendHeader("From: a@example.com\r\nReceived: by x\r\n\r\n");
    // The envelope is set by hand because Create is going to throw, and the triplet key still
    // needs the sender and the recipient.
    mail->SetMailFrom("<a@example.com>");
    mail->AddRecipient("<user@example.org>");
    EXPECT_THROW(mail->Create(true, false), StdException);
    // Without this check a mail that did have a fingerprint would never reach the fallback to the
    // triplet, which is what the rest of the test is about.
    ASSERT_FALSE(mail->HasFingerprint());

    // The mail has no subject, so the hashed text ends with the recipient.
    EXPECT_EQ(GrayListingTable::Key(*mail), MD5Hex("<a@example.com><user@example.org>"));
    GrayListingTable table("");
    EXPECT_EQ(table.Add(mail), AddResult::kStored);
    EXPECT_THAT(QueryRows("select email_md5 from gray_listing"), ElementsAre(MD5Hex("<a@example.com><user@example.org>")))
        << "never an empty or made-up digest";
    const int id = std::stoi(QueryRows("select gray_id from gray_listing").front());
    // Three minutes lie inside the loaded window of 2 minutes to 5 hours. Search has to fall back
    // to the same triplet key as Add did, or it would not find the row.
    clock.Advance(3min);
    EXPECT_EQ(table.Search(mail), id) << "its retry is recognised";
}

// Both bounds are excluded: a retry exactly at either is outside.
TEST(GrayListingTableTest, WindowSearchFindsOnlyRowsInsideTheWindow)
{
    struct Case {
        const char* minimum;
        const char* maximum;
        std::chrono::seconds age;
        bool found;
    };
    // With 2 minutes and 5 hours, a row aged 2min is too young and one aged 2min + 1s is found;
    // 299min is found, but 5h, which is 300min, is not. A minimum of 0 still leaves out an age of
    // 0s, and -5 behaves like 0.
    const Case cases[] = {
        {"2", "5", 1min, false},    {"2", "5", 2min, false},  {"2", "5", 2min + 1s, true}, {"2", "5", 3min, true},
        {"2", "5", 299min, true},   {"2", "5", 5h, false},    {"2", "5", 301min, false},   {"2", "5", 6h, false},
        {"30", "1", 20min, false},  {"30", "1", 40min, true}, {"30", "1", 61min, false},   {"0", "1", 1s, true},
        {"0", "1", 0s, false},      {"-5", "1", 1s, true},
    };
    TestDatabase database;
    // Time stands still until Advance is called. On a running clock the cases exactly on a bound
    // could slip a second to the other side.
    HeldClock clock;
    int n = 0;
    for (const Case& c : cases) {
        UseSettings("1", c.minimum, c.maximum);
        // A new subject for each case gives a new key, so rows left by earlier cases cannot match
        // and need no clearing.
        const MailParts parts = WithSubject("window " + std::to_string(++n));
        const int id = Store(parts);
        clock.Advance(c.age);
        GrayListingTable table("");
        EXPECT_EQ(table.Search(MakeMail(parts)), c.found ? id : 0)
            << c.age.count() << " s after it, with window " << c.minimum << " min to " << c.maximum << " h";
    }
}

TEST(GrayListingTableTest, EarlyRetryIsRefusedAndKeepsTheFirstAttemptsTime)
{
    TestDatabase database;
    HeldClock clock;
    GrayListingTable table("");
    ASSERT_EQ(table.Add(MakeMail()), AddResult::kStored);
    const int id = std::stoi(QueryRows("select gray_id from gray_listing").front());
    clock.Advance(1min);
    // Read after the clock has moved, so if the second Add wrote the current time, the two
    // readings would differ by a minute.
    const auto firstAttempt = QueryRows("select created_date from gray_listing");

    EXPECT_EQ(table.Search(MakeMail()), 0);
    // The first attempt's time has to stand. If every early retry renewed it, a sender that
    // retries more often than the minimum would never get into the window.
    EXPECT_EQ(table.Add(MakeMail()), AddResult::kAlreadyStored);
    EXPECT_EQ(QueryRows("select created_date from gray_listing"), firstAttempt);
    // Code 19 is SQLite's constraint error: the insert itself finds the duplicate key. An early
    // retry is ordinary traffic, so it is logged at Debug and must leave no Error line.
    EXPECT_THAT(database.LogLines(),
                Contains(HasSubstr("Debug: GrayListingTable::Add - failed already have it (not within grey listing "
                                   "window)- SQLite Error: sqlite3_step returned error code: 19")));
    EXPECT_THAT(database.LogLines(), Not(Contains(HasSubstr("Error: GrayListingTable"))));

    clock.Advance(3min);
    // Four minutes have passed since the first attempt, so the retry is now inside the window and
    // gets the id of the original row.
    EXPECT_EQ(table.Search(MakeMail()), id);
    table.Remove(id);
    EXPECT_THAT(QueryRows("select count(*) from gray_listing"), ElementsAre("0"));
}

TEST(GrayListingTableTest, RetryAfterTheWindowStartsANewWindow)
{
    TestDatabase database;
    HeldClock clock;
    const int first = Store({});
    // Six hours are past the maximum of 5, so the row no longer answers a search, yet it still
    // occupies the mail's key.
    clock.Advance(6h);
    GrayListingTable table("");
    EXPECT_EQ(table.Search(MakeMail()), 0);

    // The answer is kStored and not kAlreadyStored: Add has to clear the expired row out of the
    // way, or its key would block this mail.
    EXPECT_EQ(table.Add(MakeMail()), AddResult::kStored);
    const auto rows = QueryRows("select gray_id, created_date = " + SqlLite::ClockTime() + " from gray_listing");
    ASSERT_EQ(rows.size(), 1u) << "the old row was replaced";
    // QueryRows joins the columns with a bar, and stoi stops there, so a row such as 2|1 gives the
    // id 2. The 1 after the bar says that created_date equals the held clock.
    const int second = std::stoi(rows.front());
    // The replacement gets a higher id even though the old row was the only one, so an id handed
    // out earlier does not come to mean the new row.
    EXPECT_GT(second, first);
    EXPECT_EQ(rows.front(), std::to_string(second) + "|1") << "the new window starts now";

    EXPECT_EQ(table.Search(MakeMail()), 0) << "the new window has just begun";
    clock.Advance(3min);
    EXPECT_EQ(table.Search(MakeMail()), second);
}

TEST(GrayListingTableTest, SessionsStoringTheSameMailAtOnceKeepOneRow)
{
    TestDatabase database(3);
    constexpr int kSessions = 8;
    // Sized before the threads start, so the vector never moves, and each thread writes only its
    // own element. That needs no lock, and the results are read after the joins.
    std::vector<AddResult> results(kSessions);
    std::vector<std::thread> sessions;
    for (int i = 0; i < kSessions; ++i) {
        // The index is captured by value because the loop goes on changing it while the threads
        // run.
        sessions.emplace_back([&results, i] { results[i] = GrayListingTable("").Add(MakeMail()); });
    }
    for (std::thread& session : sessions) {
        session.join();
    }
    EXPECT_EQ(std::count(results.begin(), results.end(), AddResult::kStored), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), AddResult::kAlreadyStored), kSessions - 1);
    EXPECT_THAT(QueryRows("select count(*) from gray_listing"), ElementsAre("1"));
}

TEST(GrayListingTableTest, FailuresAreNeverTakenForResults)
{
    TestDatabase database;
    const int id = Store({});
    // The row is stored first so that Rescue below is given an id that was real; after the drop,
    // every statement on the table fails.
    ZarnDatabase().Execute("drop table gray_listing;");

    GrayListingTable table("[$EmailFrom]");
    EXPECT_EQ(table.Search(MakeMail()), GrayListingTable::kSearchFailed) << "not 0: no row was looked at";
    EXPECT_EQ(table.Add(MakeMail()), AddResult::kFailed);
    // The list methods report failure as a single blank, which a caller has to tell apart from
    // rendered rows.
    EXPECT_EQ(table.Search("", "", "", 0, 50, 0), " ");
    EXPECT_EQ(table.Current(0, 50), " ");
    EXPECT_EQ(table.DigestSearch("2000-01-01 00:00:00", "user@example.org"), " ");
    // Rescue has no failure value of its own: it returns the same empty record for an id that is
    // not found, and only the log tells the two apart.
    EXPECT_EQ(table.Rescue(ZarnDatabase::EncodeId(id)), "") << "an empty record is never a mail";
    const auto lines = database.LogLines();
    // Both overloads of Search log under the same name, so a single matching line is enough for
    // that entry.
    for (const char* method : {"Search", "Current", "DigestSearch", "Rescue", "Add"}) {
        EXPECT_THAT(lines, Contains(HasSubstr(std::string("Error: GrayListingTable::") + method + " - failed - ")))
            << method;
    }
}

TEST(GrayListingTableTest, StoredRowHoldsTheMailsValues)
{
    TestDatabase database;
    MailParts parts;
    parts.headerFrom = "\"Sender Name\" <sender@example.com>";
    parts.body = "Plain words.\r\n";
    // Store builds a second mail from the same parts. The comparisons below rely on equal parts
    // giving equal keys and equal raw text.
    const Pointer<Email> mail = MakeMail(parts);
    Store(parts);
    // The sender is stored as the bare address, without display name or brackets, while the
    // recipients keep theirs. The body view is already escaped when stored: the line end becomes
    // &#13;&#10;.
    EXPECT_THAT(QueryRows("select email_md5, email_from, email_to, email_subject, email_sourceip, rescued, "
                          "email_body_view from gray_listing"),
                ElementsAre(GrayListingTable::Key(*mail) +
                            "|sender@example.com|<user@example.org>|Hello|12.0.2.10|0|Plain words.&#13;&#10;"));
    // The body is compared inside the database, so the answer is a plain 1. The cast makes it a
    // comparison of text with text, since SQLite never treats a blob as equal to a text.
    EXPECT_THAT(QueryRows("select cast(email_body as text) = " + SqlLite::Quote(mail->GetRaw()) +
                          ", email_body_unstuffed from gray_listing"),
                ElementsAre("1|1"));

    struct Case {
        const char* name;
        MailParts parts;
        const char* stored;
    };
    // The stored sender is the header From, then the envelope sender, then the word none. An
    // address of brackets only counts as missing in both places.
    MailParts noHeaderFrom;
    noHeaderFrom.headerFrom = "";
    noHeaderFrom.subject = "no header From";
    MailParts bracketsOnly;
    bracketsOnly.headerFrom = "<>";
    bracketsOnly.subject = "brackets only";
    MailParts nothing;
    nothing.headerFrom = "";
    nothing.mailFrom = "<>";
    nothing.recipients = "";
    nothing.subject = "";
    const Case cases[] = {
        {"envelope sender", noHeaderFrom, "sender@example.com|<user@example.org>|no header From"},
        {"header From of brackets only", bracketsOnly, "sender@example.com|<user@example.org>|brackets only"},
        {"nothing known", nothing, "none|none|none"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, because ElementsAre expects exactly one row.
        ZarnDatabase().Execute("delete from gray_listing;");
        Store(c.parts);
        EXPECT_THAT(QueryRows("select email_from, email_to, email_subject from gray_listing"), ElementsAre(c.stored))
            << c.name;
    }
}

TEST(GrayListingTableTest, HtmlOnlyMailStoresItsTextAsBodyView)
{
    TestDatabase database;
    auto mail = MakePointer<Email>(true, false, true);
    mail->Create("<a@example.com>", "<user@example.org>", "Offer",
                 "From: a@example.com\r\nSubject: Offer\r\nContent-Type: text/html\r\n\r\n",
                 "<html><body><p>Cheap <b>watches</b></p></body></html>\r\n");
    ASSERT_EQ(GrayListingTable("").Add(mail), AddResult::kStored);
    const auto view = QueryRows("select email_body_view from gray_listing");
    ASSERT_EQ(view.size(), 1u);
    // The tags go but the blank between the words stays. Only a part is compared, so blanks or
    // line ends around the text do not matter.
    EXPECT_THAT(view.front(), HasSubstr("Cheap watches"));
    EXPECT_THAT(view.front(), Not(HasSubstr("<b>")));
}

TEST(GrayListingTableTest, ListRowsAreCutAndFilled)
{
    TestDatabase database;
    ConfigureTable().Update("view_body_max", "8");
    MailParts parts;
    // The part before the @ is one character longer than the 30 the list shows. The sender is cut
    // there without dots, unlike the subject and body.
    parts.headerFrom = std::string(31, 'f') + "@example.com";
    parts.recipients = "<user@example.org> <boss@example.org>";
    // A subject of 61 characters becomes 57 and three dots, 60 in all, while the 60 characters
    // stored below stay whole.
    parts.subject = std::string(61, 's');
    // The first 8 characters are "abcde --". The list trims the blank and the dashes before it
    // adds the dots.
    parts.body = "abcde --xyz and more\r\n";
    const int id = Store(parts);
    const int sixty = Store(WithSubject(std::string(60, 't')));

    GrayListingTable table(RowTemplate(kListKeys));
    const auto rows = SplitRows(table.Search("", "", "", 0, 50, 0));
    ASSERT_EQ(rows.size(), 2u);
    // The row stored last is listed first, so the mail with the long fields is rows[1].
    EXPECT_EQ(Field(rows[0], kListKeys, "EmailSubject"), std::string(60, 't'));
    const auto& row = rows[1];
    EXPECT_EQ(Field(row, kListKeys, "EmailFrom"), std::string(30, 'f'));
    EXPECT_EQ(Field(row, kListKeys, "EmailSubject"), std::string(57, 's') + "...");
    EXPECT_EQ(Field(row, kListKeys, "EmailBody"), "abcde...") << "cut to 8, blank and dashes trimmed";
    // Only the outermost brackets are taken off, and what is left is escaped, so the brackets
    // between the two addresses remain as entities.
    EXPECT_EQ(Field(row, kListKeys, "EmailTo"), "user@example.org&gt; &lt;boss@example.org");
    EXPECT_EQ(Field(row, kListKeys, "EmailSourceIP"), "12.0.2.10");
    EXPECT_EQ(Field(row, kListKeys, "RescueTitle"),
              "Recipients:- &lt;user@example.org&gt; &lt;boss@example.org&gt;");
    // The links carry the decimal id in Base64, so id 1 would be MQ==.
    const std::string link = Base64::Encode(std::to_string(id));
    EXPECT_EQ(Field(row, kListKeys, "NameLink"), link);
    EXPECT_EQ(Field(row, kListKeys, "RescueLink"), link);
    EXPECT_EQ(Field(row, kListKeys, "AnchorLink"), link);
    EXPECT_EQ(Field(rows[0], kListKeys, "NameLink"), Base64::Encode(std::to_string(sixty)));
    EXPECT_EQ(Field(row, kListKeys, "OffSet"), "0");
    // Dates are kept in UTC and shown in local time, so the expected value goes through the same
    // conversion.
    EXPECT_EQ(Field(row, kListKeys, "EmailCreated"),
              QueryRows("select datetime(created_date, 'localtime') from gray_listing where gray_id = " +
                        std::to_string(id))
                  .front());
}

TEST(GrayListingTableTest, ListRowsAlternateAndMarkNewAndRescuedRows)
{
    TestDatabase database;
    std::vector<int> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(Store(WithSubject("row " + std::to_string(i))));
        // Puts the rows well past the age at which they are marked as new, so the first check sees
        // only the alternation.
        AgeRow("gray_listing", "gray_id", ids.back(), "-1 hours");
    }
    const std::vector<std::string> highlightOnly = {"RowHighlight"};
    auto highlights = [&highlightOnly] {
        std::vector<std::string> values;
        for (const auto& row : SplitRows(GrayListingTable(RowTemplate(highlightOnly)).Current(0, 50))) {
            values.push_back(row[0]);
        }
        return values;
    };
    EXPECT_THAT(highlights(), ElementsAre("Gray", "", "Gray", ""));

    GrayListingTable("").Rescued(ZarnDatabase::EncodeId(ids[2]));  // the second row listed
    AgeRow("gray_listing", "gray_id", ids[3], "-20 minutes");     // the first row listed is new
    // Being rescued replaces the alternating value, but the row still takes its turn: the third
    // row stays Gray.
    EXPECT_THAT(highlights(), ElementsAre("GrayTextBackground", "RescuedText", "Gray", ""));
    GrayListingTable("").Rescued(ZarnDatabase::EncodeId(ids[3]));
    AgeRow("gray_listing", "gray_id", ids[1], "-10 minutes");
    // By date ids[1] is now the youngest, yet it stays third, so the list is ordered by id and not
    // by age. The first row is both new and rescued and gets the value for the two together.
    EXPECT_THAT(highlights(), ElementsAre("RescuedTextBackground", "RescuedText", "GrayTextBackground", ""));
    // A row aged 20 minutes was still new and one aged 25 is not, so the limit lies between them.
    AgeRow("gray_listing", "gray_id", ids[1], "-25 minutes");
    EXPECT_THAT(highlights(), ElementsAre("RescuedTextBackground", "RescuedText", "Gray", ""));
}

TEST(GrayListingTableTest, StoredValuesAreEscapedInRows)
{
    TestDatabase database;
    const int id = Store(WithSubject("Tom & \"Jerry\" <b>"));
    // The digest leaves out the most recent 25 minutes, so a row just stored would be missing from
    // it.
    AgeRow("gray_listing", "gray_id", id, "-30 minutes");
    // Whatever a row holds is shown as text, not markup.
    ZarnDatabase().Execute("update gray_listing set email_from = '<script>alert(1)</script>', "
                           "email_to = '<user@example.org> <img src=x>', email_sourceip = '\"><i>';");

    const std::string list = GrayListingTable(RowTemplate(kListKeys)).Current(0, 50);
    const std::string digest = GrayListingTable(RowTemplate(kDigestKeys))
                                   .DigestSearch(QueryRows("select datetime('now', '-1 hours')").front(), "user");
    for (const std::string& rendered : {list, digest}) {
        for (const char* markup : {"<script>", "<b>", "<img", "<i>"}) {
            EXPECT_THAT(rendered, Not(HasSubstr(markup)));
        }
        EXPECT_THAT(rendered, HasSubstr("&lt;script&gt;alert(1)&lt;/script&gt;"));
        // Each character is escaped exactly once; a second pass would turn &amp; into &amp;amp;
        // and the text would not match.
        EXPECT_THAT(rendered, HasSubstr("Tom &amp; &quot;Jerry&quot; &lt;b&gt;"));
    }
    // Checked in the list alone, because the digest's keys include neither the recipients nor the
    // source address.
    EXPECT_THAT(list, HasSubstr("user@example.org&gt; &lt;img src=x"));
    EXPECT_THAT(list, HasSubstr("&quot;&gt;&lt;i&gt;"));
}

TEST(GrayListingTableTest, DigestListsTheRecipientsUnrescuedRowsOfItsWindow)
{
    TestDatabase database;
    ConfigureTable().Update("view_body_max", "8");
    // The digest of 60 minutes ago covers from 85 to 25 minutes ago.
    const std::string since = QueryRows("select datetime('now', '-60 minutes')").front();
    struct Row {
        const char* subject;
        const char* recipients;
        const char* age;
        bool rescued;
    };
    // The ages stand on both sides of each edge: 90 and 80 minutes around 85, 30 and 20 around 25.
    // One listed row names the user second among its recipients, so the match must not depend on
    // the position.
    const Row stored[] = {
        {"too old", "<user@example.org>", "-90 minutes", false},
        {"oldest listed", "<boss@example.org> <user@example.org>", "-80 minutes", false},
        {"another user", "<other@example.org>", "-50 minutes", false},
        {"rescued", "<user@example.org>", "-40 minutes", true},
        {"newest listed", "<user@example.org>", "-30 minutes", false},
        {"too new", "<user@example.org>", "-20 minutes", false},
    };
    for (const Row& row : stored) {
        MailParts parts = WithSubject(row.subject);
        parts.recipients = row.recipients;
        parts.headerFrom = std::string(40, 'f') + "@example.com";
        parts.body = "abcde --xyz and more\r\n";
        const int id = Store(parts);
        AgeRow("gray_listing", "gray_id", id, row.age);
        if (row.rescued) {
            GrayListingTable("").Rescued(ZarnDatabase::EncodeId(id));
        }
    }

    const auto rows = SplitRows(GrayListingTable(RowTemplate(kDigestKeys)).DigestSearch(since, "user@example.org"));
    // Two of the six rows remain: two lie outside the window, one belongs to another recipient and
    // one is already rescued.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(Field(rows[0], kDigestKeys, "EmailSubject"), "newest listed");
    EXPECT_EQ(Field(rows[1], kDigestKeys, "EmailSubject"), "oldest listed");
    EXPECT_EQ(Field(rows[0], kDigestKeys, "EmailFrom"), std::string(40, 'f') + "@example.com") << "uncut";
    EXPECT_EQ(Field(rows[0], kDigestKeys, "QuarantinedBy"), "GreyListing");
    EXPECT_EQ(Field(rows[0], kDigestKeys, "OffSet"), "0");
    EXPECT_EQ(Field(rows[0], kDigestKeys, "EmailBody"), "abcde --...") << "cut to 8, nothing trimmed";
    // Both highlight places of a row get its value; the toggle starts at "".
    EXPECT_EQ(rows[0][9], "");
    EXPECT_EQ(rows[0][10], "");
    EXPECT_EQ(rows[1][9], "#eeebd9");
    EXPECT_EQ(rows[1][10], "#eeebd9");

    // The next digest goes on where this one stopped.
    const auto next = SplitRows(GrayListingTable(RowTemplate({"RowHighlight"})).DigestSearch(since, "boss"));
    ASSERT_EQ(next.size(), 1u);
    // This is the row that had #eeebd9 above as the second one listed. Here it comes first, so the
    // toggle starts afresh with each call.
    EXPECT_EQ(next[0][0], "");
}

TEST(GrayListingTableTest, DigestSubjectsAreCutPastEightyCharacters)
{
    TestDatabase database;
    // The limit is 80 including the dots: 80 characters stay whole and 81 become 77 and three
    // dots. The longer one is stored last and so is listed first.
    for (const int length : {80, 81}) {
        const int id = Store(WithSubject(std::string(static_cast<size_t>(length), 'x')));
        AgeRow("gray_listing", "gray_id", id, "-30 minutes");
    }
    const auto rows = SplitRows(GrayListingTable(RowTemplate({"EmailSubject"}))
                                    .DigestSearch(QueryRows("select datetime('now', '-1 hours')").front(), "user"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], std::string(77, 'x') + "...");
    EXPECT_EQ(rows[1][0], std::string(80, 'x'));
}

TEST(GrayListingTableTest, RescueHandsOutTheStoredMail)
{
    TestDatabase database;
    const Pointer<Email> mail = MakeMail();
    const int id = Store({});
    GrayListingTable table("");
    const std::string record = table.Rescue(ZarnDatabase::EncodeId(id));
    // Unlike the lists, the record gives back whole values: the recipients keep their brackets,
    // and the body is the complete raw mail that a rescue has to deliver.
    const std::pair<const char*, std::string> expected[] = {
        {"email_from", "sender@example.com"},
        {"email_to", "<user@example.org>"},
        {"email_body", mail->GetRaw()},
        {"email_subject", "Hello"},
        {"email_sourceip", "12.0.2.10"},
        {"email_created",
         QueryRows("select datetime(created_date, 'localtime') from gray_listing").front()},
    };
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(ZarnDatabase::ReadTaggedElement(record, name), value) << name;
    }
    EXPECT_EQ(record.find("<email_from>"), 0u);

    // Only one row exists, so the next id belongs to no mail.
    EXPECT_EQ(table.Rescue(ZarnDatabase::EncodeId(id + 1)), "");
    table.Rescued(ZarnDatabase::EncodeId(id));
    // Called twice because marking has to be repeatable: the flag stays 1 and does not count up or
    // flip back.
    table.Rescued(ZarnDatabase::EncodeId(id));
    EXPECT_THAT(QueryRows("select rescued from gray_listing"), ElementsAre("1"));
    EXPECT_NE(table.Rescue(ZarnDatabase::EncodeId(id)), "") << "a rescued row can still be rescued";
}

TEST(GrayListingTableTest, RemoveByDatePurgesOlderRowsInBatches)
{
    TestDatabase database;
    for (int i = 0; i < 5; ++i) {
        // Each row needs its own subject, or the second Add would be refused as a duplicate. Ten
        // days put all five before the cut-off of five.
        AgeRow("gray_listing", "gray_id", Store(WithSubject("old " + std::to_string(i))), "-10 days");
    }
    Store(WithSubject("recent"));
    const std::string cutOff = QueryRows("select datetime('now', '-5 days')").front();
    GrayListingTable table("");
    // The second argument limits how many rows one call removes, and the return value is the
    // number removed. Two of the five old rows go, leaving three old ones and the recent one.
    EXPECT_EQ(table.RemoveByDate(cutOff, 2), 2);
    EXPECT_THAT(QueryRows("select count(*) from gray_listing"), ElementsAre("4"));
    // A limit of 0 means no limit, so the three old rows left go in one call and the recent one
    // stays.
    EXPECT_EQ(table.RemoveByDate(cutOff, 0), 3);
    EXPECT_THAT(QueryRows("select email_subject from gray_listing"), ElementsAre("recent"));
}
