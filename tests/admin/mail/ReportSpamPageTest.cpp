// The report-spam link of delivered mail, followed in the real program: the
// link the proxy wrote into the mail, the login it asks for, the mail it
// shows and the button that reports it, the corpus row, the reported mark
// and the grey-listing friend it changes, a second report, links that name
// no mail, another user's mail or another mail's corpus row, and hostile
// stored texts.

#include "admin/mail/ReportSpam.h"
#include "database/BayesianTable.h"
#include "database/MailRowText.h"
#include "database/UserTable.h"
#include "database/ZarnDatabase.h"
#include "framework/Base64.h"
#include "tests/web/PageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>

using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::PageBrowser;
using testsupport::PageGateway;
using testsupport::PressLinkButton;

namespace {

constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";

class ReportSpamPageTest : public testing::Test {
protected:
    // One program for the whole suite: every case works on mails of its own.
    static void SetUpTestSuite()
    {
        s_gateway = std::make_unique<PageGateway>();
        testsupport::GatewaySetup setup;
        // The client counts as an outside one, so the whole pipeline runs.
        setup.settings = "test_client_ip=203.0.113.7\n";
        setup.database = {{"gray_listing", "0"}, {"use_spf", "0"}, {"use_report_spam", "1"},
                          {"use_bayesian", "1"}, {"bayesian_active", "1"}};
        setup.seed = [] { (void)UserTable().New("bob", "bob-secret", "bob@local.test", "bob@local.test", "1"); };
        setup.blackListed = {"*@evil.test"};
        s_started = s_gateway->Start(setup);
    }
    static void TearDownTestSuite()
    {
        if (s_started) {
            EXPECT_EQ(s_gateway->Stop(), 0);
        }
        s_gateway.reset();
    }
    void SetUp() override { ASSERT_TRUE(s_started) << s_gateway->Program().Failure(); }

    static testsupport::Gateway& Program() { return s_gateway->Program(); }

    // Sends one mail through the proxy; the path and query of the report
    // link in the copy the MTA got.
    static std::string Deliver(const std::string& from, const std::string& to, const std::string& subject,
                               const std::string& body, const char* reply = kQueued)
    {
        const size_t before = s_gateway->MTA().Mails().size();
        auto client = Program().Client();
        client->ReadReply();
        client->Command("EHLO client.outside.example");
        client->Command("MAIL FROM:<" + from + ">");
        client->Command("RCPT TO:<" + to + ">");
        client->Command("DATA");
        for (const std::string& line : {"From: <" + from + ">", "To: <" + to + ">", "Subject: " + subject,
                                        std::string(), body}) {
            client->Send(line);
        }
        EXPECT_EQ(client->Command("."), reply) << subject;
        client->Command("QUIT");
        const auto mails = s_gateway->MTA().Mails();
        return mails.size() > before ? ReportLink(mails.back()) : "";
    }

    // The link of the mail's ReportSpam.html part, without scheme and host.
    static std::string ReportLink(const std::string& data)
    {
        const size_t part = data.find("filename=ReportSpam.html");
        const size_t start = data.find("\r\n\r\n", part);
        if (part == std::string::npos || start == std::string::npos) {
            return "";
        }
        std::string encoded = data.substr(start + 4, data.find("\r\n--", start + 4) - start - 4);
        std::erase(encoded, '\r');
        std::erase(encoded, '\n');
        const std::string html = Base64::Decode(encoded);
        const size_t href = html.find("href=\"http://");
        const size_t path = html.find('/', href + 13);
        return html.substr(path, html.find('"', path) - path);
    }

    static std::string DeliveredId(const std::string& link)
    {
        const size_t at = link.find("delivered_id=") + 13;
        return Base64::Decode(link.substr(at, link.find('&', at) - at));
    }

    static std::vector<std::string> Query(const std::string& sql) { return Program().Query(sql); }

