// Every page and remote action of the real program that reads an id, a
// count or a state from a request, sent each odd form of a number: the
// wrapped ones (2^32 and 2^64 beyond), other written forms of a number
// (signs, leading zeros, hex, blanks, other digits, exponents), empty and
// long texts, and Base64 that a loose reader would take (a tail after the
// padding, no padding, a last group with bits to spare) or that encodes
// any of them. Nothing in the database changes and no answer is an error
// of the server; the page's own value then does act, so each row is shown
// to reach what it guards.

#include "admin/mail/MailSearchPage.h"
#include "database/DatabaseManager.h"
#include "framework/Base64.h"
#include "tests/web/PageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using testing::HasSubstr;
using testing::Not;
using testsupport::FormValue;
using testsupport::HttpAnswer;
using testsupport::PageBrowser;
using testsupport::PageGateway;

namespace {

// Each stored row the actions aim at has the id 5; rows 8 and 9 are there
// for the Base64 forms a loose reader makes 8 and 9 of.
constexpr const char* kHeldMail = "From: a@remote.test\r\nSubject: held mail\r\n\r\nheld text\r\n";
constexpr const char* kFive = "NQ==";

std::vector<std::string> OddForms()
{
    const std::vector<std::string> plain = {
        "4294967301",
        "18446744073709551621",
        "-0",
        "+5",
        "05",
        "0x5",
        " 5",
        "5 ",
        "\t5",
        "\xEF\xBC\x95",  // a full-width 5
        "\xD9\xA5",      // an Arabic-Indic 5
        "1e3",
        "",
        std::string(2000, '5'),
        "-5",
        "5.0",
        "5abc",
    };
    std::vector<std::string> forms = plain;
    for (const std::string& form : plain) {
        if (!form.empty()) {
            forms.push_back(Base64::Encode(form));
        }
    }
    for (const char* loose : {"OQ==junk", "OA", "NR==", "NQ", "NQ=", "NQ===", "NQ==\n", " NQ==", "LTA=", "IA=="}) {
        forms.emplace_back(loose);
    }
    return forms;
}

struct Row {
    const char* name;
    std::function<HttpAnswer(PageBrowser&, const std::string&)> send;
    // A value of the page's own that acts.
    std::string valid;
    // A row that only lists: the error an odd form shows instead of rows;
    // its valid value lists without it and changes nothing.
    const char* refusal = nullptr;
};

class RequestNumbersTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_gateway = std::make_unique<PageGateway>();
        testsupport::GatewaySetup setup;
        setup.settings = "use_remote_action=1\n";
        setup.domains = {"local.test"};
        // The lists the program keeps in memory are written before it starts.
        setup.seed = [] {
            DatabaseManager().Execute(
                "insert into white_listing (white_id, group_id, value) values (5, 5, 'five@remote.test'), "
                "(8, 5, 'eight@remote.test'), (9, 5, 'nine@remote.test'); "
                "insert into trusted_ip (trusted_ip_id, group_id, ip, description) values (5, 1, '192.0.2.5', 'five'), "
                "(8, 1, '192.0.2.8', 'eight'), (9, 1, '192.0.2.9', 'nine'); "
                "insert into filter_black_listing (filter_black_id, email_header_type_id, search_type_id, description, "
                "value) values (5, 1, 1, 'five', 'five-value'), (8, 1, 1, 'eight', 'eight-value'), "
                "(9, 1, 1, 'nine', 'nine-value'); "
                "insert into domains (domain_id, domain) values (5, 'five.test'), (8, 'eight.test'), (9, 'nine.test'); "
                "insert into user (user_id, user_group_id, user_name, user_password, user_email, user_alias, "
                "user_active) values (5, 2, 'five', 'x', 'five@local.test', 'five@local.test', '1'), "
                "(8, 2, 'eight', 'x', 'eight@local.test', 'eight@local.test', '1'), "
                "(9, 2, 'nine', 'x', 'nine@local.test', 'nine@local.test', '1'); "
                "update rbl_list set active = 0 where value = 'ip1.rbl.invalid';");
        };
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

    static void Execute(const std::string& sql) { s_gateway->Program().Execute(sql); }

    // The stored mail the program reads afresh on each request, as every
    // row starts from it.
    static void ResetMail()
    {
        Execute("delete from quarantined; delete from gray_listing; delete from bayesian; delete from delivered;");
        for (const char* id : {"5", "8", "9"}) {
            const std::string row = id;
            Execute(
                "insert into quarantined (quarantined_id, email_from, email_to, email_subject, email_body, "
                "quarantined_by_id) values (" +
                row + ", 'a@remote.test', '<mary@local.test>', 'held mail', '" + kHeldMail + "', 3)");
            Execute(
                "insert into gray_listing (gray_id, email_md5, email_from, email_to, email_subject, email_body, "
                "created_date) values (" +
                row +
                ", hex(randomblob(16)), 'a@remote.test', '<mary@local.test>', "
                "'held mail', '" +
                kHeldMail + "', datetime('now', '-1 day'))");
            Execute(
                "insert into bayesian (bayesian_id, email_from, email_subject, email_body, spam, email_to) values "
                "(" +
                row + ", 'a@remote.test', 'mail " + row + "', 'Subject: mail " + row +
                "\r\n\r\nx\r\n', 0, '<mary@local.test>')");
            Execute(
                "insert into delivered (delivered_id, email_md5, email_signature, email_from, email_to, "
                "email_subject, email_body, bayesian_id) values (" +
                row +
                ", 'none', '', 'a@remote.test', "
                "'<mary@local.test>', 'mail " +
                row + "', '" + kHeldMail + "', " + row + ")");
        }
    }

