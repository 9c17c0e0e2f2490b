// The set-up wizard of the real program over HTTP on 127.0.0.1, on a fresh
// database: the gate that keeps other pages on the wizard, the set-up code
// the program writes at start and that a browser shows before it may act,
// every page in order with its session step, the hashed administrator,
// domains and hosts, completion with its automatic login, and the login the
// pages need after, or from the start when the wizard is switched off.

#include "database/PasswordHash.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/RefusedSettings.h"
#include "tests/web/HttpTestClient.h"
#include "tests/web/PageBrowser.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::HttpAnswer;
using testsupport::HttpTestClient;

namespace {

constexpr const char* kLoginForm = "name=\"userid\"";
constexpr const char* kStepsBlock = "aria-label=\"Wizard steps\"";
constexpr const char* kCodeNeeded = "Please enter the set-up code on the first page of the wizard";
constexpr const char* kCodeForm = "name=\"SetupCode\"";

// The code in a line the program wrote, "" for none.
std::string SetupCodeIn(const std::string& text)
{
    static const std::regex kCodeLine("set-up code for this run is ([0-9a-f]{32})");
    std::smatch found;
    return std::regex_search(text, found, kCodeLine) ? found[1].str() : "";
}

// A write of a wizard page, as a visitor sends it after a GET of the page.
struct PageWrite {
    const char* path;
    const char* form;
};

const PageWrite kWrites[] = {
    {"/SetupAdmin.srv", "AdminUsername=admin&AdminPassword=Attacker-Chosen-1&ConfirmPassword=Attacker-Chosen-1"},
    {"/SetupDomains.srv", "NewDomain=attacker.test"},
    {"/SetupConfigure.srv",
     "ProxyHostname=0.0.0.0&ProxyPort=25&MtaHostname=mx.attacker.test&MtaPort=25&WebHostname=0.0.0.0&WebPort=80"},
    {"/SetupStart.srv", "SetupCode=00000000000000000000000000000000"},
};

class SetupWizardGatewayTest : public testing::Test {
protected:
    void SetUp() override { Start(""); }

    void Start(const std::string& settings)
    {
        testsupport::GatewaySetup setup;
        setup.domains = {};
        setup.pages = true;
        setup.settings = settings;
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
        m_webPort = m_gateway.WebPort();
    }

    // What the wizard's writes would change.
    std::vector<std::string> Written() const
    {
        return m_gateway.Query(
            "select name || '=' || value from configure where name in ('admin_username', 'admin_password', "
            "'proxy_hostname', 'mta_hostname', 'web_hostname', 'web_port', 'SetupWizardComplete') "
            "union all select domain from domains order by 1");
    }

    // Shows this run's set-up code on the first page.
    void ShowSetupCode(testsupport::PageBrowser& browser)
    {
        // The program writes the code as its start goes on.
        std::string code;
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            code = SetupCodeIn(m_gateway.StandardOutput());
            return !code.empty();
        })) << m_gateway.StandardOutput();
        const HttpAnswer page = browser.Submit("/SetupStart.srv", {{"SetupCode", code}});
        ASSERT_THAT(page.body, HasSubstr("Set-up code accepted: you may now set up the gateway."));
    }

    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0);
        }
    }

    // A browser that keeps its session and the token of its last page.
    testsupport::PageBrowser Browser() const { return testsupport::PageBrowser(m_webPort); }

    testsupport::LoopbackListener m_mta;
    testsupport::Gateway m_gateway;
    uint16_t m_webPort = 0;
};

