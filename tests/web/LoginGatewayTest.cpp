// Logins against the real program from outside: one account's many logins
// and the others' sessions, the administrator's login in a store full of
// users' logins, a flood of names of nobody and the administrator's usual
// address, usual addresses after a restart, the stored hash made again at
// a login, and what a returning administrator sees after his login expired
// or was used from elsewhere.

#include "database/ConfigureTable.h"
#include "database/PasswordHash.h"
#include "database/UserTable.h"
#include "framework/Config.h"
#include "tests/web/HttpTestClient.h"
#include "tests/web/PageBrowser.h"
#include "tests/web/PageGateway.h"
#include "web/Login.h"
#include "web/LoginQueue.h"
#include "web/LoginThrottle.h"
#include "web/WebSessionManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::kAdminPassword;
using testsupport::kLoginFormMark;
using testsupport::kUser;
using testsupport::kUserPassword;
using testsupport::PageBrowser;

namespace {

constexpr const char* kAdminPage = "Main.srv?Logout=yes";
constexpr const char* kUserPage = "Quarantined.srv?Logout=yes";

// Tries of names of nobody from the address, its free ones, on one kept
// connection as a flood would send them: how many were refused as wrong.
int TriesOfNobody(uint16_t port, const std::string& source, const std::string& names)
{
    testsupport::HttpTestClient client(port, source);
    const std::string keep = "Host: 127.0.0.1\r\nConnection: keep-alive\r\n";
    const std::string token = PageBrowser::TokenOf(client.Exchange("GET /Main.srv HTTP/1.1\r\n" + keep + "\r\n").body);
    int refused = 0;
    for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
        const std::string form = "userid=" + names + std::to_string(i) + "&password=guess&token=" + token;
        const HttpAnswer answer = client.Exchange(
            "POST /Main.srv HTTP/1.1\r\n" + keep +
            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(form.size()) +
            "\r\n\r\n" + form);
        refused += answer.body.find(Login::kWrongLogin) != std::string::npos ? 1 : 0;
    }
    return refused;
}

// Wrong passwords for the name from four new addresses, five each: enough
// to hold the account back for new addresses.
void HoldTheAccountBack(testsupport::PageGateway& gateway, const std::string& name, const std::string& page)
{
    static int guessers = 0;
    for (int a = 0; a < 4; ++a) {
        PageBrowser guesser(gateway.WebPort(), "127.0.90." + std::to_string(++guessers));
        guesser.Get(page);
        for (int i = 0; i < LoginThrottle::kAddressFreeFailures; ++i) {
            ASSERT_THAT(guesser.Post(page, "userid=" + name + "&password=guess").body, HasSubstr(Login::kWrongLogin));
        }
    }
}

// Whether the browser's session is logged in: its page, not the login form.
bool LoggedIn(PageBrowser& browser, const std::string& path, const char* mark)
{
    return browser.Get(path).body.find(mark) != std::string::npos;
}

// One account's many logins end only its own oldest; the others' stay, and
// when nothing but the others' logins is left, a new login is refused.
TEST(LoginGatewayTest, OneAccountsLoginsNeverPushOutAnothers)
{
    testsupport::PageGateway gateway;
    testsupport::GatewaySetup setup;
    setup.settings = "max_web_session=12\n";
    setup.seed = [] {
        ASSERT_TRUE(UserTable().New("bob", "bob-secret", "bob@local.test", "bob@local.test", "1"));
        ASSERT_TRUE(UserTable().New("carol", "carol-secret", "carol@local.test", "carol@local.test", "1"));
    };
    ASSERT_TRUE(gateway.Start(setup)) << gateway.Program().Failure();

    PageBrowser administrator = gateway.Admin();
    std::vector<PageBrowser> mary;
    for (int i = 0; i < 25; ++i) {
        mary.push_back(gateway.User());
    }
    EXPECT_TRUE(LoggedIn(administrator, "/Main.srv", kAdminPage)) << "25 logins of one user leave him in";
    for (size_t i = 0; i < mary.size(); ++i) {
        const bool newest = i >= mary.size() - WebSessionManager::kSessionsPerAccount;
        EXPECT_EQ(LoggedIn(mary[i], "/Quarantined.srv", kUserPage), newest) << i;
    }

    // The store: the administrator and mary's ten; bob's login takes the last place.
    PageBrowser bob = gateway.Browser();
    ASSERT_TRUE(bob.LogIn("bob", "bob-secret"));
    PageBrowser carol = gateway.Browser();
    carol.Get("/Quarantined.srv");
    const HttpAnswer refused = carol.Post("/Quarantined.srv", "userid=carol&password=carol-secret");
    EXPECT_THAT(refused.body, HasSubstr(Login::kNoRoom));
    EXPECT_THAT(refused.body, HasSubstr(kLoginFormMark));
    EXPECT_EQ(refused.Header("set-cookie"), "");

    PageBrowser bobAgain = gateway.Browser();
    ASSERT_TRUE(bobAgain.LogIn("bob", "bob-secret")) << "his own oldest makes room";
    EXPECT_FALSE(LoggedIn(bob, "/Quarantined.srv", kUserPage));
    EXPECT_TRUE(LoggedIn(administrator, "/Main.srv", kAdminPage));
    EXPECT_TRUE(LoggedIn(mary.back(), "/Quarantined.srv", kUserPage));
    EXPECT_EQ(gateway.Stop(), 0);
}

