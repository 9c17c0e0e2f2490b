/*
 * Checks how TrackTable stores the outcome of a mail, renders stored rows through a template,
 * filters and pages them, and purges old ones. A test that touches rows opens a TestDatabase
 * first, because the short-lived TrackTable objects are given a template and no connection. Track
 * builds and stores a mail; the result is read back raw with QueryRows, or rendered through a
 * template and split by SplitRows. Rendered lists come newest first, so the mail tracked last is
 * row 0.
 */
#include "database/TrackTable.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"
#include "framework/SystemStatus.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testsupport::AgeRow;
using testsupport::MailParts;
using testsupport::MakeMail;
using testsupport::QueryRows;
using testsupport::RowTemplate;
using testsupport::SplitRows;
using testsupport::TestDatabase;

namespace {

// The order fixes the field numbers used after SplitRows: Status is field 6 and RowHighlight field
// 9.
const std::vector<std::string> kKeys = {"EmailFromFull", "EmailFrom",        "EmailSubjectFull", "EmailSubject",
                                        "EmailToFull",   "EmailTo",          "Status",           "TrackDescription",
                                        "EmailCreated",  "RowHighlight"};

// The status has to be set before Add, which writes no row for a mail still in processing. The
// template is empty because nothing is rendered here.
void Track(const MailParts& parts, int status, const std::string& reason = "Not Found in filters")
{
    const Pointer<Email> mail = MakeMail(parts);
    mail->SetStatus(status);
    mail->SetReason(reason);
    TrackTable("").Add(mail);
}

std::vector<std::string> Subjects(const std::string& rendered)
{
    std::vector<std::string> subjects;
    for (const auto& row : SplitRows(rendered)) {
        // The template must put the subject first. SplitRows gives even an empty line one field,
        // so row[0] exists.
        subjects.push_back(row[0]);
    }
    return subjects;
}

MailParts Numbered(int n)
{
    MailParts parts;
    parts.subject = "mail " + std::to_string(n);
    return parts;
}

}  // namespace

TEST(TrackTableTest, AddWritesTheOutcomeOfTheMail)
{
    TestDatabase database(2);
    MailParts parts;
    parts.headerFrom = "\"Sender\" <sender@example.com>";
    const Pointer<Email> mail = MakeMail(parts);
    mail->SetStatus(Email::kStatusQuarantined);
    mail->SetReason("Black Listing From (S): 554 Rejected");
    TrackTable("").Add(mail);
    // The sender is stored without display name and brackets, while the recipient keeps its
    // brackets. The source address goes from number to text with the lowest byte first: 0x0A02000C
    // is read as 0C, 00, 02, 0A and stored as 12.0.2.10.
    EXPECT_THAT(QueryRows("select status_id, email_from, email_to, email_subject, email_sourceip, track_description "
                          "from track"),
                ElementsAre("1|sender@example.com|<user@example.org>|Hello|12.0.2.10|Black Listing From (S): 554 "
                            "Rejected"));
    EXPECT_THAT(database.LogLines(),
                Contains("Tracking: Quarantined: email(" + std::to_string(mail->GetEmailId()) +
                         "),from=sender@example.com,to=<user@example.org>, Black Listing From (S): 554 Rejected"));
}

TEST(TrackTableTest, MailStillInProcessingWritesNoRow)
{
    TestDatabase database;
    // No SetStatus follows, so the mail still has the status it was built with, and Add answers
    // with a warning instead of a row.
    const Pointer<Email> mail = MakeMail();
    TrackTable("").Add(mail);
    EXPECT_THAT(QueryRows("select count(*) from track"), ElementsAre("0"));
    EXPECT_THAT(database.LogLines(), Contains("Warning: TrackTable::Add - Not possible Email ID(" +
                                              std::to_string(mail->GetEmailId()) +
                                              ") still in processing state."));
}