TEST_F(SetupWizardGatewayTest, AFreshInstallationWalksTheWizardAndIsLoggedIn)
{
    testsupport::PageBrowser browser = Browser();
    // The gate: any other page answers with page 1 at the path asked for.
    HttpAnswer page = browser.Get("/Main.srv");
    ASSERT_EQ(page.status, 200);
    EXPECT_THAT(page.body, HasSubstr("Setup Wizard Page 1 of 5"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/SetupAdmin.srv\""));
    EXPECT_THAT(page.body, HasSubstr(kCodeForm));
    page = browser.Post("/Main.srv", "x=1");
    EXPECT_THAT(page.body, HasSubstr(kCodeNeeded));
    // Page 5 with no step done completes nothing and names the open steps.
    page = browser.Get("/SetupFinish.srv");
    EXPECT_THAT(page.body, HasSubstr("Setup Wizard Page 5 of 5"));
    EXPECT_THAT(page.body, HasSubstr("Setup not complete"));
    EXPECT_THAT(page.body, Not(HasSubstr("Setup complete")));
    for (const char* step : {"SetupAdmin", "SetupDomains", "SetupConfigure"}) {
        EXPECT_THAT(page.body, HasSubstr(std::string("<li><a href=\"/") + step + ".srv\">")) << step;
    }
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "no");

    ShowSetupCode(browser);
    EXPECT_FALSE(browser.Session().empty()) << "the code begins the browser's session";
    EXPECT_THAT(browser.Get("/SetupStart.srv").body, Not(HasSubstr(kCodeForm)));
    page = browser.Get("/SetupAdmin.srv");
    EXPECT_THAT(page.body, HasSubstr("Setup Wizard Page 2 of 5"));
    EXPECT_THAT(page.body, HasSubstr("value=\"admin\""));
    EXPECT_THAT(page.body, Not(HasSubstr(kStepsBlock)));
    page = browser.Post("/Main.srv", "x=1");
    EXPECT_EQ(page.status, 501);
    EXPECT_THAT(page.body, HasSubstr("This method (DoPost) is not yet implemented."));

    page = browser.Post("/SetupAdmin.srv", "AdminUsername=&AdminPassword=a&ConfirmPassword=a");
    EXPECT_THAT(page.body, HasSubstr("Please enter a username...."));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "admin");
    // The password page's bound on the name holds here too.
    const std::vector<std::string> beforeLongName = Written();
    page = browser.Post("/SetupAdmin.srv",
                        "AdminUsername=" + std::string(65, 'n') + "&AdminPassword=a&ConfirmPassword=a");
    EXPECT_THAT(page.body, HasSubstr("A name may have at most 64 characters; choose another...."));
    EXPECT_EQ(Written(), beforeLongName);
    page = browser.Submit("/SetupAdmin.srv",
                          {{"AdminUsername", "chief"}, {"AdminPassword", "S3cret!"}, {"ConfirmPassword", "S3cret!"}});
    EXPECT_THAT(page.body, HasSubstr("Successfully updated system details"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/SetupDomains.srv\""));
    EXPECT_THAT(page.body, Not(HasSubstr("S3cret")));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "chief");
    EXPECT_THAT(m_gateway.Setting("admin_password"), StartsWith("pbkdf2-sha256$"));
    // A refusal after the acceptance still shows the way on, then the step is failed.
    page = browser.Post("/SetupAdmin.srv", "AdminUsername=chief&AdminPassword=x&ConfirmPassword=y");
    EXPECT_THAT(page.body, HasSubstr("Passwords do not match...."));
    EXPECT_THAT(page.body, HasSubstr(kStepsBlock));
    EXPECT_THAT(browser.Get("/SetupAdmin.srv").body, Not(HasSubstr(kStepsBlock)));
    browser.PostShown("/SetupAdmin.srv", "AdminUsername=chief&AdminPassword=S3cret%21&ConfirmPassword=S3cret%21");

    EXPECT_THAT(browser.Get("/SetupDomains.srv").body, Not(HasSubstr(kStepsBlock)));
    EXPECT_THAT(browser.Post("/SetupDomains.srv", "NewDomain=a+b").body,
                HasSubstr("Invalid domain must contain the following charactors a-z0-9.@+-_"));
    page = browser.Post("/SetupDomains.srv", "NewDomain=Example.COM");
    EXPECT_THAT(page.body, HasSubstr("example.com"));
    EXPECT_THAT(page.body, HasSubstr(kStepsBlock));
    browser.Post("/SetupDomains.srv", "NewDomain=other.test");
    EXPECT_THAT(browser.Post("/SetupDomains.srv", "NewDomain=Other.Test").body,
                HasSubstr("Failed. The domain is listed already"));
    browser.Post("/SetupDomains.srv", "NewDomain=%2A.wild.test");
    // Stored in the one form the relay check compares; an empty label is no name.
    browser.Post("/SetupDomains.srv", "NewDomain=Dot2.Test.");
    EXPECT_THAT(browser.Post("/SetupDomains.srv", "NewDomain=a..b.test").body,
                HasSubstr("Invalid domain must contain the following charactors a-z0-9.@+-_"));
    EXPECT_EQ(m_gateway.Query("select domain from domains order by domain_id"),
              (std::vector<std::string>{"example.com", "other.test", "*.wild.test", "dot2.test"}));
    page = browser.Get("/SetupDomains.srv");
    EXPECT_THAT(page.body, testing::ContainsRegex("<tr class=\"Gray\"><td>example.com.*\n<tr class=\"\"><td>other.test"));
    const std::string otherId = m_gateway.Query("select domain_id from domains where domain = 'other.test'").at(0);
    EXPECT_FALSE(testsupport::PageBrowser::QuestionOf(browser.Get("/SetupDomains.srv?Delete=other.test").body))
        << "a name is no id: nothing to delete, nothing to ask";
    // A delete asks first; only its answer deletes.
    page = browser.Get("/SetupDomains.srv?Delete=" + otherId);
    ASSERT_TRUE(testsupport::PageBrowser::QuestionOf(page.body));
    EXPECT_EQ(testsupport::PageBrowser::QuestionOf(page.body)->text, "Delete the local domain other.test?");
    EXPECT_EQ(m_gateway.Query("select count(*) from domains"), std::vector<std::string>{"4"});
    // Renamed by another writer before the answer: the answer deletes nothing.
    const std::optional<testsupport::QuestionForm> asked = testsupport::PageBrowser::QuestionOf(page.body);
    m_gateway.Execute("update domains set domain = 'renamed.test' where domain_id = " + otherId);
    EXPECT_THAT(browser.Post(asked->path, asked->form).body,
                HasSubstr("other.test was changed by another writer after this page was shown; nothing was deleted."));
    EXPECT_EQ(m_gateway.Query("select count(*) from domains"), std::vector<std::string>{"4"});
    browser.GetConfirmed("/SetupDomains.srv?Delete=" + otherId);
    EXPECT_EQ(m_gateway.Query("select domain from domains order by domain_id"),
              (std::vector<std::string>{"example.com", "*.wild.test", "dot2.test"}));

    page = browser.Get("/SetupFinish.srv");
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "no") << "the configuration step is missing";
    EXPECT_THAT(page.body, HasSubstr("<li><a href=\"/SetupConfigure.srv\">"));
    EXPECT_THAT(page.body, Not(HasSubstr("<li><a href=\"/SetupAdmin.srv\">")));

    // A post without the form's fields stores nothing and finishes no step.
    const std::string proxyHost = m_gateway.Setting("proxy_hostname");
    page = browser.Post("/SetupConfigure.srv", "ProxyHostname=localhost");
    EXPECT_THAT(page.body, HasSubstr("The field ProxyPort is missing from the form; nothing was changed."));
    EXPECT_EQ(m_gateway.Setting("proxy_hostname"), proxyHost);
    EXPECT_THAT(browser.Get("/SetupFinish.srv").body, HasSubstr("<li><a href=\"/SetupConfigure.srv\">"));
    // A port or a host that cannot work stores nothing and finishes no step.
    // Ports nothing on this machine holds, for the pages and the proxy: a
    // site's own MTA may listen on 25.
    const std::string web = std::to_string(testsupport::UnusedPort());
    const std::string proxy = std::to_string(testsupport::UnusedPort());
    const std::pair<std::string, const char*> refused[] = {
        {"ProxyHostname=localhost&ProxyPort=abc&MtaHostname=127.0.0.1&MtaPort=26&WebHostname=&WebPort=" + web,
         "The field ProxyPort must be a port number from 1 to 65535; nothing was changed."},
        {"ProxyHostname=localhost&ProxyPort=" + proxy +
             "&MtaHostname=127.0.0.1&MtaPort=99999&WebHostname=&WebPort=" + web,
         "The field MtaPort must be a port number from 1 to 65535; nothing was changed."},
        {"ProxyHostname=localhost&ProxyPort=" + proxy + "&MtaHostname=127.0.0.1&MtaPort=26&WebHostname=&WebPort=",
         "The field WebPort must be a port number from 1 to 65535; nothing was changed."},
        {"ProxyHostname=localhost%0D%0AX&ProxyPort=" + proxy +
             "&MtaHostname=127.0.0.1&MtaPort=26&WebHostname=&WebPort=" + web,
         "The field ProxyHostname must be an IPv4 address or a host name; nothing was changed."},
        // The pages and the proxy on one port; the gateway as its own MTA.
        {"ProxyHostname=localhost&ProxyPort=" + web + "&MtaHostname=127.0.0.1&MtaPort=26&WebHostname=&WebPort=" + web,
         "The fields ProxyPort and WebPort hold the same port: the mail proxy and the pages cannot listen on one "
         "port; nothing was changed."},
        {"ProxyHostname=&ProxyPort=" + proxy + "&MtaHostname=localhost&MtaPort=" + proxy +
             "&WebHostname=&WebPort=" + web,
         "The fields MtaPort and ProxyPort make the gateway its own MTA (a host of this machine on the port of "
         "the proxy): mail would come back to the gateway; nothing was changed."},
    };
    for (const auto& [form, feedback] : refused) {
        SCOPED_TRACE(form);
        EXPECT_THAT(browser.PostShown("/SetupConfigure.srv", form).body, HasSubstr(feedback));
        EXPECT_EQ(m_gateway.Setting("proxy_hostname"), proxyHost);
    }
    // The hosts and ports every writer refuses, with the same texts.
    const std::pair<const char*, const char*> fields[] = {
        {"proxy_hostname", "ProxyHostname"}, {"proxy_port", "ProxyPort"}, {"mta_hostname", "MtaHostname"},
        {"mta_port", "MtaPort"},             {"web_hostname", "WebHostname"}, {"web_port", "WebPort"}};
    for (const testsupport::RefusedSetting& value : testsupport::kRefusedSettings) {
        const auto field = std::find_if(std::begin(fields), std::end(fields),
                                        [&value](const auto& pair) { return value.name == std::string(pair.first); });
        if (field == std::end(fields)) {
            continue;
        }
        SCOPED_TRACE(std::string(value.name) + "=" + value.value);
        testsupport::FormFields form = {{"ProxyHostname", "localhost"},
                                        {"ProxyPort", proxy},
                                        {"MtaHostname", "127.0.0.1"},
                                        {"MtaPort", "26"},
                                        {"WebHostname", ""},
                                        {"WebPort", web}};
        for (auto& [name, posted] : form) {
            if (name == field->second) {
                posted = value.value;
            }
        }
        const std::vector<std::string> before = m_gateway.Query("select name, value from configure order by name");
        EXPECT_THAT(browser.PostShown("/SetupConfigure.srv", testsupport::FormBody(form)).body,
                    HasSubstr("The field " + std::string(field->second) + value.refusal));
        EXPECT_EQ(m_gateway.Query("select name, value from configure order by name"), before);
    }
    EXPECT_THAT(browser.Get("/SetupFinish.srv").body, HasSubstr("<li><a href=\"/SetupConfigure.srv\">"));
    page =
        browser.PostShown("/SetupConfigure.srv", "ProxyHostname=localhost&ProxyPort=" + proxy +
                                                     "&MtaHostname=127.0.0.1&MtaPort=2626&WebHostname=&WebPort=" + web);
    EXPECT_THAT(page.body, HasSubstr("Successfully updated system configuration. The new hosts and ports of the "
                                     "proxy and the web server take effect at the next start."));
    EXPECT_THAT(page.body, HasSubstr("href=\"/SetupFinish.srv?token=" + browser.Token() + "\""));
    EXPECT_THAT(page.body, HasSubstr("value=\"localhost\""));
    EXPECT_EQ(m_gateway.Query("select name, value from configure where name in ('proxy_hostname', 'proxy_port', "
                              "'mta_port', 'web_port') order by name"),
              (std::vector<std::string>{"mta_port|2626", "proxy_hostname|localhost", "proxy_port|" + proxy,
                                        "web_port|" + web}));

    // Finishing is the step's own link, with the session's token.
    testsupport::PageBrowser elsewhere = browser;
    elsewhere.SendToken(false);
    page = elsewhere.Get("/SetupFinish.srv?menu_title=x");
    EXPECT_THAT(page.body, HasSubstr("The request could not be verified; nothing was changed."));
    EXPECT_THAT(page.body, HasSubstr("Setup not complete"));
    EXPECT_THAT(page.body, HasSubstr("<li><a href=\"/SetupFinish.srv?token=" + browser.Token() + "\">"));
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "no");
    page = browser.Get("/SetupFinish.srv?token=" + browser.Token());
    EXPECT_THAT(page.body, HasSubstr("Setup complete"));
    EXPECT_THAT(page.body, HasSubstr("href=\"/Quarantined.srv\""));
    EXPECT_EQ(m_gateway.Setting("SetupWizardComplete"), "yes");
    // Logged in as the new administrator, with the other pages open.
    EXPECT_THAT(browser.Get("/Monitor.srv").body, HasSubstr("Monitor.srv?Logout=yes"));
    EXPECT_THAT(browser.Get("/SetupAdmin.srv").body, HasSubstr("Setup Wizard Page 2 of 5"));

    // A stranger now meets the login, also on the wizard pages.
    testsupport::PageBrowser stranger = Browser();
    EXPECT_THAT(stranger.Get("/Main.srv").body, HasSubstr(kLoginForm));
    EXPECT_THAT(stranger.Get("/SetupStart.srv").body, HasSubstr(kLoginForm));
    page = stranger.Post("/SetupAdmin.srv", "AdminUsername=evil&AdminPassword=x&ConfirmPassword=x");
    EXPECT_THAT(page.body, HasSubstr(kLoginForm));
    EXPECT_EQ(m_gateway.Setting("admin_username"), "chief");
    page = stranger.Post("/SetupAdmin.srv", "userid=chief&password=S3cret%21");
    EXPECT_THAT(page.body, HasSubstr("Setup Wizard Page 2 of 5"));
}

