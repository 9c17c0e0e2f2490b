// The start page and the two password pages of the real program, over HTTP
// on 127.0.0.1: what the administrator sees, the feedback of each form
// post, what is stored, and that a mail user or a visitor gets nothing.

#include "admin/system/UsersAdmin.h"
#include "database/UserTable.h"
#include "framework/StringFormat.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/RefusedSettings.h"
#include "tests/web/HttpTestClient.h"
#include "tests/web/PageBrowser.h"
#include "web/Login.h"
#include "web/WebResponse.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <unistd.h>
#include <thread>

using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;
using testsupport::kLoginFormMark;
using testsupport::PageBrowser;

namespace {

constexpr const char* kAdminPassword = "quinzelt";

class SystemPagesTest : public testing::Test {
protected:
    void SetUp() override
    {
        testsupport::GatewaySetup setup;
        setup.settings = "use_setup_wizard=0\nuse_remote_action=1\n";
        setup.pages = true;
        setup.seed = [] {
            ASSERT_TRUE(UserTable().New("mary", "mary-secret", "mary@local.test", "mary@local.test", "1"));
        };
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
        m_webPort = m_gateway.WebPort();
    }

    void TearDown() override { EXPECT_EQ(m_gateway.Stop(), 0); }

    static std::string CookieId(const HttpAnswer& answer)
    {
        const std::string cookie = answer.Header("set-cookie");
        return cookie.rfind("sessionid=", 0) == 0 ? cookie.substr(10, 32) : "";
    }

    // A form post as the page's own form sends it: with the session's
    // token, or without a session the token of the login form the page
    // shows.
    HttpAnswer Post(const std::string& path, const std::string& form, const std::string& session = "")
    {
        std::string body = form;
        if (form.find("token=") == std::string::npos) {
            const std::string token = session.empty() ? PageBrowser::TokenOf(Get(path).body) : m_tokens[session];
            body += "&token=" + token;
        }
        HttpTestClient client(m_webPort);
        return Remember(session, client.Exchange("POST " + path +
                                                 " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                                                 (session.empty() ? "" : "Cookie: sessionid=" + session + "\r\n") +
                                                 "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
    }

    // A post of the users form: a change carries the hidden fields of what
    // the user's edit form showed, as the form a browser drew does.
    HttpAnswer PostUsers(const std::string& form, const std::string& session)
    {
        const size_t index = form.rfind("Index=");
        const std::string id = index == std::string::npos ? "0" : form.substr(index + 6, form.find('&', index) - index - 6);
        std::string marks;
        if (id != "0" && !id.empty()) {
            for (const auto& field :
                 PageBrowser::FormOf(Get("/UsersAdmin.srv?Edit=" + id, session).body, "/UsersAdmin.srv")) {
                if (field.first.rfind("Shown", 0) == 0) {
                    marks += "&" + testsupport::FormBody({field});
                }
            }
        }
        return Post("/UsersAdmin.srv", form + marks, session);
    }

    // A link of the page: one with a query carries the session's token.
    HttpAnswer Get(const std::string& path, const std::string& session = "", const std::string& method = "GET")
    {
        std::string target = path;
        if (!session.empty() && path.find('?') != std::string::npos && path.find("token=") == std::string::npos) {
            target += "&token=" + m_tokens[session];
        }
        HttpTestClient client(m_webPort);
        return Remember(session,
                        client.Exchange(method + " " + target + " HTTP/1.1\r\n" +
                                        (session.empty() ? "" : "Cookie: sessionid=" + session + "\r\n") + "\r\n"));
    }

    // An action link that asks first, answered with the question's form.
    HttpAnswer Confirm(const std::string& path, const std::string& session)
    {
        const HttpAnswer asked = Get(path, session);
        const std::optional<testsupport::QuestionForm> question = PageBrowser::QuestionOf(asked.body);
        return question ? Post(question->path, question->form, session) : asked;
    }

    // The page's own form as a browser sends it, with the changes: a value
    // sets the field (text typed, a box ticked), none leaves it out (a box
    // unticked, no choice made).
    using Change = std::pair<std::string, std::optional<std::string>>;
    HttpAnswer Submit(const std::string& path, const std::string& session, const std::vector<Change>& changes = {})
    {
        testsupport::FormFields fields = PageBrowser::FormOf(Get(path, session).body, path);
        EXPECT_FALSE(fields.empty()) << path;
        for (const auto& [name, value] : changes) {
            const auto found = std::find_if(fields.begin(), fields.end(),
                                            [&name](const auto& field) { return field.first == name; });
            if (found == fields.end() && value) {
                fields.emplace_back(name, *value);
            } else if (found != fields.end() && value) {
                found->second = *value;
            } else if (found != fields.end()) {
                fields.erase(found);
            }
        }
        return Post(path, testsupport::FormBody(fields), session);
    }

    // Every stored setting, to show that a post changed none.
    std::vector<std::string> Settings() const
    {
        return m_gateway.Query("select name, value from configure order by name");
    }

    // Keeps the token a page carried for its session.
    HttpAnswer Remember(const std::string& session, HttpAnswer answer)
    {
        const std::string owner = CookieId(answer).empty() ? session : CookieId(answer);
        const std::string token = PageBrowser::TokenOf(answer.body);
        if (!owner.empty() && !token.empty()) {
            m_tokens[owner] = token;
        }
        return answer;
    }

    // The session of a login through a page's form; "" when it failed.
    std::string LogIn(const std::string& user, const std::string& password, const std::string& path = "/Main.srv")
    {
        const HttpAnswer answer = Post(path, "userid=" + user + "&password=" + password);
        return answer.body.find(kLoginFormMark) == std::string::npos ? CookieId(answer) : "";
    }

    // Makes every write of the setting fail, as a full or broken disk would.
    void BreakWritesOf(const std::string& name)
    {
        for (const char* event : {"insert", "update"}) {
            m_gateway.Execute(std::string("create trigger broken_") + event + " before " + event +
                              " on configure when new.name = '" + name + "' begin select raise(abort, 'disk'); end;");
        }
    }

    testsupport::LoopbackListener m_mta;
    testsupport::Gateway m_gateway;
    uint16_t m_webPort = 0;
    std::map<std::string, std::string> m_tokens;
};

constexpr const char* kPages[] = {"/Main.srv",   "/ChangeSystemPassword.srv", "/ChangeUserPassword.srv", "/General.srv",
                                  "/Action.srv", "/SystemConfig.srv",         "/UsersAdmin.srv"};

// Every page that writes, with a post of its own form that would change
// something: a visitor's post gets the login page, and the administrator's
// post with a made-up token the message that nothing was changed. A new
// page that writes gets a row here.
TEST_F(SystemPagesTest, EveryWritingPageRefusesAVisitorAndAMadeUpToken)
{
    const std::string admin = LogIn("admin", kAdminPassword);
    ASSERT_FALSE(admin.empty());
    const struct {
        const char* path;
        std::vector<Change> changes;
    } pages[] = {
        {"/General.srv", {{"ExpireLoginMinutes", "7"}, {"UseExpireLogin", std::nullopt}}},
        {"/Action.srv", {{"BayesianMax", "1234"}}},
        {"/SystemConfig.srv", {{"ProxyPort", "2626"}}},
        {"/ChangeSystemPassword.srv", {{"AdminUsername", "eve"}, {"AdminPassword", "x"}, {"ConfirmPassword", "x"}}},
        {"/ChangeUserPassword.srv", {{"UserUsername", "eve"}, {"UserPassword", "x"}, {"ConfirmPassword", "x"}}},
        {"/UsersAdmin.srv",
         {{"UserName", "eve"},
          {"UserPassword", "x"},
          {"ConfirmPassword", "x"},
          {"UserEmail", "eve@local.test"},
          {"UserAlias", ""}}},
        {"/SetupAdmin.srv", {{"AdminPassword", "Attacker-Chosen-2"}, {"ConfirmPassword", "Attacker-Chosen-2"}}},
        {"/SetupDomains.srv", {{"NewDomain", "eve.example"}}},
        {"/SetupConfigure.srv", {{"ProxyPort", "2626"}}},
        {"/WhiteListing.srv", {{"NewAddress", "eve@remote.test"}}},
        {"/BlackListing.srv", {{"NewAddress", "eve@remote.test"}}},
        {"/Bypass.srv", {{"NewAddress", "eve@remote.test"}}},
        {"/WhiteListingIP.srv", {{"NewIP", "192.0.2.7"}, {"Description", "eve"}}},
        {"/BlackListingIP.srv", {{"NewIP", "192.0.2.7"}, {"Description", "eve"}}},
        {"/TrustedIP.srv", {{"NewIP", "192.0.2.7"}, {"Description", "eve"}}},
        {"/RblListing.srv", {{"NewAddress", "rbl.eve.example"}}},
        {"/FilterWhiteListing.srv", {{"Value", "eve"}, {"Description", "eve"}}},
        {"/FilterBlackListing.srv", {{"Value", "eve"}, {"Description", "eve"}}},
        {"/Domains.srv", {{"NewDomain", "eve.example"}}},
        // Writes nothing, but its post starts the checks' refresh.
        {"/Check.srv", {}},
    };
    // Every stored row of every table.
    const auto stored = [this] {
        std::vector<std::string> rows;
        for (const std::string& table :
             m_gateway.Query("select name from sqlite_master where type = 'table' order by name")) {
            const std::vector<std::string> more = m_gateway.Query("select * from " + table);
            rows.push_back(table);
            rows.insert(rows.end(), more.begin(), more.end());
        }
        return rows;
    };
    const std::vector<std::string> before = stored();
    for (const auto& page : pages) {
        SCOPED_TRACE(page.path);
        testsupport::FormFields fields = PageBrowser::FormOf(Get(page.path, admin).body, page.path);
        // A page whose post carries nothing but its token needs no form here.
        ASSERT_TRUE(page.changes.empty() || !fields.empty());
        std::erase_if(fields, [](const auto& field) { return field.first == "token"; });
        for (const auto& [name, value] : page.changes) {
            std::erase_if(fields, [&name](const auto& field) { return field.first == name; });
            if (value) {
                fields.emplace_back(name, *value);
            }
        }
        const std::string form = testsupport::FormBody(fields);
        EXPECT_THAT(Post(page.path, form).body, HasSubstr(kLoginFormMark));
        const HttpAnswer forged = Post(page.path, form + "&token=00112233445566778899aabbccddeeff", admin);
        EXPECT_EQ(forged.status, 200);
        EXPECT_THAT(forged.body, HasSubstr(Login::kNotVerified));
        EXPECT_EQ(stored(), before);
    }
}

TEST_F(SystemPagesTest, EachPageIsForTheAdministratorOnly)
{
    const std::string admin = LogIn("admin", kAdminPassword);
    ASSERT_FALSE(admin.empty());
    const std::string mary = LogIn("mary", "mary-secret", "/Quarantined.srv");
    ASSERT_FALSE(mary.empty()) << "a mail user may use the quarantine";
    for (const char* page : kPages) {
        SCOPED_TRACE(page);
        const HttpAnswer shown = Get(page, admin);
        EXPECT_EQ(shown.status, 200);
        EXPECT_THAT(shown.body, Not(HasSubstr(kLoginFormMark)));
        EXPECT_THAT(shown.body, HasSubstr("?Logout=yes"));
        EXPECT_THAT(Get(page).body, HasSubstr(kLoginFormMark));
        EXPECT_THAT(Get(page, mary).body, HasSubstr(kLoginFormMark));
        // A mail user's login on the page's form takes him to his own start page.
        const HttpAnswer login = Post(page, "userid=mary&password=mary-secret");
        EXPECT_EQ(login.status, 303);
        EXPECT_EQ(login.Header("location"), "/Quarantined.srv?menu_title=Quarantine&menu_selected=Quarantined");
        EXPECT_THAT(login.body, Not(HasSubstr("?Logout=yes")));
        const std::string userSession = CookieId(login);
        ASSERT_FALSE(userSession.empty());
        EXPECT_THAT(Get(login.Header("location"), userSession).body, HasSubstr("Quarantined.srv?Logout=yes"));
        EXPECT_THAT(Get(page, userSession).body, HasSubstr(kLoginFormMark));
    }
    EXPECT_EQ(m_gateway.Setting("admin_username"), "admin");
}

// Opened by a link within the page, by its own form's post (here one the
// page refuses, so nothing is stored) or by a link naming another menu,
// each page keeps its own heading.
TEST_F(SystemPagesTest, EachPageKeepsItsOwnHeading)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const struct {
        const char* path;
        const char* refusedPost;  // nullptr: the page's post is no form of its own
        const char* heading;
    } pages[] = {
        {"/Main.srv", nullptr, "Status-&gt;Start"},
        {"/Monitor.srv", nullptr, "Status-&gt;Monitor"},
        {"/Check.srv", nullptr, "Status-&gt;Self-check"},
        {"/ChangeSystemPassword.srv", "AdminUsername=&AdminPassword=x&ConfirmPassword=x", "Settings-&gt;Password"},
        {"/ChangeUserPassword.srv", "UserUsername=&UserPassword=x&ConfirmPassword=x", "Settings-&gt;User password"},
        {"/General.srv", "ViewBodyMax=50%20rows", "Settings-&gt;General"},
        {"/Action.srv", "BayesianMax=50%20rows", "Settings-&gt;Filter actions"},
        {"/SystemConfig.srv", nullptr, "Settings-&gt;System"},
        {"/UsersAdmin.srv", "UserName=&UserPassword=x&ConfirmPassword=x", "Settings-&gt;Users"},
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page.path);
        const std::string heading = std::string("<h1>") + page.heading + "</h1>";
        EXPECT_THAT(Get(page.path, session).body, HasSubstr(heading));
        EXPECT_THAT(Get(std::string(page.path) + "?menu_title=Lists&menu_selected=%3Cb%3E", session).body,
                    HasSubstr(heading));
        if (page.refusedPost != nullptr) {
            const HttpAnswer posted = Post(page.path, page.refusedPost, session);
            EXPECT_THAT(posted.body, HasSubstr("feedback Error"));
            EXPECT_THAT(posted.body, HasSubstr(heading));
        }
    }
}

// The status line says the gateway is starting until its start-up is done
// (the start line on the console comes last), then "ok..." on every page.
TEST_F(SystemPagesTest, TheStatusReadsOkOnceStartUpIsDone)
{
    const auto limit = std::chrono::steady_clock::now() + testsupport::Gateway::kStartLimit;
    while (m_gateway.StandardOutput().find("zarn: taking mail on ") == std::string::npos &&
           std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_THAT(m_gateway.StandardOutput(), HasSubstr("zarn: taking mail on "));
    const std::string session = LogIn("admin", kAdminPassword);
    for (const char* page : {"/Main.srv", "/General.srv", "/Quarantined.srv"}) {
        EXPECT_THAT(Get(page, session).body,
                    HasSubstr("System status: <span class=\"status-text\"> ok...</span>")) << page;
    }
}

TEST_F(SystemPagesTest, TheStartPageShowsItsFormAndAPostIsALogin)
{
    const HttpAnswer wrong = Post("/Main.srv", "userid=admin&password=guess");
    EXPECT_THAT(wrong.body, HasSubstr("UserID Password incorrect"));
    const HttpAnswer right = Post("/Main.srv", std::string("userid=admin&password=") + kAdminPassword);
    EXPECT_THAT(right.body, HasSubstr("id=\"start-heading\""));
    const std::string session = CookieId(right);
    EXPECT_THAT(Get("/Main.srv", session).body, HasSubstr("id=\"start-heading\""));
    EXPECT_THAT(Post("/Main.srv", "anything=1", session).body, HasSubstr("id=\"start-heading\""))
        << "a post without a login's fields is no login attempt";
    EXPECT_THAT(Post("/Main.srv", "userid=admin&password=guess", session).body, HasSubstr("UserID Password incorrect"))
        << "a logged-in login post is one";

    const HttpAnswer head = Get("/Main.srv", "", "HEAD");
    EXPECT_EQ(head.status, 501);
    EXPECT_THAT(head.body, HasSubstr("This method (Main::DoHead) is not yet implemented."));

    const std::string again = LogIn("admin", kAdminPassword);
    EXPECT_THAT(Get("/Main.srv?Logout=yes", again).body, HasSubstr(kLoginFormMark));
    EXPECT_THAT(Get("/Main.srv", again).body, HasSubstr(kLoginFormMark));
}

struct PasswordPage {
    const char* path;
    const char* prefix;  // of the name and password fields
    const char* setting;
};

constexpr PasswordPage kPasswordPages[] = {
    {"/ChangeSystemPassword.srv", "Admin", "admin"},
    {"/ChangeUserPassword.srv", "User", "user"},
};

TEST_F(SystemPagesTest, APasswordFormErrorIsShownAndNothingIsStored)
{
    struct Case {
        const char* name;
        const char* password;
        const char* confirmation;
        const char* feedback;
    };
    const Case cases[] = {
        {"", "", "x", "Please enter a username...."},
        {"", "secret", "secret", "Please enter a username...."},
        {"boss", "", "", "Please enter a password...."},
        {"boss", "Secret", "secret", "Passwords do not match...."},
        {"boss", "secret", "", "Passwords do not match...."},
        {"nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn", "secret", "secret",
         "A name may have at most 64 characters; choose another...."},
    };
    const std::string session = LogIn("admin", kAdminPassword);
    for (const PasswordPage& page : kPasswordPages) {
        const std::string storedName = m_gateway.Setting(std::string(page.setting) + "_username");
        const std::string storedPassword = m_gateway.Setting(std::string(page.setting) + "_password");
        for (const Case& entry : cases) {
            SCOPED_TRACE(std::string(page.path) + " name '" + entry.name + "' password '" + entry.password + "'");
            const HttpAnswer answer = Post(page.path,
                                           std::string(page.prefix) + "Username=" + entry.name + "&" + page.prefix +
                                               "Password=" + entry.password + "&ConfirmPassword=" + entry.confirmation,
                                           session);
            EXPECT_THAT(answer.body, HasSubstr(entry.feedback));
            EXPECT_THAT(answer.body, HasSubstr("feedback Error"));
            EXPECT_EQ(m_gateway.Setting(std::string(page.setting) + "_username"), storedName);
            EXPECT_EQ(m_gateway.Setting(std::string(page.setting) + "_password"), storedPassword);
        }
    }
}

TEST_F(SystemPagesTest, ANewAdministratorPasswordReplacesTheOld)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const HttpAnswer answer = Post("/ChangeSystemPassword.srv",
                                   "AdminUsername=chief&AdminPassword=n3w%26pass&ConfirmPassword=n3w%26pass", session);
    EXPECT_THAT(answer.body, HasSubstr("Successfully updated system details"));
    EXPECT_THAT(answer.body, HasSubstr("value=\"chief\""));
    EXPECT_THAT(answer.body, Not(HasSubstr("n3w&amp;pass")));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "chief");
    EXPECT_NE(m_gateway.Setting("admin_password"), "n3w&pass") << "stored as a hash";

