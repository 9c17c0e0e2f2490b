// Two writers of the same rows on the real program. A setting written into
// the live file by zarn_setup while the gateway runs: each page that shows
// it and the JSON "get" show what the file holds, a save of a new value on
// the page stores it, and the mail takes both as they come. And a mail user
// edited from two forms drawn at the same time: what the first stored stays
// unless the second changed the same field, which it is refused by name.

#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/support/ZarnProcess.h"
#include "tests/web/PageBrowser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using testsupport::FormFields;
using testsupport::PageBrowser;

class OtherWriterGatewayTest : public testing::Test {
protected:
    static constexpr const char* kQueuedReply = "250 2.0.0 Ok: queued";
    static constexpr const char* kChangedMeanwhile = "was changed by another writer after this page was shown";

    void SetUp() override
    {
        testsupport::GatewaySetup setup;
        // The program judges the client as if it came from this
        // documentation address; no packet ever goes there.
        setup.settings = "use_setup_wizard=0\ntest_client_ip=203.0.113.7\nuse_remote_action=1\n";
        setup.database = {{"gray_listing", "0"}};
        setup.blackListed = {"*@spam.example"};
        setup.pages = true;
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
        testsupport::WriteFile(m_tool.File("zarn.conf"), testsupport::kTestSettings);
    }

    void TearDown() override { EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError(); }

    // zarn_setup on the running gateway's database folder: its exit status
    // and what it said.
    std::string RunSetup(const std::string& assignment) const
    {
        const std::string folder = std::filesystem::path(m_gateway.DatabaseFile()).parent_path().string() + "/";
        testsupport::ZarnProcess process(m_tool.File("zarn.conf"), {folder, assignment}, {}, ZARN_SETUP_PATH);
        process.CloseInput();
        const int status = process.WaitForExit(testsupport::kHangGuard).value_or(-1);
        return std::to_string(status) + process.StandardError();
    }

    // One mail in a session of its own; the reply to its end.
    std::string SendMail(const std::string& from) const
    {
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("220 "));
        EXPECT_THAT(client->Command("EHLO client.outside.example"), HasSubstr("250 "));
        EXPECT_EQ(client->Command("MAIL FROM:<" + from + ">"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), "354 Enter mail, end with \".\" on a line by itself");
        for (const std::string& line :
             {"From: " + from, std::string("Subject: figures"), std::string(), std::string("The figures.")}) {
            client->Send(line);
        }
        return client->Command(".");
    }

    static std::string FieldOf(const FormFields& fields, const std::string& name)
    {
        const auto found =
            std::find_if(fields.begin(), fields.end(), [&name](const auto& field) { return field.first == name; });
        return found != fields.end() ? found->second : "<none>";
    }

    // The form of the page with the fields replaced, as a browser posts it.
    static std::string Edited(FormFields fields, const FormFields& typed, const std::vector<std::string>& untick = {},
                              bool browserLineBreaks = false)
    {
        for (const std::string& name : untick) {
            std::erase_if(fields, [&name](const auto& field) { return field.first == name; });
        }
        for (const auto& [name, value] : typed) {
            std::erase_if(fields, [&name](const auto& field) { return field.first == name; });
            fields.emplace_back(name, value);
        }
        for (auto& field : fields) {
            for (size_t at = field.second.find('\n'); browserLineBreaks && at != std::string::npos;
                 at = field.second.find('\n', at + 2)) {
                field.second.insert(at, "\r");
            }
        }
        return testsupport::FormBody(fields);
    }

    testsupport::FakeSMTPServer m_mta;
    testsupport::FakeSMTPServer m_otherMta;
    testsupport::Gateway m_gateway;
    testsupport::TempDir m_tool;
};

