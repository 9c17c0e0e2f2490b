// The quarantine and grey-listing views of the real program: listing,
// searching and paging as administrator, the search kept in the session,
// the rescue of a listed mail as the MTA sees it and as the page reports
// it, failed rescues, a mail user kept to his own addresses, and hostile
// senders and subjects shown escaped.

#include "admin/mail/MailRescue.h"
#include "admin/mail/MailViewPage.h"
#include "admin/mail/Quarantined.h"
#include "database/UserTable.h"
#include "framework/Base64.h"
#include "tests/web/PageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::PageGateway;

namespace {

// Stored for john when the fixture creates his account and typed again when he logs in, so both
// places must use this one constant.
constexpr const char* kJohnPassword = "john-secret";

// One view: its path, the prefix of its seeded subjects, its table.
struct View {
    const char* path;
    // The number follows this prefix directly in the subject, so row 5 is "qsubject-5" in one
    // table and "gsubject-5" in the other. A search for "subject-5" matches both, which lets the
    // tests post the same form to either view.
    const char* subject;
    const char* table;
    // Spliced into the tests' SQL as it stands, since a column name cannot be quoted as a value.
    // It has to be a plain constant.
    const char* idColumn;
    const char* heading;  // as the page shows it, escaped
};
// Seed and the rescue test compare addresses with this object to tell the two views apart. Loops
// must therefore run over pointers to these constants; a copy of the view would be taken for grey
// listing.
const View kQuarantine{"/Quarantined.srv", "qsubject-", "quarantined", "quarantined_id",
                       "<h1>Quarantine-&gt;Quarantined</h1>"};
const View kGrey{"/GrayListing.srv", "gsubject-", "gray_listing", "gray_id", "<h1>Quarantine-&gt;Grey listing</h1>"};
constexpr const char* kNoMail = "<p class=\"empty\">No mail found.</p>";

// Builds the complete stored mail: two headers, the empty line that ends them and one line of
// text, with CRLF throughout. The tests compare it line by line at the MTA and as a whole in the
// downloaded file, so a change here has to be made in the expected SMTP lines too. The result also
// goes into SQL between single quotes, so neither argument may hold one.
std::string Body(const std::string& from, const std::string& subject)
{
    return "From: " + from + "\r\nSubject: " + subject + "\r\n\r\nbody of " + subject + "\r\n";
}

// Rows 1 to 3 of each table: a hostile sender and subject, mail of
// rosemary, whose address holds mary's, and of john.doe, whose address the
// pattern of john_doe's matches. Then seven rows, subject-N the N-th: mary
// gets 2, 4 and 6, bob the others.
void Seed(const testsupport::Gateway& program)
{
    struct Row {
        // For the first three rows the subject is complete. For the numbered rows it is just the
        // digit, and the view's prefix is put in front when the row is inserted.
        std::string from, to, subject;
    };
    // The place in this list matters: the insert loop takes the first three rows for the
    // unnumbered ones. Another special row here means raising that 3 as well.
    std::vector<Row> rows = {{"<img src=x onerror=alert(1)>@evil.test", "<bob@local.test>",
                              "<script>alert(2)</script>"},
                             {"rose@remote.test", "<rosemary@local.test>", "rosemary-subject"},
                             {"jd@remote.test", "<john.doe@local.test>", "john-dot-subject"}};
    // Stops at 7, and must stay below 10, because Subjects reads a single digit after the prefix.
    for (int n = 1; n <= 7; ++n) {
        rows.push_back({"sender" + std::to_string(n) + "@remote.test",
                        n % 2 == 0 ? "<mary@local.test>" : "<bob@local.test>", std::to_string(n)});
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const bool numbered = i >= 3;
        for (const View* view : {&kQuarantine, &kGrey}) {
            const std::string subject = numbered ? view->subject + row.subject : row.subject;
            // The row's index becomes the last digit of the seconds, so the ten rows run from
            // 10:00:00 to 10:00:09 and an eleventh would give the malformed 10:00:010. Dates rise
            // in the order of insertion: subject-7 has index 9 and is the newest, and the
            // unnumbered rows are the oldest. The expected page orders rest on this.
            const std::string values = "'" + row.from + "', '" + row.to + "', '" + subject + "', '" +
                                       Body(row.from, subject) + "', '2026-01-01 10:00:0" + std::to_string(i) + "'";
            if (view == &kQuarantine) {
                program.Execute("INSERT INTO quarantined (email_from, email_to, email_subject, email_body, "
                                "created_date, quarantined_by_id) VALUES (" + values + ", 3)");
            } else {
                // The made-up digest differs from row to row through the index; nothing in these
                // tests computes or compares it.
                program.Execute("INSERT INTO gray_listing (email_md5, email_from, email_to, email_subject, "
                                "email_body, created_date) VALUES ('md5-" + std::to_string(i) + "', " + values + ")");
            }
        }
    }
}

// The numbered subjects listed, in page order.
std::vector<int> Subjects(const View& view, const std::string& body)
{
    std::vector<int> found;
    // The ">" ties a match to the start of an element's text, so a prefix inside an attribute or
    // in the middle of a text is not counted. The unnumbered rows lack the prefix and are skipped
    // too, which is why a page of three rows may yield fewer than three numbers.
    const std::string mark = std::string(">") + view.subject;
    for (size_t at = body.find(mark); at != std::string::npos; at = body.find(mark, at + 1)) {
        // One character is taken and turned into its value: ">qsubject-7" gives '7' - '0' = 7. A
        // subject numbered 12 would come back as 1.
        found.push_back(body[at + mark.size()] - '0');
    }
    return found;
}

// The class of the result row with this id.
std::string RowClass(const std::string& body, const std::string& rowId)
{
    // Finds the id attribute first and then steps back to the nearest row start before it. The
    // match begins at the quote that closes the class, so the class must stand directly before the
    // id in the page's markup.
    const size_t at = body.find("\" id=\"" + rowId + "\"");
    const size_t start = body.rfind("<tr class=\"", at);
    // A missing id gives an empty string, which fails the caller's check instead of reading a
    // wrong row. The test of "at" is needed because rfind with npos searches from the end and
    // could find some other row.
    if (at == std::string::npos || start == std::string::npos) {
        return "";
    }
    // 11 is the length of the text '<tr class="'. For '<tr class="Rescued" id=' the start is 0 and
    // "at" is 18, so 18 - 0 - 11 = 7 characters remain: "Rescued".
    return body.substr(start + 11, at - start - 11);
}

// The first row a query found; a failure, not a crash, when it found none.
std::string FirstRow(const std::vector<std::string>& rows)
{
    // EXPECT and not ASSERT, because ASSERT returns without a value and so needs a void function.
    // The caller goes on with an empty string, and the case is already marked as failed.
    EXPECT_FALSE(rows.empty()) << "the query found no row";
    return rows.empty() ? std::string() : rows.front();
}

// The html goes in unchanged, so callers pass text as the page escapes it. The closing tag is part
// of the result: a match proves that the message ends there, with nothing added. Where the end of
// a message is not fixed, the tests search for its opening part instead.
std::string Feedback(const std::string& type, const std::string& html)
{
    return "<p class=\"feedback " + type + "\" role=\"status\">" + html + "</p>";
}

// The cases share one program, one database and one MTA, so what a case changes stays for the
// next. They keep apart by using different numbered mails: 2 for the plain rescue, 7 for the
// repeated one, 3 for the failures, 4 and 5 for the mail user. A new case that rescues should pick
// its mail with this in mind, and one that adds rows can shift the pages of three that the paging
// case expects.
class MailViewPageTest : public testing::Test {
protected:
    // The first case starts the program for all: a failed start fails
    // each case instead of skipping it.
    void SetUp() override
    {
        // The pointer is set before the start is tried, so a start that failed is not repeated for
        // the following cases. The check of IsRunning below also catches a program that ended
        // during an earlier case.
        if (!s_gateway) {
            s_gateway = std::make_unique<PageGateway>();
            testsupport::GatewaySetup setup;
            // The underscore in john's address is a wildcard in an SQL LIKE pattern, so an
            // unescaped pattern would also match the seeded john.doe.
            setup.seed = [] { (void)UserTable().New("john", kJohnPassword, "", "john_doe@local.test", "1"); };
            if (s_gateway->Start(setup)) {
                Seed(s_gateway->Program());
            }
        }
        ASSERT_TRUE(s_gateway->Program().IsRunning()) << s_gateway->Program().Failure();
    }
    static void TearDownTestSuite()
    {
        // The exit code is checked only if the program still runs; otherwise SetUp has reported
        // it. The reset comes last because Stop needs the gateway.
        if (s_gateway && s_gateway->Program().IsRunning()) {
            EXPECT_EQ(s_gateway->Stop(), 0);
        }
        s_gateway.reset();
    }

