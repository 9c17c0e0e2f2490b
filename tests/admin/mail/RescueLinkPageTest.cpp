// The rescue links of digest mails, followed in the real program: the login
// form that returns to the link, the mail's summary and the button whose
// post rescues, with what the MTA then receives; a logged-in visitor,
// another user's link; links that name no mail; hostile stored texts. An
// expired login has a test of its own, with the login clock held.

#include "admin/mail/MailRescue.h"
#include "admin/mail/RescueGreyListing.h"
#include "database/UserTable.h"
#include "framework/Base64.h"
#include "tests/web/PageGateway.h"
#include "web/Login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <tuple>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::PageBrowser;
using testsupport::PageGateway;

namespace {

// Drives the rescue pages of both stores through a running program and compares three things after
// each step: the page shown, the lines the test's MTA received and the rescued column. A case
// stores its mail by SQL, builds the link from the row's id, and opens it or presses its button as
// a chosen visitor. The program, its database and the MTA are shared by the whole suite, so a case
// notes the MTA's line count before it acts and looks only at what came after.
constexpr const char* kHeldBody = "From: a@remote.test\r\nSubject: held mail\r\n\r\nline one\r\n.\r\nline three\r\n";

class RescueLinkPageTest : public testing::Test {
protected:
    // One program for the suite: every case rescues rows of its own.
    static void SetUpTestSuite()
    {
        // The start's result is kept rather than asserted here, so that SetUp can fail each case
        // with the program's own failure text.
        s_gateway = std::make_unique<PageGateway>();
        testsupport::GatewaySetup setup;
        setup.settings = "use_remote_action=1\n";
        // Bob is the second mail user, needed as the one a link does not belong to; mary comes
        // with the gateway.
        setup.seed = [] { (void)UserTable().New("bob", "bob-secret", "bob@local.test", "bob@local.test", "1"); };
        s_started = s_gateway->Start(setup);
    }
    static void TearDownTestSuite()
    {
        // Only a program that started has an exit status to check; the gateway is released in both
        // cases.
        if (s_started) {
            EXPECT_EQ(s_gateway->Stop(), 0);
        }
        s_gateway.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_started) << s_gateway->Program().Failure(); }

    static testsupport::Gateway& Program() { return s_gateway->Program(); }

    // The link a digest mail carries for the row: its id in Base64.
    static std::string Link(const char* page, const std::string& id)
    {
        // The padding goes into the address as it is: the id 1 gives Rescue=MQ==.
        return std::string("/") + page + "?Rescue=" + Base64::Encode(id);
    }

    static std::string StoreQuarantined(const std::string& from, const std::string& to, const std::string& subject)
    {
        // The texts are pasted between single quotes without escaping, so an argument holding a
        // single quote would break the statement.
        Program().Execute("insert into quarantined (email_from, email_to, email_subject, email_body, "
                          "quarantined_by_id) values ('" + from + "', '" + to + "', '" + subject + "', '" + kHeldBody +
                          "', 3)");
        // The highest id is the row just stored, as the cases run one after another and nothing
        // else adds quarantined mail between the two statements.
        return Program().Query("select max(quarantined_id) from quarantined")[0];
    }

    // The caller picks the id, which must be new in the suite because rows of earlier cases stay
    // in the table. The random email_md5 keeps rows with the same sender and text apart.
    static std::string StoreGrey(const std::string& id, const std::string& to)
    {
        Program().Execute("insert into gray_listing (gray_id, email_md5, email_from, email_to, email_subject, "
                          "email_body, created_date) values (" + id + ", hex(randomblob(16)), 'a@remote.test', '" +
                          to + "', 'held mail', '" + kHeldBody + "', datetime('now', '-1 day'))");
        return id;
    }

    static std::string Rescued(const char* table, const char* idColumn, const std::string& id)
    {
        // The first row is taken without a check, so the id must name a stored row. The answer is
        // the column as text, "0" before a rescue and "1" after it.
        return Program().Query(std::string("select rescued from ") + table + " where " + idColumn + " = " + id)[0];
    }

    // The lines the MTA received since the count.
    static std::vector<std::string> MTALinesSince(size_t count)
    {
        // A mail may still be on its way when the page has answered, so the lines are read only
        // once the MTA is idle. Without the wait, a check that nothing was sent could pass too
        // early.
        EXPECT_TRUE(s_gateway->MTA().WaitForIdle());
        const auto lines = s_gateway->MTA().Lines();
        // The smaller of the two counts keeps the start within the list: with 12 lines noted and
        // 15 now, the last 3 are returned, and a list shorter than the count gives an empty result
        // instead of a range past its end.
        return std::vector<std::string>(lines.begin() + static_cast<long>(std::min(count, lines.size())), lines.end());
    }