    EXPECT_TRUE(LogIn("admin", kAdminPassword).empty());
    EXPECT_TRUE(LogIn("chief", kAdminPassword).empty());
    const std::string chief = LogIn("chief", "n3w%26pass");
    ASSERT_FALSE(chief.empty());
    EXPECT_THAT(Get("/ChangeSystemPassword.srv", chief).body, HasSubstr("value=\"chief\""));
}

TEST_F(SystemPagesTest, TheSharedUserAccountIsChangedAndShown)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const HttpAnswer answer =
        Post("/ChangeUserPassword.srv", "UserUsername=%3Cstaff%3E&UserPassword=team-pass&ConfirmPassword=team-pass",
             session);
    EXPECT_THAT(answer.body, HasSubstr("Successfully updated system details"));
    EXPECT_THAT(answer.body, HasSubstr("feedback Success"));
    EXPECT_THAT(answer.body, Not(HasSubstr("<staff>")));
    EXPECT_EQ(m_gateway.Setting("user_username"), "<staff>");
    EXPECT_NE(m_gateway.Setting("user_password"), "team-pass");
    EXPECT_THAT(Get("/ChangeUserPassword.srv", session).body, HasSubstr("value=\"&lt;staff&gt;\""));
    EXPECT_THAT(Get("/ChangeUserPassword.srv", session).body, Not(HasSubstr("team-pass")));
}

TEST_F(SystemPagesTest, APasswordPostWithoutLoginChangesNothing)
{
    const std::string form = "AdminUsername=intruder&AdminPassword=x&ConfirmPassword=x";
    const HttpAnswer visitor = Post("/ChangeSystemPassword.srv", form);
    EXPECT_THAT(visitor.body, HasSubstr(kLoginFormMark));
    EXPECT_THAT(visitor.body, Not(HasSubstr("UserID Password incorrect"))) << "he typed no password";
    const std::string mary = LogIn("mary", "mary-secret", "/Quarantined.srv");
    EXPECT_THAT(Post("/ChangeSystemPassword.srv", form, mary).body, HasSubstr(kLoginFormMark));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "admin");
    EXPECT_FALSE(LogIn("admin", kAdminPassword).empty());
}

TEST_F(SystemPagesTest, AFailedPasswordWriteIsReportedNotSuccess)
{
    const std::string session = LogIn("admin", kAdminPassword);
    BreakWritesOf("user_password");
    const HttpAnswer answer =
        Post("/ChangeUserPassword.srv", "UserUsername=staff&UserPassword=p&ConfirmPassword=p", session);
    EXPECT_THAT(answer.body, HasSubstr("The system details could not be stored"));
    EXPECT_THAT(answer.body, Not(HasSubstr("Successfully updated system details")));
}

// A number outside its range is stored as the field's default, and the
// page says so; a level the select does not offer changes nothing. The
// page never reports the value asked for as saved when another was stored.
TEST_F(SystemPagesTest, GeneralSettingsKeepNumbersInTheirRangesAndSayWhatTheyStored)
{
    struct Case {
        const char* field;
        const char* posted;
        const char* key;
        const char* stored;
    };
    const std::string saved = "Successfully updated general settings";
    const auto replaced = [&saved](const char* text) { return saved + " " + text; };
    const std::string notOffered = "The field LoggingLevel holds a value the form does not offer; nothing was changed.";
    const std::string notANumber = "Please enter whole numbers only, without other characters....";
    const struct {
        Case c;
        std::string feedback;  // the whole feedback paragraph's text
    } cases[] = {
        {{"LoggingLevel", "9", "logging_level", "2"}, notOffered},
        {{"LoggingLevel", "-1", "logging_level", "2"}, notOffered},
        {{"LoggingLevel", "5", "logging_level", "5"}, saved},
        {{"LoggingLevel", "0", "logging_level", "0"}, saved},
        {{"ExpireLoginMinutes", "2", "expire_login_minutes", "10"},
         replaced("ExpireLoginMinutes: 2 is not a whole number from 3 to 60; 10 was stored in its place.")},
        {{"ExpireLoginMinutes", "60", "expire_login_minutes", "60"}, saved},
        {{"ExpireLoginMinutes", "-5", "expire_login_minutes", "10"},
         replaced("ExpireLoginMinutes: -5 is not a whole number from 3 to 60; 10 was stored in its place.")},
        {{"HousekeepingGrayListingFriends", "35", "housekeeping_graylisting_friends", "35"}, saved},
        {{"HousekeepingQuaratine", "35", "housekeeping_quaratine", "7"},
         replaced("HousekeepingQuaratine: 35 is not a whole number from 1 to 30; 7 was stored in its place.")},
        // Another written form of a number is refused: the stored value stays.
        {{"HousekeepingQuaratine", "+7", "housekeeping_quaratine", "7"}, notANumber},
        {{"HousekeepingQuaratine", "07", "housekeeping_quaratine", "7"}, notANumber},
        {{"HousekeepingQuaratine", "8 days", "housekeeping_quaratine", "7"}, notANumber},
        {{"HousekeepingTracked", "999999999999", "housekeeping_tracked", "7"},
         replaced("HousekeepingTracked: 999999999999 is not a whole number from 1 to 30; 7 was stored in its place.")},
        // Read as the number they are: 2^32 more than a number in range is none.
        {{"HousekeepingQuaratine", "4294967303", "housekeeping_quaratine", "7"},
         replaced("HousekeepingQuaratine: 4294967303 is not a whole number from 1 to 30; 7 was stored in its place.")},
        {{"DigestReportTime", "4294967297", "digest_report_time", "24"},
         replaced("DigestReportTime: 4294967297 is not a whole number from 1 to 24; 24 was stored in its place.")},
        {{"ExpireLoginMinutes", "4294967306", "expire_login_minutes", "10"},
         replaced("ExpireLoginMinutes: 4294967306 is not a whole number from 3 to 60; 10 was stored in its place.")},
        {{"HousekeepingGrayListingFriends", "4294967331", "housekeeping_graylisting_friends", "35"},
         replaced("HousekeepingGrayListingFriends: 4294967331 is not a whole number from 1 to 35; 35 was stored in "
                  "its place.")},
        {{"HousekeepingDelivered", "-4294967289", "housekeeping_delivered", "7"},
         replaced("HousekeepingDelivered: -4294967289 is not a whole number from 1 to 30; 7 was stored in its "
                  "place.")},
        {{"HousekeepingBayesian", "19", "housekeeping_bayesian", "30"},
         replaced("HousekeepingBayesian: 19 is not a whole number from 20 to 60; 30 was stored in its place.")},
        {{"HousekeepingBayesian", "20", "housekeeping_bayesian", "20"}, saved},
        {{"ViewBodyMax", "abc", "view_body_max", "200"},
         replaced("ViewBodyMax: abc is not a whole number from 100 to 500; 200 was stored in its place.")},
        {{"ViewBodyMax", "", "view_body_max", "200"},
         replaced("ViewBodyMax: an empty value is not a whole number from 100 to 500; 200 was stored in its place.")},
        {{"DigestReportTime", "99", "digest_report_time", "24"},
         replaced("DigestReportTime: 99 is not a whole number from 1 to 24; 24 was stored in its place.")},
        {{"DigestReportFrom", "digest@local.test", "digest_report_from", "digest@local.test"}, saved},
    };
    const std::string session = LogIn("admin", kAdminPassword);
    for (const auto& [entry, feedback] : cases) {
        SCOPED_TRACE(std::string(entry.field) + "=" + entry.posted);
        const HttpAnswer answer = Submit("/General.srv", session, {{entry.field, entry.posted}});
        EXPECT_THAT(answer.body, HasSubstr("role=\"status\">" + feedback + "</p>"));
        EXPECT_EQ(m_gateway.Setting(entry.key), entry.stored);
    }
}