    static testsupport::Gateway& Program() { return s_gateway->Program(); }
    static testsupport::FakeSMTPServer& MTA() { return s_gateway->MTA(); }

    // The id of the row with the numbered subject.
    static std::string IdOf(const View& view, int n)
    {
        // The ids are looked up and not assumed from the order of insertion. The subject is
        // compared in full, so one row matches for numbers 1 to 7.
        return FirstRow(Program().Query(std::string("SELECT ") + view.idColumn + " FROM " + view.table +
                                        " WHERE email_subject = '" + view.subject + std::to_string(n) + "'"));
    }
    static std::string RescueLink(const View& view, const std::string& id)
    {
        // The id goes in as given: the caller chooses Base64 or a plain number, and the tests of
        // bad ids pass text that is already percent-encoded.
        return std::string(view.path) + "?Rescue=" + id + "&OffSet=0";
    }
    // The lines the MTA received from now on.
    static std::vector<std::string> LinesSince(size_t before)
    {
        // Waits until the MTA is idle, so that a delivery still under way is neither missed nor
        // cut in half. This is also what gives an empty result its meaning: nothing was sent, not
        // just nothing yet.
        EXPECT_TRUE(MTA().WaitForIdle());
        const std::vector<std::string> lines = MTA().Lines();
        // The min keeps the start within the list, as an iterator past the end would be undefined
        // behaviour. Both iterators come from the one local vector; two calls of Lines() might not
        // give iterators of the same list.
        return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(before, lines.size())),
                                        lines.end());
    }

    static std::unique_ptr<PageGateway> s_gateway;
};

