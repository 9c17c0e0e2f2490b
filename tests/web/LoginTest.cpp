// The login of the administration pages against a real listener: the login
// form, the JSON login action, logout, expiry, the administrator-only pages
// and the session id that changes at login.

#include "database/ConfigureTable.h"
#include "database/UserTable.h"
#include "framework/Config.h"
#include "tests/database/TestDatabase.h"
#include "tests/web/WebServerFixture.h"
#include "web/Login.h"
#include "web/PendingPage.h"
#include "web/WebDynamicContentHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

constexpr const char* kLoginFormMark = "name=\"userid\"";
constexpr const char* kLogoutMark = "Main.srv?Logout=yes";

class LoginTest : public testsupport::WebServerFixture {
protected:
    void SetUp() override
    {
        WebServerFixture::SetUp();
        WebConfigure::SetDocumentRoot(ZARN_WEBROOT_DIR);  // the shipped templates
        WebDynamicContentHandler::AddServlet("/Main.srv", MakePointer<PendingPage>("Main.srv", "Main", false));
        WebDynamicContentHandler::AddServlet("/Quarantined.srv",
                                             MakePointer<PendingPage>("Quarantined.srv", "Quarantined", true));
        ASSERT_TRUE(UserTable().New("mary", "mary-secret", "mary@example.org", "mary@example.org", "1"));
    }

    // The id of the session cookie an answer sets; "" without one.
    static std::string CookieId(const HttpAnswer& answer)
    {
        const std::string cookie = answer.Header("set-cookie");
        return cookie.rfind("sessionid=", 0) == 0 ? cookie.substr(10, 32) : "";
    }