// The 554 text is one SMTP reply line: printable ASCII that fits 512
// octets with the code and the line end; anything else is refused on the
// page and the stored text stays.
TEST_F(SystemPagesTest, TheRefusalTextMustFitOneReplyLine)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string refused =
        "<p class=\"feedback Error\" role=\"status\">The field SmtpMessage554 must be printable ASCII text of at "
        "most 506 characters, without line breaks; nothing was changed.</p>";
    const std::pair<std::string, bool> cases[] = {
        {"Rejected\r\nby the site", false},
        {"Rejected\tby the site", false},
        {std::string(507, 'x'), false},
        {std::string(2000, 'x'), false},
        {"Abgelehnt, m\u00F6glicherweise Spam", false},
        {std::string(506, 'x'), true},
        {"Refused by the site's rule", true},
    };
    for (const auto& [text, taken] : cases) {
        SCOPED_TRACE(text.substr(0, 40));
        const std::string before = m_gateway.Setting("smtp_message_554");
        const HttpAnswer answer = Submit("/General.srv", session, {{"SmtpMessage554", text}, {"DigestReport", "on"}});
        if (taken) {
            EXPECT_THAT(answer.body, HasSubstr("Successfully updated general settings"));
            EXPECT_EQ(m_gateway.Setting("smtp_message_554"), text);
        } else {
            EXPECT_THAT(answer.body, HasSubstr(refused));
            EXPECT_EQ(m_gateway.Setting("smtp_message_554"), before);
            EXPECT_NE(m_gateway.Setting("digest_report"), "1");
        }
    }
}

TEST_F(SystemPagesTest, GeneralSettingsStoreCheckBoxesAndShowTheStoredValues)
{
    const std::string session = LogIn("admin", kAdminPassword);
    Submit("/General.srv", session,
           {{"DigestReport", "on"}, {"UseRejected", "yes"}, {"LoggingLevel", "1"}, {"ReportSpamAction", "1"},
            {"SmtpMessage554", "<go>"}, {"UseAutoCrashReport", {}}, {"DigestReportGrey", {}},
            {"UseExpireLogin", {}}, {"UseReportSpam", {}}});
    EXPECT_EQ(m_gateway.Setting("digest_report"), "1");
    EXPECT_EQ(m_gateway.Setting("use_rejected"), "0") << "only \"on\" ticks a box";
    for (const char* key : {"use_auto_report", "digest_report_grey", "use_expire_login", "use_report_spam"}) {
        EXPECT_EQ(m_gateway.Setting(key), "0") << key;
    }
    EXPECT_EQ(m_gateway.Setting("smtp_message_554"), "<go>");

    const std::string shown = Get("/General.srv", session).body;
    EXPECT_THAT(shown, HasSubstr("<option value=\"1\" selected>"));
    EXPECT_THAT(shown, HasSubstr("<option value=\"2\" >"));
    EXPECT_THAT(shown, HasSubstr("value=\"1\" checked>"));
    EXPECT_THAT(shown, HasSubstr("name=\"DigestReport\" type=\"checkbox\" checked>"));
    EXPECT_THAT(shown, HasSubstr("value=\"&lt;go&gt;\""));
    EXPECT_THAT(shown, Not(HasSubstr("[$")));
}

TEST_F(SystemPagesTest, GeneralSettingsNeverShowOrResetTheDefaultPassword)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string before = m_gateway.Setting("user_password");
    Submit("/General.srv", session, {{"ViewBodyMax", "300"}});
    EXPECT_EQ(m_gateway.Setting("user_password"), before) << "an empty field keeps the password";
    for (const char* blanks : {"   ", "\t", " \t "}) {
        SCOPED_TRACE(testing::PrintToString(blanks));
        const HttpAnswer refused = Submit("/General.srv", session, {{"DefaultPassword", blanks}, {"ViewBodyMax", "400"}});
        EXPECT_THAT(refused.body, HasSubstr("role=\"status\">Please enter a password....</p>"));
        EXPECT_EQ(m_gateway.Setting("user_password"), before) << "blanks alone are no password";
        EXPECT_EQ(m_gateway.Setting("view_body_max"), "300") << "nothing is changed";
    }
    Submit("/General.srv", session, {{"DefaultPassword", "fresh-pass"}});
    const std::string after = m_gateway.Setting("user_password");
    EXPECT_NE(after, before);
    EXPECT_NE(after, "fresh-pass");
    const std::string shown = Get("/General.srv", session).body;
    for (const std::string& secret : {before, after, std::string("fresh-pass"), std::string(kAdminPassword)}) {
        EXPECT_THAT(shown, Not(HasSubstr(secret)));
    }
}

TEST_F(SystemPagesTest, ANumberWithTrailingTextStoresNothingAndSaysSo)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string digestBefore = m_gateway.Setting("digest_report");
    const std::string bodyBefore = m_gateway.Setting("view_body_max");
    ASSERT_NE(digestBefore, "1");
    const std::vector<Change> forms[] = {{{"ViewBodyMax", "300x"}, {"DigestReport", "on"}},
                                         {{"DigestReport", "on"}, {"ExpireLoginMinutes", " 7"}}};
    for (const std::vector<Change>& form : forms) {
        SCOPED_TRACE(form.front().first);
        const HttpAnswer answer = Submit("/General.srv", session, form);
        EXPECT_EQ(answer.status, 200);
        EXPECT_THAT(answer.body, HasSubstr("Please enter whole numbers only, without other characters...."));
        EXPECT_THAT(answer.body, HasSubstr("feedback Error"));
        EXPECT_EQ(m_gateway.Setting("digest_report"), digestBefore);
        EXPECT_EQ(m_gateway.Setting("view_body_max"), bodyBefore);
    }
}

TEST_F(SystemPagesTest, AFailedSettingsWriteIsReportedNotSuccess)
{
    const std::string session = LogIn("admin", kAdminPassword);
    BreakWritesOf("view_body_max");
    const HttpAnswer answer = Submit("/General.srv", session, {{"ViewBodyMax", "300"}});
    EXPECT_THAT(answer.body, HasSubstr("The settings could not be stored...."));
    EXPECT_THAT(answer.body, Not(HasSubstr("Successfully updated")));
}

TEST_F(SystemPagesTest, GeneralSettingsClearTheCachesOrTheFriends)
{
    const std::string session = LogIn("admin", kAdminPassword);
    m_gateway.Execute("insert into gray_listing_friends (group_id, value) values (8, 'friend.test');");
    const HttpAnswer both = Confirm("/General.srv?ClearAllCache=1&ClearGreyListingFriends=1", session);
    EXPECT_THAT(both.body, HasSubstr("Successfully cleared all cache.."));
    EXPECT_EQ(m_gateway.Query("select value from gray_listing_friends;").size(), 1U) << "one action only";
    const HttpAnswer nothing = Get("/General.srv?ClearAllCache=yes", session);
    EXPECT_THAT(nothing.body, Not(HasSubstr("Successfully")));
    EXPECT_FALSE(PageBrowser::QuestionOf(nothing.body)) << "a value that clears nothing asks nothing";

    // The link only asks; the question's post clears.
    const HttpAnswer asked = Get("/General.srv?ClearGreyListingFriends=1", session);
    const std::optional<testsupport::QuestionForm> question = PageBrowser::QuestionOf(asked.body);
    ASSERT_TRUE(question);
    EXPECT_EQ(question->text, "Clear the grey-listing friends? Their mail is grey-listed again.");
    EXPECT_THAT(asked.body, Not(HasSubstr("Successfully")));
    EXPECT_EQ(m_gateway.Query("select value from gray_listing_friends;").size(), 1U);
    const HttpAnswer friends = Post(question->path, question->form, session);
    EXPECT_THAT(friends.body, HasSubstr("Successfully cleared grey listing friends table.."));
    EXPECT_THAT(friends.body, HasSubstr("feedback Success"));
    EXPECT_TRUE(m_gateway.Query("select value from gray_listing_friends;").empty());

    const HttpAnswer head = Get("/General.srv", "", "HEAD");
    EXPECT_EQ(head.status, 501);
    EXPECT_THAT(head.body, HasSubstr("This method (General::DoHead) is not yet implemented."));
}

TEST_F(SystemPagesTest, FilterActionsAreStoredAndGreyListingOffEmptiesItsFriends)
{
    const std::string session = LogIn("admin", kAdminPassword);
    m_gateway.Execute("insert into gray_listing_friends (group_id, value) values (8, 'friend.test');");
    Submit("/Action.srv", session,
           {{"UseSPF", "on"}, {"GrayListing", "on"}, {"UseBayesian", "on"}, {"BayesianMax", "250"}});
    EXPECT_EQ(m_gateway.Query("select value from gray_listing_friends;").size(), 1U);
    EXPECT_EQ(m_gateway.Setting("bayesian_max"), "250");

    // Boxes left unticked in the whole form are off.
    const HttpAnswer answer =
        Submit("/Action.srv", session, {{"Action", "1"}, {"UseSPF", {}}, {"GrayListing", {}}, {"UseBayesian", {}}});
    EXPECT_THAT(answer.body, HasSubstr("Successfully updated action"));
    for (const auto& [key, value] : {std::pair{"Action", "1"},
                                     {"use_spf", "0"},
                                     {"gray_listing", "0"},
                                     {"use_bayesian", "0"},
                                     {"bayesian_max", "250"}}) {
        EXPECT_EQ(m_gateway.Setting(key), value) << key;
    }
    EXPECT_TRUE(m_gateway.Query("select value from gray_listing_friends;").empty());
    EXPECT_THAT(answer.body, HasSubstr("value=\"1\" checked>"));
    EXPECT_THAT(answer.body, Not(HasSubstr("[$Checked0]")));

    // The page shows the stored mode ticked, so a form without one is no
    // browser's; only a stored value that is no choice shows none ticked.
    EXPECT_THAT(Submit("/Action.srv", session, {{"Action", {}}, {"GrayListing", "on"}}).body,
                HasSubstr("The field Action is missing from the form; nothing was changed."));
    EXPECT_EQ(m_gateway.Setting("gray_listing"), "0");
    // No writer stores a mode the page does not offer.
    EXPECT_EQ(Post("/SystemConfig.srv", "remoteAction=set&name=Action&value=7", session).body,
              "{\"remoteActionResponse\":\"failed\", \"message\":\"The field Action must be 0 or 1; nothing was "
              "changed.\"}");
    EXPECT_EQ(m_gateway.Setting("Action"), "1");
}