    // What the actions may change, read in one visit of the database: the
    // file's opening costs more than the queries.
    static std::vector<std::string> Snapshot()
    {
        std::string sql;
        for (const char* query : {
                 "select 'q', quarantined_id, rescued from quarantined",
                 "select 'g', gray_id, rescued from gray_listing",
                 "select 'b', bayesian_id, spam, email_subject from bayesian",
                 "select 'd', delivered_id, reported_spam from delivered",
                 "select 'c', name, value from configure where name = 'bayesian_active'",
                 "select 'r', value, type, active from rbl_list",
                 "select 'w', white_id, value from white_listing",
                 "select 't', trusted_ip_id, ip from trusted_ip",
                 "select 'f', filter_black_id, email_header_type_id, search_type_id, description, value "
                 "from filter_black_listing",
                 "select 'o', domain_id, domain from domains",
                 "select 'u', user_id, user_name, user_email, user_alias, user_active from user",
             }) {
            sql += std::string(query) + ";";
        }
        std::vector<std::string> rows = s_gateway->Program().Query(sql);
        rows.push_back("mails sent " + std::to_string(s_gateway->MTA().Mails().size()));
        return rows;
    }

    static std::unique_ptr<PageGateway> s_gateway;
    static bool s_started;
};

std::unique_ptr<PageGateway> RequestNumbersTest::s_gateway;
bool RequestNumbersTest::s_started = false;

// A GET of the page with the value in its query; one that asks first gets
// its question answered.
auto Link(const std::string& page, const std::string& before, const std::string& after = "")
{
    return [=](PageBrowser& browser, const std::string& value) {
        return browser.GetConfirmed(page + "?" + before + FormValue(value) + after);
    };
}

// A post of the form with the value in it; a counter keeps each post's
// new texts apart.
auto Form(const std::string& page, const std::function<std::string(const std::string&, int)>& body)
{
    return [=](PageBrowser& browser, const std::string& value) {
        static int posted = 0;
        return browser.Post(page, body(FormValue(value), ++posted));
    };
}

// The same post of an edit form of row 5 (the valid id), carrying what
// that form showed as the form does.
auto EditForm(const std::string& page, const std::function<std::string(const std::string&, int)>& body)
{
    return [=](PageBrowser& browser, const std::string& value) {
        static int posted = 0;
        const std::string marks = PageBrowser::ShownMarks(browser.Get(page + "?Edit=5").body, page);
        return browser.Post(page, body(FormValue(value), ++posted) + marks);
    };
}

// A mail's link: opened, then its button pressed.
auto MailLink(const std::string& page, const std::string& before, const std::string& after = "")
{
    return [=](PageBrowser& browser, const std::string& value) {
        return testsupport::PressLinkButton(browser, page + "?" + before + FormValue(value) + after);
    };
}