    HttpAnswer Post(HttpTestClient& client, const std::string& path, const std::string& form,
                    const std::string& session = "")
    {
        return client.Exchange("POST " + path + " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
                               (session.empty() ? "" : "Cookie: sessionid=" + session + "\r\n") +
                               "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form);
    }

    HttpAnswer GetIn(HttpTestClient& client, const std::string& path, const std::string& session)
    {
        return client.Exchange("GET " + path + " HTTP/1.1\r\nCookie: sessionid=" + session + "\r\n\r\n");
    }

    // Logs in through the form; the session id the answer set.
    std::string LogIn(HttpTestClient& client, const std::string& path, const std::string& user,
                      const std::string& password)
    {
        return CookieId(Post(client, path, "userid=" + user + "&password=" + password));
    }

    testsupport::TestDatabase m_database;
};

TEST_F(LoginTest, APageWithoutLoginAnswersTheLoginPage)
{
    HttpTestClient client(Port());
    const HttpAnswer answer = client.Exchange("GET /Main.srv HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.status, 200);
    EXPECT_THAT(answer.body, HasSubstr(kLoginFormMark));
    EXPECT_THAT(answer.body, HasSubstr("action=\"/Quarantined.srv?menu_title=Quarantine&menu_selected=Quarantined\""));
    EXPECT_THAT(answer.body, HasSubstr("<h1>Login</h1>"));
    EXPECT_THAT(answer.body, Not(HasSubstr("[$")));
    EXPECT_THAT(answer.Header("set-cookie"), testing::MatchesRegex("sessionid=[0-9a-f]{32}; HttpOnly; SameSite=Lax"));
}

TEST_F(LoginTest, AWrongPasswordKeepsTheLoginPageWithItsError)
{
    HttpTestClient client(Port());
    for (const char* form : {"userid=admin&password=wrong",
                             "userid=admin&password=", "userid=&password=", "userid=nobody&password=quinzelt"}) {
        const HttpAnswer answer = Post(client, "/Main.srv", form);
        EXPECT_THAT(answer.body, HasSubstr("UserID Password incorrect")) << form;
        EXPECT_THAT(answer.body, HasSubstr(kLoginFormMark)) << form;
        EXPECT_THAT(GetIn(client, "/Main.srv", CookieId(answer)).body, HasSubstr(kLoginFormMark)) << form;
    }
}

TEST_F(LoginTest, ALoginShowsThePageAndChangesTheSessionId)
{
    HttpTestClient client(Port());
    const std::string before = CookieId(client.Exchange("GET /Main.srv HTTP/1.1\r\n\r\n"));
    ASSERT_FALSE(before.empty());
    const HttpAnswer answer = Post(client, "/Main.srv", "userid=admin&password=quinzelt", before);
    EXPECT_THAT(answer.body, HasSubstr(kLogoutMark));
    const std::string after = CookieId(answer);
    ASSERT_FALSE(after.empty());
    EXPECT_NE(after, before);

    EXPECT_THAT(GetIn(client, "/Main.srv?menu_title=Status&menu_selected=<Start>", after).body,
                HasSubstr("<h1>Status-&gt;&lt;Start&gt;</h1>"));
    EXPECT_THAT(GetIn(client, "/Main.srv", before).body, HasSubstr(kLoginFormMark)) << "the old id is worthless";
}

TEST_F(LoginTest, LogoutEndsTheLogin)
{
    HttpTestClient client(Port());
    const std::string session = LogIn(client, "/Main.srv", "admin", "quinzelt");
    ASSERT_THAT(GetIn(client, "/Main.srv", session).body, HasSubstr(kLogoutMark));
    EXPECT_THAT(GetIn(client, "/Main.srv?Logout=yes", session).body, HasSubstr(kLoginFormMark));
    EXPECT_THAT(GetIn(client, "/Main.srv", session).body, HasSubstr(kLoginFormMark));
}

TEST_F(LoginTest, ALoginExpiresUnlessExpiryIsOff)
{
    HttpTestClient client(Port());
    ConfigureTable settings;
    // A negative period has always passed, however coarse the stored time.
    ASSERT_TRUE(settings.Update("expire_login_minutes", "-1"));
    const std::string expiring = LogIn(client, "/Main.srv", "admin", "quinzelt");
    EXPECT_THAT(GetIn(client, "/Main.srv", expiring).body, HasSubstr(kLoginFormMark));

    ASSERT_TRUE(settings.Update("use_expire_login", "0"));
    const std::string lasting = LogIn(client, "/Main.srv", "admin", "quinzelt");
    EXPECT_THAT(GetIn(client, "/Main.srv", lasting).body, HasSubstr(kLogoutMark));

    ASSERT_TRUE(settings.Update("use_expire_login", "1"));
    ASSERT_TRUE(settings.Update("expire_login_minutes", "10"));
    const std::string normal = LogIn(client, "/Main.srv", "admin", "quinzelt");
    EXPECT_THAT(GetIn(client, "/Main.srv", normal).body, HasSubstr(kLogoutMark));
}

TEST_F(LoginTest, AMailUserNeverSeesAnAdministratorPage)
{
    HttpTestClient client(Port());
    const HttpAnswer refused = Post(client, "/Main.srv", "userid=mary&password=mary-secret");
    EXPECT_THAT(refused.body, HasSubstr("This page is for the administrator only"));
    EXPECT_THAT(refused.body, Not(HasSubstr(kLogoutMark)));

    const std::string session = LogIn(client, "/Quarantined.srv", "mary", "mary-secret");
    EXPECT_THAT(GetIn(client, "/Quarantined.srv", session).body, HasSubstr("Quarantined.srv?Logout=yes"));
    EXPECT_THAT(GetIn(client, "/Main.srv", session).body, HasSubstr(kLoginFormMark));
}

TEST_F(LoginTest, TheJsonLoginActionAnswersSuccessOrFailure)
{
    Config::Set("use_remote_action", "1");
    HttpTestClient client(Port());
    const HttpAnswer good = client.Exchange(
        "POST /Main.srv?remoteAction=login&userid=admin&password=quinzelt HTTP/1.1\r\n"
        "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}");
    EXPECT_EQ(good.body, "{\"remoteActionResponse\":\"success\"}");
    EXPECT_EQ(good.Header("content-type"), "application/json; charset=utf-8");
    EXPECT_THAT(GetIn(client, "/Main.srv", CookieId(good)).body, HasSubstr(kLogoutMark));

    const HttpAnswer bad = client.Exchange("GET /Main.srv?remoteAction=login&userid=admin&password=x HTTP/1.1\r\n\r\n");
    EXPECT_EQ(bad.body, "{\"remoteActionResponse\":\"failed\", \"message\":\"UserID Password incorrect\"}");
    const HttpAnswer other =
        client.Exchange("GET /Main.srv?remoteAction=logout&userid=admin&password=quinzelt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(other.body, "{\"remoteActionResponse\":\"failed\", \"message\":\"UserID Password incorrect\"}");
}

TEST_F(LoginTest, HeadIsNotImplementedWithThePagesName)
{
    HttpTestClient client(Port());
    const HttpAnswer answer = client.Exchange("HEAD /Main.srv HTTP/1.1\r\n\r\n");
    EXPECT_EQ(answer.status, 501);
    EXPECT_THAT(answer.body, HasSubstr("This method (Main::DoHead) is not yet implemented."));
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
        Login::SetVersionLookup([&c](const std::string& name, const std::string&) {
            return name == "VersionNumber" ? c.number : c.address;
        });
        HttpTestClient client(Port());
        const std::string body = client.Exchange("GET /Main.srv HTTP/1.1\r\n\r\n").body;
        Login::SetVersionLookup(nullptr);
        EXPECT_EQ(body.find("is available") != std::string::npos, c.shown) << body;
        EXPECT_THAT(body, HasSubstr(c.wanted));
        EXPECT_THAT(body, Not(HasSubstr("<script>")));
        EXPECT_THAT(body, Not(HasSubstr("javascript:")));
    }
}

}  // namespace