TEST_F(SystemPagesTest, FilterActionsKeepTheCorpusLimitInItsRange)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string saved = "Successfully updated action";
    const auto note = [&saved](const std::string& posted) {
        return saved + " BayesianMax: " + posted + " is not a whole number from 10 to 500; 100 was stored in its place.";
    };
    const std::tuple<const char*, const char*, std::string> cases[] = {
        {"9", "100", note("9")},       {"10", "10", saved},   {"500", "500", saved}, {"501", "100", note("501")},
        {"9999", "100", note("9999")}, {"0", "100", note("0")}, {"abc", "100", note("abc")}};
    for (const auto& [posted, stored, feedback] : cases) {
        EXPECT_THAT(Submit("/Action.srv", session, {{"BayesianMax", posted}}).body,
                    HasSubstr("role=\"status\">" + feedback + "</p>"))
            << posted;
        EXPECT_EQ(m_gateway.Setting("bayesian_max"), stored) << posted;
    }
    // A value out of range, shown again and saved as it was, is not kept.
    m_gateway.Execute("update configure set value = '5' where name = 'bayesian_max';");
    testsupport::FormFields form = PageBrowser::FormOf(Get("/Action.srv", session).body, "/Action.srv");
    for (auto& [name, value] : form) {
        if (name == "BayesianMax" || name == "ShownBayesianMax") {
            value = "5";
        }
    }
    EXPECT_THAT(Post("/Action.srv", testsupport::FormBody(form), session).body, HasSubstr(note("5")));
    EXPECT_EQ(m_gateway.Setting("bayesian_max"), "100") << "a stored value out of range is not kept";

    const HttpAnswer refused = Submit("/Action.srv", session, {{"BayesianMax", "50 rows"}, {"UseBayesian", "on"}});
    EXPECT_EQ(refused.status, 200);
    EXPECT_THAT(refused.body, HasSubstr("Please enter whole numbers only, without other characters...."));
    EXPECT_EQ(m_gateway.Setting("use_bayesian"), "0");

    const HttpAnswer friends = Confirm("/Action.srv?ClearGreyListingFriends=1", session);
    EXPECT_THAT(friends.body, HasSubstr("Successfully cleared grey listing friends table.."));
    EXPECT_EQ(Get("/Action.srv", "", "HEAD").status, 501);
}

TEST_F(SystemPagesTest, SystemConfigurationStoresTheNetworkSettings)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string webPort = std::to_string(testsupport::UnusedPort());
    const std::string proxyPort = std::to_string(testsupport::UnusedPort());
    const HttpAnswer answer = Submit("/SystemConfig.srv", session,
                                     {{"ProxyHostname", "127.0.0.9"},
                                      {"ProxyPort", proxyPort},
                                      {"MtaHostname", "localhost."},
                                      {"WebHostname", "localhost"},
                                      {"WebPort", webPort},
                                      {"MtaPort", "26"}});
    // The listeners move at the next start, and the page says so.
    EXPECT_THAT(answer.body, HasSubstr("role=\"status\">Successfully updated system configuration. The new hosts "
                                       "and ports of the proxy and the web server take effect at the next "
                                       "start.</p>"));
    for (const auto& [key, value] : {std::pair<const char*, std::string>{"proxy_hostname", "127.0.0.9"},
                                     {"proxy_port", proxyPort},
                                     {"mta_hostname", "localhost."},
                                     {"mta_port", "26"},
                                     {"web_hostname", "localhost"},
                                     {"web_port", webPort}}) {
        EXPECT_EQ(m_gateway.Setting(key), value) << key;
    }
    Submit("/SystemConfig.srv", session, {{"MtaHostname", ""}, {"WebPort", std::to_string(m_webPort)}});
    EXPECT_EQ(m_gateway.Setting("mta_hostname"), "");
    // The MTA is reached anew from the next mail: nothing waits for a start.
    EXPECT_THAT(Submit("/SystemConfig.srv", session, {{"MtaHostname", "127.0.0.2"}}).body,
                HasSubstr("role=\"status\">Successfully updated system configuration</p>"));
    EXPECT_THAT(Get("/SystemConfig.srv", session).body, HasSubstr("value=\"" + std::to_string(m_webPort) + "\""));
    EXPECT_EQ(Get("/SystemConfig.srv", "", "HEAD").status, 501);
}

// A port or a host that cannot work would stop the mail, or move the pages,
// at the next start: the page refuses it, names the field and stores none
// of the six; so does the JSON "set".
TEST_F(SystemPagesTest, SystemConfigurationRefusesPortsAndHostsThatCannotWork)
{
    const std::string port = " must be a port number from 1 to 65535; nothing was changed.";
    const std::string host = " must be an IPv4 address or a host name; nothing was changed.";
    const std::pair<const char*, const char*> cases[] = {
        {"ProxyPort", "65536"},
        {"ProxyPort", "0"},
        {"ProxyPort", "70000"},
        {"ProxyPort", "abc"},
        {"ProxyPort", "-1"},
        {"ProxyPort", "25x"},
        {"MtaPort", "99999"},
        {"MtaPort", ""},
        {"WebPort", "0"},
        {"WebPort", " 80"},
        {"MtaHostname", "mta.example.org\r\nX"},
        {"ProxyHostname", "<b>x</b>"},
        {"ProxyHostname", "mail host"},
        {"WebHostname", "999.0.0.1"},
        {"WebHostname", "-dash.example.org"},
        {"MtaHostname", "a..b"},
    };
    const std::string session = LogIn("admin", kAdminPassword);
    // Free here, so no other program's listener refuses it first.
    const std::string freePort = std::to_string(testsupport::UnusedPort());
    for (const auto& [field, value] : cases) {
        SCOPED_TRACE(std::string(field) + "=" + value);
        const std::vector<std::string> before = Settings();
        // The other fields hold values that work, so only this one is wrong.
        const HttpAnswer answer = Submit("/SystemConfig.srv", session, {{"ProxyPort", freePort}, {field, value}});
        const bool isPort = std::string(field).ends_with("Port");
        EXPECT_THAT(answer.body, HasSubstr("<p class=\"feedback Error\" role=\"status\">The field " +
                                           std::string(field) + (isPort ? port : host) + "</p>"));
        EXPECT_EQ(Settings(), before);
    }

    const auto set = [&](const std::string& name, const std::string& value) {
        return Post("/SystemConfig.srv", "remoteAction=set&name=" + name + "&value=" + value, session).body;
    };
    const std::string proxyPort = m_gateway.Setting("proxy_port");
    EXPECT_EQ(set("proxy_port", "70000"),
              "{\"remoteActionResponse\":\"failed\", \"message\":\"The field proxy_port" + port + "\"}");
    EXPECT_EQ(set("mta_hostname", "a%0D%0Ab"),
              "{\"remoteActionResponse\":\"failed\", \"message\":\"The field mta_hostname" + host + "\"}");
    EXPECT_EQ(set("logging_level", "abc"),
              "{\"remoteActionResponse\":\"failed\", \"message\":\"The field logging_level must be a whole number from 0 "
              "to 5; nothing was changed.\"}");
    EXPECT_EQ(m_gateway.Setting("proxy_port"), proxyPort);
    const std::string spare = std::to_string(testsupport::UnusedPort());
    EXPECT_EQ(set("web_port", spare), "{\"remoteActionResponse\":\"success\"}");

    // Two listeners on one port, or the gateway as its own MTA: refused on
    // the page and by "set", with the fields named.
    const std::string samePort = "The fields %s and %s hold the same port: the mail proxy and the pages cannot "
                                 "listen on one port; nothing was changed.";
    const std::string loop = "The fields %s and %s make the gateway its own MTA (a host of this machine on the "
                             "port of the proxy): mail would come back to the gateway; nothing was changed.";
    const auto named = [](std::string text, const std::string& first, const std::string& second) {
        text.replace(text.find("%s"), 2, first);
        text.replace(text.find("%s"), 2, second);
        return text;
    };
    const std::vector<Change> pairs[] = {
        {{"ProxyPort", spare}, {"WebPort", spare}},
        {{"ProxyPort", freePort}, {"MtaHostname", "127.0.0.1"}, {"MtaPort", freePort}},
        {{"ProxyHostname", ""}, {"ProxyPort", freePort}, {"MtaHostname", ""}, {"MtaPort", freePort}},
    };
    for (const std::vector<Change>& form : pairs) {
        SCOPED_TRACE(form.back().first);
        const std::vector<std::string> before = Settings();
        const HttpAnswer answer = Submit("/SystemConfig.srv", session, form);
        EXPECT_THAT(answer.body, HasSubstr(form.size() == 2 ? named(samePort, "ProxyPort", "WebPort")
                                                            : named(loop, "MtaPort", "ProxyPort")));
        EXPECT_EQ(Settings(), before);
    }
    const std::vector<std::string> before = Settings();
    EXPECT_EQ(set("proxy_port", spare), "{\"remoteActionResponse\":\"failed\", \"message\":\"" +
                                             named(samePort, "proxy_port", "web_port") + "\"}");
    EXPECT_EQ(Settings(), before);
    ASSERT_EQ(set("mta_hostname", "127.0.0.1"), "{\"remoteActionResponse\":\"success\"}");
    const std::vector<std::string> withLocalMta = Settings();
    EXPECT_EQ(set("mta_port", proxyPort),
              "{\"remoteActionResponse\":\"failed\", \"message\":\"" +
                  WebResponse::EscapeJson("The fields mta_port and proxy_port make the gateway its own MTA (a host "
                                          "of this machine on the port of the proxy): mail would come back to the "
                                          "gateway; nothing was changed.") +
                  "\"}");
    EXPECT_EQ(Settings(), withLocalMta);
}

// A port another program holds, or the gateway as its own MTA (every
// address, this machine's own name): the page and "set" refuse it, name the
// field and store nothing.
TEST_F(SystemPagesTest, APortAnotherProgramHoldsAndTheGatewayAsItsOwnMtaAreRefused)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const auto set = [&](const std::string& name, const std::string& value) {
        return Post("/SystemConfig.srv", "remoteAction=set&name=" + name + "&value=" + value, session).body;
    };
    const auto failed = [](const std::string& refusal) {
        return "{\"remoteActionResponse\":\"failed\", \"message\":\"" + WebResponse::EscapeJson(refusal) + "\"}";
    };
    const testsupport::LoopbackListener held("127.0.0.1");
    const std::vector<std::string> before = Settings();
    EXPECT_THAT(Submit("/SystemConfig.srv", session, {{"ProxyHostname", "127.0.0.1"}, {"ProxyPort", held.PortText()}})
                    .body,
                HasSubstr("role=\"status\">The field ProxyPort" + std::string(testsupport::kPortInUse) + "</p>"));
    EXPECT_EQ(set("web_port", held.PortText()), failed("The field web_port" + std::string(testsupport::kPortInUse)));
    EXPECT_EQ(Settings(), before);

    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof(name) - 1), 0);
    const std::string proxyPort = m_gateway.Setting("proxy_port");
    for (const std::string& mta : {std::string("0.0.0.0"), std::string(name), std::string("localhost.")}) {
        SCOPED_TRACE(mta);
        const std::string loop = "The fields MtaPort and ProxyPort make the gateway its own MTA (a host of this "
                                 "machine on the port of the proxy): mail would come back to the gateway; nothing "
                                 "was changed.";
        EXPECT_THAT(Submit("/SystemConfig.srv", session,
                           {{"ProxyHostname", ""}, {"MtaHostname", mta}, {"MtaPort", proxyPort}})
                        .body,
                    HasSubstr(WebResponse::EscapeHtml(loop)));
        EXPECT_EQ(Settings(), before);
    }
    ASSERT_EQ(set("mta_port", proxyPort), failed("The fields mta_port and proxy_port make the gateway its own MTA (a "
                                                 "host of this machine on the port of the proxy): mail would come "
                                                 "back to the gateway; nothing was changed."));
    EXPECT_EQ(Settings(), before);
}