    // Static, because the suite's set-up and tear-down run without a test object and every case
    // uses the same program.
    static std::unique_ptr<PageGateway> s_gateway;
    static bool s_started;
};

std::unique_ptr<PageGateway> RescueLinkPageTest::s_gateway;
bool RescueLinkPageTest::s_started = false;

// Walks one link through its stages in order: no login, a wrong password, the right one, then the
// button. The MTA and the rescued column are checked before the button as well as after it, which
// pins the sending to the button and not to the login.
TEST_F(RescueLinkPageTest, ALinkAsksForALoginThenShowsTheMailAndOnlyItsButtonRescues)
{
    const std::string id = StoreQuarantined("a@remote.test", "<mary@local.test>", "held mail");
    const std::string link = Link("RescueQuarantine.srv", id);
    const size_t before = s_gateway->MTA().Lines().size();

    PageBrowser browser = s_gateway->Browser();
    HttpAnswer page = browser.Get(link);
    EXPECT_THAT(page.body, HasSubstr(testsupport::kLoginFormMark));
    EXPECT_THAT(page.body, HasSubstr(RescueGreyListing::kMustLogin));
    EXPECT_THAT(page.body, HasSubstr("action=\"" + link + "\""));

    // A wrong password rescues nothing; the form still returns to the link.
    page = browser.Post(link, "userid=mary&password=wrong");
    EXPECT_THAT(page.body, HasSubstr(Login::kWrongLogin));
    EXPECT_THAT(page.body, HasSubstr("action=\"" + link + "\""));

    // The login shows the mail and its button, and sends nothing yet.
    page = browser.Post(link, "userid=mary&password=" + testsupport::FormValue(testsupport::kUserPassword));
    EXPECT_THAT(page.body, Not(HasSubstr(testsupport::kLoginFormMark)));
    EXPECT_THAT(page.body, HasSubstr(RescueGreyListing::kQuestion));
    EXPECT_THAT(page.body, HasSubstr("<dt>From</dt><dd>a@remote.test</dd>"));
    EXPECT_THAT(page.body, HasSubstr("<dt>Subject</dt><dd>held mail</dd>"));
    EXPECT_THAT(page.body, HasSubstr("<form class=\"link-action\" method=\"post\" action=\"/RescueQuarantine.srv\">"));
    EXPECT_THAT(page.body, HasSubstr("<input type=\"hidden\" name=\"Rescue\" value=\"" + Base64::Encode(id) + "\">"));
    // The hidden token has to be the one of this browser's own login, so it is compared with the
    // browser's and not just looked for.
    EXPECT_THAT(page.body, HasSubstr("name=\"token\" value=\"" + browser.Token() + "\""));
    EXPECT_THAT(page.body, HasSubstr("<h1>Rescue email</h1>"));
    EXPECT_THAT(page.body, Not(HasSubstr("UsersAdmin.srv"))) << "a mail user gets the user menu";
    EXPECT_THAT(MTALinesSince(before), IsEmpty());
    EXPECT_EQ(Rescued("quarantined", "quarantined_id", id), "0");

    page = testsupport::PressLinkButton(browser, link);
    EXPECT_THAT(page.body, HasSubstr("<p class=\"feedback Success\" role=\"status\">Successfully rescued email "
                                     "<br/><br/>from: a@remote.test <br/>subject: held mail</p>"));
    // The stored body has a line with a single dot, which in SMTP would end the mail early. It
    // must arrive as two dots, with "line three" still after it and the real end marked by the
    // later single dot.
    EXPECT_THAT(MTALinesSince(before),
                ElementsAre("HELO localhost", "MAIL FROM:<a@remote.test>", "RCPT TO:<mary@local.test>", "DATA",
                            "From: a@remote.test", "Subject: held mail", "", "line one", "..", "line three", ".",
                            "QUIT"));
    EXPECT_EQ(Rescued("quarantined", "quarantined_id", id), "1");
    // The login holds for the other pages too.
    EXPECT_THAT(browser.Get("/Track.srv").body, Not(HasSubstr(testsupport::kLoginFormMark)));
}

