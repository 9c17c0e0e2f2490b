// Two writers of the same rows on the real program. A setting written into
// the live file by zarn_setup while the gateway runs: each page that shows
// it and the JSON "get" show what the file holds, a save of a new value on
// the page stores it, and the mail takes both as they come. A mail user
// edited from two forms drawn at the same time: what the first stored stays
// unless the second changed the same field, which it is refused by name.
// The users form after another program wrote the row shows the file and
// saves; a post without the marks of what its form showed stores nothing.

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

// Runs each test against a freshly started gateway process that relays mail to a fake mail server
// and serves the admin pages. The gateway's database is the shared state: the pages reach it
// through PageBrowser, zarn_setup through RunSetup, and plain SQL through the Query and Execute
// calls of m_gateway. A test typically draws a form, lets a second writer change the row, posts
// the form, then reads the row back to see whose value stayed. The drawing must come before the
// other write, because the hidden fields prefixed "Shown" carry what the form displayed at that
// moment. SetUp has to succeed before a test body runs, and TearDown fails the test if the gateway
// does not exit with status 0.
class OtherWriterGatewayTest : public testing::Test {
protected:
    // Compared as a whole reply, not as a part of one, so a changed wording or an added queue id
    // would fail the delivery checks.
    static constexpr const char* kQueuedReply = "250 2.0.0 Ok: queued";
    // Follows the label of the refused field and one space, for example "Aliases was changed by
    // another writer after this page was shown".
    static constexpr const char* kChangedMeanwhile = "was changed by another writer after this page was shown";

    void SetUp() override
    {
        testsupport::GatewaySetup setup;
        // The program judges the client as if it came from this
        // documentation address; no packet ever goes there.
        setup.settings = "use_setup_wizard=0\ntest_client_ip=203.0.113.7\nuse_remote_action=1\n";
        // SendMail expects each command to be accepted at the first try, which gray listing of a
        // sender not seen before would normally put off.
        setup.database = {{"gray_listing", "0"}};
        setup.blackListed = {"*@spam.example"};
        setup.pages = true;
        // A fatal failure here makes GoogleTest skip the test body, so no test talks to a gateway
        // that did not start.
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
        // The tool gets a settings file in a folder of its own; the gateway's database is named to
        // it on the command line by RunSetup.
        testsupport::WriteFile(m_tool.File("zarn.conf"), testsupport::kTestSettings);
    }

    void TearDown() override { EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError(); }

    // zarn_setup on the running gateway's database folder: its exit status
    // and what it said.
    std::string RunSetup(const std::string& assignment) const
    {
        // parent_path() gives the folder without a separator at its end, so one is added:
        // "/tmp/a/x.db" becomes "/tmp/a/".
        const std::string folder = std::filesystem::path(m_gateway.DatabaseFile()).parent_path().string() + "/";
        testsupport::ZarnProcess process(m_tool.File("zarn.conf"), {folder, assignment}, {}, ZARN_SETUP_PATH);
        // With its input closed the tool cannot sit waiting for something to be typed; a read ends
        // at once.
        process.CloseInput();
        // A wait that yields no exit status counts as -1, which no caller takes for success.
        const int status = process.WaitForExit(testsupport::kHangGuard).value_or(-1);
        // Status and error output are joined without a separator, so a comparison with "0" demands
        // both a clean exit and silence. A tool that ends with 0 but prints "note" gives "0note"
        // and fails the check.
        return std::to_string(status) + process.StandardError();
    }