TEST_F(OtherWriterGatewayTest, ARowZarnSetupWritesIsShownSavedAndTakenByTheMail)
{
    PageBrowser browser(m_gateway.WebPort());
    ASSERT_TRUE(browser.LogIn("admin", "quinzelt", "/General.srv"));
    // What the mail shows of the value in force, where it shows it.
    const auto refusedWith = [this](const std::string& text) {
        EXPECT_THAT(SendMail("seller@spam.example"), HasSubstr("554 " + text));
    };
    const auto deliveredTo = [this](const std::string& port) {
        const size_t first = m_mta.Mails().size();
        const size_t other = m_otherMta.Mails().size();
        EXPECT_EQ(SendMail("sender@outside.example"), kQueuedReply);
        EXPECT_EQ(m_mta.Mails().size(), first + (port == m_mta.PortText() ? 1 : 0)) << port;
        EXPECT_EQ(m_otherMta.Mails().size(), other + (port == m_otherMta.PortText() ? 1 : 0)) << port;
    };
    struct Case {
        const char* page;
        const char* field;
        const char* row;
        std::string byTool;
        std::string byPage;
        std::function<void(const std::string&)> inForce;
    };
    const Case cases[] = {
        {"/General.srv", "SmtpMessage554", "smtp_message_554", "Set by tool 2", "Set by the page", refusedWith},
        {"/General.srv", "ExpireLoginMinutes", "expire_login_minutes", "30", "31", nullptr},
        {"/Action.srv", "BayesianMax", "bayesian_max", "55", "56", nullptr},
        {"/SystemConfig.srv", "MtaPort", "mta_port", m_otherMta.PortText(), m_mta.PortText(), deliveredTo},
        {"/SetupConfigure.srv", "MtaPort", "mta_port", m_otherMta.PortText(), m_mta.PortText(), deliveredTo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.row);
        ASSERT_EQ(RunSetup(std::string(c.row) + "=" + c.byTool), "0");

        const FormFields shown = PageBrowser::FormOf(browser.Get(c.page).body, c.page);
        EXPECT_EQ(FieldOf(shown, c.field), c.byTool);
        EXPECT_EQ(FieldOf(shown, std::string("Shown") + c.field), c.byTool);
        EXPECT_THAT(
            browser.Post("/SystemConfig.srv", testsupport::FormBody({{"remoteAction", "get"}, {"name", c.row}})).body,
            HasSubstr("\"" + std::string(c.row) + "\":\"" + c.byTool + "\""));
        if (c.inForce) {
            c.inForce(c.byTool);
        }

        const std::string saved = browser.Submit(c.page, {{c.field, c.byPage}}).body;
        EXPECT_THAT(saved, HasSubstr("Successfully updated"));
        EXPECT_THAT(saved, Not(HasSubstr(kChangedMeanwhile)));
        EXPECT_EQ(m_gateway.Setting(c.row), c.byPage);
        if (c.inForce) {
            c.inForce(c.byPage);
        }
    }
}