// The values no writer may store, driven through the JSON "set" and the
// page that shows each setting: "set" refuses each with the page's check
// and stores nothing; the page refuses it with the same text (its field
// named), says it does not offer it, or stores its default in its place
// and says so. Check boxes are on or off whatever is posted.
TEST_F(SystemPagesTest, TheJsonSetAndThePagesRefuseWhatNoWriterMayStore)
{
    enum class PageAnswer { kSameText, kNotOffered, kReplaced };
    struct PageField {
        const char* name;
        const char* path;
        const char* field;
        PageAnswer answer;
    };
    const PageField pages[] = {
        {"housekeeping_quaratine", "/General.srv", "HousekeepingQuaratine", PageAnswer::kReplaced},
        {"housekeeping_graylisting", "/General.srv", "HousekeepingGrayListing", PageAnswer::kReplaced},
        {"housekeeping_tracked", "/General.srv", "HousekeepingTracked", PageAnswer::kReplaced},
        {"expire_login_minutes", "/General.srv", "ExpireLoginMinutes", PageAnswer::kReplaced},
        {"digest_report_time", "/General.srv", "DigestReportTime", PageAnswer::kReplaced},
        {"view_body_max", "/General.srv", "ViewBodyMax", PageAnswer::kReplaced},
        {"bayesian_max", "/Action.srv", "BayesianMax", PageAnswer::kReplaced},
        {"logging_level", "/General.srv", "LoggingLevel", PageAnswer::kNotOffered},
        {"report_spam_action", "/General.srv", "ReportSpamAction", PageAnswer::kNotOffered},
        {"Action", "/Action.srv", "Action", PageAnswer::kNotOffered},
        {"digest_report_from", "/General.srv", "DigestReportFrom", PageAnswer::kSameText},
        {"proxy_hostname", "/SystemConfig.srv", "ProxyHostname", PageAnswer::kSameText},
        {"proxy_port", "/SystemConfig.srv", "ProxyPort", PageAnswer::kSameText},
        {"mta_hostname", "/SystemConfig.srv", "MtaHostname", PageAnswer::kSameText},
        {"mta_port", "/SystemConfig.srv", "MtaPort", PageAnswer::kSameText},
        {"web_hostname", "/SystemConfig.srv", "WebHostname", PageAnswer::kSameText},
        {"web_port", "/SystemConfig.srv", "WebPort", PageAnswer::kSameText},
    };
    const std::string session = LogIn("admin", kAdminPassword);
    for (const testsupport::RefusedSetting& value : testsupport::kRefusedSettings) {
        SCOPED_TRACE(std::string(value.name) + "=" + value.value);
        const std::vector<std::string> before = Settings();
        const HttpAnswer set = Post("/SystemConfig.srv",
                                    testsupport::FormBody({{"remoteAction", "set"}, {"name", value.name},
                                                           {"value", value.value}}),
                                    session);
        EXPECT_EQ(set.body, "{\"remoteActionResponse\":\"failed\", \"message\":\"" +
                                WebResponse::EscapeJson(value.Text()) + "\"}");
        EXPECT_EQ(Settings(), before);

        const auto page = std::find_if(std::begin(pages), std::end(pages),
                                       [&value](const PageField& p) { return value.name == std::string(p.name); });
        if (page == std::end(pages)) {
            continue;
        }
        const HttpAnswer posted = Submit(page->path, session, {{page->field, value.value}});
        const std::string field = page->field;
        switch (page->answer) {
        case PageAnswer::kSameText:
            EXPECT_THAT(posted.body, HasSubstr("role=\"status\">" +
                                               WebResponse::EscapeHtml("The field " + field + value.refusal) + "</p>"));
            EXPECT_EQ(Settings(), before);
            break;
        case PageAnswer::kNotOffered:
            EXPECT_THAT(posted.body, HasSubstr("The field " + field + " holds a value the form does not offer; "
                                               "nothing was changed."));
            EXPECT_EQ(Settings(), before);
            break;
        case PageAnswer::kReplaced:
            EXPECT_THAT(posted.body, HasSubstr(field + ": " + value.value + " is not a whole number from "));
            EXPECT_THAT(posted.body, HasSubstr(" was stored in its place."));
            EXPECT_NE(m_gateway.Setting(value.name), value.value);
            break;
        }
    }
}

// A browser posts every field of a settings form; a post without one (a
// script, an old form) changes no setting and names the field, where it
// once stored defaults: no addresses, grey listing and the Bayesian filter
// off, every box of the general settings unticked.
// A page drawn, then another row of its form changed by the JSON "set",
// then the form the page drew saved with one field changed: the row "set"
// wrote keeps its value. When the field changed is that row, the page says
// the row was changed meanwhile and stores nothing.
TEST_F(SystemPagesTest, AFormStoresOnlyWhatItsUserChanged)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string spare = std::to_string(testsupport::UnusedPort());
    std::string otherSpare = spare;
    while (otherSpare == spare) {
        otherSpare = std::to_string(testsupport::UnusedPort());
    }
    const std::string changed = " was changed by another writer after this page was shown; nothing was stored.";
    struct Case {
        const char* path;
        const char* setName;
        std::string setValue;
        const char* field;
        std::optional<std::string> typed;  // none: a box unticked
        const char* fieldRow;
        std::string fieldStored;  // the field's row once the form is saved
        bool refused;             // the page says the field's row changed meanwhile
    };
    const Case cases[] = {
        {"/General.srv", "expire_login_minutes", "7", "SmtpMessage554", "Go away", "smtp_message_554", "Go away",
         false},
        {"/General.srv", "digest_report", "1", "SmtpMessage554", "Not here", "smtp_message_554", "Not here", false},
        {"/General.srv", "use_expire_login", "0", "UseReportSpam", "on", "use_report_spam", "1", false},
        {"/Action.srv", "use_spf", "0", "BayesianMax", "123", "bayesian_max", "123", false},
        {"/Action.srv", "gray_listing", "0", "UseBayesian", "on", "use_bayesian", "1", false},
        {"/SystemConfig.srv", "web_port", spare, "MtaPort", "2626", "mta_port", "2626", false},
        {"/SystemConfig.srv", "proxy_port", otherSpare, "MtaHostname", "127.0.0.3", "mta_hostname", "127.0.0.3", false},
        // Both writers changed the same row.
        {"/General.srv", "expire_login_minutes", "8", "ExpireLoginMinutes", "9", "expire_login_minutes", "8", true},
        {"/General.srv", "digest_report", "0", "DigestReport", std::nullopt, "digest_report", "0", true},
        {"/Action.srv", "bayesian_max", "200", "BayesianMax", "300", "bayesian_max", "200", true},
        {"/SystemConfig.srv", "mta_port", "2828", "MtaPort", "2929", "mta_port", "2828", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.setName + " " + c.field);
        testsupport::FormFields form = PageBrowser::FormOf(Get(c.path, session).body, c.path);
        ASSERT_FALSE(form.empty());
        ASSERT_EQ(
            Post("/SystemConfig.srv",
                 testsupport::FormBody({{"remoteAction", "set"}, {"name", c.setName}, {"value", c.setValue}}), session)
                .body,
            "{\"remoteActionResponse\":\"success\"}");
        std::erase_if(form, [&c](const auto& field) { return field.first == c.field; });
        if (c.typed) {
            form.emplace_back(c.field, *c.typed);
        }
        const std::vector<std::string> before = Settings();
        const HttpAnswer saved = Post(c.path, testsupport::FormBody(form), session);
        EXPECT_EQ(m_gateway.Setting(c.setName), c.setValue);
        EXPECT_EQ(m_gateway.Setting(c.fieldRow), c.fieldStored);
        if (c.refused) {
            EXPECT_THAT(saved.body, HasSubstr("feedback Error\" role=\"status\">" + std::string(c.field) + changed));
            EXPECT_EQ(Settings(), before);
        } else {
            EXPECT_THAT(saved.body, HasSubstr("feedback Success"));
        }
    }
}

// The same without a race: the administrator opens the general settings, a
// script switches the digest report, then the administrator saves a new
// refusal text; the script's switch stays.
TEST_F(SystemPagesTest, ASaveKeepsWhatAScriptSwitchedSinceThePageWasOpened)
{
    const std::string session = LogIn("admin", kAdminPassword);
    ASSERT_EQ(m_gateway.Setting("digest_report"), "0");
    testsupport::FormFields form = PageBrowser::FormOf(Get("/General.srv", session).body, "/General.srv");
    ASSERT_EQ(Post("/SystemConfig.srv", "remoteAction=set&name=digest_report&value=1", session).body,
              "{\"remoteActionResponse\":\"success\"}");
    for (auto& [name, value] : form) {
        if (name == "SmtpMessage554") {
            value = "Refused here";
        }
    }
    EXPECT_THAT(Post("/General.srv", testsupport::FormBody(form), session).body,
                HasSubstr("Successfully updated general settings"));
    EXPECT_EQ(m_gateway.Setting("smtp_message_554"), "Refused here");
    EXPECT_EQ(m_gateway.Setting("digest_report"), "1");
    EXPECT_THAT(Get("/General.srv", session).body,
                HasSubstr("id=\"DigestReport\" name=\"DigestReport\" type=\"checkbox\" checked>"));
}

TEST_F(SystemPagesTest, APostWithoutAFieldOfTheFormChangesNothingAndNamesIt)
{
    const std::string session = LogIn("admin", kAdminPassword);
    Submit("/Action.srv", session, {{"UseSPF", "on"}, {"GrayListing", "on"}, {"UseBayesian", "on"}});
    Submit("/General.srv", session, {{"DigestReport", "on"}, {"UseRejected", "on"}, {"ViewBodyMax", "300"}});
    ASSERT_EQ(m_gateway.Setting("gray_listing"), "1");
    ASSERT_EQ(m_gateway.Setting("digest_report"), "1");

    struct Case {
        const char* path;
        std::vector<Change> changes;  // to the whole form; none: the token alone
        const char* missing;
    };
    const Case cases[] = {
        {"/SystemConfig.srv", {}, "ProxyHostname"},
        {"/SystemConfig.srv", {{"MtaHostname", {}}, {"ProxyPort", "2600"}}, "MtaHostname"},
        {"/Action.srv", {}, "BayesianMax"},
        {"/Action.srv", {{"BayesianMax", {}}, {"GrayListing", {}}}, "BayesianMax"},
        {"/General.srv", {}, "ViewBodyMax"},
        {"/General.srv", {{"SmtpMessage554", {}}, {"DigestReport", {}}}, "SmtpMessage554"},
        {"/General.srv", {{"LoggingLevel", {}}}, "LoggingLevel"},
        {"/General.srv", {{"ReportSpamAction", {}}, {"DigestReport", {}}}, "ReportSpamAction"},
        {"/Action.srv", {{"Action", {}}, {"GrayListing", {}}}, "Action"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.missing);
        const std::vector<std::string> before = Settings();
        const HttpAnswer answer = c.changes.empty() ? Post(c.path, "", session) : Submit(c.path, session, c.changes);
        EXPECT_EQ(answer.status, 200);
        EXPECT_THAT(answer.body, HasSubstr("<p class=\"feedback Error\" role=\"status\">The field " +
                                           std::string(c.missing) + " is missing from the form; nothing was "
                                           "changed.</p>"));
        EXPECT_EQ(Settings(), before);
    }
    EXPECT_THAT(Submit("/SystemConfig.srv", session).body, HasSubstr("Successfully updated system configuration"));
}