    // One mail in a session of its own; the reply to its end.
    std::string SendMail(const std::string& from) const
    {
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("220 "));
        EXPECT_THAT(client->Command("EHLO client.outside.example"), HasSubstr("250 "));
        // The sender and the recipient are accepted even for a blacklisted address; the refusal
        // comes only as the reply to the end of the data. That is why the same steps serve both
        // the delivered and the refused mail.
        EXPECT_EQ(client->Command("MAIL FROM:<" + from + ">"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), "354 Enter mail, end with \".\" on a line by itself");
        // The empty string is the blank line that ends the headers. No line starts with a dot, so
        // none needs the doubling that SMTP asks for.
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
        // A browser does not send an unticked box at all, so the field is removed instead of being
        // set to 0. The match is on the exact name: unticking UserActive leaves ShownUserActive in
        // the post, which still says how the box was drawn.
        for (const std::string& name : untick) {
            std::erase_if(fields, [&name](const auto& field) { return field.first == name; });
        }
        // Erasing before adding keeps a typed field from being posted twice. The form is taken by
        // value, so the caller's drawn form stays as it was, and a field the form did not have is
        // simply added.
        for (const auto& [name, value] : typed) {
            std::erase_if(fields, [&name](const auto& field) { return field.first == name; });
            fields.emplace_back(name, value);
        }
        for (auto& field : fields) {
            // Inserting the CR moves the LF one place on, so the search resumes two places after
            // the old position; resuming any earlier would find the same LF again. With "a\nb" the
            // LF is at 1, the text becomes "a\r\nb" with the LF at 2, and the search goes on from
            // 3. Values are expected to hold bare LF line breaks.
            for (size_t at = field.second.find('\n'); browserLineBreaks && at != std::string::npos;
                 at = field.second.find('\n', at + 2)) {
                field.second.insert(at, "\r");
            }
        }
        return testsupport::FormBody(fields);
    }

    // Both mail servers are declared before the gateway, so they exist when SetUp asks for a port
    // and are destroyed after the gateway object.
    testsupport::FakeSMTPServer m_mta;
    // The server that mta_port is moved to. Both listen at the same time, so their ports differ
    // and the arrival of a mail tells which setting was in force.
    testsupport::FakeSMTPServer m_otherMta;
    testsupport::Gateway m_gateway;
    testsupport::TempDir m_tool;
};

