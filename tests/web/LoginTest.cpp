// The login of the administration pages against a real listener: the login
// form and its token, the JSON login action, logout, expiry, the
// administrator-only pages, the session made and renewed only at login, the
// account a session records, and the slowing down of guessed passwords.

#include "database/ConfigureTable.h"
#include "database/PasswordHash.h"
#include "database/UserTable.h"
#include "framework/Config.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/HeldClock.h"
#include "tests/web/PageBrowser.h"
#include "tests/web/WebServerFixture.h"
#include "web/Login.h"
#include "web/LoginThrottle.h"
#include "web/PendingPage.h"
#include "web/WebDynamicContentHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;
using testsupport::kLoginFormMark;
using testsupport::PageBrowser;

namespace {

// The logout link stands in the administrator's page but not in the login form, so finding it
// means the session is logged in.
constexpr const char* kLogoutMark = "Main.srv?Logout=yes";

class LoginTest : public testsupport::WebServerFixture {
protected:
    // m_database is a member and so exists before SetUp runs, which lets mary be stored here. The
    // administrator's login is not made here; the tests count on finding it.
    void SetUp() override
    {
        WebServerFixture::SetUp();
        WebConfigure::SetDocumentRoot(ZARN_WEBROOT_DIR);  // the shipped templates
        // The two pages differ in whom they admit: mary gets the login form at Main.srv and her
        // page at Quarantined.srv.
        WebDynamicContentHandler::AddServlet("/Main.srv", MakePointer<PendingPage>("Main.srv", "Main", false));
        WebDynamicContentHandler::AddServlet("/Quarantined.srv",
                                             MakePointer<PendingPage>("Quarantined.srv", "Quarantined", true));
        ASSERT_TRUE(UserTable().New("mary", "mary-secret", "mary@example.org", "mary@example.org", "1"));
    }

    // Each loopback address acts as a client of its own, since form tokens and the count of
    // failures are tied to the address.
    PageBrowser Browser(const std::string& source = "127.0.0.1") const { return PageBrowser(Port(), source); }

    // A browser logged in through the page's form.
    PageBrowser LoggedIn(const std::string& user, const std::string& password, const std::string& path = "/Main.srv")
    {
        PageBrowser browser = Browser();
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value;
        // after a failed login the browser is still returned.
        EXPECT_TRUE(browser.LogIn(user, password, path)) << user;
        return browser;
    }