std::unique_ptr<PageGateway> MailViewPageTest::s_gateway;

TEST_F(MailViewPageTest, TheAdministratorListsSearchesAndPagesEachView)
{
    for (const View* view : {&kQuarantine, &kGrey}) {
        SCOPED_TRACE(view->path);
        const std::string path = view->path;
        auto admin = s_gateway->Admin();
        // Empty fields leave the search open, so all ten seeded rows qualify and the page size of
        // 3 cuts off the newest: 7, 6 and 5.
        HttpAnswer page = admin.Post(path, "EmailFrom=&EmailTo=&EmailSubject=&EmailDate=0&EmailLines=3");
        EXPECT_THAT(page.body, HasSubstr(view->heading)) << "the search keeps the page's heading";
        EXPECT_THAT(page.body, Not(HasSubstr(kNoMail)));
        EXPECT_THAT(Subjects(*view, page.body), ElementsAre(7, 6, 5));
        // Next carries an offset in rows and not a page number: 0 + 3 = 3 here, and 3 + 3 = 6 on
        // the second page. On the first page Previous stays at 0 instead of going negative.
        EXPECT_THAT(page.body, HasSubstr("&amp;Next=3\">Next</a>"));
        EXPECT_THAT(page.body, HasSubstr("&amp;Prev=0\">Previous</a>"));
        // A leftover "[$" would be a template tag that the page did not fill.
        EXPECT_THAT(page.body, Not(HasSubstr("[$")));

        // The page size stays in the session; the offset travels in links.
        page = admin.Get(path + "?Next=3");
        EXPECT_THAT(page.body, HasSubstr(view->heading)) << "so does a page link";
        EXPECT_THAT(Subjects(*view, page.body), ElementsAre(4, 3, 2));
        EXPECT_THAT(page.body, HasSubstr("&amp;Next=6\">Next</a>"));
        // With both parameters present and Next at 0, the offset comes from Prev. Six rows are
        // skipped (7 down to 2), and the page holds subject-1 and older unnumbered rows, which
        // Subjects leaves out.
        EXPECT_THAT(Subjects(*view, admin.Get(path + "?Next=0&Prev=6").body), ElementsAre(1));
        // The offset is read in Base64 as well, and this one gives the same page as the plain 3.
        EXPECT_THAT(Subjects(*view, admin.Get(path + "?Next=Mw==").body), ElementsAre(4, 3, 2));
        // Among these are a word, a negative number, a number with SQL behind it and one too large
        // for 32 bits. None may be cut down to a usable offset: the page shows its error and no
        // numbered row, still with status 200.
        for (const char* bad : {"abc", "-3", "3%20OR%201=1", "YWJj", "99999999999"}) {
            page = admin.Get(path + "?Next=" + bad);
            EXPECT_EQ(page.status, 200) << bad;
            EXPECT_THAT(page.body, HasSubstr(Feedback("Error", MailViewPage::kBadOffset))) << bad;
            EXPECT_TRUE(Subjects(*view, page.body).empty()) << bad;
        }

        // A search that finds nothing says so in one line.
        page = admin.Post(path, "EmailFrom=&EmailTo=&EmailSubject=no-such-subject&EmailDate=0&EmailLines=50");
        EXPECT_THAT(page.body, HasSubstr(kNoMail));
        EXPECT_THAT(page.body, Not(HasSubstr("<table")));
        // This search becomes the stored one. The plain GET two lines on repeats it without a
        // form, and the refused searches below are measured against it.
        page = admin.Post(path, "EmailFrom=&EmailTo=&EmailSubject=subject-3&EmailDate=0&EmailLines=50");
        EXPECT_THAT(Subjects(*view, page.body), ElementsAre(3));
        EXPECT_THAT(Subjects(*view, admin.Get(path).body), ElementsAre(3));

        // Refused searches show their error and leave the stored one alone.
        const struct {
            // A single field is wrong in each form, so the error can have no other cause: "ab" is
            // too short where "sender" passes, "abc" and "5.0" are not whole numbers of lines, and
            // "x" is no date choice.
            const char* form;
            const char* error;
        } refused[] = {
            {"EmailFrom=ab&EmailTo=&EmailSubject=&EmailDate=0&EmailLines=50", MailViewPage::kTooShort},
            {"EmailFrom=sender&EmailTo=&EmailSubject=&EmailDate=0&EmailLines=abc", MailViewPage::kBadLines},
            {"EmailFrom=sender&EmailTo=&EmailSubject=&EmailDate=0&EmailLines=5.0", MailViewPage::kBadLines},
            {"EmailFrom=sender&EmailTo=&EmailSubject=&EmailDate=x&EmailLines=50", MailViewPage::kBadDate},
        };
        for (const auto& form : refused) {
            page = admin.Post(path, form.form);
            EXPECT_EQ(page.status, 200) << form.form;
            EXPECT_THAT(page.body, HasSubstr(Feedback("Error", form.error))) << form.form;
            EXPECT_TRUE(Subjects(*view, page.body).empty()) << form.form;
        }
        // Had a refused form been stored, this would list something other than subject-3.
        EXPECT_THAT(Subjects(*view, admin.Get(path).body), ElementsAre(3));
    }
}