// For each setting the tool writes first, then the page, the JSON answer and the mail are checked
// against that value. After that the page saves its own value, and the database and the mail are
// checked again. The gateway is not restarted in between.
TEST_F(OtherWriterGatewayTest, ARowZarnSetupWritesIsShownSavedAndTakenByTheMail)
{
    PageBrowser browser(m_gateway.WebPort());
    ASSERT_TRUE(browser.LogIn("admin", "quinzelt", "/General.srv"));
    // What the mail shows of the value in force, where it shows it.
    const auto refusedWith = [this](const std::string& text) {
        EXPECT_THAT(SendMail("seller@spam.example"), HasSubstr("554 " + text));
    };
    // Counts on both servers before and after, so the mail must reach the expected one and must
    // not reach the other. For the port of m_mta the counts have to grow by 1 and 0, for the port
    // of m_otherMta by 0 and 1.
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
        // Checks through a mail that the given value is in force; nullptr where the test has no
        // such check for the setting.
        std::function<void(const std::string&)> inForce;
    };
    // The values of a case differ, so each write is a real change. The two mta_port cases rely on
    // this across cases: the first ends with the port of m_mta stored by the page, so the tool's
    // write of the other port in the second changes it again.
    const Case cases[] = {
        {"/General.srv", "SmtpMessage554", "smtp_message_554", "Set by tool 2", "Set by the page", refusedWith},
        {"/General.srv", "ExpireLoginMinutes", "expire_login_minutes", "30", "31", nullptr},
        {"/Action.srv", "BayesianMax", "bayesian_max", "55", "56", nullptr},
        {"/SystemConfig.srv", "MtaPort", "mta_port", m_otherMta.PortText(), m_mta.PortText(), deliveredTo},
        {"/SetupConfigure.srv", "MtaPort", "mta_port", m_otherMta.PortText(), m_mta.PortText(), deliveredTo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " " + c.row);
        // Without the tool's write the checks below would prove nothing, so a failure here ends
        // the test.
        ASSERT_EQ(RunSetup(std::string(c.row) + "=" + c.byTool), "0");

        const FormFields shown = PageBrowser::FormOf(browser.Get(c.page).body, c.page);
        EXPECT_EQ(FieldOf(shown, c.field), c.byTool);
        // The hidden mark must agree with the visible field. If the page showed the new value but
        // carried an old mark, the save further down would be taken for a conflict.
        EXPECT_EQ(FieldOf(shown, std::string("Shown") + c.field), c.byTool);
        EXPECT_THAT(
            browser.Post("/SystemConfig.srv", testsupport::FormBody({{"remoteAction", "get"}, {"name", c.row}})).body,
            HasSubstr("\"" + std::string(c.row) + "\":\"" + c.byTool + "\""));
        if (c.inForce) {
            c.inForce(c.byTool);
        }

        const std::string saved = browser.Submit(c.page, {{c.field, c.byPage}}).body;
        EXPECT_THAT(saved, HasSubstr("Successfully updated"));
        // The tool wrote before this form was drawn, so its write must not count as a change made
        // meanwhile.
        EXPECT_THAT(saved, Not(HasSubstr(kChangedMeanwhile)));
        // Reads the stored row, since a success message alone does not show that the value
        // arrived.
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
    // Two browsers keep two sessions, so neither sees the other's form or login state.
    PageBrowser first(m_gateway.WebPort());
    PageBrowser second(m_gateway.WebPort());
    ASSERT_TRUE(first.LogIn("admin", "quinzelt", "/UsersAdmin.srv"));
    ASSERT_TRUE(second.LogIn("admin", "quinzelt", "/UsersAdmin.srv"));
    // What one administrator does to the drawn form: the fields typed over and the boxes unticked.
    // Everything else is posted back as it was drawn.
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
        // This is the label shown in the message, such as "Aliases", not the name of the form
        // field, UserAlias.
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
        // at(0) throws when the query finds no row, which GoogleTest reports as a failure of the
        // test.
        const std::string id =
            m_gateway.Query("select user_id from user where user_name = '" + std::string(c.user) + "'").at(0);
        const std::string hash = m_gateway.Query("select user_password from user where user_id = " + id).at(0);
        const std::string edit = "/UsersAdmin.srv?Edit=" + id;
        const std::string firstPage = first.Get(edit).body;
        const FormFields firstForm = PageBrowser::FormOf(firstPage, "/UsersAdmin.srv");
        // Both forms have to be drawn before either is posted; a form drawn after the first save
        // would carry fresh marks and no conflict could arise.
        const FormFields secondForm = PageBrowser::FormOf(second.Get(edit).body, "/UsersAdmin.srv");
        // The mark gives the state of the box as "1", unlike the box itself, which tells its state
        // by being in the post or not.
        EXPECT_EQ(FieldOf(firstForm, "ShownUserActive"), "1");
        // Searches the whole page, so the hash may not appear in a hidden mark either.
        EXPECT_THAT(firstPage, Not(HasSubstr(hash))) << "the stored hash is never shown";

        EXPECT_THAT(
            first.Post("/UsersAdmin.srv", Edited(firstForm, c.first.typed, c.first.untick, c.first.browserLineBreaks))
                .body,
            HasSubstr("Successfully updated user"));
        // Taken between the two saves, so that for emma it already is the hash of "first-new". The
        // comparison at the end then shows that "second-new" was not stored.
        const std::string passwordAfterFirst =
            m_gateway.Query("select user_password from user where user_id = " + id).at(0);
        const std::string answer = second
                                       .Post("/UsersAdmin.srv", Edited(secondForm, c.second.typed, c.second.untick,
                                                                       c.second.browserLineBreaks))
                                       .body;

        if (c.refused != nullptr) {
            EXPECT_THAT(answer, HasSubstr(std::string(c.refused) + " " + kChangedMeanwhile));
            // A single conflicting field refuses the whole post, including fields nobody else
            // touched.
            EXPECT_THAT(answer, HasSubstr("nothing was stored"));
        } else {
            EXPECT_THAT(answer, HasSubstr("Successfully updated user"));
        }
        // Joining the columns lets one comparison cover the row, and the list of one element also
        // demands that exactly one row was found.
        EXPECT_EQ(m_gateway.Query("select user_name || '|' || user_email || '|' || user_alias || '|' || user_active "
                                  "from user where user_id = " +
                                  id),
                  std::vector<std::string>{c.stored});
        // Holds for the accepted saves too: a form posted without a new password must leave the
        // stored hash unchanged.
        EXPECT_EQ(m_gateway.Query("select user_password from user where user_id = " + id).at(0), passwordAfterFirst)
            << "the second save wrote no password";
    }
}