TEST_F(RequestNumbersTest, OnlyTheNumbersOfThePageItselfAct)
{
    Execute(
        "insert into track (status_id, email_from, email_to, email_subject, track_description) values "
        "(0, 'a@remote.test', '<mary@local.test>', 'tracked mail', 'passed')");
    const std::string search = "EmailFrom=&EmailTo=&EmailSubject=&";
    const Row rows[] = {
        // The mail views: the page size, the date choice and the offset.
        {"track page size",
         Form("/Track.srv", [](const std::string& v, int) { return "EmailFrom=&EmailTo=&EmailLines=" + v; }), "5",
         MailSearchPage::kBadLines},
        {"track offset", Link("/Track.srv", "Next="), "5", MailSearchPage::kBadOffset},
        {"quarantine page size",
         Form("/Quarantined.srv", [=](const std::string& v, int) { return search + "EmailDate=0&EmailLines=" + v; }),
         "5", MailSearchPage::kBadLines},
        {"quarantine date choice",
         Form("/Quarantined.srv",
              [=](const std::string& v, int) { return search + "EmailDate=" + v + "&EmailLines=50"; }),
         "5", MailSearchPage::kBadDate},
        {"quarantine offset", Link("/Quarantined.srv", "Next="), "5", MailSearchPage::kBadOffset},
        {"grey listing offset", Link("/GrayListing.srv", "Prev="), "5", MailSearchPage::kBadOffset},
        {"corpus offset", Link("/Bayesian.srv", "Next="), "5", "Invalid page offset"},
        // Rescues, from the pages and from a digest's links.
        {"quarantine rescue", Link("/Quarantined.srv", "Rescue="), "5"},
        {"grey listing rescue", Link("/GrayListing.srv", "Rescue="), "5"},
        {"quarantine rescue link", MailLink("/RescueQuarantine.srv", "Rescue="), kFive},
        {"grey listing rescue link", MailLink("/RescueGreyListing.srv", "Rescue="), kFive},
        // The report-spam link's ids.
        {"report link's mail", MailLink("/ReportSpam.srv", "delivered_id=", "&bayesian_id=MA=="), kFive},
        {"report link's corpus row", MailLink("/ReportSpam.srv", "delivered_id=NQ==&bayesian_id="), kFive},
        // The corpus page: rows, the states it sends back, the batch.
        {"corpus row switched", Link("/Bayesian.srv", "Status=", "&ActiveStatus=0"), "5"},
        {"corpus row's shown state", Link("/Bayesian.srv", "Status=5&ActiveStatus="), "0"},
        {"corpus filter's shown state", Link("/Bayesian.srv", "BayesianActive="), "0"},
        {"corpus batch row", Form("/Bayesian.srv", [](const std::string& v, int) { return "k=" + v + "&c=1&s=1"; }),
         "5"},
        {"corpus batch status", Form("/Bayesian.srv", [](const std::string& v, int) { return "k=5&c=1&s=" + v; }), "1"},
        {"corpus row deleted", Link("/Bayesian.srv", "Delete="), "5"},
        // The lists, their rows and the states and choices they send back.
        {"block list's shown state", Link("/RblListing.srv", "ActiveStateLink=ip1.rbl.invalid&ActiveState="), "0"},
        {"block list type",
         Form("/RblListing.srv",
              [](const std::string& v, int n) { return "NewAddress=t" + std::to_string(n) + ".example&RblType=" + v; }),
         "1"},
        {"white list row changed",
         EditForm("/WhiteListing.srv",
              [](const std::string& v, int n) {
                  return "NewAddress=w" + std::to_string(n) + "%40remote.test&Index=" + v;
              }),
         "5"},
        {"white list row deleted", Link("/WhiteListing.srv", "Delete="), "5"},
        {"trusted address deleted", Link("/TrustedIP.srv", "Delete="), "5"},
        {"filter changed",
         EditForm("/FilterBlackListing.srv",
              [](const std::string& v, int n) {
                  const std::string text = "f" + std::to_string(n);
                  return "Description=" + text + "&Value=" + text + "&EmailHeaderType=1&SearchType=1&Index=" + v;
              }),
         "5"},
        {"filter header type",
         Form("/FilterBlackListing.srv",
              [](const std::string& v, int n) {
                  const std::string text = "h" + std::to_string(n);
                  return "Description=" + text + "&Value=" + text + "&EmailHeaderType=" + v + "&SearchType=1&Index=0";
              }),
         "2"},
        {"filter search type",
         Form("/FilterBlackListing.srv",
              [](const std::string& v, int n) {
                  const std::string text = "s" + std::to_string(n);
                  return "Description=" + text + "&Value=" + text + "&EmailHeaderType=1&SearchType=" + v + "&Index=0";
              }),
         "2"},
        {"filter deleted", Link("/FilterBlackListing.srv", "Delete="), "5"},
        {"domain deleted", Link("/Domains.srv", "Delete="), "5"},
        {"domain removed by a remote action",
         Form("/Domains.srv", [](const std::string& v, int) { return "remoteAction=remove&domain=" + v; }), "8"},
        // The user accounts.
        {"user changed",
         EditForm("/UsersAdmin.srv",
              [](const std::string& v, int n) {
                  return "UserName=five&UserPassword=&ConfirmPassword=&UserEmail=u" + std::to_string(n) +
                         "%40local.test&UserAlias=five%40local.test&UserActive=on&Index=" + v;
              }),
         "5"},
        {"user deleted", Link("/UsersAdmin.srv", "Delete="), "5"},
    };
    const std::vector<std::string> odd = OddForms();
    PageBrowser admin = s_gateway->Admin();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ResetMail();
        const std::vector<std::string> before = Snapshot();
        for (const std::string& value : odd) {
            SCOPED_TRACE(testing::PrintToString(value));
            const HttpAnswer answer = row.send(admin, value);
            ASSERT_EQ(answer.status, 200);
            EXPECT_THAT(answer.body, Not(HasSubstr(testsupport::kLoginFormMark)));
            if (row.refusal != nullptr) {
                EXPECT_THAT(answer.body, HasSubstr(std::string(">") + row.refusal + "<"));
            }
            ASSERT_EQ(Snapshot(), before);
        }
        const HttpAnswer answer = row.send(admin, row.valid);
        ASSERT_EQ(answer.status, 200);
        if (row.refusal != nullptr) {
            EXPECT_THAT(answer.body, Not(HasSubstr(std::string(">") + row.refusal + "<")));
            EXPECT_EQ(Snapshot(), before);
        } else {
            EXPECT_NE(Snapshot(), before) << "the page's own value acts";
        }
    }
}

}  // namespace