TEST_F(RescueLinkPageTest, ALoggedInVisitorRescuesWithTheButtonFromTheRightStore)
{
    // The first check needs 700 to be an id that no quarantined mail has; the suite stores only a
    // few rows there, with low ids.
    const std::string grey = StoreGrey("700", "<mary@local.test>");
    const std::string bobs = StoreGrey("701", "<bob@local.test>");
    PageBrowser mary = s_gateway->User();
    PageBrowser admin = s_gateway->Admin();

    // A grey id on the quarantine page names no quarantined mail.
    size_t before = s_gateway->MTA().Lines().size();
    HttpAnswer page = testsupport::PressLinkButton(mary, Link("RescueQuarantine.srv", grey));
    EXPECT_THAT(page.body, HasSubstr(MailRescue::kQuarantineMissing));
    EXPECT_THAT(MTALinesSince(before), IsEmpty());

    page = testsupport::PressLinkButton(mary, Link("RescueGreyListing.srv", grey));
    EXPECT_THAT(page.body, HasSubstr("Successfully rescued email"));
    EXPECT_THAT(MTALinesSince(before), testing::Contains("RCPT TO:<mary@local.test>"));
    EXPECT_EQ(Rescued("gray_listing", "gray_id", grey), "1");
    // A grey listing rescue does more than send: the sender is also added to the friends list.
    EXPECT_THAT(Program().Query("select value from gray_listing_friends"), testing::Contains("a@remote.test"));

    // The administrator rescues anyone's mail, and sees his own menu.
    before = s_gateway->MTA().Lines().size();
    EXPECT_THAT(admin.Get(Link("RescueGreyListing.srv", bobs)).body, HasSubstr("<dd>held mail</dd>"));
    page = testsupport::PressLinkButton(admin, Link("RescueGreyListing.srv", bobs));
    EXPECT_THAT(page.body, HasSubstr("Successfully rescued email"));
    EXPECT_THAT(page.body, HasSubstr("UsersAdmin.srv"));
    EXPECT_THAT(MTALinesSince(before), testing::Contains("RCPT TO:<bob@local.test>"));

    // Links that name no mail: no login asked for, no button, nothing sent.
    struct Case {
        std::string path;
        const char* shown;
    };
    // The rows cover no parameter, a plain 0, an empty value, a text that encodes no id, a
    // well-formed id without a row, and an id that decodes to a condition. Pasted into a query,
    // that last one would match every row, so it must come back as a missing mail.
    const Case cases[] = {
        {"/RescueGreyListing.srv", RescueGreyListing::kFailure},
        {"/RescueQuarantine.srv?Rescue=0", RescueGreyListing::kFailure},
        {"/RescueGreyListing.srv?Rescue=", MailRescue::kGreyMissing},
        {"/RescueGreyListing.srv?Rescue=abc", MailRescue::kGreyMissing},
        {Link("RescueGreyListing.srv", "9999"), MailRescue::kGreyMissing},
        {Link("RescueQuarantine.srv", "1 or 1=1"), MailRescue::kQuarantineMissing},
    };
    before = s_gateway->MTA().Lines().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        page = mary.Get(c.path);
        EXPECT_THAT(page.body, HasSubstr(std::string("<p class=\"feedback Error\" role=\"status\">") + c.shown));
        // The class link-action marks the form that holds the button, so its absence means there
        // is nothing to press.
        EXPECT_THAT(page.body, Not(HasSubstr("link-action")));
        EXPECT_THAT(testsupport::PressLinkButton(mary, c.path).body, HasSubstr(c.shown));
    }
    // Repeated with a browser that never logged in, since mary's login would hide a login form
    // shown by mistake.
    EXPECT_THAT(s_gateway->Browser().Get("/RescueQuarantine.srv?Rescue=0").body,
                Not(HasSubstr(testsupport::kLoginFormMark)));
    EXPECT_THAT(MTALinesSince(before), IsEmpty());
}