    static std::unique_ptr<PageGateway> s_gateway;
    static bool s_started;
};

std::unique_ptr<PageGateway> ReportSpamPageTest::s_gateway;
bool ReportSpamPageTest::s_started = false;

TEST_F(ReportSpamPageTest, TheLinkOfADeliveredMailAsksForALoginThenReportsTheMailOnce)
{
    const std::string link = Deliver("seller@outside.test", "mary@local.test", "Discount watches",
                                     "Genuine discount watches shipped worldwide");
    ASSERT_THAT(link, testing::StartsWith("/ReportSpam.srv?delivered_id="));
    const std::string id = DeliveredId(link);
    // The pipeline kept the clean mail as good training; the link names it.
    ASSERT_THAT(Query("select spam from bayesian where email_subject = 'Discount watches'"), ElementsAre("0"));
    Program().Execute("insert into gray_listing_friends (group_id, value) values (8, 'seller@outside.test')");

    PageBrowser browser = s_gateway->Browser();
    HttpAnswer page = browser.Get(link);
    EXPECT_THAT(page.body, HasSubstr(testsupport::kLoginFormMark));
    EXPECT_THAT(page.body, HasSubstr(ReportSpam::kMustLogin));
    EXPECT_THAT(page.body, HasSubstr("action=\"" + link + "\""));
    EXPECT_THAT(Query("select reported_spam from delivered where delivered_id = " + id), ElementsAre("0"));

    // The login form's post shows the mail and the button; only the
    // button reports.
    page = browser.Post(link, "userid=mary&password=" + testsupport::FormValue(testsupport::kUserPassword));
    EXPECT_THAT(page.body, Not(HasSubstr(testsupport::kLoginFormMark)));
    EXPECT_THAT(page.body, HasSubstr(ReportSpam::kQuestion));
    EXPECT_THAT(page.body, HasSubstr("<dt>From</dt><dd>seller@outside.test</dd>"));
    EXPECT_THAT(page.body, HasSubstr("<dt>Subject</dt><dd>Discount watches</dd>"));
    EXPECT_THAT(Query("select reported_spam from delivered where delivered_id = " + id), ElementsAre("0"));
    page = PressLinkButton(browser, link);
    EXPECT_THAT(page.body, HasSubstr("Email ID(" + id + ") Reported successfully as spam...<br/><br/>Email From: "
                                     "seller@outside.test<br/>Subject: Discount watches<br/>"));
    EXPECT_THAT(page.body, HasSubstr("Bayesian.srv")) << "a mail user gets the user menu";
    EXPECT_THAT(page.body, Not(HasSubstr("UsersAdmin.srv")));
    EXPECT_THAT(Query("select reported_spam from delivered where delivered_id = " + id), ElementsAre("1"));
    EXPECT_THAT(Query("select spam from bayesian where email_subject = 'Discount watches'"), ElementsAre("1"));
    EXPECT_THAT(Query("select value from gray_listing_friends where value = 'seller@outside.test'"),
                testing::IsEmpty());

    // A second report only says so: the corpus row and the friend, put
    // back by hand, stay as they are.
    Program().Execute("update bayesian set spam = 0 where email_subject = 'Discount watches'");
    Program().Execute("insert into gray_listing_friends (group_id, value) values (8, 'seller@outside.test')");
    page = browser.Get(link);
    EXPECT_THAT(page.body, HasSubstr("Email ID(" + id + ") Already reported successfully as spam...<br/><br/>Email "
                                     "From: seller@outside.test<br/>Subject: Discount watches<br/>"));
    EXPECT_THAT(page.body, Not(HasSubstr("link-action"))) << "nothing left to press";
    EXPECT_THAT(PressLinkButton(browser, link).body, HasSubstr("Already reported successfully as spam"));
    EXPECT_THAT(Query("select spam from bayesian where email_subject = 'Discount watches'"), ElementsAre("0"));
    EXPECT_THAT(Query("select value from gray_listing_friends where value = 'seller@outside.test'"),
                ElementsAre("seller@outside.test"));
}

TEST_F(ReportSpamPageTest, ALinkWithoutItsOwnCorpusRowAddsTheMailAsSpam)
{
    const std::string link = Deliver("other@outside.test", "bob@local.test", "Lottery winnings",
                                     "Claim your lottery winnings now");
    ASSERT_FALSE(link.empty());
    const std::string id = DeliveredId(link);
    // As if the corpus had been full when the mail passed.
    Program().Execute("delete from bayesian where email_subject = 'Lottery winnings'");
    const std::string withoutRow = "/ReportSpam.srv?delivered_id=" + Base64::Encode(id) + "&bayesian_id=MA==";

    PageBrowser bob = s_gateway->Browser();
    ASSERT_TRUE(bob.LogIn("bob", "bob-secret"));
    EXPECT_THAT(PressLinkButton(bob, withoutRow).body, HasSubstr("Reported successfully as spam"));
    EXPECT_THAT(Query("select spam, email_from from bayesian where email_subject = 'Lottery winnings'"),
                ElementsAre("1|other@outside.test"));
}

// A newsletter delivered to each recipient on its own: the anonymised
// subject is the same for every copy, so the copies share one corpus row
// that gathers their recipients. Every recipient sees it, its text only in
// his own copy, and every link reports it; a link whose row is gone adds
// the mail again for its reporter, and the next reporter is not shown it.
TEST_F(ReportSpamPageTest, EveryCopyOfANewsletterIsReportedThroughTheRowItShares)
{
    const std::string body = "Our spring collection is here, with free shipping on every order";
    const std::string marys = Deliver("news@shop.test", "mary@local.test", "Spring news for mary", body);
    const std::string bobs = Deliver("news@shop.test", "bob@local.test", "Spring news for bob", body);
    ASSERT_FALSE(marys.empty());
    ASSERT_FALSE(bobs.empty());
    const std::string corpus = "select bayesian_id, spam, email_to from bayesian where email_from = 'news@shop.test'";
    const std::vector<std::string> shared = Query(corpus);
    ASSERT_EQ(shared.size(), 1u) << "the recipient's name is cut from the stored subject";
    const std::string row = shared[0].substr(0, shared[0].find('|'));
    EXPECT_EQ(shared[0], row + "|0|<mary@local.test> <bob@local.test>");
    EXPECT_THAT(Query("select count(*) from delivered where bayesian_id = " + row), ElementsAre("2"));

    PageBrowser bob = s_gateway->Browser();
    ASSERT_TRUE(bob.LogIn("bob", "bob-secret"));
    EXPECT_THAT(bob.Get("/Bayesian.srv").body,
                AllOf(HasSubstr(BayesianTable::kHiddenSubject), Not(HasSubstr("Spring news for"))));
    PageBrowser mary = s_gateway->Browser();
    HttpAnswer page = mary.Get(marys);
    ASSERT_THAT(page.body, HasSubstr(testsupport::kLoginFormMark));
    page = mary.Post(marys, "userid=mary&password=" + testsupport::FormValue(testsupport::kUserPassword));
    EXPECT_THAT(page.body, HasSubstr(ReportSpam::kQuestion));
    EXPECT_THAT(PressLinkButton(mary, marys).body, HasSubstr("Reported successfully as spam"));
    EXPECT_THAT(Query(corpus), ElementsAre(row + "|1|<mary@local.test> <bob@local.test>"));
    EXPECT_THAT(mary.Get("/Bayesian.srv").body,
                AllOf(HasSubstr("Spring news for mary"), Not(HasSubstr(BayesianTable::kHiddenSubject))));

    // The row is gone (the corpus was cleared): bob's report adds the mail
    // again, as spam and his.
    Program().Execute("delete from bayesian where bayesian_id = " + row);
    EXPECT_THAT(PressLinkButton(bob, bobs).body, HasSubstr("Reported successfully as spam"));
    const std::vector<std::string> added = Query(corpus);
    ASSERT_EQ(added.size(), 1u);
    EXPECT_THAT(added[0], testing::EndsWith("|1|<bob@local.test>"));
    EXPECT_THAT(Query("select reported_spam from delivered where delivered_id = " + DeliveredId(bobs)),
                ElementsAre("1"));
    EXPECT_THAT(bob.Get("/Bayesian.srv").body,
                AllOf(HasSubstr("Spring news for bob"), Not(HasSubstr(BayesianTable::kHiddenSubject))));
}

// Mail that only an outside sender chose the subject of: each recipient of
// the shared row reads his own copy's text or none, the administrator what
// is stored.
TEST_F(ReportSpamPageTest, AMailUserReadsOnlyTheTextOfHisOwnCopyInASharedCorpusRow)
{
    // Words no other mail of the suite has, so the rows teach nothing that
    // judges the others.
    for (const auto& [name, code] : {std::pair{"mary", "4711"}, std::pair{"bob", "9999"}}) {
        Deliver("reset@evil.test", std::string(name) + "@local.test", std::string("Password reset for ") + name,
                std::string("Zorblax resetcode ") + code + " (" + name + " only).", kRefused);
    }
    EXPECT_THAT(Query("select email_to from bayesian where email_from = 'reset@evil.test'"),
                ElementsAre("<mary@local.test> <bob@local.test>"));

    PageBrowser bob = s_gateway->Browser();
    ASSERT_TRUE(bob.LogIn("bob", "bob-secret"));
    PageBrowser mary = s_gateway->User();
    const std::string bobs = bob.Get("/Bayesian.srv").body;
    EXPECT_THAT(bobs, AllOf(HasSubstr(BayesianTable::kHiddenSubject), HasSubstr(BayesianTable::kHiddenBody)));
    // Whole phrases: a bare number could be part of a page's random token.
    for (const char* secret : {"resetcode 4711", "Password reset", "reset@evil.test"}) {
        EXPECT_THAT(bobs, Not(HasSubstr(secret)));
    }
    const std::string marys = mary.Get("/Bayesian.srv").body;
    EXPECT_THAT(marys, AllOf(HasSubstr("Password reset for"), HasSubstr("Zorblax resetcode 4711")));
    EXPECT_THAT(marys, Not(HasSubstr(BayesianTable::kHiddenSubject)));
    PageBrowser admin = s_gateway->Admin();
    EXPECT_THAT(admin.Get("/Bayesian.srv").body, HasSubstr("Zorblax resetcode 4711"));
    Program().Execute("delete from bayesian where email_from = 'reset@evil.test'");

    // A report whose row is gone adds the reporter's copy; the next
    // reporter's report joins it and he is not shown its text. The filter
    // judges nothing meanwhile, so what earlier cases taught passes both.
    admin.Get("/Bayesian.srv?BayesianActive=1");
    ASSERT_EQ(Program().Setting("bayesian_active"), "0");
    const std::string marysLink =
        Deliver("digest@qwuxxle.test", "mary@local.test", "Qwuxxle digest", "Qwuxxle figures 1234 mary");
    const std::string bobsLink =
        Deliver("digest@qwuxxle.test", "bob@local.test", "Qwuxxle digest", "Qwuxxle figures 5678 bob");
    const std::string corpus = "select spam, email_to from bayesian where email_from = 'digest@qwuxxle.test'";
    ASSERT_THAT(Query(corpus), ElementsAre("0|<mary@local.test> <bob@local.test>"));
    Program().Execute("delete from bayesian where email_from = 'digest@qwuxxle.test'");
    EXPECT_THAT(PressLinkButton(bob, bobsLink).body, HasSubstr("Reported successfully as spam"));
    EXPECT_THAT(PressLinkButton(mary, marysLink).body, HasSubstr("Reported successfully as spam"));
    EXPECT_THAT(Query(corpus), ElementsAre("1|<bob@local.test> <mary@local.test>"));
    EXPECT_THAT(bob.Get("/Bayesian.srv").body, HasSubstr("Qwuxxle figures 5678 bob"));
    EXPECT_THAT(mary.Get("/Bayesian.srv").body,
                AllOf(HasSubstr(BayesianTable::kHiddenSubject), Not(HasSubstr("figures 5678")), Not(HasSubstr("Qwuxxle"))));
    Program().Execute("delete from bayesian where email_from = 'digest@qwuxxle.test'");
    admin.Get("/Bayesian.srv?BayesianActive=0");
    EXPECT_EQ(Program().Setting("bayesian_active"), "1");
}

// A plain-text newsletter whose every body line holds a colon (links,
// "Label: value" lines) keeps its text on the corpus page, delivered or
// refused alike; the fingerprint's lines drop such lines, the page must not.
TEST_F(ReportSpamPageTest, CorpusRowsOfColonLinedTextMailKeepTheirText)
{
    PageBrowser admin = s_gateway->Admin();
    // The filter judges nothing meanwhile: these rows teach the others nothing.
    admin.Get("/Bayesian.srv?BayesianActive=1");
    ASSERT_EQ(Program().Setting("bayesian_active"), "0");
    const std::string body =
        "Read online: https://frobnitz.example/issue/7\r\n"
        "Top story: Frobnitz tariffs fall again\r\n"
        "Unsubscribe: https://frobnitz.example/u";
    EXPECT_FALSE(Deliver("weekly@frobnitz.test", "bob@local.test", "Frobnitz weekly", body).empty());
    Deliver("weekly@evil.test", "bob@local.test", "Frobnitz alert", body, kRefused);
    const std::vector<std::string> views =
        Query("select email_body_view from bayesian where email_subject like 'Frobnitz%' order by email_subject");
    ASSERT_EQ(views.size(), 2u);
    for (const std::string& view : views) {
        EXPECT_THAT(view, AllOf(HasSubstr("Read online"), HasSubstr("Top story: Frobnitz tariffs fall again")));
    }
    PageBrowser bob = s_gateway->Browser();
    ASSERT_TRUE(bob.LogIn("bob", "bob-secret"));
    for (PageBrowser* reader : {&admin, &bob}) {
        const std::string page = reader->Get("/Bayesian.srv").body;
        EXPECT_THAT(page, AllOf(HasSubstr("Frobnitz weekly"), HasSubstr("Frobnitz tariffs fall again"),
                                Not(HasSubstr(MailRowText::kUnparsableMailBody))));
    }
    Program().Execute("delete from bayesian where email_subject like 'Frobnitz%'");
    admin.Get("/Bayesian.srv?BayesianActive=0");
    EXPECT_EQ(Program().Setting("bayesian_active"), "1");
}

// A report whose mail cannot be stored in the corpus says that nothing was
// reported and leaves the mail unreported, so its link works again later.
TEST_F(ReportSpamPageTest, AReportThatStoresNothingSaysSoAndCanBeMadeAgain)
{
    const std::string link = Deliver("offers@outside.test", "mary@local.test", "Holiday offers",
                                     "Book your holiday offers today with a discount");
    ASSERT_FALSE(link.empty());
    const std::string id = DeliveredId(link);
    Program().Execute("delete from bayesian where email_subject = 'Holiday offers'");
    Program().Execute("create trigger refuse_corpus before insert on bayesian begin select raise(abort, 'full'); end");
    PageBrowser mary = s_gateway->User();
    HttpAnswer page = PressLinkButton(mary, link);
    Program().Execute("drop trigger refuse_corpus");
    EXPECT_THAT(page.body, HasSubstr("Email ID(" + id + ") could not be stored for the Bayesian filter, nothing was "
                                     "reported..."));
    EXPECT_THAT(page.body, HasSubstr("feedback Error"));
    EXPECT_THAT(page.body, Not(HasSubstr("successfully")));
    EXPECT_THAT(Query("select reported_spam from delivered where delivered_id = " + id), ElementsAre("0"));
    EXPECT_THAT(Query("select count(*) from bayesian where email_subject = 'Holiday offers'"), ElementsAre("0"));

    EXPECT_THAT(PressLinkButton(mary, link).body, HasSubstr("Reported successfully as spam"));
    EXPECT_THAT(Query("select spam from bayesian where email_subject = 'Holiday offers'"), ElementsAre("1"));
}

TEST_F(ReportSpamPageTest, ABadOrForeignLinkChangesNothingAndSaysSo)
{
    const std::string marys = Deliver("promo@outside.test", "mary@local.test", "Weekly promotion",
                                      "This week only: a promotion for you");
    ASSERT_FALSE(marys.empty());
    const std::string id = DeliveredId(marys);
    const std::string encodedId = Base64::Encode(id);
    const auto untouched = [&] {
        return Query("select reported_spam from delivered where delivered_id = " + id)[0] + "|" +
               Query("select spam from bayesian where email_subject = 'Weekly promotion'")[0];
    };
    ASSERT_EQ(untouched(), "0|0");
    Program().Execute(
        "insert into bayesian (email_from, email_subject, email_body, spam, email_to) values "
        "('promo@outside.test', 'Promotion for bob', 'Subject: Promotion for bob\r\n\r\nx\r\n', 0, "
        "'<bob@local.test>')");
    const std::string othersRow =
        Query("select bayesian_id from bayesian where email_subject = 'Promotion for bob'")[0];
    const auto othersUntouched = [&] { return Query("select spam from bayesian where bayesian_id = " + othersRow)[0]; };
    ASSERT_EQ(othersUntouched(), "0");

    struct Case {
        const char* who;
        std::string query;
        std::string shown;
    };
    const Case cases[] = {
        {"mary", "", ReportSpam::kFailure},
        {"mary", "?delivered_id=0&bayesian_id=0", ReportSpam::kFailure},
        {"mary", "?delivered_id=OTk5OQ==&bayesian_id=MA==", "Email ID(OTk5OQ==) failed to report as spam..."},
        {"mary", "?delivered_id=abc&bayesian_id=MA==", "Email ID(abc) failed to report as spam..."},
        {"mary", "?delivered_id=" + encodedId + "&bayesian_id=" + Base64::Encode("7x"),
         "Email ID(" + encodedId + ") failed to report as spam..."},
        {"mary", "?delivered_id=" + Base64::Encode(id + " or 1=1") + "&bayesian_id=MA==", "failed to report"},
        // Bob's browser got hold of Mary's link.
        {"bob", marys.substr(marys.find('?')), "Email ID(" + id + ") is not addressed to you"},
        // Mary's mail with the corpus row of another mail.
        {"mary", "?delivered_id=" + encodedId + "&bayesian_id=" + Base64::Encode(othersRow),
         "Email ID(" + id + ") does not match the corpus entry of its link, nothing was reported..."},
    };
    PageBrowser mary = s_gateway->User();
    PageBrowser bob = s_gateway->Browser();
    ASSERT_TRUE(bob.LogIn("bob", "bob-secret"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        PageBrowser& who = std::string(c.who) == "bob" ? bob : mary;
        for (const HttpAnswer& page :
             {who.Get("/ReportSpam.srv" + c.query), PressLinkButton(who, "/ReportSpam.srv" + c.query)}) {
            EXPECT_EQ(page.status, 200);
            EXPECT_THAT(page.body, HasSubstr(c.shown));
            EXPECT_THAT(page.body, HasSubstr("feedback Error"));
            EXPECT_THAT(page.body, Not(HasSubstr("Weekly promotion")));
            EXPECT_THAT(page.body, Not(HasSubstr("link-action")));
        }
        EXPECT_EQ(untouched(), "0|0");
        EXPECT_EQ(othersUntouched(), "0");
    }
    // Without a login, a link that names no mail asks for none.
    PageBrowser stranger = s_gateway->Browser();
    EXPECT_THAT(stranger.Get("/ReportSpam.srv").body, Not(HasSubstr(testsupport::kLoginFormMark)));
    // The administrator may report any mail.
    PageBrowser admin = s_gateway->Admin();
    EXPECT_THAT(PressLinkButton(admin, marys).body, HasSubstr("Reported successfully as spam"));
    EXPECT_EQ(untouched(), "1|1");
}

TEST_F(ReportSpamPageTest, HostileSendersSubjectsAndIdsAreShownEscaped)
{
    Program().Execute(
        "insert into delivered (email_md5, email_signature, email_from, email_to, email_subject, email_body) values "
        "('none', '', '<img src=x onerror=alert(1)>@evil.test', '<mary@local.test>', '<script>alert(2)</script>', "
        "'From: x@evil.test\r\nSubject: hostile\r\n\r\nhostile body text here\r\n')");
    const std::string id = Query("select max(delivered_id) from delivered")[0];
    PageBrowser mary = s_gateway->User();
    const std::string link = "/ReportSpam.srv?delivered_id=" + Base64::Encode(id) + "&bayesian_id=MA==";
    HttpAnswer page = mary.Get(link);
    EXPECT_THAT(page.body, HasSubstr("<dd>&lt;script&gt;alert(2)&lt;/script&gt;</dd>"));
    EXPECT_THAT(page.body, Not(HasSubstr("<script>")));
    EXPECT_THAT(page.body, Not(HasSubstr("<img")));
    page = PressLinkButton(mary, link);
    EXPECT_THAT(page.body, HasSubstr("Reported successfully as spam"));
    EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;alert(2)&lt;/script&gt;"));
    EXPECT_THAT(page.body, HasSubstr("&lt;img src=x onerror=alert(1)&gt;@evil.test"));
    EXPECT_THAT(page.body, Not(HasSubstr("<script>")));
    EXPECT_THAT(page.body, Not(HasSubstr("<img")));

    // A hostile id, echoed in the failure message and in the login form's
    // action, stays text.
    const std::string hostile = testsupport::FormValue("\"><script>alert(3)</script>");
    page = mary.Get("/ReportSpam.srv?delivered_id=" + hostile + "&bayesian_id=0");
    EXPECT_THAT(page.body, HasSubstr("Email ID(&quot;&gt;&lt;script&gt;"));
    EXPECT_THAT(page.body, Not(HasSubstr("<script>")));
    page = s_gateway->Browser().Get("/ReportSpam.srv?delivered_id=" + hostile + "&bayesian_id=0");
    EXPECT_THAT(page.body, HasSubstr(testsupport::kLoginFormMark));
    EXPECT_THAT(page.body, HasSubstr("action=\"/ReportSpam.srv?delivered_id=%22%3E%3Cscript%3Ealert%283%29%3C%2Fscript"
                                     "%3E&bayesian_id=0\""));
    EXPECT_THAT(page.body, Not(HasSubstr("<script>")));
}

}  // namespace

namespace {

// Trains the Bayesian filter from the pages alone, as users would: report
// links in delivered spam, corrections on the corpus page, the filter
// switched off and on again to reload; then a new spam mail is judged.
TEST_F(ReportSpamPageTest, ReportsAndCorrectionsAloneTeachTheFilterToRefuseSpam)
{
    PageBrowser admin = s_gateway->Admin();
    PageBrowser mary = s_gateway->User();
    // An empty corpus, and the filter reloaded from it.
    admin.GetConfirmed("/Bayesian.srv?Clear=All");
    admin.Get("/Bayesian.srv?BayesianActive=1");
    admin.Get("/Bayesian.srv?BayesianActive=0");
    ASSERT_THAT(Query("select count(*) from bayesian"), ElementsAre("0"));
    const auto spamText = [](int n) {
        return "Cheap pharmacy pills online, discount viagra order now, miracle weight loss offer " +
               std::to_string(n);
    };
    const auto hamText = [](int n) {
        return "Agenda for the project meeting: quarterly budget review and delivery schedule, item " +
               std::to_string(n);
    };

    // Untrained, the filter lets everything through; the pipeline keeps
    // each mail as good training.
    std::vector<std::string> spamLinks;
    std::vector<std::string> hamLinks;
    for (int n = 0; n <= 4; ++n) {
        spamLinks.push_back(
            Deliver("deals@pharmacy.test", "mary@local.test", "Pharmacy offer " + std::to_string(n), spamText(n)));
        hamLinks.push_back(Deliver("colleague@partner.test", "mary@local.test", "Project meeting " + std::to_string(n),
                                   hamText(n)));
    }
    // Spam reported through its own links (all but the first), and one good
    // mail reported by mistake.
    for (int n = 1; n <= 4; ++n) {
        EXPECT_THAT(PressLinkButton(mary, spamLinks[n]).body, HasSubstr("Reported successfully as spam")) << n;
    }
    EXPECT_THAT(PressLinkButton(mary, hamLinks[4]).body, HasSubstr("Reported successfully as spam"));

    // Corrections on the corpus page.
    const std::string first = Query("select bayesian_id from bayesian where email_subject = 'Pharmacy offer 0'")[0];
    const std::string wrong = Query("select bayesian_id from bayesian where email_subject = 'Project meeting 4'")[0];
    mary.Get("/Bayesian.srv?Status=" + first + "&ActiveStatus=0");
    mary.Get("/Bayesian.srv?Status=" + wrong + "&ActiveStatus=1");
    EXPECT_THAT(Query("select count(*) from bayesian group by spam order by spam"), ElementsAre("5", "5"));
    EXPECT_THAT(Query("select distinct spam from bayesian where email_subject like 'Pharmacy%'"), ElementsAre("1"));
    admin.Get("/Bayesian.srv?BayesianActive=1");
    EXPECT_THAT(admin.Get("/Bayesian.srv?BayesianActive=0").body, HasSubstr("<strong>Active</strong>"));

    // A new spam mail is refused and quarantined by the Bayesian filter;
    // good mail still passes.
    const size_t delivered = s_gateway->MTA().Mails().size();
    auto client = Program().Client();
    client->ReadReply();
    client->Command("EHLO client.outside.example");
    client->Command("MAIL FROM:<offers@pills.test>");
    client->Command("RCPT TO:<mary@local.test>");
    client->Command("DATA");
    for (const std::string& line : {std::string("From: <offers@pills.test>"), std::string("Subject: Last chance"),
                                    std::string(), spamText(9)}) {
        client->Send(line);
    }
    EXPECT_EQ(client->Command("."), "554 Rejected, possibly spam.");
    client->Command("QUIT");
    EXPECT_EQ(s_gateway->MTA().Mails().size(), delivered);
    EXPECT_THAT(Query("select quarantined_by_id from quarantined where email_from = 'offers@pills.test'"),
                ElementsAre("8"));
    EXPECT_FALSE(Deliver("colleague@partner.test", "mary@local.test", "Project meeting 9", hamText(9)).empty());
}

}  // namespace