TEST(TrackTableTest, MissingValuesAreStoredAsNone)
{
    TestDatabase database;
    struct Case {
        const char* name;
        MailParts parts;
        const char* stored;
    };
    MailParts nothing;
    nothing.headerFrom = "";
    nothing.mailFrom = "";
    nothing.recipients = "";
    nothing.subject = "";
    MailParts brackets;
    // A From header without an address falls back on the envelope sender, here the default of
    // MailParts.
    brackets.headerFrom = "<>";
    MailParts envelopeOnly;
    envelopeOnly.headerFrom = "";
    envelopeOnly.mailFrom = "<Bounce@Example.com>";
    // An empty reason is stored as empty text and not as "none", hence the trailing "|" in the
    // expected rows.
    const Case cases[] = {
        {"nothing known", nothing, "none|none|none|"},
        {"header From of brackets only", brackets, "sender@example.com|<user@example.org>|Hello|"},
        {"envelope sender, as sent", envelopeOnly, "Bounce@Example.com|<user@example.org>|Hello|"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so that the query returns the row of this case alone.
        ZarnDatabase().Execute("delete from track;");
        Track(c.parts, Email::kStatusDelivered, "");
        EXPECT_THAT(QueryRows("select email_from, email_to, email_subject, track_description from track"),
                    ElementsAre(c.stored))
            << c.name;
    }
}

TEST(TrackTableTest, RowsAreCutFilledAndAlternate)
{
    TestDatabase database;
    MailParts parts;
    parts.headerFrom = std::string(18, 'f') + "@example.com";  // 30 characters
    parts.recipients = "<" + std::string(30, 'u') + "@example.org>";
    parts.subject = std::string(45, 's');
    Track(parts, Email::kStatusGraylisted, "Grey Listed");
    Track(Numbered(2), Email::kStatusError, "250 ok: 552 too big");
    Track(Numbered(3), Email::kStatusDelivered);

    const auto rows = SplitRows(TrackTable(RowTemplate(kKeys)).Current(50));
    ASSERT_EQ(rows.size(), 3u);
    // The mail tracked first comes last. Its 30-character sender is cut to 25 (18 letters and the
    // 7 of "@exampl") and the subject from 45 to 40. The 24 letters left of the recipient make 25
    // with the "<" that is not shown. The creation time is rendered in local time, so it is
    // compared with the stored value converted the same way.
    EXPECT_THAT(rows[2], ElementsAre(std::string(18, 'f') + "@example.com", std::string(18, 'f') + "@exampl",
                                     std::string(45, 's'), std::string(40, 's'),
                                     std::string(30, 'u') + "@example.org", std::string(24, 'u'), "GreyListed",
                                     "Grey Listed",
                                     QueryRows("select datetime(created_date, 'localtime') from track "
                                               "where track_id = 1")
                                         .front(),
                                     "Gray"));
    EXPECT_EQ(rows[1][6], "Error");
    EXPECT_EQ(rows[1][9], "");
    EXPECT_EQ(rows[0][6], "Delivered");
    // The highlight starts with "Gray" on the top row and alternates from there: rows 0 and 2 have
    // it, row 1 has none.
    EXPECT_EQ(rows[0][9], "Gray");

    ZarnDatabase().Execute("update track set status_id = null where track_id = 2;");
    EXPECT_EQ(SplitRows(TrackTable(RowTemplate(kKeys)).Current(50))[1][6], "Delivered") << "a NULL status is 0";
}

TEST(TrackTableTest, StatusTextNamesTheThreeOutcomes)
{
    // The text is matched exactly, not read as a number: "01" is an Error although "1" is
    // Quarantined. Empty text is an Error too, whereas a NULL column renders as Delivered in the
    // test above.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "Delivered"}, {"1", "Quarantined"}, {"2", "GreyListed"}, {"3", "Error"},
        {"4", "Error"},     {"", "Error"},        {"01", "Error"},     {"x", "Error"},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(TrackTable::StatusText(status), text) << status;
    }
}

TEST(TrackTableTest, StoredValuesAreEscapedInRows)
{
    TestDatabase database;
    Track({}, Email::kStatusError, "550 <b>no</b> & \"bye\"");
    // Written straight into the table, so the markup is sure to be there when the row is rendered,
    // whatever Add does with such values.
    ZarnDatabase().Execute("update track set email_from = '<script>x</script>', email_subject = '<i>s</i>';");
    const std::string rendered = TrackTable(RowTemplate(kKeys)).Current(50);
    for (const char* markup : {"<script>", "<b>", "<i>"}) {
        EXPECT_THAT(rendered, testing::Not(HasSubstr(markup)));
    }
    EXPECT_THAT(rendered, HasSubstr("550 &lt;b&gt;no&lt;/b&gt; &amp; &quot;bye&quot;"));
    EXPECT_THAT(rendered, HasSubstr("&lt;script&gt;x&lt;/script&gt;"));
}

TEST(TrackTableTest, SearchFiltersBySenderAndRecipientNewestFirst)
{
    TestDatabase database;
    const std::pair<const char*, const char*> stored[] = {
        {"alice@example.com", "<ab@example.org>"},
        {"bob@example.net", "<user@example.org>"},
        {"carol@example.com", "<user@example.org> <ab@example.org>"},
    };
    int n = 0;
    for (const auto& [from, to] : stored) {
        MailParts parts = Numbered(++n);
        parts.headerFrom = from;
        parts.recipients = to;
        Track(parts, Email::kStatusDelivered);
    }
    const auto search = [](const std::string& from, const std::string& to) {
        return Subjects(TrackTable(RowTemplate({"EmailSubject"})).Search(from, to, 50, 0));
    };
    EXPECT_THAT(search("", ""), ElementsAre("mail 3", "mail 2", "mail 1"));
    EXPECT_THAT(search("example.com", ""), ElementsAre("mail 3", "mail 1"));
    // Mail 2 has no "ab" in its recipient and is listed all the same. With a third character the
    // filter works, and it also finds the second recipient of mail 3.
    EXPECT_THAT(search("", "ab"), ElementsAre("mail 3", "mail 2", "mail 1")) << "2 characters do not filter";
    EXPECT_THAT(search("", "ab@"), ElementsAre("mail 3", "mail 1"));
    // Letter case is ignored and both filters must match: "user" alone would fit mails 2 and 3,
    // and "BOB" leaves mail 2.
    EXPECT_THAT(search("BOB", "user"), ElementsAre("mail 2"));
}