// The button pressed twice, or its page sent again, delivers the mail once;
// then the link and the answer ask whether to send it again, and only that
// button does.
TEST_F(RescueLinkPageTest, AMailRescuedBeforeIsSentAgainOnlyWhenAskedAgain)
{
    PageBrowser mary = s_gateway->User();
    // Counts mails by their DATA command, which is sent once for each; no line of the stored body
    // reads the same.
    const auto copies = [](size_t before) {
        const std::vector<std::string> lines = MTALinesSince(before);
        return std::count(lines.begin(), lines.end(), "DATA");
    };
    const std::string quarantined = StoreQuarantined("a@remote.test", "<mary@local.test>", "held mail");
    const std::string grey = StoreGrey("710", "<mary@local.test>");
    // Both stores go through the same steps; the table and id column travel with the link because
    // they differ between the two.
    for (const auto& [link, table, column, id] :
         {std::tuple{Link("RescueQuarantine.srv", quarantined), "quarantined", "quarantined_id", quarantined},
          std::tuple{Link("RescueGreyListing.srv", grey), "gray_listing", "gray_id", grey}}) {
        SCOPED_TRACE(link);
        const size_t before = s_gateway->MTA().Lines().size();
        EXPECT_THAT(testsupport::PressLinkButton(mary, link).body, HasSubstr("Successfully rescued email"));
        HttpAnswer page = testsupport::PressLinkButton(mary, link);
        EXPECT_THAT(page.body,
                    HasSubstr(std::string(MailRescue::kAlreadyRescued) + "<br/>" + MailRescue::kAgainQuestion));
        EXPECT_THAT(page.body, HasSubstr("<input type=\"hidden\" name=\"Again\" value=\""));
        // Still one copy after the second press: that press led to the question, not to a second
        // sending.
        EXPECT_EQ(copies(before), 1);
        EXPECT_EQ(Rescued(table, column, id), "1");

        page = mary.Get(link);
        EXPECT_THAT(page.body, HasSubstr(MailRescue::kAgainQuestion));
        EXPECT_THAT(page.body, HasSubstr(std::string("<button type=\"submit\">") + MailRescue::kAgainButton));
        const std::string mark = "<input type=\"hidden\" name=\"Again\" value=\"";
        const size_t value = page.body.find(mark);
        // Without this stop a missing field would leave the position at npos, and the cut below
        // would work on a meaningless offset.
        ASSERT_NE(value, std::string::npos);
        // Cuts out the text between the quotes. The mark is 41 characters long and ends with the
        // opening quote, so if it is found at 100, the value starts at 141; a closing quote at 173
        // gives a length of 173 - 100 - 41 = 32.
        const std::string again =
            page.body.substr(value + mark.size(), page.body.find('"', value + mark.size()) - value - mark.size());
        // The answer sends once; posted again (a reload, a double click),
        // or with a value of its own making, it sends nothing.
        const size_t query = link.find('?');
        // The link is split at its question mark: the part before it is the page posted to, and
        // the query becomes the start of the posted form, with the answer's value added at the
        // end.
        const std::string form = link.substr(query + 1) + "&Again=";
        // The order matters: the first post uses the value up, and the next two show that the same
        // value no longer sends. The made-up 1 comes last, so it meets a mail already sent twice.
        const std::pair<std::string, const char*> answers[] = {
            {form + again, "Successfully rescued email"},
            {form + again, MailRescue::kAlreadyRescued},
            {form + again, MailRescue::kAlreadyRescued},
            {form + "1", MailRescue::kAlreadyRescued},
        };
        for (const auto& [posted, feedback] : answers) {
            page = mary.Post(link.substr(0, query), posted);
            EXPECT_THAT(page.body, HasSubstr(feedback));
            // Two copies after each of the four posts: one from the first press and one from the
            // first answer here. A third would mean that a used or invented value was accepted.
            EXPECT_EQ(copies(before), 2);
        }
        // Looks at the page of the last post, the invented value, which reports the earlier rescue
        // without offering the question again.
        EXPECT_THAT(page.body, Not(HasSubstr(MailRescue::kAgainQuestion)));
    }
}

// Tries three ways as bob: opening the link when logged in, pressing for its button, and logging
// in through the link's own form. The MTA and the row are checked once at the end, which covers
// all three.
TEST_F(RescueLinkPageTest, ALinkForwardedToAnotherUserRescuesNothingForHim)
{
    const std::string id = StoreQuarantined("a@remote.test", "<mary@local.test>", "held mail");
    const std::string link = Link("RescueQuarantine.srv", id);
    const size_t before = s_gateway->MTA().Lines().size();

    PageBrowser bob = s_gateway->Browser();
    ASSERT_TRUE(bob.LogIn("bob", "bob-secret"));
    const std::string shown = bob.Get(link).body;
    EXPECT_THAT(shown, HasSubstr(MailRescue::kNotYours));
    EXPECT_THAT(shown, Not(HasSubstr("held mail"))) << "another's mail stays unseen";
    EXPECT_THAT(testsupport::PressLinkButton(bob, link).body, HasSubstr(MailRescue::kNotYours));
    // Nor when he logs in on the link's own form.
    PageBrowser stranger = s_gateway->Browser();
    // The link is opened first so that this browser posts its login from the form the link shows,
    // as a visitor would.
    stranger.Get(link);
    EXPECT_THAT(stranger.Post(link, "userid=bob&password=bob-secret").body, HasSubstr(MailRescue::kNotYours));

    EXPECT_THAT(MTALinesSince(before), IsEmpty());
    EXPECT_EQ(Rescued("quarantined", "quarantined_id", id), "0");
}