// Names of nobody from more addresses than the throttle keeps records of,
// five each, leave no trace of their own: the administrator keeps his
// usual address, where four addresses' wrong passwords afterwards hold his
// account back only elsewhere. The first wait is an hour, so no answer
// depends on how fast the requests are.
TEST(LoginGatewayTest, AFloodOfNamesOfNobodyLeavesTheAdministratorHisUsualAddress)
{
    testsupport::PageGateway gateway;
    testsupport::GatewaySetup setup;
    constexpr int kRecords = 50;
    setup.settings = "login_first_wait=3600\nlogin_records=" + std::to_string(kRecords) + "\n";
    ASSERT_TRUE(gateway.Start(setup)) << gateway.Program().Failure();
    const std::string usual = "127.0.0.5";
    ASSERT_TRUE(PageBrowser(gateway.WebPort(), usual).LogIn("admin", kAdminPassword, "/Main.srv"));

    // No more tries at once than passwords are checked at once: none is
    // turned away, so each is counted.
    const int threads = static_cast<int>(std::min<size_t>(8, LoginQueue::DefaultPlaces()));
    constexpr int kAddresses = 2 * kRecords;
    std::atomic<int> next{0};
    std::atomic<int> refusals{0};
    std::vector<std::thread> flood;
    for (int t = 0; t < threads; ++t) {
        flood.emplace_back([&] {
            for (int a = next++; a < kAddresses; a = next++) {
                refusals += TriesOfNobody(gateway.WebPort(), "127.0.100." + std::to_string(a + 1),
                                          "nobody" + std::to_string(a) + "x");
            }
        });
    }
    for (std::thread& thread : flood) {
        thread.join();
    }
    ASSERT_EQ(refusals.load(), kAddresses * LoginThrottle::kAddressFreeFailures);

    HoldTheAccountBack(gateway, "admin", "/Main.srv");
    PageBrowser elsewhere(gateway.WebPort(), "127.0.91.1");
    elsewhere.Get("/Main.srv");
    EXPECT_EQ(elsewhere.Post("/Main.srv", std::string("userid=admin&password=") + kAdminPassword).status, 429)
        << "his account waits for new addresses";
    EXPECT_TRUE(PageBrowser(gateway.WebPort(), usual).LogIn("admin", kAdminPassword, "/Main.srv"))
        << "but not at his usual one";
    EXPECT_EQ(gateway.Stop(), 0);
}