TEST_F(SetupWizardGatewayTest, UntilTheCodeIsShownNoWriteActsAndNoSessionBegins)
{
    const std::vector<std::string> before = Written();
    for (const PageWrite& write : kWrites) {
        SCOPED_TRACE(write.path);
        testsupport::PageBrowser visitor = Browser();
        const HttpAnswer shown = visitor.Get(write.path);
        EXPECT_EQ(shown.status, 200);
        EXPECT_EQ(shown.Header("set-cookie"), "") << "reading a page begins no session";
        const HttpAnswer posted = visitor.Post(write.path, write.form);
        EXPECT_EQ(posted.status, 200);
        EXPECT_EQ(posted.Header("set-cookie"), "");
        EXPECT_THAT(posted.body, testing::AnyOf(HasSubstr(kCodeNeeded), HasSubstr("That is not the set-up code")));
        EXPECT_EQ(Written(), before);
    }
    // Nor does a link that finishes, with any token.
    testsupport::PageBrowser visitor = Browser();
    EXPECT_THAT(visitor.Get("/SetupFinish.srv?token=x").body, HasSubstr(kCodeNeeded));
    EXPECT_EQ(Written(), before);

    const std::string code = SetupCodeIn(m_gateway.StandardOutput());
    ASSERT_FALSE(code.empty()) << m_gateway.StandardOutput();
    // The log holds it too, in files only the program's user may read; the
    // logger thread writes it when it gets to it.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        const std::vector<std::string> log = m_gateway.LogMessages();
        return std::any_of(log.begin(), log.end(),
                           [&code](const std::string& line) { return line.find(code) != std::string::npos; });
    }));
    for (const auto& file : std::filesystem::directory_iterator(m_gateway.LogFolder())) {
        struct stat status {};
        ASSERT_EQ(::stat(file.path().c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600) << file.path();
    }

    // A code from another page's form is not taken.
    testsupport::PageBrowser forger = Browser();
    forger.SendToken(false);
    EXPECT_THAT(forger.Post("/SetupStart.srv", "SetupCode=" + code).body,
                HasSubstr("The request could not be verified; nothing was changed."));
    EXPECT_TRUE(forger.Session().empty());
    // Typed with blanks and in capitals, it is.
    testsupport::PageBrowser owner = Browser();
    std::string typed = " " + code + " ";
    std::transform(typed.begin(), typed.end(), typed.begin(), [](unsigned char c) { return std::toupper(c); });
    EXPECT_THAT(owner.Submit("/SetupStart.srv", {{"SetupCode", typed}}).body, HasSubstr("Set-up code accepted"));
    EXPECT_FALSE(owner.Session().empty());
    EXPECT_THAT(owner
                    .Submit(kWrites[0].path, {{"AdminUsername", "admin"},
                                              {"AdminPassword", "Attacker-Chosen-1"},
                                              {"ConfirmPassword", "Attacker-Chosen-1"}})
                    .body,
                HasSubstr("Successfully updated system details"));
    EXPECT_NE(Written(), before);
}