TEST_F(MailViewPageTest, TheViewsShareTheStoredSearch)
{
    auto admin = s_gateway->Admin();
    // Posted to one view and read back from the other with a plain GET. The date is set to 2
    // because 0 is what the other forms send: seeing 2 selected shows that the stored choice
    // arrived.
    admin.Post(kGrey.path, "EmailFrom=&EmailTo=&EmailSubject=subject-5&EmailDate=2&EmailLines=50");
    const HttpAnswer page = admin.Get(kQuarantine.path);
    EXPECT_THAT(Subjects(kQuarantine, page.body), ElementsAre(5));
    EXPECT_THAT(page.body, HasSubstr("value=\"subject-5\""));
    EXPECT_THAT(page.body, HasSubstr("<option value=\"2\" selected>"));
    EXPECT_THAT(page.body, Not(HasSubstr("<option value=\"0\" selected>")));
}

TEST_F(MailViewPageTest, ARescueDeliversTheStoredMailAndSaysSo)
{
    auto admin = s_gateway->Admin();
    for (const View* view : {&kQuarantine, &kGrey}) {
        SCOPED_TRACE(view->path);
        const std::string id = IdOf(*view, 2);
        // Counted before the rescue, so that LinesSince later leaves out what earlier cases sent
        // to the shared MTA.
        const size_t before = MTA().Lines().size();
        // The link carries the id in Base64; a plain number is read too.
        const std::string link = view == &kQuarantine ? Base64::Encode(id) : id;
        const HttpAnswer page = admin.GetConfirmed(RescueLink(*view, link));

        EXPECT_EQ(page.status, 200);
        // The stored recipient has angle brackets and the message shows the address without them.
        // The two spaces before it belong to the page's text and must match.
        EXPECT_THAT(page.body, HasSubstr(Feedback("Success", "Successfully rescued email from: sender2@remote.test "
                                                             "to recipients:  mary@local.test")));
        const std::string subject = std::string(view->subject) + "2";
        // The whole conversation is fixed, so an extra recipient, a second copy or an added header
        // would fail here. The envelope comes from the stored addresses, the lines after DATA from
        // the stored body.
        EXPECT_THAT(LinesSince(before),
                    ElementsAre("HELO 127.0.0.1", "MAIL FROM:<sender2@remote.test>", "RCPT TO:<mary@local.test>",
                                "DATA", "From: sender2@remote.test", "Subject: " + subject, "",
                                "body of " + subject, ".", "QUIT"));
        EXPECT_THAT(Program().Query(std::string("SELECT rescued FROM ") + view->table + " WHERE " + view->idColumn +
                                    " = " + id),
                    ElementsAre("1"));
        // The list after the rescue shows the row as rescued.
        EXPECT_THAT(RowClass(page.body, (view == &kQuarantine ? "q" : "g") + Base64::Encode(id)),
                    testing::StartsWith("Rescued"));
        // Each row's own link is the one followed here.
        EXPECT_THAT(page.body,
                    HasSubstr("&amp;Rescue=" + Base64::Encode(id) + "&amp;OffSet=0&amp;token=" + admin.Token() + "#"));
    }
    // What the rescues taught: the administrator's quarantine rescue
    // white-lists the sender; the old grey-listed mail makes a friend.
    EXPECT_THAT(Program().Query("SELECT count(*) FROM white_listing WHERE group_id = 7 AND value = "
                                "'sender2@remote.test'"),
                ElementsAre("1"));
    EXPECT_THAT(Program().Query("SELECT count(*) FROM gray_listing_friends WHERE value = 'sender2@remote.test'"),
                ElementsAre("1"));
}