TEST_F(SystemPagesTest, TheJsonActionsReadAndWriteOnlyOrdinarySettings)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string freePort = std::to_string(testsupport::UnusedPort());
    const auto action = [&](const std::string& query, const std::string& who) {
        return Post("/SystemConfig.srv", "remoteAction=" + query, who);
    };
    EXPECT_EQ(action("get&name=proxy_port", session).body,
              "{\"remoteActionResponse\":\"get\", \"proxy_port\":\"" + std::to_string(m_gateway.ProxyPort()) + "\"}");
    EXPECT_EQ(action("get&name=no_such_thing", session).body,
              "{\"remoteActionResponse\":\"get\", \"no_such_thing\":\"\"}");
    EXPECT_EQ(action("set&name=proxy_port&value=" + freePort, session).body, "{\"remoteActionResponse\":\"success\"}");
    EXPECT_EQ(m_gateway.Setting("proxy_port"), freePort);
    EXPECT_THAT(Get("/SystemConfig.srv", session).body, HasSubstr("value=\"" + freePort + "\""));
    EXPECT_EQ(action("set&name=smtp_message_554&value=say%20%22no%22", session).body,
              "{\"remoteActionResponse\":\"success\"}");
    EXPECT_EQ(action("get&name=smtp_message_554", session).body,
              "{\"remoteActionResponse\":\"get\", \"smtp_message_554\":\"say \\\"no\\\"\"}");
    // A stored value read back can never be taken for markup.
    EXPECT_EQ(action("set&name=smtp_message_554&value=%3Cimg%20src%3Dx%20onerror%3Dalert(1)%3E%26", session).body,
              "{\"remoteActionResponse\":\"success\"}");
    const HttpAnswer markup = action("get&name=smtp_message_554", session);
    EXPECT_EQ(markup.body,
              "{\"remoteActionResponse\":\"get\", \"smtp_message_554\":\"\\u003cimg src=x "
              "onerror=alert(1)\\u003e\\u0026\"}");
    EXPECT_EQ(markup.Header("content-type"), "application/json; charset=utf-8");
    const HttpAnswer byLink = Get("/SystemConfig.srv?remoteAction=set&name=proxy_port&value=1", session);
    EXPECT_EQ(byLink.status, 405) << "remote actions are posted";
    EXPECT_EQ(m_gateway.Setting("proxy_port"), freePort);

    for (const char* secret : {"admin_password", "user_password", "default_password", "license_key"}) {
        EXPECT_EQ(action(std::string("get&name=") + secret, session).body, "{\"remoteActionResponse\":\"failed\"}")
            << secret;
    }
    const std::string storedPassword = m_gateway.Setting("admin_password");
    for (const char* refused : {"admin_password", "admin_username", "SetupWizardComplete"}) {
        EXPECT_EQ(action(std::string("set&name=") + refused + "&value=x", session).body,
                  "{\"remoteActionResponse\":\"failed\"}")
            << refused;
    }
    EXPECT_EQ(m_gateway.Setting("admin_password"), storedPassword);
    EXPECT_EQ(m_gateway.Setting("admin_username"), "admin");

    const HttpAnswer other = action("delete&name=proxy_port", session);
    EXPECT_EQ(other.status, 501);
    EXPECT_THAT(other.body, HasSubstr("This method SystemConfig::DoRemoteAction(delete) is not yet implemented."));

    const std::string mary = LogIn("mary", "mary-secret", "/Quarantined.srv");
    const std::string refusedAnswer =
        "{\"remoteActionResponse\":\"failed\", \"message\":\"UserID Password incorrect\"}";
    EXPECT_EQ(action("get&name=proxy_port", mary).body, refusedAnswer);
    EXPECT_EQ(action("set&name=proxy_port&value=1", "").body, refusedAnswer);
    EXPECT_EQ(m_gateway.Setting("proxy_port"), freePort);
}

TEST_F(SystemPagesTest, UserAccountsAreAddedWithLowerCaseNamesAndTheirAliases)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string account = "&UserPassword=pw1&ConfirmPassword=pw1&UserActive=on&Index=0";
    const HttpAnswer added =
        PostUsers("UserName=Anna&UserEmail=Anna%40Local.test&UserAlias=" + account, session);
    EXPECT_THAT(added.body, HasSubstr("Successfully added new user"));
    EXPECT_EQ(m_gateway.Query("select user_email, user_alias, user_active from user where user_name = 'anna';"),
              std::vector<std::string>{"Anna@Local.test|Anna@Local.test|1"});
    EXPECT_THAT(PostUsers(
                     "UserName=adam&UserEmail=adam%40local.test&UserAlias=A%40local.test%0D%0Ab%40local.test" + account,
                     session)
                    .body,
                HasSubstr("Successfully added new user"));
    EXPECT_EQ(m_gateway.Query("select user_alias from user where user_name = 'adam';"),
              std::vector<std::string>{"a@local.test\r\nb@local.test"});
    EXPECT_THAT(PostUsers(
                     "UserName=bob-with-a-very-long-name&UserEmail=bob%40local.test&UserAlias=" + account, session)
                    .body,
                HasSubstr("Successfully added new user"));
    EXPECT_FALSE(LogIn("anna", "pw1", "/Quarantined.srv").empty()) << "the new user can log in";

    const std::string list = Get("/UsersAdmin.srv", session).body;
    const size_t headingA = list.find("id=\"letter-A\"");
    const size_t headingB = list.find("id=\"letter-B\"");
    ASSERT_NE(headingA, std::string::npos);
    ASSERT_NE(headingB, std::string::npos);
    const size_t adam = list.find("<td title=\"adam\">adam</td>");
    const size_t anna = list.find("<td title=\"anna\">anna</td>");
    const size_t bob = list.find("<td title=\"bob-with-a-very-long-name\">bob-with-a-very-long\u2026</td>");
    ASSERT_TRUE(headingA < adam && adam < anna && anna < headingB && headingB < bob) << list;
    EXPECT_EQ(list.rfind("<tr class=\"Gray\">", adam), list.rfind("<tr", adam));
    EXPECT_EQ(list.rfind("<tr class=\"\">", anna), list.rfind("<tr", anna));
    EXPECT_EQ(list.rfind("<tr class=\"Gray\">", bob), list.rfind("<tr", bob));
    EXPECT_THAT(list, Not(HasSubstr("pw1")));
    EXPECT_THAT(list, Not(HasSubstr("[$")));
}

// The users' list at two sizes: each page shows its fifty users in name
// order with links to the pages before and after, and a page of the larger
// list is no larger than one of the smaller; the edit form shows its user.
TEST_F(SystemPagesTest, TheUsersListShowsOnePageOfUsersAtEverySize)
{
    const std::string session = LogIn("admin", kAdminPassword);
    std::vector<size_t> firstPageSizes;
    for (const int users : {60, 600}) {
        SCOPED_TRACE(users);
        m_gateway.Execute("delete from user where user_name like 'u0%'");
        // Mary, then u00001 to u00nnn: users in all.
        m_gateway.Execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                          std::to_string(users - 1) +
                          ") insert into user (user_name, user_password, user_email, user_alias, user_active) "
                          "select printf('u%05d', i), 'x', printf('u%05d@local.test', i), '', '1' from n");
        const auto name = [](int index) {
            return index == 0 ? std::string("mary") : StringFormat("u%05d", index).ToString();
        };
        const auto listed = [](const std::string& body) {
            std::vector<std::string> names;
            for (size_t at = body.find("<td title=\""); at != std::string::npos;
                 at = body.find("<td title=\"", at + 1)) {
                names.push_back(body.substr(at + 11, body.find('"', at + 11) - at - 11));
            }
            return names;
        };
        struct Case {
            std::string query;
            int first;
            int count;
            std::string previous;
            std::string next;
        };
        const Case cases[] = {
            {"", 0, 50, "0", "50"},
            {"?Next=50", 50, std::min(50, users - 50), "0", "100"},
            {"?Prev=" + std::to_string(users - 20), users - 20, 20, std::to_string(std::max(0, users - 70)),
             std::to_string(users + 30)},
            {"?Next=" + std::to_string(users), 0, 0, std::to_string(users - 50), std::to_string(users + 50)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query);
            const std::string body = Get("/UsersAdmin.srv" + c.query, session).body;
            std::vector<std::string> expected;
            for (int index = c.first; index < c.first + c.count; ++index) {
                expected.push_back(name(index));
            }
            EXPECT_EQ(listed(body), expected);
            EXPECT_THAT(body, HasSubstr("/UsersAdmin.srv?Prev=" + c.previous + "\""));
            EXPECT_THAT(body, HasSubstr("/UsersAdmin.srv?Next=" + c.next + "\""));
        }
        firstPageSizes.push_back(Get("/UsersAdmin.srv", session).body.size());
        const std::string last = name(users - 1);
        const std::string id = m_gateway.Query("select user_id from user where user_name = '" + last + "'").at(0);
        EXPECT_THAT(Get("/UsersAdmin.srv?Edit=" + id, session).body, HasSubstr("value=\"" + last + "\""));
    }
    EXPECT_LT(firstPageSizes[1], firstPageSizes[0] + firstPageSizes[0] / 10);
    EXPECT_THAT(Get("/UsersAdmin.srv?Next=x", session).body, HasSubstr(UsersAdmin::kBadOffset));
}

TEST_F(SystemPagesTest, UserAccountFormErrorsStoreNothing)
{
    const std::string session = LogIn("admin", kAdminPassword);
    struct Case {
        const char* form;
        const char* feedback;
    };
    const Case cases[] = {
        {"UserName=&UserPassword=&ConfirmPassword=x&UserEmail=a%40b.test&UserAlias=&Index=0",
         "Please enter a username...."},
        {"UserName=zed&UserPassword=&ConfirmPassword=&UserEmail=a%40b.test&UserAlias=&Index=0",
         "Please enter a password...."},
        {"UserName=zed&UserPassword=Pw&ConfirmPassword=pw&UserEmail=a%40b.test&UserAlias=&Index=0",
         "Passwords do not match...."},
        {"UserName=zed&UserPassword=pw&ConfirmPassword=pw&UserEmail=a%20b&UserAlias=c%20d&Index=0",
         "Invalid user email must contain the following charactors a-z0-9.@+-_"},
        {"UserName=zed&UserPassword=pw&ConfirmPassword=pw&UserEmail=&UserAlias=&Index=0",
         "Invalid user email must contain"},
        {"UserName=zed&UserPassword=pw&ConfirmPassword=pw&UserEmail=a%40b.test&UserAlias=c%40d.test%0Ae%40f.test%20g%"
         "40h.test&Index=0",
         "Invalid alias must contain the following charactors a-z0-9.@+-_"},
        {"UserName=zed&UserPassword=pw&ConfirmPassword=pw&UserEmail=a%40b.test&UserAlias=&Index=5x",
         "Please choose a user from the list...."},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.form);
        const HttpAnswer answer = PostUsers(entry.form, session);
        EXPECT_EQ(answer.status, 200);
        EXPECT_THAT(answer.body, HasSubstr(entry.feedback));
        EXPECT_THAT(answer.body, HasSubstr("feedback Error"));
        EXPECT_TRUE(m_gateway.Query("select user_name from user where user_name = 'zed';").empty());
    }
    EXPECT_THAT(Get("/UsersAdmin.srv?Edit=abc", session).body, HasSubstr("Please choose a user from the list...."));
    EXPECT_THAT(Get("/UsersAdmin.srv?Delete=1x", session).body, HasSubstr("Please choose a user from the list...."));
    EXPECT_EQ(m_gateway.Query("select user_name from user where user_name = 'mary';").size(), 1U);
}

// Ids and boxes the form never sends: an id beyond an int is not wrapped
// onto another user, an id of nobody or a negative one is no success, and
// a box value the form does not offer is refused. The user table is byte
// for byte as before each of them.
TEST_F(SystemPagesTest, UserIdsAndBoxesOutsideTheFormChangeNothing)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string mary = m_gateway.Query("select user_id from user where user_name = 'mary';").at(0);
    const std::string change = "UserName=renamed&UserPassword=&ConfirmPassword=&UserEmail=r%40local.test&UserAlias=";
    const long long wrapped = (1LL << 32) + std::stoll(mary);
    struct Case {
        std::string form;
        const char* feedback;
    };
    const Case cases[] = {
        {change + "&Index=" + std::to_string(wrapped), "Please choose a user from the list...."},
        {change + "&Index=999999999999", "Please choose a user from the list...."},
        {change + "&Index=-1", "Please choose a user from the list...."},
        {change + "&Index=" + std::to_string(std::stoll(mary) + 1000), "Please choose a user from the list...."},
        {"UserName=newbie&UserPassword=pw&ConfirmPassword=pw&UserEmail=n%40local.test&UserAlias=&UserActive=yes"
         "&Index=0",
         "UserActive"},
        {change + "&UserActive=1&Index=" + mary, "UserActive"},
    };
    const std::string table = "select * from user order by user_id;";
    const std::vector<std::string> before = m_gateway.Query(table);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const HttpAnswer answer = PostUsers(c.form, session);
        EXPECT_THAT(answer.body, HasSubstr(c.feedback));
        EXPECT_THAT(answer.body, HasSubstr("feedback Error"));
        EXPECT_EQ(m_gateway.Query(table), before);
    }
    for (const std::string& id : {std::to_string(wrapped), std::string("-1"), std::to_string(std::stoll(mary) + 1000)}) {
        SCOPED_TRACE(id);
        EXPECT_THAT(Confirm("/UsersAdmin.srv?Delete=" + id, session).body,
                    HasSubstr("Please choose a user from the list...."));
        EXPECT_EQ(m_gateway.Query(table), before);
    }
}