// Another program (as sqlite3 would) rewrites a user's aliases: a form drawn
// before is refused by the field, the page then shows what the file holds,
// and a save from it goes through.
TEST_F(OtherWriterGatewayTest, TheUsersFormAfterAnotherProgramsWriteShowsTheFileAndSaves)
{
    PageBrowser admin(m_gateway.WebPort());
    ASSERT_TRUE(admin.LogIn("admin", "quinzelt", "/UsersAdmin.srv"));
    ASSERT_THAT(admin
                    .Submit("/UsersAdmin.srv", {{"UserName", "gina"},
                                                {"UserPassword", "secret-1"},
                                                {"ConfirmPassword", "secret-1"},
                                                {"UserEmail", "gina@local.test"},
                                                {"UserAlias", "gina@local.test"},
                                                {"UserActive", "on"}})
                    .body,
                HasSubstr("Successfully added new user"));
    const std::string id = m_gateway.Query("select user_id from user where user_name = 'gina'").at(0);
    const std::string edit = "/UsersAdmin.srv?Edit=" + id;
    // Kept for the refused save below; its marks still hold the aliases from before the SQL
    // update.
    const FormFields before = PageBrowser::FormOf(admin.Get(edit).body, "/UsersAdmin.srv");
    ASSERT_EQ(FieldOf(before, "UserAlias"), "gina@local.test");

    // Writes the row past the admin pages, so the gateway can learn of the change only by reading
    // the database.
    m_gateway.Execute("update user set user_alias = 'g2@local.test' where user_id = " + id);
    const FormFields drawn = PageBrowser::FormOf(admin.Get(edit).body, "/UsersAdmin.srv");
    EXPECT_EQ(FieldOf(drawn, "UserAlias"), "g2@local.test");
    EXPECT_EQ(FieldOf(drawn, "ShownUserAlias"), "g2@local.test");

    const std::string refused = admin.Post("/UsersAdmin.srv", Edited(before, {{"UserAlias", "g3@local.test"}})).body;
    EXPECT_THAT(refused, HasSubstr(std::string("Aliases ") + kChangedMeanwhile));
    EXPECT_EQ(m_gateway.Query("select user_alias from user where user_id = " + id),
              std::vector<std::string>{"g2@local.test"});
    const FormFields shownNow = PageBrowser::FormOf(refused, "/UsersAdmin.srv");
    EXPECT_EQ(FieldOf(shownNow, "UserAlias"), "g2@local.test");
    // The same edit now goes through without drawing the page again, because the form came with
    // the refusal.
    EXPECT_THAT(admin.Post("/UsersAdmin.srv", Edited(shownNow, {{"UserAlias", "g3@local.test"}})).body,
                HasSubstr("Successfully updated user"));
    EXPECT_EQ(m_gateway.Query("select user_alias from user where user_id = " + id),
              std::vector<std::string>{"g3@local.test"});

    // A form drawn after another program's write saves another field at once.
    m_gateway.Execute("update user set user_alias = 'g4@local.test' where user_id = " + id);
    // The form is drawn from the address with the user's id, but posts to the plain page.
    EXPECT_THAT(admin.Submit(edit, "/UsersAdmin.srv", {{"UserEmail", "gina@other.test"}}).body,
                HasSubstr("Successfully updated user"));
    // The e-mail address is the new one and the aliases are still those of the SQL update: the
    // save did not bring back an older list.
    EXPECT_EQ(m_gateway.Query("select user_email || '|' || user_alias from user where user_id = " + id),
              std::vector<std::string>{"gina@other.test|g4@local.test"});
}