// A rescue link only asks, however often it is opened; the question's
// post sends the mail once, and a mail rescued before is sent again only
// from the question that says so.
TEST_F(MailViewPageTest, ARescueAsksFirstAndSendsAMailOnceUnlessAskedAgain)
{
    auto admin = s_gateway->Admin();
    const auto copies = [](size_t before) {
        const std::vector<std::string> lines = LinesSince(before);
        // DATA is sent once for a message, so counting that line counts the copies. No seeded mail
        // has such a line in its text.
        return std::count(lines.begin(), lines.end(), "DATA");
    };
    for (const View* view : {&kQuarantine, &kGrey}) {
        SCOPED_TRACE(view->path);
        const std::string id = IdOf(*view, 7);
        const std::string rescued =
            std::string("SELECT rescued FROM ") + view->table + " WHERE " + view->idColumn + " = " + id;
        // Taken once per view, so the counts below add up over the whole sequence: 0 after the
        // links, 1 after the first answer, still 1 after its repeat and the new question, 2 after
        // the second answer and still 2 at the end.
        const size_t before = MTA().Lines().size();

        // The link with the session's token, opened twice (a reload).
        for (int open = 0; open < 2; ++open) {
            const HttpAnswer asked = admin.Get(RescueLink(*view, Base64::Encode(id)));
            // ASSERT, because the next line dereferences the question and a page without one would
            // make that undefined.
            ASSERT_TRUE(testsupport::PageBrowser::QuestionOf(asked.body));
            EXPECT_EQ(testsupport::PageBrowser::QuestionOf(asked.body)->text, MailViewPage::kRescueQuestion);
        }
        EXPECT_EQ(copies(before), 0);
        EXPECT_THAT(Program().Query(rescued), ElementsAre("0"));

        // The question's answer sends it; the same post again (a reload)
        // sends nothing and says why, with the question to send it again.
        const testsupport::QuestionForm question =
            *testsupport::PageBrowser::QuestionOf(admin.Get(RescueLink(*view, id)).body);
        HttpAnswer page = admin.Post(question.path, question.form);
        EXPECT_THAT(page.body, HasSubstr(Feedback("Success",
                                                  "Successfully rescued email from: sender7@remote.test "
                                                  "to recipients:  bob@local.test")));
        page = admin.Post(question.path, question.form);
        EXPECT_THAT(page.body, HasSubstr(Feedback("Error", MailRescue::kAlreadyRescued)));
        ASSERT_TRUE(testsupport::PageBrowser::QuestionOf(page.body));
        EXPECT_EQ(testsupport::PageBrowser::QuestionOf(page.body)->text, MailRescue::kAgainQuestion);
        EXPECT_EQ(copies(before), 1);
        EXPECT_THAT(Program().Query(rescued), ElementsAre("1"));

        // The link of a mail rescued before asks that question; its answer
        // sends the mail again.
        const HttpAnswer asked = admin.Get(RescueLink(*view, id));
        ASSERT_TRUE(testsupport::PageBrowser::QuestionOf(asked.body));
        EXPECT_EQ(testsupport::PageBrowser::QuestionOf(asked.body)->text, MailRescue::kAgainQuestion);
        EXPECT_EQ(copies(before), 1);
        const testsupport::QuestionForm again = *testsupport::PageBrowser::QuestionOf(asked.body);
        page = admin.Post(again.path, again.form);
        EXPECT_THAT(page.body, HasSubstr(Feedback("Success",
                                                  "Successfully rescued email from: sender7@remote.test "
                                                  "to recipients:  bob@local.test")));
        EXPECT_EQ(copies(before), 2);
        // That answer sends once: posted again it sends nothing, and asks
        // nothing more.
        for (int repeat = 0; repeat < 2; ++repeat) {
            page = admin.Post(again.path, again.form);
            EXPECT_THAT(page.body, HasSubstr(Feedback("Error", MailRescue::kAlreadyRescued)));
            EXPECT_FALSE(testsupport::PageBrowser::QuestionOf(page.body));
        }
        EXPECT_EQ(copies(before), 2);
    }
}

