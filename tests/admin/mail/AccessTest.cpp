// Who may do what on the pages of the real program, as a hostile browser
// tries it: a visitor, a mail user, the administrator, a user account
// named like the administrator, a foreign corpus row or report id, and
// requests that lack the session's token or carry a wrong one, as a page
// of another site (or of another service on the same host) would send
// them. Each case runs once against one program; every answer is checked
// for the framing and caching guards and for a cookie it must not set, and
// the database for what the request was allowed to change.

#include "admin/mail/Bayesian.h"
#include "admin/mail/MailViewPage.h"
#include "admin/mail/ReportSpam.h"
#include "admin/system/PasswordChangePage.h"
#include "admin/system/UsersAdmin.h"
#include "database/DatabaseManager.h"
#include "database/PasswordHash.h"
#include "database/UserTable.h"
#include "framework/Base64.h"
#include "tests/web/PageGateway.h"
#include "web/Login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::PageBrowser;

namespace {

constexpr const char* kHeldMail = "From: a@remote.test\r\nSubject: held mail\r\n\r\nheld text\r\n";
constexpr const char* kLeftoverPassword = "leftover-secret";
constexpr const char* kForgedToken = "00112233445566778899aabbccddeeff";

enum class Who { kVisitor, kMailUser, kAdministrator };
// The token a request carries: the page's own, none (as from another
// site's page), or a made-up one.
enum class Token { kRight, kNone, kWrong };

struct AccessCase {
    const char* name;
    Who who;
    Token token;
    const char* method;
    std::string target;
    std::string form;
    int status;
    std::string shown;
    // A query on the database after the request, and its answer.
    std::string query;
    std::string stored;
};

class AccessTest : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::GatewaySetup setup;
        setup.settings = "use_remote_action=1\n";
        setup.whiteListed = {"keep@remote.test"};
        setup.seed = [] {
            (void)UserTable().New("bob", "bob-secret", "bob@local.test", "bob@local.test", "1");
            // An account an older version let a user take: the
            // administrator's name in other letters.
            DatabaseManager().Execute(
                "insert into user (user_group_id, user_name, user_password, user_email, "
                "user_alias, user_active) values (2, 'Admin', '" +
                PasswordHash::Hash(kLeftoverPassword) + "', 'a@local.test', 'a@local.test', '1')");
        };
        ASSERT_TRUE(m_gateway.Start(setup)) << m_gateway.Program().Failure();
        Execute(
            "insert into quarantined (quarantined_id, email_from, email_to, email_subject, email_body, "
            "quarantined_by_id) values (5, 'a@remote.test', '<mary@local.test>', 'held mail', '" +
            std::string(kHeldMail) + "', 3)");
        Execute(
            "insert into bayesian (bayesian_id, email_from, email_subject, email_body, spam, email_to) values "
            "(21, 'a@remote.test', 'marys mail', 'Subject: marys mail\r\n\r\nx\r\n', 0, '<mary@local.test>'), "
            "(22, 'b@remote.test', 'bobs mail', 'Subject: bobs mail\r\n\r\nx\r\n', 0, '<bob@local.test>'), "
            "(23, 'c@remote.test', 'older mail', 'Subject: older mail\r\n\r\nx\r\n', 0, '')");
        Execute(
            "insert into delivered (delivered_id, email_md5, email_signature, email_from, email_to, "
            "email_subject, email_body, bayesian_id) values (31, 'none', '', 'a@remote.test', "
            "'<mary@local.test>', 'marys mail', '" +
            std::string(kHeldMail) + "', 21)");
    }

    void TearDown() override { EXPECT_EQ(m_gateway.Stop(), 0); }

    void Execute(const std::string& sql) { m_gateway.Program().Execute(sql); }
    std::string Stored(const std::string& sql)
    {
        const std::vector<std::string> rows = m_gateway.Program().Query(sql);
        return rows.empty() ? "<none>" : rows.front();
    }

    // What the users page's edit form of the user showed, as that form
    // carries it.
    std::string UserMarks(const std::string& userId)
    {
        PageBrowser admin = m_gateway.Admin();
        return PageBrowser::ShownMarks(admin.Get("/UsersAdmin.srv?Edit=" + userId).body, "/UsersAdmin.srv");
    }

    PageBrowser BrowserOf(Who who, Token token)
    {
        PageBrowser browser = m_gateway.Browser();
        if (who == Who::kMailUser) {
            browser = m_gateway.User();
        } else if (who == Who::kAdministrator) {
            browser = m_gateway.Admin();
        } else {
            browser.Get("/Main.srv");  // a visitor holds the login form's token
        }
        if (token == Token::kNone) {
            browser.SendToken(false);
        } else if (token == Token::kWrong) {
            browser.SetToken(kForgedToken);
        }
        return browser;
    }

    testsupport::PageGateway m_gateway;
};