// A login finds its account by the form the pages store: the users page
// keeps names in lower case, so the name typed in capitals logs in, as
// does the administrator's. The session then names the stored account.
TEST_F(SystemPagesTest, LoginNamesFindTheAccountTheirPageStored)
{
    const std::string session = LogIn("admin", kAdminPassword);
    ASSERT_THAT(PostUsers(
                     "UserName=Erika&UserPassword=e-pw&ConfirmPassword=e-pw&UserEmail=erika%40local.test&UserAlias="
                     "&UserActive=on&Index=0",
                     session)
                    .body,
                HasSubstr("Successfully added new user"));
    EXPECT_EQ(m_gateway.Query("select user_name from user where user_email = 'erika@local.test';"),
              std::vector<std::string>{"erika"});
    for (const char* name : {"Erika", "erika", "ERIKA"}) {
        SCOPED_TRACE(name);
        const std::string user = LogIn(name, "e-pw", "/Track.srv");
        ASSERT_FALSE(user.empty());
        EXPECT_THAT(Get("/Track.srv", user).body, HasSubstr("erika@local.test")) << "the user's own aliases";
    }
    EXPECT_TRUE(LogIn("Erika", "E-pw", "/Track.srv").empty()) << "the password keeps its case";
    EXPECT_FALSE(LogIn("ADMIN", kAdminPassword).empty());
    EXPECT_TRUE(LogIn("ADMIN", "x").empty());
}

TEST_F(SystemPagesTest, UserAccountsAreEditedAndDeleted)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string id = m_gateway.Query("select user_id from user where user_name = 'mary';").at(0);
    const std::string form = Get("/UsersAdmin.srv?Edit=" + id, session).body;
    EXPECT_THAT(form, HasSubstr("Change user"));
    EXPECT_THAT(form, HasSubstr("value=\"mary@local.test\""));
    EXPECT_THAT(form, HasSubstr("name=\"Index\" value=\"" + id + "\""));
    EXPECT_THAT(form, Not(HasSubstr("mary-secret")));

    const HttpAnswer refused = Post(
        "/UsersAdmin.srv", "UserName=mary&UserPassword=a&ConfirmPassword=b&UserEmail=&UserAlias=&Index=" + id, session);
    EXPECT_THAT(refused.body, HasSubstr("Change user")) << "a refused change keeps the account in the form";

    const HttpAnswer changed = PostUsers(
                                    "UserName=mary&UserPassword=new-pw&ConfirmPassword=new-pw&UserEmail=m%40local.test"
                                    "&UserAlias=&Index=" +
                                        id,
                                    session);
    EXPECT_THAT(changed.body, HasSubstr("Successfully updated user"));
    EXPECT_THAT(changed.body, HasSubstr("Add user"));
    EXPECT_EQ(m_gateway.Query("select user_email, user_alias, user_active from user where user_id = " + id + ";"),
              std::vector<std::string>{"m@local.test|m@local.test|0"});
    EXPECT_THAT(Get("/UsersAdmin.srv", session).body, HasSubstr("<td title=\"mary\">mary</td><td>Inactive</td>"));
    EXPECT_TRUE(LogIn("mary", "new-pw", "/Quarantined.srv").empty()) << "inactive";

    const HttpAnswer asked = Get("/UsersAdmin.srv?Delete=" + id, session);
    ASSERT_TRUE(PageBrowser::QuestionOf(asked.body));
    EXPECT_EQ(PageBrowser::QuestionOf(asked.body)->text, "Delete the user account mary?");
    EXPECT_EQ(m_gateway.Query("select user_name from user where user_name = 'mary';").size(), 1U);
    const HttpAnswer deleted = Confirm("/UsersAdmin.srv?Delete=" + id, session);
    EXPECT_THAT(deleted.body, HasSubstr("Successfully deleted user"));
    EXPECT_THAT(deleted.body, HasSubstr("<tbody>\n<tr class=\"empty\"><td colspan=\"3\">The list is empty.</td></tr>"));
    EXPECT_TRUE(m_gateway.Query("select user_name from user where user_name = 'mary';").empty());
    EXPECT_EQ(Get("/UsersAdmin.srv", "", "HEAD").status, 501);
}

// Names that only look like another account's are refused on every form
// that names an account: blanks and other white space at the ends are
// trimmed, control and invisible characters refused, and the comparison
// with the administrator's and the users' names ignores case.
TEST_F(SystemPagesTest, NamesThatLookLikeAnotherAccountsAreRefused)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string mary = m_gateway.Query("select user_id from user where user_name = 'mary';").at(0);
    const std::string account =
        "&UserPassword=pw&ConfirmPassword=pw&UserEmail=x%40local.test&UserAlias=&UserActive=on&Index=";
    const std::string unprintable = "A name may not hold control or invisible characters; choose another....";
    const std::string administrators = "That name belongs to the administrator; choose another....";
    const std::string users = "That name belongs to another user; choose another....";
    struct Case {
        std::string form;
        std::string feedback;
    };
    const Case cases[] = {
        {"UserName=admin%20" + account + "0", administrators},
        {"UserName=%20admin" + account + "0", administrators},
        {"UserName=admin%09" + account + "0", administrators},
        {"UserName=%E3%80%80Admin" + account + "0", administrators},  // an ideographic space
        {"UserName=admin%E2%80%8B" + account + "0", unprintable},     // a zero-width space
        {"UserName=ad%C2%ADmin" + account + "0", unprintable},        // a soft hyphen
        {"UserName=ma%01ry" + account + "0", unprintable},
        {"UserName=MARY%20" + account + "0", users},
        {"UserName=%20" + account + "0", "Please enter a username...."},
        {"UserName=admin%20" + account + mary, administrators},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        const HttpAnswer answer = PostUsers(c.form, session);
        EXPECT_THAT(answer.body, HasSubstr(c.feedback));
        EXPECT_THAT(answer.body, HasSubstr("feedback Error"));
        EXPECT_EQ(m_gateway.Query("select user_name from user;"), std::vector<std::string>{"mary"});
    }
    EXPECT_THAT(PostUsers("UserName=%20Bob%09" + account + "0", session).body,
                HasSubstr("Successfully added new user"));
    EXPECT_THAT(PostUsers("UserName=Mary%20" + account + mary, session).body,
                HasSubstr("Successfully updated user"))
        << "a user keeps his own name";
    EXPECT_EQ(m_gateway.Query("select user_name from user order by user_name;"),
              (std::vector<std::string>{"bob", "mary"}));
    EXPECT_FALSE(LogIn("bob", "pw", "/Quarantined.srv").empty());

    // The administrator's own name, changed on the password page.
    const struct {
        const char* name;
        std::string feedback;
        const char* stored;
    } renames[] = {
        {"MARY%20", "That name belongs to a mail user; choose another....", "admin"},
        {"%09bob", "That name belongs to a mail user; choose another....", "admin"},
        {"chi%E2%80%8Bef", unprintable, "admin"},
        {"%20", "Please enter a username....", "admin"},
        {"%20Chief%20", "Successfully updated system details", "Chief"},
    };
    for (const auto& rename : renames) {
        SCOPED_TRACE(rename.name);
        const HttpAnswer answer = Post("/ChangeSystemPassword.srv",
                                       std::string("AdminUsername=") + rename.name +
                                           "&AdminPassword=" + kAdminPassword + "&ConfirmPassword=" + kAdminPassword,
                                       session);
        EXPECT_THAT(answer.body, HasSubstr(rename.feedback));
        EXPECT_EQ(m_gateway.Setting("admin_username"), rename.stored);
    }
    EXPECT_FALSE(LogIn("Chief", kAdminPassword).empty()) << "no blank to type";
    EXPECT_THAT(PostUsers("UserName=chief" + account + "0", LogIn("Chief", kAdminPassword)).body,
                HasSubstr(administrators));
}

// A name that shows as nothing (marks, dots alone) is no name, look-alikes
// that differ in case are one name, and blanks alone are no password: on
// the users page and on the administrator's password page alike.
TEST_F(SystemPagesTest, NamesThatShowAsNothingAndBlankPasswordsAreRefused)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string noName = "Please enter a username....";
    const std::string noPassword = "Please enter a password....";
    const std::string taken = "That name belongs to another user; choose another....";
    ASSERT_THAT(PostUsers(
                     "UserName=user0&UserPassword=pw&ConfirmPassword=pw&UserEmail=u%40local.test&UserAlias="
                     "&UserActive=on&Index=0",
                     session)
                    .body,
                HasSubstr("Successfully added new user"));
    ASSERT_THAT(PostUsers(
                     "UserName=%E1%8E%A0&UserPassword=pw&ConfirmPassword=pw&UserEmail=c%40local.test&UserAlias="
                     "&UserActive=on&Index=0",
                     session)
                    .body,
                HasSubstr("Successfully added new user"));  // Cherokee A
    const std::vector<std::string> users = m_gateway.Query("select user_name from user order by user_id;");
    struct Case {
        const char* name;
        const char* password;
        std::string feedback;
    };
    const Case cases[] = {
        {"%CC%81", "pw", noName},  // a lone combining acute
        {"...", "pw", noName},
        {"-%E2%80%94-", "pw", noName},
        {"userO", "pw", taken},
        {"USERO", "pw", taken},
        {"D", "pw", taken},
        {"d", "pw", taken},
        {"carol", "%20%20%20", noPassword},
        {"carol", "%09", noPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.password);
        const HttpAnswer answer = PostUsers(
                                       std::string("UserName=") + c.name + "&UserPassword=" + c.password +
                                           "&ConfirmPassword=" + c.password +
                                           "&UserEmail=x%40local.test&UserAlias=&UserActive=on&Index=0",
                                       session);
        EXPECT_THAT(answer.body, HasSubstr("feedback Error\" role=\"status\">" + c.feedback + "</p>"));
        EXPECT_EQ(m_gateway.Query("select user_name from user order by user_id;"), users);
    }

    const std::string storedHash = m_gateway.Setting("admin_password");
    for (const char* password : {"%20%20%20", "%09"}) {
        SCOPED_TRACE(password);
        EXPECT_THAT(Post("/ChangeSystemPassword.srv",
                         std::string("AdminUsername=admin&AdminPassword=") + password + "&ConfirmPassword=" + password,
                         session)
                        .body,
                    HasSubstr(noPassword));
        EXPECT_EQ(m_gateway.Setting("admin_password"), storedHash);
    }
    EXPECT_THAT(Post("/ChangeSystemPassword.srv",
                     std::string("AdminUsername=%CC%81&AdminPassword=") + kAdminPassword +
                         "&ConfirmPassword=" + kAdminPassword,
                     session)
                    .body,
                HasSubstr(noName));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "admin");
}

// A stored password cannot be shown, so a change with both password fields
// empty keeps it; a typed one must still be confirmed, and a new user needs
// one.
TEST_F(SystemPagesTest, AChangeWithoutAPasswordKeepsTheStoredOne)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string id = m_gateway.Query("select user_id from user where user_name = 'mary';").at(0);
    const std::string storedHash = m_gateway.Query("select user_password from user where user_id = " + id + ";").at(0);
    EXPECT_THAT(Get("/UsersAdmin.srv?Edit=" + id, session).body,
                HasSubstr("Password (left empty, the stored one stays)"));
    EXPECT_THAT(Get("/UsersAdmin.srv", session).body, Not(HasSubstr("the stored one stays")));

    const std::string change = "UserName=mary&UserEmail=mary%40local.test&UserAlias=mary%40local.test%0Am%40local.test";
    struct Case {
        std::string form;
        const char* feedback;
        bool stored;
    };
    const Case cases[] = {
        {change + "&UserPassword=new-pw&ConfirmPassword=&UserActive=on&Index=" + id, "Passwords do not match....",
         false},
        {change + "&UserPassword=&ConfirmPassword=new-pw&UserActive=on&Index=" + id, "Please enter a password....",
         false},
        {change + "&UserPassword=&ConfirmPassword=&Index=0", "Please enter a password....", false},
        {change + "&UserPassword=&ConfirmPassword=&Index=" + id, "Successfully updated user", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.form);
        EXPECT_THAT(PostUsers(c.form, session).body, HasSubstr(c.feedback));
        EXPECT_EQ(
            m_gateway.Query("select user_password, user_alias, user_active from user where user_id = " + id + ";"),
            std::vector<std::string>{storedHash + "|" +
                                     (c.stored ? "mary@local.test\nm@local.test|0" : "mary@local.test|1")});
    }
    EXPECT_EQ(m_gateway.Query("select count(*) from user;"), std::vector<std::string>{"1"});

    PostUsers(change + "&UserPassword=&ConfirmPassword=&UserActive=on&Index=" + id, session);
    EXPECT_FALSE(LogIn("mary", "mary-secret", "/Quarantined.srv").empty()) << "her own password still opens";
}