    testsupport::TestDatabase m_database;
};

TEST_F(LoginTest, APageWithoutLoginAnswersTheLoginPageAndKeepsNothing)
{
    // The bare client sends just these bytes, so no cookie or token can influence the answer.
    HttpTestClient client(Port());
    const HttpAnswer answer = client.Exchange("GET /Main.srv HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_THAT(answer.body, HasSubstr(kLoginFormMark));
    EXPECT_THAT(answer.body, HasSubstr("action=\"/Main.srv\"")) << "the login leads back to the page";
    EXPECT_THAT(answer.body, HasSubstr("<h1>Login</h1>"));
    EXPECT_THAT(answer.body, testing::ContainsRegex("name=\"token\" value=\"[0-9]+-[0-9a-f]{32}\""));
    EXPECT_THAT(answer.body, Not(HasSubstr("[$")));
    EXPECT_EQ(answer.Header("set-cookie"), "") << "a visitor gets no session";
    EXPECT_EQ(answer.Header("cache-control"), "no-store");
    EXPECT_EQ(answer.Header("x-frame-options"), "DENY");
    EXPECT_EQ(answer.Header("content-security-policy"), "frame-ancestors 'none'");
    EXPECT_EQ(answer.Header("x-content-type-options"), "nosniff");
}

TEST_F(LoginTest, AWrongPasswordKeepsTheLoginPageWithItsError)
{
    // The name finds its account in any case; the password keeps its case.
    for (const char* form : {"userid=admin&password=wrong", "userid=Admin&password=Quinzelt",
                             "userid=admin&password=", "userid=&password=", "userid=nobody&password=quinzelt",
                             "userid=mary&password=Mary-secret"}) {
        // A new login in each round gives the refused attempt a session to end. Its success also
        // starts the address's count of failures afresh, so the forms are answered as wrong and
        // not held back.
        PageBrowser browser = LoggedIn("mary", "mary-secret", "/Quarantined.srv");
        const HttpAnswer answer = browser.Post("/Main.srv", form);
        EXPECT_THAT(answer.body, HasSubstr("UserID Password incorrect")) << form;
        EXPECT_THAT(answer.body, HasSubstr(kLoginFormMark)) << form;
        EXPECT_EQ(answer.Header("set-cookie"), "") << form;
        // False only for the form with an empty name, which is answered as wrong but leaves mary
        // logged in. A name with an empty password, as in "userid=admin&password=", does count as
        // an attempt.
        const bool attempted = std::string(form).find("userid=&") == std::string::npos;
        EXPECT_EQ(browser.Get("/Quarantined.srv").body.find(kLoginFormMark) != std::string::npos, attempted)
            << form << ": a refused attempt ends the login it came from";
    }
}

TEST_F(LoginTest, ALoginMakesASessionAndAnotherLoginChangesItsId)
{
    PageBrowser browser = Browser();
    // The page is fetched first because its form carries the token that the login post must send
    // back.
    browser.Get("/Quarantined.srv");
    const HttpAnswer first = browser.Post("/Quarantined.srv", "userid=mary&password=mary-secret");
    EXPECT_THAT(first.body, HasSubstr("Quarantined.srv?Logout=yes"));
    // MatchesRegex compares the whole header, so an attribute added to the cookie or left out
    // fails here too.
    EXPECT_THAT(first.Header("set-cookie"), testing::MatchesRegex("sessionid=[0-9a-f]{32}; HttpOnly; SameSite=Strict"));
    const std::string before = browser.Session();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(browser.Get("/Quarantined.srv").Header("set-cookie"), "") << "a known session is not announced again";

    ASSERT_TRUE(browser.LogIn("admin", "quinzelt", "/Main.srv"));
    const std::string after = browser.Session();
    // An id handed out before this login must not gain the administrator's rights, so the login
    // has to replace it.
    EXPECT_NE(after, before);
    // The title comes from the request and must be escaped: <Start> arrives as &lt;Start&gt;.
    EXPECT_THAT(browser.Get("/Main.srv?menu_title=Status&menu_selected=<Start>").body,
                HasSubstr("<h1>Status-&gt;&lt;Start&gt;</h1>"));
    browser.SetSession(before);
    EXPECT_THAT(browser.Get("/Quarantined.srv").body, HasSubstr(kLoginFormMark)) << "the old id is worthless";
}

TEST_F(LoginTest, LogoutNeedsTheSessionsToken)
{
    PageBrowser browser = LoggedIn("admin", "quinzelt");
    // The copy has the same session and differs only in holding back the token, so the refusal can
    // have no other cause.
    PageBrowser elsewhere = browser;
    elsewhere.SendToken(false);
    const HttpAnswer refused = elsewhere.Get("/Main.srv?Logout=yes");
    EXPECT_THAT(refused.body, HasSubstr(Login::kNotVerified));
    EXPECT_THAT(browser.Get("/Main.srv").body, HasSubstr(kLogoutMark)) << "still logged in";

    EXPECT_THAT(browser.Get("/Main.srv?Logout=yes").body, HasSubstr(kLoginFormMark));
    // Asked again without the logout parameter, to show that the session itself has ended and not
    // just that one answer was the form.
    EXPECT_THAT(browser.Get("/Main.srv").body, HasSubstr(kLoginFormMark));
}

// The process's clock is held: a login unused for longer than
// expire_login_minutes has ended, unless expiry is off.
TEST_F(LoginTest, ALoginExpiresUnlessExpiryIsOff)
{
    // Held before the first login, so that the time of a login and the later checks come from the
    // same clock.
    testsupport::HeldClock clock;
    ConfigureTable settings;
    ASSERT_TRUE(settings.Update("expire_login_minutes", "3"));
    PageBrowser expiring = LoggedIn("admin", "quinzelt");
    clock.Advance(2min);
    EXPECT_THAT(expiring.Get("/Main.srv").body, HasSubstr(kLogoutMark)) << "used within its time";
    // The page fetched at minute 2 counts as a use, so the idle time here is 4 minutes, which is
    // over the limit of 3.
    clock.Advance(4min);
    EXPECT_THAT(expiring.Get("/Main.srv").body, HasSubstr(kLoginFormMark));

    ASSERT_TRUE(settings.Update("use_expire_login", "0"));
    PageBrowser lasting = LoggedIn("admin", "quinzelt");
    // The limit of 3 minutes is still stored; with expiry off, 600 idle minutes do not matter.
    clock.Advance(600min);
    EXPECT_THAT(lasting.Get("/Main.srv").body, HasSubstr(kLogoutMark));

    ASSERT_TRUE(settings.Update("use_expire_login", "1"));
    ASSERT_TRUE(settings.Update("expire_login_minutes", "10"));
    PageBrowser normal = LoggedIn("admin", "quinzelt");
    // 9 idle minutes are within the new limit of 10 but would be past the old one of 3, so this
    // also shows that a changed limit takes hold while the server runs.
    clock.Advance(9min);
    EXPECT_THAT(normal.Get("/Main.srv").body, HasSubstr(kLogoutMark));
}

// A mail user who logs in on an administrator page's form is logged in and
// sent to his own start page, never shown the administrator's.
TEST_F(LoginTest, AMailUserNeverSeesAnAdministratorPage)
{
    PageBrowser browser = Browser();
    EXPECT_THAT(browser.Get("/Main.srv").body, HasSubstr("action=\"/Main.srv\""));
    const HttpAnswer sent = browser.Post("/Main.srv", "userid=mary&password=mary-secret");
    // 303 makes a browser fetch the target with GET, so the name and password are not posted a
    // second time.
    EXPECT_EQ(sent.status, 303);
    EXPECT_EQ(sent.Header("location"), std::string("/") + Login::kDefaultTarget);
    EXPECT_THAT(sent.body, Not(HasSubstr(kLogoutMark)));
    // The login itself succeeded: the cookie comes with the redirect, and the next request uses
    // it.
    EXPECT_THAT(sent.Header("set-cookie"), testing::StartsWith("sessionid="));
    EXPECT_THAT(browser.Get(sent.Header("location")).body, HasSubstr("Quarantined.srv?Logout=yes"));
    EXPECT_THAT(browser.Get("/Main.srv").body, HasSubstr(kLoginFormMark));

    // The same user by the other way in, through her own page's form, has the same rights.
    PageBrowser user = LoggedIn("mary", "mary-secret", "/Quarantined.srv");
    EXPECT_THAT(user.Get("/Quarantined.srv").body, HasSubstr("Quarantined.srv?Logout=yes"));
    EXPECT_THAT(user.Get("/Main.srv").body, HasSubstr(kLoginFormMark));
}

// Rights come from the account a session logged in as: a renamed
// administrator keeps his, and a user who takes the old name gets none.
TEST_F(LoginTest, RightsFollowTheAccountNotTheName)
{
    PageBrowser administrator = LoggedIn("admin", "quinzelt");
    // The rename happens under a live session. Were its rights looked up by the name used at
    // login, the next request would lose them.
    ASSERT_TRUE(ConfigureTable().Update("admin_username", "chief"));
    EXPECT_THAT(administrator.Get("/Main.srv").body, HasSubstr(kLogoutMark));

    // The name is free for a mail user only because the administrator has just given it up.
    ASSERT_TRUE(UserTable().New("admin", "user-secret", "a@example.org", "a@example.org", "1"));
    PageBrowser user = Browser();
    user.Get("/Main.srv");
    EXPECT_EQ(user.Post("/Main.srv", "userid=admin&password=user-secret").status, 303) << "to a mail user's page";
    ASSERT_TRUE(user.LogIn("admin", "user-secret", "/Quarantined.srv"));
    EXPECT_THAT(user.Get("/Main.srv").body, HasSubstr(kLoginFormMark));
    // "CHIEF" differs from the stored "chief" only in case and is still taken, as names are
    // compared without regard to case.
    EXPECT_FALSE(UserTable().New("CHIEF", "x", "c@example.org", "c@example.org", "1"))
        << "the administrator's name is nobody else's";
}

// A login post must carry the token of a login form this program served to
// this address: another site's page cannot log a visitor in (and so never
// replaces his session).
TEST_F(LoginTest, ALoginWithoutTheFormsTokenIsRefusedAndSetsNoCookie)
{
    PageBrowser other = Browser("127.0.0.2");
    other.Get("/Main.srv");
    const std::string otherAddressToken = other.Token();
    struct Case {
        const char* name;
        std::string token;
    };
    // The made-up token has the shape of a real one, digits, a hyphen and 32 hex digits, so only a
    // check of its value can refuse it.
    const Case cases[] = {
        {"no token", ""},
        {"a made-up token", "1700000000-00112233445566778899aabbccddeeff"},
        {"the token of another address", otherAddressToken},
        {"a session id for a token", "0123456789abcdef0123456789abcdef"},
    };
    for (const Case& c : cases) {
        HttpTestClient client(Port());
        // Name and password are right in each case, which leaves the token as the one reason for
        // the refusal.
        const std::string form = "userid=admin&password=quinzelt&token=" + c.token;
        const HttpAnswer answer = client.Exchange(
            "POST /Main.srv HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
            std::to_string(form.size()) + "\r\n\r\n" + form);
        EXPECT_THAT(answer.body, HasSubstr(Login::kNotVerified)) << c.name;
        EXPECT_THAT(answer.body, HasSubstr(kLoginFormMark)) << c.name;
        EXPECT_EQ(answer.Header("set-cookie"), "") << c.name;
    }
}

TEST_F(LoginTest, TheJsonLoginActionIsPostedWithTheFormsToken)
{
    Config::Set("use_remote_action", "1");
    PageBrowser browser = Browser();
    browser.Get("/Main.srv");
    // The remoteAction field turns the answer into JSON, though the address and the token are
    // those of the form. The login is a full one: the page fetched next shows the logout link.
    const HttpAnswer good = browser.Post("/Main.srv", "remoteAction=login&userid=admin&password=quinzelt");
    EXPECT_EQ(good.body, "{\"remoteActionResponse\":\"success\"}");
    EXPECT_EQ(good.Header("content-type"), "application/json; charset=utf-8");
    EXPECT_THAT(browser.Get("/Main.srv").body, HasSubstr(kLogoutMark));

    PageBrowser stranger = Browser();
    stranger.Get("/Main.srv");
    EXPECT_EQ(stranger.Post("/Main.srv", "remoteAction=login&userid=admin&password=x").body,
              "{\"remoteActionResponse\":\"failed\", \"message\":\"UserID Password incorrect\"}");
    // An action other than login fails with the same message, even with the right password.
    EXPECT_EQ(stranger.Post("/Main.srv", "remoteAction=logout&userid=admin&password=quinzelt").body,
              "{\"remoteActionResponse\":\"failed\", \"message\":\"UserID Password incorrect\"}");
    stranger.SendToken(false);
    const HttpAnswer unverified = stranger.Post("/Main.srv", "remoteAction=login&userid=admin&password=quinzelt");
    EXPECT_EQ(unverified.body,
              "{\"remoteActionResponse\":\"failed\", \"message\":\"The request could not be "
              "verified; nothing was changed.\"}");
    EXPECT_EQ(unverified.Header("set-cookie"), "");

    HttpTestClient client(Port());
    // The right name and password in the address of a GET log nobody in; the refusal is in JSON as
    // well, since the request named a remote action.
    const HttpAnswer byGet =
        client.Exchange("GET /Main.srv?remoteAction=login&userid=admin&password=quinzelt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(byGet.status, 405);
    EXPECT_EQ(byGet.Header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(byGet.Header("set-cookie"), "");
}

// After five failures in a row an address waits; the owner logs in from
// another address all the while, and a success starts the count afresh.
TEST_F(LoginTest, GuessesFromOneAddressAreHeldBackThereOnly)
{
    PageBrowser guesser = Browser("127.0.0.3");
    guesser.Get("/Main.srv");
    // The last of these failures is still answered as a wrong password; the wait starts with the
    // post after it. With five free failures, the sixth post is the first one held back.
    for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
        EXPECT_THAT(guesser.Post("/Main.srv", "userid=admin&password=guess" + std::to_string(i)).body,
                    HasSubstr(Login::kWrongLogin));
    }
    // The password is right on purpose: if it were let through during the wait, the answer would
    // tell a guesser which guess was good.
    const HttpAnswer held = guesser.Post("/Main.srv", "userid=admin&password=quinzelt");
    EXPECT_EQ(held.status, 429);
    EXPECT_THAT(held.body, HasSubstr(Login::kTryLater)) << "even the right password waits";
    EXPECT_EQ(held.Header("set-cookie"), "");
    EXPECT_THAT(guesser.Post("/Main.srv", "userid=mary&password=mary-secret").body, HasSubstr(Login::kTryLater))
        << "the wait is the address's";

    // A client that keeps its connection cannot stream tries on it.
    HttpTestClient kept(Port(), "127.0.0.3");
    // The token is valid on this new connection because it was served to the same address,
    // 127.0.0.3.
    const std::string form = "userid=admin&password=guess&token=" + guesser.Token();
    const std::string post =
        "POST /Main.srv HTTP/1.1\r\nConnection: keep-alive\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(form.size()) + "\r\n\r\n" + form;
    const HttpAnswer refused = kept.Exchange(post);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(refused.Header("connection"), "close");
    // Status 0 means no answer came: the server closed the connection although the request had
    // asked to keep it.
    EXPECT_EQ(kept.Exchange(post).status, 0) << "the connection ended with the refusal";

    EXPECT_TRUE(Browser("127.0.0.4").LogIn("admin", "quinzelt", "/Main.srv")) << "the owner from elsewhere";
}

// A refused login costs the same work whatever the name, as much as the
// dearest stored hash, also after the count of new hashes changed; a login
// makes its stored hash again at the current count.
TEST_F(LoginTest, ARefusalCostsTheSameWhateverTheNameAndALoginRehashes)
{
    // The administrator and mary were hashed at the tests' count.
    const int before = PasswordHash::Iterations();
    // Only new hashes follow this setting; the two stored ones keep the old count until their
    // accounts log in.
    Config::Set(PasswordHash::kIterationsSetting, std::to_string(3 * before));
    int address = 10;
    const auto cost = [&](const std::string& form) {
        PageBrowser browser = Browser("127.0.0." + std::to_string(++address));
        browser.Get("/Main.srv");
        // Read after the form was fetched, so the difference covers the login post alone. The
        // count is shared by the whole process, so nothing else may hash passwords meanwhile.
        const uint64_t spent = PasswordHash::IterationsSpent();
        const HttpAnswer answer = browser.Post("/Main.srv", form);
        EXPECT_THAT(answer.body, HasSubstr(Login::kWrongLogin)) << form;
        return PasswordHash::IterationsSpent() - spent;
    };
    // A mail user, a name of nobody, the administrator in two spellings, and his name with a
    // trailing blank, which %20 stands for.
    const char* const refused[] = {"userid=mary&password=wrong", "userid=nobody&password=wrong",
                                   "userid=admin&password=wrong", "userid=Admin&password=wrong",
                                   "userid=admin%20&password=Quinzelt"};
    for (const char* form : refused) {
        // Still the old count, although the setting is three times as high, because no stored hash
        // has been made at the new one yet.
        EXPECT_EQ(cost(form), static_cast<uint64_t>(before)) << form;
    }

    // This login stores the administrator's hash again at three times the count, while mary's
    // stays at the old one.
    ASSERT_TRUE(Browser().LogIn("admin", "quinzelt", "/Main.srv"));
    EXPECT_EQ(PasswordHash::CostOf(ConfigureTable::Text(setting::kAdminPassword)), 3 * before);
    for (const char* form : refused) {
        // mary's own hash would cost only a third of this. The refusal is brought up to the
        // dearest one, so the time taken does not tell which names exist.
        EXPECT_EQ(cost(form), static_cast<uint64_t>(3 * before)) << form << ": as the dearest stored hash";
    }
    ASSERT_TRUE(Browser().LogIn("mary", "mary-secret"));
    // mary is the only user SetUp stored, so she is at index 0.
    EXPECT_EQ(PasswordHash::CostOf(UserTable().GetUsers().at(0)->GetPassword()), 3 * before);
}

// The update server's values reach the login page escaped, and only when
// they name a version newer than this program's.
TEST_F(LoginTest, TheLoginPageShowsOnlyANewerVersionEscaped)
{
    struct Case {
        std::string number;
        std::string address;
        bool shown;
        std::string wanted;
    };
    // The rows cover a plain newer version, markup in the number and in the address, an address
    // that is not a web link and gives way to the product page, the program's own version, which
    // is not newer, and a text that is no version.
    const Case cases[] = {
        {"99.0.0.0", "https://updates.example/zarn", true, "href=\"https://updates.example/zarn\""},
        {"9.9.9.99<b>", "https://updates.example/?a=\"><script>", true, "9.9.9.99&lt;b&gt;"},
        {"99.0.0.0", "https://updates.example/?a=\"><script>", true, "?a=&quot;&gt;&lt;script&gt;"},
        {"99.0.0.0", "javascript:alert(1)", true, std::string("href=\"") + Login::kProductPage + "\""},
        {Config::GetVersionText(), "https://updates.example/zarn", false, ""},
        {"no version", "https://updates.example/zarn", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number + " " + c.address);
        // The lookup refers to c, so it must be taken away before this round ends; the request is
        // answered in between.
        Login::SetVersionLookup([&c](const std::string& name, const std::string&) {
            return name == "VersionNumber" ? c.number : c.address;
        });
        HttpTestClient client(Port());
        const std::string body = client.Exchange("GET /Main.srv HTTP/1.1\r\n\r\n").body;
        Login::SetVersionLookup(nullptr);
        EXPECT_EQ(body.find("is available") != std::string::npos, c.shown) << body;
        // An empty wanted text is found in every body, so the rows that show nothing are decided
        // by the check above.
        EXPECT_THAT(body, HasSubstr(c.wanted));
        EXPECT_THAT(body, Not(HasSubstr("<script>")));
        EXPECT_THAT(body, Not(HasSubstr("javascript:")));
    }
}

}  // namespace