// Two administrators draw the edit form of one user, then each saves what
// they changed in it, the first before the second.
TEST_F(OtherWriterGatewayTest, TwoEditFormsOfOneUserKeepTheFirstSaveOrRefuseTheFieldBothChanged)
{
    PageBrowser first(m_gateway.WebPort());
    PageBrowser second(m_gateway.WebPort());
    ASSERT_TRUE(first.LogIn("admin", "quinzelt", "/UsersAdmin.srv"));
    ASSERT_TRUE(second.LogIn("admin", "quinzelt", "/UsersAdmin.srv"));
    struct Change {
        FormFields typed;
        std::vector<std::string> untick;
        // Posted as a browser posts a form: each line break as CR LF, the
        // hidden fields' too.
        bool browserLineBreaks = false;
    };
    struct Case {
        const char* user;
        Change first;
        Change second;
        const char* refused;  // the field the second save is refused by; none: stored
        // The row after both saves: name, e-mail, aliases, active.
        const char* stored;
    };
    const Case cases[] = {
        {"anna",
         {{}, {"UserActive"}},
         {{{"UserAlias", "anna@local.test\nann@local.test"}}, {}},
         nullptr,
         "anna|anna@local.test|anna@local.test\nann@local.test|0"},
        {"bert",
         {{}, {"UserActive"}},
         {{{"UserAlias", "bert@local.test\nb@local.test"}}, {"UserActive"}},
         "Active",
         "bert|bert@local.test|bert@local.test\nbert2@local.test|0"},
        {"cleo",
         {{{"UserEmail", "cleo@other.test"}}, {}},
         {{}, {"UserActive"}},
         nullptr,
         "cleo|cleo@other.test|cleo@local.test\ncleo2@local.test|0"},
        {"dirk",
         {{{"UserAlias", "d1@local.test"}}, {}},
         {{{"UserAlias", "d2@local.test"}}, {}},
         "Aliases",
         "dirk|dirk@local.test|d1@local.test|1"},
        {"emma",
         {{{"UserPassword", "first-new"}, {"ConfirmPassword", "first-new"}}, {}},
         {{{"UserPassword", "second-new"}, {"ConfirmPassword", "second-new"}}, {}},
         "Password",
         "emma|emma@local.test|emma@local.test\nemma2@local.test|1"},
        {"fiona",
         {{}, {"UserActive"}},
         {{{"UserAlias", "fiona@local.test\nf3@local.test"}}, {}, true},
         nullptr,
         "fiona|fiona@local.test|fiona@local.test\r\nf3@local.test|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        const std::string email = std::string(c.user) + "@local.test";
        ASSERT_THAT(first
                        .Submit("/UsersAdmin.srv", {{"UserName", c.user},
                                                    {"UserPassword", "secret-1"},
                                                    {"ConfirmPassword", "secret-1"},
                                                    {"UserEmail", email},
                                                    {"UserAlias", email + "\n" + c.user + "2@local.test"},
                                                    {"UserActive", "on"}})
                        .body,
                    HasSubstr("Successfully added new user"));
        const std::string id =
            m_gateway.Query("select user_id from user where user_name = '" + std::string(c.user) + "'").at(0);
        const std::string hash = m_gateway.Query("select user_password from user where user_id = " + id).at(0);
        const std::string edit = "/UsersAdmin.srv?Edit=" + id;
        const std::string firstPage = first.Get(edit).body;
        const FormFields firstForm = PageBrowser::FormOf(firstPage, "/UsersAdmin.srv");
        const FormFields secondForm = PageBrowser::FormOf(second.Get(edit).body, "/UsersAdmin.srv");
        EXPECT_EQ(FieldOf(firstForm, "ShownUserActive"), "1");
        EXPECT_THAT(firstPage, Not(HasSubstr(hash))) << "the stored hash is never shown";

        EXPECT_THAT(
            first.Post("/UsersAdmin.srv", Edited(firstForm, c.first.typed, c.first.untick, c.first.browserLineBreaks))
                .body,
            HasSubstr("Successfully updated user"));
        const std::string passwordAfterFirst =
            m_gateway.Query("select user_password from user where user_id = " + id).at(0);
        const std::string answer = second
                                       .Post("/UsersAdmin.srv", Edited(secondForm, c.second.typed, c.second.untick,
                                                                       c.second.browserLineBreaks))
                                       .body;

        if (c.refused != nullptr) {
            EXPECT_THAT(answer, HasSubstr(std::string(c.refused) + " " + kChangedMeanwhile));
            EXPECT_THAT(answer, HasSubstr("nothing was stored"));
        } else {
            EXPECT_THAT(answer, HasSubstr("Successfully updated user"));
        }
        EXPECT_EQ(m_gateway.Query("select user_name || '|' || user_email || '|' || user_alias || '|' || user_active "
                                  "from user where user_id = " +
                                  id),
                  std::vector<std::string>{c.stored});
        EXPECT_EQ(m_gateway.Query("select user_password from user where user_id = " + id).at(0), passwordAfterFirst)
            << "the second save wrote no password";
    }
}