TEST_F(AccessTest, EachRequestGetsOnlyWhatItsSessionAndTokenAllow)
{
    const std::string rescue = Base64::Encode("5");
    const std::string whiteId = Stored("select white_id from white_listing where value = 'keep@remote.test'");
    const std::string userCount = "select count(*) from user";
    const std::string addUser =
        "UserName=intruder&UserPassword=pw&ConfirmPassword=pw&UserEmail=i%40local.test&UserAlias="
        "&UserActive=on&Index=0";
    const std::string report = "delivered_id=" + Base64::Encode("31") + "&bayesian_id=";
    const std::string notVerified = Login::kNotVerified;
    const AccessCase cases[] = {
        // A visitor: the login page, and no session kept for him.
        {"visitor opens a page", Who::kVisitor, Token::kRight, "GET", "/Main.srv", "", 200, testsupport::kLoginFormMark,
         userCount, "3"},
        {"visitor posts a form", Who::kVisitor, Token::kNone, "POST", "/UsersAdmin.srv", addUser, 200,
         testsupport::kLoginFormMark, userCount, "3"},
        {"visitor follows an action link", Who::kVisitor, Token::kNone, "GET", "/Quarantined.srv?Rescue=" + rescue, "",
         200, testsupport::kLoginFormMark, "select rescued from quarantined where quarantined_id = 5", "0"},
        {"visitor's login without the form's token", Who::kVisitor, Token::kNone, "POST", "/Main.srv",
         "userid=admin&password=quinzelt", 200, notVerified, userCount, "3"},
        {"visitor's remote action by link", Who::kVisitor, Token::kNone, "GET",
         "/Domains.srv?remoteAction=add&domain=sneaky.example", "", 405, "POST only",
         "select count(*) from domains where domain = 'sneaky.example'", "0"},
        // The account named like the administrator is nobody's.
        {"user named like the administrator logs in", Who::kVisitor, Token::kRight, "POST", "/Main.srv",
         std::string("userid=Admin&password=") + kLeftoverPassword, 200, Login::kWrongLogin, userCount, "3"},
        {"the administrator's name with that user's password", Who::kVisitor, Token::kRight, "POST", "/Main.srv",
         std::string("userid=admin&password=") + kLeftoverPassword, 200, Login::kWrongLogin, userCount, "3"},
        // A mail user.
        {"mail user adds an account", Who::kMailUser, Token::kRight, "POST", "/UsersAdmin.srv", addUser, 200,
         testsupport::kLoginFormMark, userCount, "3"},
        {"mail user deletes another's corpus row", Who::kMailUser, Token::kRight, "GET", "/Bayesian.srv?Delete=22", "",
         200, Bayesian::kNotYours, "select count(*) from bayesian where bayesian_id = 22", "1"},
        {"mail user flips another's corpus row", Who::kMailUser, Token::kRight, "GET",
         "/Bayesian.srv?Status=22&ActiveStatus=0", "", 200, Bayesian::kNotYours,
         "select spam from bayesian where bayesian_id = 22", "0"},
        {"mail user flips a row that names nobody", Who::kMailUser, Token::kRight, "GET",
         "/Bayesian.srv?Status=23&ActiveStatus=0", "", 200, Bayesian::kNotYours,
         "select spam from bayesian where bayesian_id = 23", "0"},
        {"mail user's own row without the token", Who::kMailUser, Token::kNone, "GET",
         "/Bayesian.srv?Status=21&ActiveStatus=0", "", 200, notVerified,
         "select spam from bayesian where bayesian_id = 21", "0"},
        {"mail user's own row", Who::kMailUser, Token::kRight, "GET", "/Bayesian.srv?Status=21&ActiveStatus=0", "", 200,
         "marys mail", "select spam from bayesian where bayesian_id = 21", "1"},
        {"mail user answers a clear's question himself", Who::kMailUser, Token::kRight, "POST", "/Bayesian.srv",
         "Confirmed=yes&Clear=All", 200, Bayesian::kAdministratorOnly, "select count(*) from bayesian", "3"},
        {"mail user answers the question of another's row", Who::kMailUser, Token::kRight, "POST", "/Bayesian.srv",
         "Confirmed=yes&Delete=22", 200, Bayesian::kNotYours, "select count(*) from bayesian where bayesian_id = 22",
         "1"},
        {"mail user's report names another's corpus row", Who::kMailUser, Token::kRight, "POST", "/ReportSpam.srv",
         report + Base64::Encode("22"), 200, "does not match the corpus entry of its link",
         "select group_concat(spam) from bayesian where bayesian_id in (21, 22)", "1,0"},
        {"mail user's report without the token", Who::kMailUser, Token::kNone, "POST", "/ReportSpam.srv",
         report + Base64::Encode("21"), 200, notVerified, "select reported_spam from delivered", "0"},
        // The administrator, and pages of other sites riding on his session.
        {"a link from elsewhere rescues", Who::kAdministrator, Token::kNone, "GET", "/Quarantined.srv?Rescue=" + rescue,
         "", 200, notVerified, "select count(*) from white_listing where value = 'a@remote.test'", "0"},
        {"a made-up token rescues", Who::kAdministrator, Token::kWrong, "GET", "/Quarantined.srv?Rescue=" + rescue, "",
         200, notVerified, "select rescued from quarantined where quarantined_id = 5", "0"},
        {"an image from elsewhere deletes a list entry", Who::kAdministrator, Token::kNone, "GET",
         "/WhiteListing.srv?Delete=" + whiteId, "", 200, notVerified,
         "select count(*) from white_listing where value = 'keep@remote.test'", "1"},
        {"a delete's question answered from elsewhere", Who::kAdministrator, Token::kNone, "POST", "/WhiteListing.srv",
         "Confirmed=yes&Delete=" + whiteId, 200, notVerified,
         "select count(*) from white_listing where value = 'keep@remote.test'", "1"},
        {"a clear's question answered from elsewhere", Who::kAdministrator, Token::kNone, "POST", "/Bayesian.srv",
         "Confirmed=yes&Clear=All", 200, notVerified, "select count(*) from bayesian", "3"},
        {"a form from elsewhere adds a user", Who::kAdministrator, Token::kNone, "POST", "/UsersAdmin.srv", addUser,
         200, notVerified, userCount, "3"},
        {"a made-up token adds a user", Who::kAdministrator, Token::kWrong, "POST", "/UsersAdmin.srv", addUser, 200,
         notVerified, userCount, "3"},
        {"a link from elsewhere clears the corpus", Who::kAdministrator, Token::kNone, "GET", "/Bayesian.srv?Clear=All",
         "", 200, notVerified, "select count(*) from bayesian", "3"},
        {"a form from elsewhere posts the corpus batch", Who::kAdministrator, Token::kNone, "POST", "/Bayesian.srv",
         "k=22&c=1&s=2", 200, notVerified, "select count(*) from bayesian", "3"},
        {"a remote action from elsewhere", Who::kAdministrator, Token::kNone, "POST", "/SystemConfig.srv",
         "remoteAction=set&name=proxy_port&value=1", 200, notVerified,
         "select value from configure where "
         "name = 'proxy_port'",
         m_gateway.Program().Setting("proxy_port")},
        {"a link from elsewhere logs out", Who::kAdministrator, Token::kNone, "GET", "/Main.srv?Logout=yes", "", 200,
         notVerified, userCount, "3"},
        {"the rescue link opened shows the mail", Who::kAdministrator, Token::kNone, "GET",
         "/RescueQuarantine.srv?Rescue=" + rescue, "", 200, "<dd>held mail</dd>",
         "select rescued from quarantined where quarantined_id = 5", "0"},
        {"its button posted from elsewhere", Who::kAdministrator, Token::kNone, "POST", "/RescueQuarantine.srv",
         "Rescue=" + rescue, 200, notVerified, "select rescued from quarantined where quarantined_id = 5", "0"},
        {"a user named like the administrator is added", Who::kAdministrator, Token::kRight, "POST", "/UsersAdmin.srv",
         "UserName=ADMIN&UserPassword=pw&ConfirmPassword=pw&UserEmail=x%40local.test&UserAlias=&Index=0", 200,
         UsersAdmin::kAdministratorName, userCount, "3"},
        {"a user is renamed like the administrator", Who::kAdministrator, Token::kRight, "POST", "/UsersAdmin.srv",
         "UserName=admin&UserPassword=pw&ConfirmPassword=pw&UserEmail=m%40local.test&UserAlias=&Index=" +
             Stored("select user_id from user where user_name = 'mary'") +
             UserMarks(Stored("select user_id from user where user_name = 'mary'")),
         200, UsersAdmin::kAdministratorName, "select count(*) from user where user_name = 'mary'", "1"},
        {"the administrator takes a user's name", Who::kAdministrator, Token::kRight, "POST",
         "/ChangeSystemPassword.srv", "AdminUsername=Mary&AdminPassword=pw&ConfirmPassword=pw", 200,
         PasswordChangePage::kUserName, "select value from configure where name = 'admin_username'", "admin"},
        {"an edit without a password keeps the stored one", Who::kAdministrator, Token::kRight, "POST",
         "/UsersAdmin.srv",
         "UserName=mary&UserPassword=&ConfirmPassword=&UserEmail=m%40local.test&UserAlias=mary%40local.test"
         "&UserActive=on&Index=" +
             Stored("select user_id from user where user_name = 'mary'") +
             UserMarks(Stored("select user_id from user where user_name = 'mary'")),
         200, "Successfully updated user",
         "select user_email || ' ' || (user_password = '" +
             Stored("select user_password from user where user_name = 'mary'") +
             "') from user where user_name = 'mary'",
         "m@local.test 1"},
        {"the page's own rescue link only asks", Who::kAdministrator, Token::kRight, "GET",
         "/Quarantined.srv?Rescue=" + rescue, "", 200, MailViewPage::kRescueQuestion,
         "select rescued from quarantined where quarantined_id = 5", "0"},
        {"the administrator answers the rescue's question", Who::kAdministrator, Token::kRight, "POST",
         "/Quarantined.srv", "Confirmed=yes&Rescue=" + rescue, 200, "Successfully rescued email",
         "select rescued from quarantined where quarantined_id = 5", "1"},
    };
    for (const AccessCase& c : cases) {
        SCOPED_TRACE(c.name);
        PageBrowser browser = BrowserOf(c.who, c.token);
        const std::string session = browser.Session();
        const HttpAnswer answer =
            std::string(c.method) == "GET" ? browser.Get(c.target) : browser.Post(c.target, c.form);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_THAT(answer.body, HasSubstr(c.shown));
        EXPECT_EQ(Stored(c.query), c.stored);
        // No answer here begins a session, so none replaces the browser's.
        EXPECT_EQ(answer.Header("set-cookie"), "");
        EXPECT_EQ(answer.Header("x-frame-options"), "DENY");
        EXPECT_EQ(answer.Header("content-security-policy"), "frame-ancestors 'none'");
        EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff");
        if (c.status == 200) {
            EXPECT_EQ(answer.Header("cache-control"), "no-store");
        }
        if (!session.empty() && c.shown != testsupport::kLoginFormMark) {
            EXPECT_THAT(browser.Get("/Track.srv").body, Not(HasSubstr(testsupport::kLoginFormMark)))
                << "the login stays";
        }
    }
    // The account named like the administrator opened nothing.
    EXPECT_EQ(Stored("select value from configure where name = 'admin_username'"), "admin");
}

}  // namespace