TEST_F(MailViewPageTest, AFailedRescueIsReportedAndChangesNothing)
{
    auto admin = s_gateway->Admin();
    const std::string id = IdOf(kQuarantine, 3);
    // Must match the page letter for letter, its wording and spacing included. What follows it is
    // the reason reported by the mail connection.
    const std::string failure = "Failed to rescued email from: sender3@remote.test to recipients:  bob@local.test "
                                "<br/> Problem with smtp connection?  ";

    // The reply holds angle brackets on purpose: the page must escape the server's words while its
    // own line break stays markup.
    MTA().SetReply("MAIL", "550 5.7.1 <sender3@remote.test> refused");
    size_t before = MTA().Lines().size();
    HttpAnswer page = admin.GetConfirmed(RescueLink(kQuarantine, id));
    EXPECT_THAT(page.body, HasSubstr(Feedback("Error", failure + "SMTPSocket::CheckResponse - unexpected reply: 550 "
                                                                 "5.7.1 &lt;sender3@remote.test&gt; refused")));
    // The refusal ends the conversation at once: neither a recipient nor any of the mail's text is
    // sent.
    EXPECT_THAT(LinesSince(before), ElementsAre("HELO 127.0.0.1", "MAIL FROM:<sender3@remote.test>"));
    // The MTA is shared, so without this reset the rescues in the following cases would be refused
    // too.
    MTA().SetReply("MAIL", "250 OK");

    MTA().SetDown(true);
    page = admin.GetConfirmed(RescueLink(kGrey, IdOf(kGrey, 3)));
    MTA().SetDown(false);
    // The reason for a connection that fails is not fixed here, so the message is compared up to
    // that point and the paragraph is left open.
    EXPECT_THAT(page.body, HasSubstr("<p class=\"feedback Error\" role=\"status\">" + failure));

    // The flag must stay 0: a mail wrongly marked as rescued would meet the question for sending
    // it again, though it was never delivered. The two lists must not learn from a failed rescue
    // either.
    EXPECT_THAT(Program().Query("SELECT rescued FROM quarantined WHERE quarantined_id = " + id), ElementsAre("0"));
    EXPECT_THAT(Program().Query("SELECT count(*) FROM white_listing WHERE value = 'sender3@remote.test'"),
                ElementsAre("0"));
    EXPECT_THAT(Program().Query("SELECT count(*) FROM gray_listing_friends WHERE value = 'sender3@remote.test'"),
                ElementsAre("0"));

    // Ids that are no number, and rows that are gone: the page's error,
    // and the MTA hears nothing.
    before = MTA().Lines().size();
    for (const char* bad : {"abc", "-1", "1%20OR%201=1", "YWJj", "MA=="}) {
        page = admin.GetConfirmed(RescueLink(kQuarantine, bad));
        EXPECT_EQ(page.status, 200) << bad;
        EXPECT_THAT(page.body, HasSubstr(Feedback("Error", MailViewPage::kBadId))) << bad;
    }
    // The seeded tables hold ten rows, so 999 is a well-formed id without a row. That gives an
    // error of its own, different for each view.
    EXPECT_THAT(admin.GetConfirmed(RescueLink(kQuarantine, "999")).body,
                HasSubstr(Feedback("Error", MailRescue::kQuarantineMissing)));
    EXPECT_THAT(admin.GetConfirmed(RescueLink(kGrey, "999")).body,
                HasSubstr(Feedback("Error", MailRescue::kGreyMissing)));
    EXPECT_TRUE(LinesSince(before).empty());
}

TEST_F(MailViewPageTest, AMailUserSeesSearchesAndRescuesOnlyHisOwnMail)
{
    for (const View* view : {&kQuarantine, &kGrey}) {
        SCOPED_TRACE(view->path);
        // A new session: no stored search yet.
        auto user = s_gateway->User();
        const std::string path = view->path;
        HttpAnswer page = user.Get(path);
        EXPECT_THAT(Subjects(*view, page.body), ElementsAre(6, 4, 2));
        EXPECT_THAT(page.body, Not(HasSubstr("rosemary")));
        EXPECT_THAT(page.body, HasSubstr("<option Selected value=\"mary@local.test\">mary@local.test</option>"));
        EXPECT_THAT(page.body, Not(HasSubstr("UsersAdmin.srv")));

        // Asking for another's address is refused with an error, not answered with an empty list.
        page = user.Post(path, "EmailFrom=&EmailTo=bob%40local.test&EmailSubject=&EmailDate=0&EmailLines=50");
        EXPECT_THAT(page.body, HasSubstr(Feedback("Error", MailViewPage::kNotYours)));
        EXPECT_TRUE(Subjects(*view, page.body).empty());
        page = user.Post(path, "EmailFrom=&EmailTo=&EmailSubject=subject&EmailDate=0&EmailLines=50");
        EXPECT_THAT(Subjects(*view, page.body), ElementsAre(6, 4, 2));
        // The mail from sender3 exists but belongs to bob. The limit to her own addresses
        // therefore also holds when the form names no recipient.
        page = user.Post(path, "EmailFrom=sender3&EmailTo=&EmailSubject=&EmailDate=0&EmailLines=50");
        EXPECT_TRUE(Subjects(*view, page.body).empty());

        // bob's mail is not rescued for her.
        const size_t before = MTA().Lines().size();
        // The id is read from the database, as her list does not show it. Hiding a row is not
        // enough: the rescue has to check the owner itself.
        page = user.GetConfirmed(RescueLink(*view, IdOf(*view, 5)));
        EXPECT_THAT(page.body, HasSubstr(Feedback("Error", MailRescue::kNotYours)));
        EXPECT_TRUE(LinesSince(before).empty());
        page = user.GetConfirmed(RescueLink(*view, IdOf(*view, 4)));
        EXPECT_THAT(page.body, HasSubstr("<p class=\"feedback Success\""));
        EXPECT_THAT(LinesSince(before), testing::Contains("RCPT TO:<mary@local.test>"));
    }
    // A mail user's rescue teaches no list.
    EXPECT_THAT(Program().Query("SELECT count(*) FROM white_listing WHERE value = 'sender4@remote.test'"),
                ElementsAre("0"));
}