// The addresses an account logged in from are kept with it: after a
// restart, an account held back by wrong passwords from four addresses
// still lets its owner in from his usual one, and only there.
TEST(LoginGatewayTest, UsualAddressesOutliveARestart)
{
    testsupport::PageGateway gateway;
    testsupport::GatewaySetup setup;
    setup.settings = "login_first_wait=3600\n";
    ASSERT_TRUE(gateway.Start(setup)) << gateway.Program().Failure();
    struct Case {
        const char* name;
        const char* password;
        const char* page;
        const char* usual;
        const char* elsewhere;
    };
    const Case cases[] = {
        {"admin", kAdminPassword, "/Main.srv", "127.0.0.5", "127.0.91.1"},
        {kUser, kUserPassword, "/Quarantined.srv", "127.0.0.6", "127.0.91.2"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(PageBrowser(gateway.WebPort(), "127.0.0.9").LogIn(c.name, c.password, c.page)) << c.name;
        ASSERT_TRUE(PageBrowser(gateway.WebPort(), c.usual).LogIn(c.name, c.password, c.page)) << c.name;
    }
    EXPECT_EQ(gateway.Stop(), 0);
    ASSERT_TRUE(gateway.Program().Restart()) << gateway.Program().Failure();

    for (const Case& c : cases) {
        HoldTheAccountBack(gateway, c.name, c.page);
        PageBrowser elsewhere(gateway.WebPort(), c.elsewhere);
        elsewhere.Get(c.page);
        EXPECT_EQ(elsewhere.Post(c.page, std::string("userid=") + c.name + "&password=" + c.password).status, 429)
            << c.name;
        EXPECT_TRUE(PageBrowser(gateway.WebPort(), c.usual).LogIn(c.name, c.password, c.page)) << c.name;
    }
    EXPECT_EQ(gateway.Stop(), 0);
}

// A store of four sessions full of two users' logins: the administrator's
// login ends the idlest of the account that holds the most; a third user's
// login is still refused, and the administrator's again ends only his own.
TEST(LoginGatewayTest, TheAdministratorLogsInWhenUsersFillTheStore)
{
    testsupport::PageGateway gateway;
    testsupport::GatewaySetup setup;
    setup.settings = "max_web_session=4\n";
    setup.seed = [] {
        ASSERT_TRUE(UserTable().New("bob", "bob-secret", "bob@local.test", "bob@local.test", "1"));
        ASSERT_TRUE(UserTable().New("carol", "carol-secret", "carol@local.test", "carol@local.test", "1"));
    };
    ASSERT_TRUE(gateway.Start(setup)) << gateway.Program().Failure();
    std::vector<PageBrowser> users;
    for (int i = 0; i < 2; ++i) {
        users.push_back(gateway.User());
        users.push_back(gateway.Browser());
        ASSERT_TRUE(users.back().LogIn("bob", "bob-secret"));
    }
    const auto usersIn = [&users] {
        return std::count_if(users.begin(), users.end(),
                             [](PageBrowser& user) { return LoggedIn(user, "/Quarantined.srv", kUserPage); });
    };
    ASSERT_EQ(usersIn(), 4);

    PageBrowser administrator = gateway.Browser();
    EXPECT_TRUE(administrator.LogIn("admin", kAdminPassword, "/Main.srv")) << "the store is full of users";
    EXPECT_EQ(usersIn(), 3);
    PageBrowser carol = gateway.Browser();
    carol.Get("/Quarantined.srv");
    EXPECT_THAT(carol.Post("/Quarantined.srv", "userid=carol&password=carol-secret").body, HasSubstr(Login::kNoRoom));

    PageBrowser again = gateway.Browser();
    EXPECT_TRUE(again.LogIn("admin", kAdminPassword, "/Main.srv"));
    EXPECT_EQ(usersIn(), 3) << "his own login made room";
    EXPECT_FALSE(LoggedIn(administrator, "/Main.srv", kAdminPage));
    EXPECT_EQ(gateway.Stop(), 0);
}

// A session id shown from another address ends the session; its owner's
// next request says so rather than that it expired. The other address is
// told nothing of it.
TEST(LoginGatewayTest, ASessionUsedFromAnotherAddressTellsItsOwnerWhyItEnded)
{
    testsupport::PageGateway gateway;
    ASSERT_TRUE(gateway.Start()) << gateway.Program().Failure();
    PageBrowser owner(gateway.WebPort(), "127.0.0.5");
    ASSERT_TRUE(owner.LogIn("admin", kAdminPassword, "/Main.srv"));
    PageBrowser thief(gateway.WebPort(), "127.0.0.6");
    thief.SetSession(owner.Session());
    const HttpAnswer stolen = thief.Get("/Main.srv");
    EXPECT_THAT(stolen.body, HasSubstr(kLoginFormMark));
    EXPECT_THAT(stolen.body, Not(HasSubstr(Login::kSessionTakenOver)));

    const HttpAnswer told = owner.Get("/Main.srv");
    EXPECT_THAT(told.body, HasSubstr(kLoginFormMark));
    EXPECT_THAT(told.body, HasSubstr(Login::kSessionTakenOver));
    EXPECT_THAT(told.body, Not(HasSubstr(Login::kSessionExpired)));
    EXPECT_TRUE(owner.LogIn("admin", kAdminPassword, "/Main.srv"));
    EXPECT_THAT(owner.Get("/Main.srv").body, HasSubstr(kAdminPage));
    EXPECT_EQ(gateway.Stop(), 0);
}

// Passwords stored at another count than the program's are stored again at
// its count by their next login, and only by a login.
TEST(LoginGatewayTest, ALoginStoresItsPasswordAgainAtTheCurrentCount)
{
    testsupport::PageGateway gateway;
    testsupport::GatewaySetup setup;
    setup.seed = [] {
        const std::string programs = Config::Text(setting::kPbkdf2Iterations);
        Config::Set(PasswordHash::kIterationsSetting, "2000");
        ASSERT_TRUE(ConfigureTable().Update(setting::kAdminPassword, PasswordHash::Hash(kAdminPassword)));
        const int mary = UserTable().GetUsers().at(0)->GetUserId();
        ASSERT_TRUE(UserTable().Update(mary, kUser, std::string(kUserPassword), "", "", "1"));
        Config::Set(PasswordHash::kIterationsSetting, programs);
    };
    ASSERT_TRUE(gateway.Start(setup)) << gateway.Program().Failure();
    const auto counts = [&gateway] {
        return std::to_string(PasswordHash::CostOf(gateway.Program().Setting("admin_password"))) + " " +
               std::to_string(PasswordHash::CostOf(
                   gateway.Program().Query("select user_password from user where user_name = 'mary'").at(0)));
    };
    ASSERT_EQ(counts(), "2000 2000");

    PageBrowser guesser = gateway.Browser();
    EXPECT_FALSE(guesser.LogIn("admin", "wrong", "/Main.srv"));
    EXPECT_FALSE(guesser.LogIn(kUser, "wrong"));
    EXPECT_EQ(counts(), "2000 2000") << "a wrong password stores nothing";

    EXPECT_TRUE(gateway.Browser().LogIn("admin", kAdminPassword, "/Main.srv"));
    EXPECT_TRUE(gateway.Browser().LogIn(kUser, kUserPassword));
    const std::string now = std::to_string(PasswordHash::kMinimumIterations);
    EXPECT_EQ(counts(), now + " " + now);
    EXPECT_TRUE(gateway.Browser().LogIn("admin", kAdminPassword, "/Main.srv"));
    EXPECT_TRUE(gateway.Browser().LogIn(kUser, kUserPassword));
    EXPECT_EQ(gateway.Stop(), 0);
}

// A form posted after the login expired: the login page says so (no wrong
// password was typed), applies nothing, and its form leads back to the page.
TEST(LoginGatewayTest, AFormPostedAfterTheLoginExpiredLeadsBackToItsPageAfterTheLogin)
{
    testsupport::PageGateway gateway;
    testsupport::GatewaySetup setup;
    // A negative period has always passed: every request after a login finds it expired.
    setup.database = {{"expire_login_minutes", "-1"}};
    ASSERT_TRUE(gateway.Start(setup)) << gateway.Program().Failure();
    const std::string stored = gateway.Program().Setting("view_body_max");

    PageBrowser administrator = gateway.Browser();
    ASSERT_TRUE(administrator.LogIn("admin", kAdminPassword, "/General.srv"));
    const HttpAnswer expired = administrator.Post("/General.srv", "ViewBodyMax=300");
    EXPECT_THAT(expired.body, HasSubstr(Login::kSessionExpired));
    EXPECT_THAT(expired.body, Not(HasSubstr(Login::kWrongLogin)));
    EXPECT_THAT(expired.body, HasSubstr("action=\"/General.srv\""));
    EXPECT_EQ(gateway.Program().Setting("view_body_max"), stored);

    const HttpAnswer back = administrator.Post("/General.srv", std::string("userid=admin&password=") + kAdminPassword);
    EXPECT_THAT(back.body, HasSubstr("<h1>Settings-&gt;General</h1>"));
    EXPECT_THAT(back.body, HasSubstr("General.srv?Logout=yes"));
    EXPECT_EQ(gateway.Program().Setting("view_body_max"), stored) << "nothing of the expired post";

    EXPECT_THAT(administrator.Get("/Action.srv").body, HasSubstr(Login::kSessionExpired)) << "a link as well";
    struct Case {
        const char* name;
        std::string cookie;
        bool expired;
    };
    PageBrowser loggedOut = gateway.Admin();
    loggedOut.Get("/Main.srv?Logout=yes");
    const Case cases[] = {
        {"no session", "", false},
        {"after a logout", loggedOut.Session(), false},
        {"a session that is gone", "0123456789abcdef0123456789abcdef", true},
    };
    for (const Case& c : cases) {
        PageBrowser browser = gateway.Browser();
        browser.SetSession(c.cookie);
        const HttpAnswer answer = browser.Post("/General.srv", "ViewBodyMax=300");
        EXPECT_THAT(answer.body, HasSubstr(kLoginFormMark)) << c.name;
        EXPECT_EQ(answer.body.find(Login::kSessionExpired) != std::string::npos, c.expired) << c.name;
        EXPECT_THAT(answer.body, Not(HasSubstr(Login::kWrongLogin))) << c.name;
    }
    EXPECT_EQ(gateway.Program().Setting("view_body_max"), stored);
    EXPECT_EQ(gateway.Stop(), 0);
}

}  // namespace