// The minute of the wall clock, as the program counts wrong codes by it.
long long MinuteNow()
{
    return std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Each wrong code is refused, but a flood of them writes one line per
// address and minute, not one each: as many lines as the minutes the
// flood crossed at most.
TEST_F(SetupWizardGatewayTest, WrongCodesWriteOneLogLinePerAddressAndMinute)
{
    testsupport::PageBrowser guesser = Browser();
    constexpr int kGuesses = 40;
    const long long firstMinute = MinuteNow();
    for (int guess = 0; guess < kGuesses; ++guess) {
        EXPECT_THAT(guesser.Submit("/SetupStart.srv", {{"SetupCode", std::to_string(guess)}}).body,
                    HasSubstr("That is not the set-up code"));
    }
    const long long minutes = MinuteNow() - firstMinute + 1;
    // Every line is in the log once the program has ended.
    ASSERT_EQ(m_gateway.Stop(), 0);
    const std::vector<std::string> log = m_gateway.LogMessages();
    const auto wrongLines = std::count_if(log.begin(), log.end(), [](const std::string& line) {
        return line.find("a wrong set-up code from 127.0.0.1") != std::string::npos;
    });
    EXPECT_GE(wrongLines, 1);
    EXPECT_LE(wrongLines, minutes);
}

TEST_F(SetupWizardGatewayTest, HeadOnTheWizardPagesIsNotImplemented)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/SetupStart.srv", "This method (DoHead) is not yet implemented."},
        {"/SetupAdmin.srv", "This method (SetupAdmin::DoHead) is not yet implemented."},
        {"/SetupDomains.srv", "This method (SetupDomains::DoHead) is not yet implemented."},
        {"/SetupConfigure.srv", "This method (SetupConfigure::DoHead) is not yet implemented."},
        {"/SetupFinish.srv", "This method (DoHead) is not yet implemented."},
    };
    for (const auto& [path, text] : cases) {
        const HttpAnswer answer = Browser().Head(path);
        EXPECT_EQ(answer.status, 501) << path;
        EXPECT_THAT(answer.head + answer.body, HasSubstr(text)) << path;
    }
}