TEST_F(RescueLinkPageTest, HostileSendersAndSubjectsAreShownEscaped)
{
    const std::string id =
        StoreQuarantined("<img src=x onerror=alert(1)>@evil.test", "<mary@local.test>", "<script>alert(2)</script>");
    PageBrowser mary = s_gateway->User();
    const std::string link = Link("RescueQuarantine.srv", id);
    // The list is evaluated from left to right, so the first page is the summary of a mail not yet
    // rescued and the second is the answer to the press. Sender and subject appear on both, and
    // each has to escape them.
    for (const HttpAnswer& page : {mary.Get(link), testsupport::PressLinkButton(mary, link)}) {
        EXPECT_THAT(page.body, HasSubstr("&lt;img src=x onerror=alert(1)&gt;@evil.test"));
        EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;alert(2)&lt;/script&gt;"));
        // These two look through the whole page, so an image or a script tag without attributes in
        // the page's own layout would fail them as well.
        EXPECT_THAT(page.body, Not(HasSubstr("<img")));
        EXPECT_THAT(page.body, Not(HasSubstr("<script>")));
    }
}

// The stores keep a subject as the mail object's entity text; the link page
// shows it escaped once, as the lists do, with the mail's date.
TEST_F(RescueLinkPageTest, TheSummaryShowsTheMailsDateAndItsSubjectEscapedOnce)
{
    // The stores differ in table, id column and extra fields, so each case brings its own insert
    // and the query that finds its new id.
    struct Case {
        const char* page;
        std::string insert;
        const char* idQuery;
    };
    // These five values serve both inserts, so they must keep the order sender, recipient,
    // subject, body, date. The grey listing puts its email_md5 before them and the quarantine its
    // quarantined_by_id after them.
    const std::string values = "'a@remote.test', '<mary@local.test>', '&lt;b&gt;x&lt;/b&gt; &amp; caf&#233;', '" +
                               std::string(kHeldBody) + "', '2026-03-04 05:06:07'";
    const Case cases[] = {
        {"RescueQuarantine.srv",
         "insert into quarantined (email_from, email_to, email_subject, email_body, created_date, quarantined_by_id) "
         "values (" + values + ", 3)",
         "select max(quarantined_id) from quarantined"},
        {"RescueGreyListing.srv",
         "insert into gray_listing (email_md5, email_from, email_to, email_subject, email_body, created_date) "
         "values (hex(randomblob(16)), " + values + ")",
         "select max(gray_id) from gray_listing"},
    };
    // The stored time is UTC and the page shows local time. Asking the database for the conversion
    // lets the expected text follow the machine's zone: one hour ahead of UTC, 05:06:07 becomes
    // 06:06:07.
    const std::string date = Program().Query("select datetime('2026-03-04 05:06:07', 'localtime')").at(0);
    // The same entity text as stored. Shown unescaped, it would put a bold tag into the page;
    // escaped once, it comes out exactly as it went in.
    const std::string subject = "&lt;b&gt;x&lt;/b&gt; &amp; caf&#233;";
    PageBrowser mary = s_gateway->User();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        Program().Execute(c.insert);
        const std::string link = Link(c.page, Program().Query(c.idQuery).at(0));
        const std::string summary = mary.Get(link).body;
        EXPECT_THAT(summary, HasSubstr("<dt>Subject</dt><dd>" + subject + "</dd>"));
        EXPECT_THAT(summary, HasSubstr("<dt>Date</dt><dd>" + date + "</dd>"));
        const std::string rescued = testsupport::PressLinkButton(mary, link).body;
        EXPECT_THAT(rescued, HasSubstr("Successfully rescued email <br/><br/>from: a@remote.test <br/>subject: " +
                                       subject + "</p>"));
        for (const std::string& page : {summary, rescued}) {
            // A second escaping would turn the ampersand that opens each entity into an entity of
            // its own. Both a named and a numbered entity are looked for, on the summary and on
            // the answer after the rescue.
            EXPECT_THAT(page, Not(HasSubstr("&amp;lt;")));
            EXPECT_THAT(page, Not(HasSubstr("&amp;#233;")));
        }
    }
}

}  // namespace