// The digest sender goes into the From field of every digest as it is: a
// value that is no mailbox is refused with a message naming the field and
// the stored sender stays; the display-name form is a mailbox.
TEST_F(SystemPagesTest, ADigestSenderThatIsNoMailboxIsRefusedAndTheStoredOneKept)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string sender = "Zarn Gateway <digest@example.org>";
    EXPECT_THAT(Submit("/General.srv", session, {{"DigestReportFrom", sender}}).body,
                HasSubstr("Successfully updated general settings"));
    EXPECT_EQ(m_gateway.Setting("digest_report_from"), sender);
    EXPECT_THAT(Get("/General.srv", session).body, HasSubstr("value=\"Zarn Gateway &lt;digest@example.org&gt;\""));

    const std::string refused =
        "<p class=\"feedback Error\" role=\"status\">The field DigestReportFrom must be a mail "
        "address (noreply@example.org or Name &lt;noreply@example.org&gt;); nothing was "
        "changed.</p>";
    const char* const values[] = {
        "noreply@example.org\r\nBcc: victim@evil.test",
        "noreply@example.org\nBcc: victim@evil.test",
        "Name <noreply@example.org>\r\n",
        "no reply@example.org",
        "a b c@x.test",
        "*",
        "noreply",
        "",
        "a@example.org, b@example.org",
        "Name <noreply@example.org",
        "Name <>",
        "Na<me <noreply@example.org>",
    };
    for (const char* value : values) {
        SCOPED_TRACE(value);
        const std::vector<std::string> before = Settings();
        EXPECT_THAT(Submit("/General.srv", session, {{"DigestReportFrom", value}, {"ViewBodyMax", "321"}}).body,
                    HasSubstr(refused));
        EXPECT_EQ(Settings(), before);
    }
    EXPECT_EQ(m_gateway.Setting("digest_report_from"), sender);
}

// Every form that writes: a post without a text field of the form changes
// nothing and names the field (a box left out means "off" only beside the
// form's other fields), and a choice the form does not offer is refused.
TEST_F(SystemPagesTest, AFormPostWithoutAFieldOrWithAValueNotOfferedChangesNothing)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string mary = m_gateway.Query("select user_id from user where user_name = 'mary';").at(0);
    const auto missing = [](const std::string& field) {
        return "<p class=\"feedback Error\" role=\"status\">The field " + field +
               " is missing from the form; nothing was changed.</p>";
    };
    const auto notOffered = [](const std::string& field) {
        return "<p class=\"feedback Error\" role=\"status\">The field " + field +
               " holds a value the form does not offer; nothing was changed.</p>";
    };
    const std::string users = "select user_name, user_email, user_alias, user_active from user order by user_id";
    const std::vector<std::string> storedUsers = m_gateway.Query(users);
    struct Case {
        std::string path;
        std::string form;
        std::string feedback;
    };
    const Case cases[] = {
        {"/UsersAdmin.srv", "UserName=mary&UserPassword=&ConfirmPassword=&UserEmail=mary%40local.test&Index=" + mary,
         missing("UserAlias")},
        {"/UsersAdmin.srv", "UserName=mary&UserPassword=&ConfirmPassword=&UserAlias=&UserActive=on&Index=" + mary,
         missing("UserEmail")},
        {"/UsersAdmin.srv",
         "UserName=zed&UserPassword=pw&ConfirmPassword=pw&UserEmail=z%40local.test&UserAlias=", missing("Index")},
        {"/ChangeSystemPassword.srv", "AdminUsername=chief&AdminPassword=pw", missing("ConfirmPassword")},
        {"/ChangeUserPassword.srv", "UserPassword=pw&ConfirmPassword=pw", missing("UserUsername")},
        {"/Action.srv", "BayesianMax=100&Action=7", notOffered("Action")},
        {"/Action.srv", "BayesianMax=100&Action=", notOffered("Action")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + c.form);
        const std::vector<std::string> before = Settings();
        const HttpAnswer answer = Post(c.path, c.form, session);
        EXPECT_EQ(answer.status, 200);
        EXPECT_THAT(answer.body, HasSubstr(c.feedback));
        EXPECT_EQ(Settings(), before);
        EXPECT_EQ(m_gateway.Query(users), storedUsers);
    }
    const std::vector<std::string> before = Settings();
    EXPECT_THAT(Submit("/General.srv", session, {{"ReportSpamAction", "2"}, {"DigestReport", "on"}}).body,
                HasSubstr(notOffered("ReportSpamAction")));
    EXPECT_EQ(Settings(), before);

    // The whole form, the box left out: now the user is inactive.
    EXPECT_THAT(
        PostUsers(
             "UserName=mary&UserPassword=&ConfirmPassword=&UserEmail=mary%40local.test&UserAlias=&Index=" + mary,
             session)
            .body,
        HasSubstr("Successfully updated user"));
    EXPECT_EQ(m_gateway.Query("select user_active from user where user_name = 'mary';"), std::vector<std::string>{"0"});
}

// The administrator's and the users' names are compared as a reader sees
// them: compatibility forms, full case folding and confusable letters of
// other scripts; blank-looking characters count as blanks; a name has at
// most 64 characters. Rows already stored keep their names.
TEST_F(SystemPagesTest, NamesThatOnlyLookAlikeAreRefusedOnTheUsersAndPasswordPages)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string account =
        "&UserPassword=pw&ConfirmPassword=pw&UserEmail=x%40local.test&UserAlias=&UserActive=on&Index=";
    for (const char* name : {"alice", "%C3%A9mile"}) {
        ASSERT_THAT(PostUsers(std::string("UserName=") + name + account + "0", session).body,
                    HasSubstr("Successfully added new user"));
    }
    const std::string mary = m_gateway.Query("select user_id from user where user_name = 'mary';").at(0);
    const std::string administrators = "That name belongs to the administrator; choose another....";
    const std::string users = "That name belongs to another user; choose another....";
    const std::string tooLong = "A name may have at most 64 characters; choose another....";
    const std::string unprintable = "A name may not hold control or invisible characters; choose another....";
    const std::string stored = "select user_name from user order by user_id";
    const std::vector<std::string> before = m_gateway.Query(stored);
    struct Case {
        const char* what;
        std::string name;
        std::string index;
        std::string feedback;
    };
    const Case cases[] = {
        {"Cyrillic a", "%D0%B0dmin", "0", administrators},
        {"fullwidth", "%EF%BD%81%EF%BD%84%EF%BD%8D%EF%BD%89%EF%BD%8E", "0", administrators},
        {"dotless i", "adm%C4%B1n", "0", administrators},
        {"capital dotted I", "ADM%C4%B0N", "0", administrators},
        {"Braille blank", "admin%E2%A0%80", "0", administrators},
        {"Braille blank inside", "ad%E2%A0%80min", "0", unprintable},
        {"capital E acute", "%C3%89mile", "0", users},
        {"renamed to Cyrillic alice", "%D0%B0lice", mary, users},
        {"renamed to fullwidth admin", "%EF%BD%81dmin", mary, administrators},
        {"5,000 characters", std::string(5000, 'x'), "0", tooLong},
        {"65 characters", std::string(65, 'x'), mary, tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const HttpAnswer answer = PostUsers("UserName=" + c.name + account + c.index, session);
        EXPECT_THAT(answer.body, HasSubstr(c.feedback));
        EXPECT_THAT(answer.body, HasSubstr("feedback Error"));
        EXPECT_EQ(m_gateway.Query(stored), before);
    }
    EXPECT_THAT(PostUsers("UserName=" + std::string(64, 'y') + account + "0", session).body,
                HasSubstr("Successfully added new user"));

    // The administrator renamed on the password page.
    const struct {
        const char* what;
        std::string name;
        std::string feedback;
    } renames[] = {
        {"Cyrillic alice", "%D0%B0lice", "That name belongs to a mail user; choose another...."},
        {"capital E acute", "%C3%89MILE", "That name belongs to a mail user; choose another...."},
        {"5,000 characters", std::string(5000, 'x'), tooLong},
    };
    for (const auto& rename : renames) {
        SCOPED_TRACE(rename.what);
        const HttpAnswer answer =
            Post("/ChangeSystemPassword.srv",
                 "AdminUsername=" + rename.name + "&AdminPassword=pw-1&ConfirmPassword=pw-1", session);
        EXPECT_THAT(answer.body, HasSubstr(rename.feedback));
        EXPECT_EQ(m_gateway.Setting("admin_username"), "admin");
    }
    EXPECT_THAT(Post("/ChangeSystemPassword.srv",
                     "AdminUsername=admin%E2%A0%80&AdminPassword=" + std::string(kAdminPassword) +
                         "&ConfirmPassword=" + kAdminPassword,
                     session)
                    .body,
                HasSubstr("Successfully updated system details"));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "admin") << "a Braille blank at the end is trimmed";
}

// The list's letter headings take a name's first character, which outside
// ASCII is more than one byte.
TEST_F(SystemPagesTest, TheUsersListFilesANameUnderItsFirstCharacter)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string account =
        "&UserPassword=pw&ConfirmPassword=pw&UserEmail=x%40local.test&UserAlias=&UserActive=on&Index=0";
    for (const char* name : {"%D0%B8%D1%80%D0%B8%D0%BD%D0%B0", "%D0%B8%D0%B2%D0%B0%D0%BD", "%C3%A9mile"}) {
        ASSERT_THAT(PostUsers(std::string("UserName=") + name + account, session).body,
                    HasSubstr("Successfully added new user"));
    }
    const std::string list = Get("/UsersAdmin.srv", session).body;
    EXPECT_THAT(list, HasSubstr("id=\"letter-\u0418\">\u0418</th>"));
    EXPECT_THAT(list, HasSubstr("id=\"letter-\u00C9\">\u00C9</th>"));
    EXPECT_THAT(list, HasSubstr("id=\"letter-M\">M</th>"));
    size_t headings = 0;
    for (size_t at = list.find("class=\"letter\""); at != std::string::npos;
         at = list.find("class=\"letter\"", at + 1)) {
        ++headings;
    }
    EXPECT_EQ(headings, 3U) << "both Cyrillic names under one heading";
    EXPECT_THAT(list, Not(HasSubstr("\xEF\xBF\xBD")));
    EXPECT_THAT(list, Not(HasSubstr("letter-\xD0\"")));
}

// A long name is cut at a character, never inside one, with an ellipsis
// and the whole name in the cell's title; names whose cuts would look
// alike are shown whole.
TEST_F(SystemPagesTest, TheUsersListCutsLongNamesAtACharacterAndNeverMakesTwoLookAlike)
{
    const std::string session = LogIn("admin", kAdminPassword);
    const std::string account =
        "&UserPassword=pw&ConfirmPassword=pw&UserEmail=x%40local.test&UserAlias=&UserActive=on&Index=0";
    const std::string japanese = "\u65E5\u672C\u8A9E\u306E\u30E6\u30FC\u30B6\u30FC\u540D\u524D";
    const std::string longJapanese = japanese + japanese + "x";
    for (const std::string& name : {japanese, longJapanese, std::string("longname-accountant-01"),
                                    std::string("longname-accountant-02"), std::string("a-very-long-name-of-someone")}) {
        ASSERT_THAT(PostUsers(testsupport::FormBody({{"UserName", name}}) + account, session).body,
                    HasSubstr("Successfully added new user"))
            << name;
    }
    const std::string list = Get("/UsersAdmin.srv", session).body;
    const std::pair<std::string, std::string> cells[] = {
        {japanese, japanese},
        {longJapanese, japanese + japanese + "\u2026"},
        {"longname-accountant-01", "longname-accountant-01"},
        {"longname-accountant-02", "longname-accountant-02"},
        {"a-very-long-name-of-someone", "a-very-long-name-of-\u2026"},
    };
    for (const auto& [whole, shown] : cells) {
        EXPECT_THAT(list, HasSubstr("<td title=\"" + whole + "\">" + shown + "</td>")) << whole;
    }
    EXPECT_THAT(list, Not(HasSubstr("longname-accountant-<"))) << "no two rows alike";
}

// The addresses an account logs in from are kept as a reader writes them.
TEST_F(SystemPagesTest, TheUsualLoginAddressesAreStoredAsWritten)
{
    PageBrowser admin(m_webPort, "127.0.2.3");
    ASSERT_TRUE(admin.LogIn("admin", kAdminPassword, "/Main.srv"));
    PageBrowser mary(m_webPort, "127.0.5.9");
    ASSERT_TRUE(mary.LogIn("mary", "mary-secret", "/Quarantined.srv"));
    EXPECT_EQ(m_gateway.Setting("admin_known_addresses"), "127.0.2.3");
    EXPECT_EQ(m_gateway.Query("select user_known_addresses from user where user_name = 'mary';"),
              std::vector<std::string>{"127.0.5.9"});
}

}  // namespace