// The form of a wizard page as its browser drew it, with the fields typed.
testsupport::FormFields Typed(testsupport::FormFields form, const testsupport::FormFields& typed)
{
    for (const auto& [name, value] : typed) {
        std::erase_if(form, [&name](const auto& field) { return field.first == name; });
        form.emplace_back(name, value);
    }
    return form;
}

// Two holders of the set-up code run the wizard at once, each drawing a
// page before the other saves it. A row only one of them changed is
// stored; a row both changed is stored by the first, and the second is
// told which row changed meanwhile and stores nothing: no one is told a
// password was saved that does not hold.
TEST_F(SetupWizardGatewayTest, TwoRunsAtOnceNeverBothSaveTheSameRow)
{
    testsupport::PageBrowser first = Browser();
    testsupport::PageBrowser second = Browser();
    ShowSetupCode(first);
    ShowSetupCode(second);
    const auto drawn = [](testsupport::PageBrowser& browser, const char* path) {
        return testsupport::PageBrowser::FormOf(browser.Get(path).body, path);
    };

    const testsupport::FormFields firstAdmin = drawn(first, "/SetupAdmin.srv");
    const testsupport::FormFields secondAdmin = drawn(second, "/SetupAdmin.srv");
    EXPECT_THAT(first
                    .Post("/SetupAdmin.srv", testsupport::FormBody(Typed(firstAdmin, {{"AdminPassword", "First-1"},
                                                                                      {"ConfirmPassword", "First-1"}})))
                    .body,
                HasSubstr("Successfully updated system details"));
    const std::vector<std::string> afterFirst = Written();
    const HttpAnswer refused = second.Post(
        "/SetupAdmin.srv",
        testsupport::FormBody(Typed(secondAdmin, {{"AdminPassword", "Second-2"}, {"ConfirmPassword", "Second-2"}})));
    EXPECT_THAT(refused.body, HasSubstr("AdminPassword was changed by another writer after this page was shown; "
                                        "nothing was stored."));
    EXPECT_THAT(refused.body, Not(HasSubstr("Successfully updated system details")));
    EXPECT_EQ(Written(), afterFirst);
    EXPECT_EQ(PasswordHash::Check("First-1", m_gateway.Setting("admin_password")), PasswordHash::Result::kRight);
    EXPECT_THAT(second.Get("/SetupFinish.srv").body, HasSubstr("<li><a href=\"/SetupAdmin.srv\">"));
    // Drawn again, the page shows what is stored now, and its save holds.
    EXPECT_THAT(second
                    .Post("/SetupAdmin.srv", testsupport::FormBody(Typed(
                                                 drawn(second, "/SetupAdmin.srv"),
                                                 {{"AdminPassword", "Second-2"}, {"ConfirmPassword", "Second-2"}})))
                    .body,
                HasSubstr("Successfully updated system details"));
    EXPECT_EQ(PasswordHash::Check("Second-2", m_gateway.Setting("admin_password")), PasswordHash::Result::kRight);

    // The address step: each changes a port of its own, then both the MTA's.
    const std::string proxyPort = std::to_string(testsupport::UnusedPort());
    std::string webPort = proxyPort;
    while (webPort == proxyPort) {
        webPort = std::to_string(testsupport::UnusedPort());
    }
    testsupport::FormFields firstConfig = drawn(first, "/SetupConfigure.srv");
    testsupport::FormFields secondConfig = drawn(second, "/SetupConfigure.srv");
    EXPECT_THAT(
        first.Post("/SetupConfigure.srv", testsupport::FormBody(Typed(firstConfig, {{"WebPort", webPort}}))).body,
        HasSubstr("Successfully updated system configuration"));
    EXPECT_THAT(
        second.Post("/SetupConfigure.srv", testsupport::FormBody(Typed(secondConfig, {{"ProxyPort", proxyPort}}))).body,
        HasSubstr("Successfully updated system configuration"));
    EXPECT_EQ(m_gateway.Setting("web_port"), webPort);
    EXPECT_EQ(m_gateway.Setting("proxy_port"), proxyPort);

    firstConfig = drawn(first, "/SetupConfigure.srv");
    secondConfig = drawn(second, "/SetupConfigure.srv");
    EXPECT_THAT(
        first.Post("/SetupConfigure.srv", testsupport::FormBody(Typed(firstConfig, {{"MtaPort", "2626"}}))).body,
        HasSubstr("Successfully updated system configuration"));
    const std::vector<std::string> beforeSecond = m_gateway.Query("select name, value from configure order by name");
    EXPECT_THAT(
        second.Post("/SetupConfigure.srv", testsupport::FormBody(Typed(secondConfig, {{"MtaPort", "2727"}}))).body,
        HasSubstr("MtaPort was changed by another writer after this page was shown; nothing was stored."));
    EXPECT_EQ(m_gateway.Query("select name, value from configure order by name"), beforeSecond);
    EXPECT_EQ(m_gateway.Setting("mta_port"), "2626");
}