TEST_F(MailViewPageTest, AnAddressWithAnUnderscoreMatchesOnlyItself)
{
    auto john = s_gateway->Browser();
    // ASSERT, because without a session the page would lack the subject anyway and the check below
    // would prove nothing.
    ASSERT_TRUE(john.LogIn("john", kJohnPassword));
    for (const View* view : {&kQuarantine, &kGrey}) {
        SCOPED_TRACE(view->path);
        EXPECT_THAT(john.Get(view->path).body, Not(HasSubstr("john-dot-subject")));
        const std::string id = FirstRow(Program().Query(std::string("SELECT ") + view->idColumn + " FROM " +
                                                        view->table + " WHERE email_subject = 'john-dot-subject'"));
        EXPECT_THAT(john.GetConfirmed(RescueLink(*view, id)).body, HasSubstr(Feedback("Error", MailRescue::kNotYours)));
    }
}

TEST_F(MailViewPageTest, HostileSendersAndSubjectsAreShownEscaped)
{
    auto admin = s_gateway->Admin();
    for (const View* view : {&kQuarantine, &kGrey}) {
        SCOPED_TRACE(view->path);
        // The search text is itself "<img", so the page has to escape it in two places: in the row
        // and in the form field that repeats the search.
        HttpAnswer page = admin.Post(view->path, "EmailFrom=%3Cimg&EmailTo=&EmailSubject=&EmailDate=0&EmailLines=50");
        // The escaped forms are looked for first: they prove that the row is listed. Without them,
        // the absence of the raw tags would also hold for an empty page.
        EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;"));
        EXPECT_THAT(page.body, HasSubstr("&lt;img"));
        EXPECT_THAT(page.body, HasSubstr("value=\"&lt;img\""));
        EXPECT_THAT(page.body, Not(HasSubstr("<script>")));
        EXPECT_THAT(page.body, Not(HasSubstr("<img")));

        const std::string id = FirstRow(Program().Query(std::string("SELECT ") + view->idColumn + " FROM " +
                                                        view->table + " WHERE email_from LIKE '<img%'"));
        page = admin.GetConfirmed(RescueLink(*view, id));
        // This wording is common to the success and the failure message, so the check is about
        // escaping and not about the outcome.
        EXPECT_THAT(page.body, HasSubstr("from: &lt;img src=x onerror=alert(1)&gt;@evil.test to recipients:"));
        EXPECT_THAT(page.body, Not(HasSubstr("<img")));
    }
}

// A quarantined mail whose sender names the site's own domain, as a forger
// would, reaches the MTA when the administrator rescues it; the white list
// never gains that sender (any mail of it would pass every filter), and
// the page says so and why.
TEST_F(MailViewPageTest, ARescuedOwnDomainSenderIsDeliveredButNotWhiteListed)
{
    // Written in mixed case so that the domain has to be recognised whatever its case. The final
    // query lowers the stored values for the same reason.
    const std::string sender = "boss@Local.Test";
    Program().Execute("INSERT INTO quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id) "
                      "VALUES ('" + sender + "', '<mary@local.test>', 'forged boss', '" +
                      Body(sender, "forged boss") + "', 3)");
    const std::string id =
        FirstRow(Program().Query("SELECT quarantined_id FROM quarantined WHERE email_subject = 'forged boss'"));
    const size_t before = MTA().Lines().size();

    const HttpAnswer page = s_gateway->Admin().GetConfirmed(RescueLink(kQuarantine, Base64::Encode(id)));

    EXPECT_EQ(page.status, 200);
    // The two constants follow the recipients without a gap, and the reason closes the message.
    EXPECT_THAT(page.body, HasSubstr(Feedback("Success", "Successfully rescued email from: " + sender +
                                                             " to recipients:  mary@local.test" +
                                                             MailRescue::kNotWhiteListed +
                                                             MailRescue::kOwnDomainSender)));
    const std::vector<std::string> lines = LinesSince(before);
    EXPECT_THAT(lines, testing::Contains("MAIL FROM:<" + sender + ">"));
    EXPECT_THAT(lines, testing::Contains("Subject: forged boss"));
    EXPECT_THAT(Program().Query("SELECT rescued FROM quarantined WHERE quarantined_id = " + id), ElementsAre("1"));
    // Searches for the domain anywhere in the value, so an entry for the whole domain would be
    // found as well as one for the address.
    EXPECT_THAT(Program().Query("SELECT count(*) FROM white_listing WHERE lower(value) LIKE '%local.test%'"),
                ElementsAre("0"));
}