TEST(TrackTableTest, PageSizeAndOffset)
{
    TestDatabase database;
    for (int i = 1; i <= 60; ++i) {
        Track(Numbered(i), Email::kStatusDelivered);
    }
    // With 60 rows stored, the default of 50 can be told from a full list. 500 is still accepted
    // and shows all 60; 501 falls back to 50, where clipping it to 500 would have shown 60.
    const std::pair<int, size_t> sizes[] = {{0, 50}, {-1, 50}, {501, 50}, {500, 60}, {1, 1}, {INT_MAX, 50}};
    for (const auto& [lines, count] : sizes) {
        EXPECT_EQ(SplitRows(TrackTable("[$EmailSubject]\n").Current(lines)).size(), count) << lines;
        EXPECT_EQ(SplitRows(TrackTable("[$EmailSubject]\n").Search("", "", lines, 0)).size(), count) << lines;
    }
    // The offset counts rows, not pages: skipping mails 60, 59 and 58 leaves 57 and 56 for a page
    // of two.
    EXPECT_THAT(Subjects(TrackTable("[$EmailSubject]\n").Search("", "", 2, 3)), ElementsAre("mail 57", "mail 56"));
    EXPECT_EQ(TrackTable("[$EmailSubject]\n").Search("", "", 2, -1), " ") << "an offset below 0 fails";
}

TEST(TrackTableTest, FailuresAreNeverTakenForResults)
{
    TestDatabase database;
    ZarnDatabase().Execute("drop table track;");
    // Track catches nothing, so an exception leaving Add would end the test here. The failure has
    // to show in the log instead.
    Track({}, Email::kStatusDelivered);
    EXPECT_EQ(TrackTable("[$EmailFrom]").Search("", "", 50, 0), " ");
    EXPECT_EQ(TrackTable("[$EmailFrom]").Current(50), " ");
    const auto lines = database.LogLines();
    EXPECT_THAT(lines, Contains(HasSubstr("Error: TrackTable::Add - failed - Email ID(")));
    EXPECT_THAT(lines, Contains(HasSubstr("Error: TrackTable::Search - failed - ")));
    EXPECT_THAT(lines, Contains(HasSubstr("Error: TrackTable::Current - failed - ")));
}

TEST(TrackTableTest, ARowThatCannotBeWrittenShowsOnTheStatusBoardUntilRowsAreWrittenAgain)
{
    TestDatabase database;
    std::string text;
    // Renamed rather than dropped, so that the insert fails now and the same table can be put back
    // below.
    ZarnDatabase().Execute("alter table track rename to track_away;");
    Track(Numbered(1), Email::kStatusDelivered);
    EXPECT_EQ(GetSystemStatus(text), 5);
    EXPECT_EQ(text, " Tracking rows cannot be written: database full or read-only");

    ZarnDatabase().Execute("alter table track_away rename to track;");
    Track(Numbered(2), Email::kStatusDelivered);
    // The recovery is reported with the same value 5 as the failure; only the text tells them
    // apart.
    EXPECT_EQ(GetSystemStatus(text), 5);
    EXPECT_EQ(text, " Tracking rows are written again");
    // The mail that could not be written is not stored later: its row is lost.
    EXPECT_THAT(QueryRows("select email_subject from track;"), ElementsAre("mail 2"));
}

TEST(TrackTableTest, RemoveByDatePurgesOlderRowsInBatches)
{
    TestDatabase database;
    for (int i = 1; i <= 4; ++i) {
        Track(Numbered(i), Email::kStatusDelivered);
        // Relies on a new database numbering its rows from 1, so that the id equals the number of
        // the mail.
        AgeRow("track", "track_id", i, "-20 days");
    }
    Track(Numbered(5), Email::kStatusDelivered);
    const std::string cutOff = QueryRows("select datetime('now', '-10 days')").front();
    // Four rows are older than the cut-off and the limit is 3, so one old row and the new mail 5
    // remain.
    EXPECT_EQ(TrackTable("").RemoveByDate(cutOff, 3), 3);
    EXPECT_THAT(QueryRows("select count(*) from track"), ElementsAre("2"));
    // A limit of 0 does not mean "delete nothing": the remaining old row goes, and mail 5 stays
    // because it is newer than the cut-off.
    EXPECT_EQ(TrackTable("").RemoveByDate(cutOff, 0), 1);
    EXPECT_THAT(QueryRows("select email_subject from track"), ElementsAre("mail 5"));
}