// The wizard switched off from the start: its pages are the
// administrator's, as the settings pages are, and no code is written.
class SetupWizardOffGatewayTest : public SetupWizardGatewayTest {
protected:
    void SetUp() override { Start("use_setup_wizard=0\n"); }
};

TEST_F(SetupWizardOffGatewayTest, EveryWizardPageNeedsTheAdministrator)
{
    EXPECT_EQ(SetupCodeIn(m_gateway.StandardOutput()), "");
    const std::vector<std::string> before = Written();
    for (const PageWrite& write : kWrites) {
        SCOPED_TRACE(write.path);
        testsupport::PageBrowser visitor = Browser();
        // The login form's token is the one the visitor posts.
        EXPECT_THAT(visitor.Get(write.path).body, HasSubstr(kLoginForm));
        EXPECT_FALSE(visitor.Token().empty());
        EXPECT_THAT(visitor.Post(write.path, write.form).body, HasSubstr(kLoginForm));
        EXPECT_EQ(Written(), before);
    }
    testsupport::PageBrowser visitor = Browser();
    EXPECT_THAT(visitor.Get("/SetupFinish.srv?token=x").body, HasSubstr(kLoginForm));
    EXPECT_THAT(visitor.Get("/SetupStart.srv").body, Not(HasSubstr(kCodeForm)));
    EXPECT_EQ(Written(), before);

    testsupport::PageBrowser admin = Browser();
    ASSERT_TRUE(admin.LogIn("admin", "quinzelt", "/SetupAdmin.srv"));
    EXPECT_THAT(admin
                    .Submit("/SetupAdmin.srv",
                            {{"AdminUsername", "admin"}, {"AdminPassword", "N3w-one"}, {"ConfirmPassword", "N3w-one"}})
                    .body,
                HasSubstr("Successfully updated system details"));
    EXPECT_TRUE(Browser().LogIn("admin", "N3w-one", "/SetupAdmin.srv"));
}

}  // namespace