// The rescue that hands the stored mail to the browser instead.
class RescueToFileTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A program of its own, because the setting below goes in at the start and changes what a
        // rescue does. Its MTA is separate too, and the test relies on that when it expects no
        // lines at all.
        if (!s_gateway) {
            s_gateway = std::make_unique<PageGateway>();
            testsupport::GatewaySetup setup;
            setup.settings = "use_rescue_to_file=1\n";
            if (s_gateway->Start(setup)) {
                Seed(s_gateway->Program());
                // Leaves a row that exists but has no text, so that the failure for an empty mail
                // can be told from that for a missing row.
                s_gateway->Program().Execute(
                    "UPDATE quarantined SET email_body = '' WHERE email_subject = 'qsubject-6'");
            }
        }
        ASSERT_TRUE(s_gateway->Program().IsRunning()) << s_gateway->Program().Failure();
    }
    static void TearDownTestSuite()
    {
        if (s_gateway && s_gateway->Program().IsRunning()) {
            EXPECT_EQ(s_gateway->Stop(), 0);
        }
        s_gateway.reset();
    }

    static std::string IdOf(int n)
    {
        return FirstRow(s_gateway->Program().Query(
            "SELECT quarantined_id FROM quarantined WHERE email_subject = 'qsubject-" + std::to_string(n) + "'"));
    }

    static std::unique_ptr<PageGateway> s_gateway;
};

std::unique_ptr<PageGateway> RescueToFileTest::s_gateway;

TEST_F(RescueToFileTest, TheStoredMailComesAsAnAttachmentAndNothingElseChanges)
{
    auto admin = s_gateway->Admin();
    const std::string id = IdOf(4);
    const HttpAnswer answer = admin.GetConfirmed("/Quarantined.srv?Rescue=" + Base64::Encode(id) + "&OffSet=0");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.Header("content-type"), "application/x-xml");
    EXPECT_EQ(answer.Header("content-disposition"), "attachment; filename=rescue.txt");
    // The file is the stored text byte for byte, without any page around it.
    EXPECT_EQ(answer.body, Body("sender4@remote.test", "qsubject-4"));
    // Handing over the file does not count as a rescue: the flag stays 0, the white list gains
    // nothing and the MTA is not contacted.
    EXPECT_THAT(s_gateway->Program().Query("SELECT rescued FROM quarantined WHERE quarantined_id = " + id),
                ElementsAre("0"));
    EXPECT_THAT(s_gateway->Program().Query("SELECT count(*) FROM white_listing WHERE group_id = 7"),
                ElementsAre("0"));
    EXPECT_TRUE(s_gateway->MTA().Lines().empty());

    // No text, no row, or another's mail: the page with its failure.
    auto user = s_gateway->User();
    const struct {
        // A pointer, so that the requests run in the sessions opened above and not in copies of
        // them.
        testsupport::PageBrowser* browser;
        std::string id;
        const char* message;
    } failures[] = {
        {&admin, IdOf(6), Quarantined::kFileFailed},
        {&admin, "999", Quarantined::kFileFailed},
        {&user, IdOf(5), MailRescue::kNotYours},
    };
    for (const auto& failure : failures) {
        const HttpAnswer page = failure.browser->GetConfirmed("/Quarantined.srv?Rescue=" + failure.id + "&OffSet=0");
        // An empty header shows that the answer is a page and not a download, so the message is
        // seen and not saved to a file.
        EXPECT_EQ(page.Header("content-disposition"), "") << failure.id;
        EXPECT_THAT(page.body, HasSubstr(Feedback("Error", failure.message))) << failure.id;
        EXPECT_THAT(page.body, HasSubstr(">qsubject-")) << failure.id;  // the list follows
    }
}

}  // namespace