// A form drawn, another writer's change, then the form posted without one
// or all of the marks of what it showed: nothing is stored, the first mark
// missing is named, and the other writer's value stays.
TEST_F(OtherWriterGatewayTest, APostWithoutTheMarksOfItsFormStoresNothingAndNamesOne)
{
    PageBrowser first(m_gateway.WebPort());
    PageBrowser second(m_gateway.WebPort());
    ASSERT_TRUE(first.LogIn("admin", "quinzelt", "/General.srv"));
    ASSERT_TRUE(second.LogIn("admin", "quinzelt", "/General.srv"));
    ASSERT_THAT(first
                    .Submit("/UsersAdmin.srv", {{"UserName", "hugo"},
                                                {"UserPassword", "secret-1"},
                                                {"ConfirmPassword", "secret-1"},
                                                {"UserEmail", "hugo@local.test"},
                                                {"UserAlias", "hugo@local.test"},
                                                {"UserActive", "on"}})
                    .body,
                HasSubstr("Successfully added new user"));
    const std::string hugo = m_gateway.Query("select user_id from user where user_name = 'hugo'").at(0);
    const std::string userQuery = "select user_email || '|' || user_active from user where user_id = " + hugo;
    struct Case {
        const char* what;
        std::string page;    // where the form is drawn
        std::string action;  // where it posts
        // The other writer's change after the form was drawn.
        std::function<void()> meanwhile;
        FormFields typed;
        // The marks left out: one, or every one ("" for all).
        std::string dropped;
        // When all marks are dropped this is the first one the page misses, which need not belong
        // to the typed field: typing ViewBodyMax is refused over ShownUseAutoCrashReport.
        const char* missing;  // the field the refusal names
        std::string query;
        std::string stored;  // what the query gives after the post
    };
    // The order matters, as later cases expect what earlier ones left behind. The refusal text
    // "Set by the tool" is written in the first case and expected again in the second, and the 0
    // in the last row comes from the deactivation in the case before it. The expected values read
    // with Setting() are taken while this table is built, before any post.
    const Case cases[] = {
        {"the General form without its marks after zarn_setup's write",
         "/General.srv",
         "/General.srv",
         [this] { ASSERT_EQ(RunSetup("smtp_message_554=Set by the tool"), "0"); },
         {{"ViewBodyMax", "301"}},
         "",
         "ShownUseAutoCrashReport",
         "select value from configure where name = 'smtp_message_554'",
         "Set by the tool"},
        {"the General form without the refusal text's mark",
         "/General.srv",
         "/General.srv",
         [] {},
         {{"SmtpMessage554", "Set by a script"}},
         "ShownSmtpMessage554",
         "ShownSmtpMessage554",
         "select value from configure where name = 'smtp_message_554'",
         "Set by the tool"},
        {"the filter actions without the corpus limit's mark",
         "/Action.srv",
         "/Action.srv",
         [] {},
         {{"BayesianMax", "77"}},
         "ShownBayesianMax",
         "ShownBayesianMax",
         "select value from configure where name = 'bayesian_max'",
         m_gateway.Setting("bayesian_max")},
        {"the system form without the MTA port's mark",
         "/SystemConfig.srv",
         "/SystemConfig.srv",
         [] {},
         {{"MtaPort", "2727"}},
         "ShownMtaPort",
         "ShownMtaPort",
         "select value from configure where name = 'mta_port'",
         m_gateway.Setting("mta_port")},
        {"a user form without its marks after another administrator deactivated him",
         "/UsersAdmin.srv?Edit=" + hugo,
         "/UsersAdmin.srv",
         [&] {
             const FormFields drawn =
                 PageBrowser::FormOf(second.Get("/UsersAdmin.srv?Edit=" + hugo).body, "/UsersAdmin.srv");
             // This post keeps its marks and so must succeed; it shows that the refusal of the
             // other form is due to the marks it lacks.
             EXPECT_THAT(second.Post("/UsersAdmin.srv", Edited(drawn, {}, {"UserActive"})).body,
                         HasSubstr("Successfully updated user"));
         },
         {{"UserEmail", "hugo@other.test"}},
         "",
         "ShownUserName",
         userQuery,
         "hugo@local.test|0"},
        {"a user form without the aliases' mark",
         "/UsersAdmin.srv?Edit=" + hugo,
         "/UsersAdmin.srv",
         [] {},
         {{"UserEmail", "hugo@other.test"}},
         "ShownUserAlias",
         "ShownUserAlias",
         userQuery,
         "hugo@local.test|0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drawn before the other writer acts, so its visible values may be out of date when it is
        // posted.
        FormFields form = PageBrowser::FormOf(first.Get(c.page).body, c.action);
        // Guards the test itself: if the form never had the mark, a refusal over its absence would
        // say nothing about removing it.
        ASSERT_NE(FieldOf(form, c.missing), "<none>") << "the form carries the mark";
        // A fatal assertion inside the function leaves only that function; the failure is recorded
        // and the case goes on.
        c.meanwhile();
        // rfind with position 0 can match only at the start of the name, so this removes the
        // fields that begin with "Shown" and keeps one that merely contains the word.
        std::erase_if(form, [&c](const auto& field) {
            return c.dropped.empty() ? field.first.rfind("Shown", 0) == 0 : field.first == c.dropped;
        });
        const std::string answer = first.Post(c.action, Edited(form, c.typed)).body;
        EXPECT_THAT(answer, HasSubstr("The field " + std::string(c.missing) +
                                      " is missing from the form; nothing was changed."));
        // The shorter text also catches the wordings "Successfully updated" and "Successfully
        // added".
        EXPECT_THAT(answer, Not(HasSubstr("Success")));
        EXPECT_EQ(m_gateway.Query(c.query), std::vector<std::string>{c.stored});
    }
}

// A delete question answered after another administrator changed any field
// of the user it showed (name, e-mail address, aliases, password, Active
// box) deletes nothing and names the user it asked about; a fresh one
// deletes.
TEST_F(OtherWriterGatewayTest, AUserDeleteAskedBeforeAnotherChangeDeletesNothing)
{
    PageBrowser first(m_gateway.WebPort());
    PageBrowser second(m_gateway.WebPort());
    ASSERT_TRUE(first.LogIn("admin", "quinzelt", "/UsersAdmin.srv"));
    ASSERT_TRUE(second.LogIn("admin", "quinzelt", "/UsersAdmin.srv"));
    struct Case {
        const char* name;
        FormFields typed;
        std::vector<std::string> untick;
    };
    // Each case changes one property of the user; the password needs its confirmation typed as
    // well. The rename to ivy is the case where the refusal must still speak of ida, the name the
    // question showed.
    const Case cases[] = {
        {"the name", {{"UserName", "ivy"}}, {}},
        {"the e-mail address", {{"UserEmail", "ida.new@local.test"}}, {}},
        {"the aliases", {{"UserAlias", "ida@local.test\nida2@local.test"}}, {}},
        {"the password", {{"UserPassword", "secret-2"}, {"ConfirmPassword", "secret-2"}}, {}},
        {"the Active box", {}, {"UserActive"}},
    };
    // Each round ends by deleting the user, which frees the name ida for the next round.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_THAT(first
                        .Submit("/UsersAdmin.srv", {{"UserName", "ida"},
                                                    {"UserPassword", "secret-1"},
                                                    {"ConfirmPassword", "secret-1"},
                                                    {"UserEmail", "ida@local.test"},
                                                    {"UserAlias", "ida@local.test"},
                                                    {"UserActive", "on"}})
                        .body,
                    HasSubstr("Successfully added new user"));
        // The id is looked up before the change, because after the rename a search for ida would
        // find nothing.
        const std::string id = m_gateway.Query("select user_id from user where user_name = 'ida'").at(0);
        // The question is drawn here but answered only after the second administrator's save, so
        // it carries the state from before that change.
        const auto question = PageBrowser::QuestionOf(first.Get("/UsersAdmin.srv?Delete=" + id).body);
        // Must hold before the question is dereferenced below.
        ASSERT_TRUE(question);
        EXPECT_EQ(question->text, "Delete the user account ida?");
        const FormFields form = PageBrowser::FormOf(second.Get("/UsersAdmin.srv?Edit=" + id).body, "/UsersAdmin.srv");
        EXPECT_THAT(second.Post("/UsersAdmin.srv", Edited(form, c.typed, c.untick)).body,
                    HasSubstr("Successfully updated user"));

        // Answers with the path and the fields of the old question, as pressing its button would.
        EXPECT_THAT(first.Post(question->path, question->form).body,
                    HasSubstr("ida was changed by another writer after this page was shown; nothing was deleted."));
        EXPECT_EQ(m_gateway.Query("select count(*) from user where user_id = " + id), std::vector<std::string>{"1"});
        // Asks again and confirms at once, so no change lies between question and answer and the
        // delete goes through.
        EXPECT_THAT(first.GetConfirmed("/UsersAdmin.srv?Delete=" + id).body, HasSubstr("Successfully deleted user"));
        EXPECT_TRUE(m_gateway.Query("select user_name from user where user_id = " + id).empty());
    }
}
