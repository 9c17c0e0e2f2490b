// The white, black and bypass list pages of the real program: adding,
// changing and deleting through the form and the links, the list under its
// initials, the texts of refused values, the export file byte for byte, the
// import of an export and of a plain list, the mail judged right after a
// change, and that only the administrator gets in.

#include "admin/lists/AddressListPage.h"
#include "database/BlackListingTable.h"
#include "database/ConfigureTable.h"
#include "framework/SettingsTable.h"
#include "tests/admin/lists/ListPageGateway.h"
#include "tests/support/BoundedWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::FormValue;
using testsupport::HttpAnswer;
using testsupport::ListPageGateway;
using testsupport::PageBrowser;

namespace {

struct AddressPage {
    const char* name;
    const char* table;
    const char* idColumn;
    const char* addTitle;
    const char* changeTitle;
    const char* invalid;
    bool successOnDelete;
    const char* root;
    const char* heading;  // as the page shows it, escaped
};

void PrintTo(const AddressPage& page, std::ostream* out)
{
    *out << page.name;
}

constexpr const char* kCharactors = "Invalid email must contain the following charactors a-z0-9.@+-_";

constexpr AddressPage kAddressPages[] = {
    {"WhiteListing", "white_listing", "white_id", "Add filter", "Change Filter", kCharactors, false,
     "zarn::WhiteListing", "Lists-&gt;White list"},
    {"BlackListing", "black_listing", "black_id", "Add filter", "Change Filter",
     "Invalid email must contain the following characters a-z0-9.@+-_", true, "zarn::BlackListing",
     "Lists-&gt;Black list"},
    {"Bypass", "bypass", "bypass_id", "Add bypass", "Change bypass", kCharactors, false, "zarn::Bypass",
     "Lists-&gt;Bypass"},
};

using testsupport::Feedback;

class AddressListPageTest : public testing::TestWithParam<AddressPage> {
protected:
    static void SetUpTestSuite() { ListPageGateway::Start(); }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(ListPageGateway::IsRunning());
        m_admin = std::make_unique<PageBrowser>(ListPageGateway::Get().Admin());
        Clear(GetParam());
    }

    static std::string Path(const AddressPage& page = GetParam()) { return std::string("/") + page.name + ".srv"; }

    // Every entry the page can delete, deleted through the page.
    void Clear(const AddressPage& page)
    {
        for (const std::string& id : ListPageGateway::Column(std::string("SELECT ") + page.idColumn + " FROM " +
                                                             page.table + " WHERE group_id <> 5")) {
            m_admin->GetConfirmed(Path(page) + "?Delete=" + id);
        }
    }

    // An add, or the change of entry index through its edit form.
    HttpAnswer Add(const std::string& value, const std::string& index = "0", const AddressPage& page = GetParam())
    {
        if (index != "0") {
            return m_admin->Submit(Path(page) + "?Edit=" + index, Path(page), {{"NewAddress", value}});
        }
        return m_admin->Post(Path(page), "NewAddress=" + FormValue(value) + "&Index=" + FormValue(index));
    }

    static std::vector<std::string> Values()
    {
        return ListPageGateway::Column(std::string("SELECT value FROM ") + GetParam().table +
                                       " WHERE group_id <> 5 ORDER BY value");
    }

    static std::string IdOf(const std::string& value)
    {
        const auto ids = ListPageGateway::Column(std::string("SELECT ") + GetParam().idColumn + " FROM " +
                                                 GetParam().table + " WHERE value = '" + value + "'");
        return ids.empty() ? "" : ids[0];
    }

    std::unique_ptr<PageBrowser> m_admin;
};

TEST_P(AddressListPageTest, AddsChangesAndDeletesAndListsUnderInitials)
{
    const AddressPage& page = GetParam();
    const std::string heading = std::string("<h1>") + page.heading + "</h1>";
    if (std::string(page.name) != "WhiteListing") {
        EXPECT_THAT(m_admin->Get(Path()).body, HasSubstr("<td colspan=\"3\">The list is empty.</td>"));
    }
    HttpAnswer answer = Add("Bob@Example.ORG");
    EXPECT_THAT(answer.body, HasSubstr(heading)) << "a form post keeps the page's heading";
    EXPECT_THAT(answer.body, HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(answer.body, HasSubstr(std::string(">") + page.addTitle + "</button>"));
    EXPECT_THAT(answer.body, HasSubstr("name=\"Index\" value=\"0\""));
    Add("anna@x.org");
    Add("*+al_i-ce@x.org");
    Add("amy@x.org");
    EXPECT_THAT(Values(), ElementsAre("*+al_i-ce@x.org", "amy@x.org", "anna@x.org", "bob@example.org"));

    answer = m_admin->Get(Path());
    EXPECT_EQ(answer.status, 200);
    EXPECT_THAT(answer.body, Not(HasSubstr("[$")));
    EXPECT_THAT(answer.body, Not(HasSubstr("feedback Success")));
    // Under each initial the rows alternate from "Gray".
    const std::string body = answer.body;
    auto row = [&](const std::string& value, const char* highlight) {
        const std::string id = IdOf(value);
        std::string link = FormValue(value);
        for (size_t at = link.find("%40"); at != std::string::npos; at = link.find("%40")) {
            link.replace(at, 3, "@");
        }
        return std::string("<tr class=\"") + highlight + "\"><td>" + value + "</td><td><a href=\"" + Path() +
               "?Edit=" + id + "&amp;EditValue=" + link + "\">Edit</a></td><td><a href=\"" + Path() + "?Delete=" + id +
               "&amp;token=" + m_admin->Token() + "\">Delete</a></td></tr>";
    };
    const std::vector<std::string> order = {"id=\"letter-*\">*</th>",      row("*+al_i-ce@x.org", "Gray"),
                                            "id=\"letter-A\">A</th>",      row("amy@x.org", "Gray"),
                                            row("anna@x.org", ""),         "id=\"letter-B\">B</th>",
                                            row("bob@example.org", "Gray")};
    size_t at = 0;
    for (const std::string& piece : order) {
        const size_t found = body.find(piece, at);
        ASSERT_NE(found, std::string::npos) << piece << "\n" << body;
        at = found + piece.size();
    }

    // The edit link opens the form in change mode; its post changes the entry.
    const std::string id = IdOf("anna@x.org");
    answer = m_admin->Get(Path() + "?Edit=" + id + "&EditValue=anna%40x.org");
    EXPECT_THAT(answer.body, HasSubstr(heading)) << "so does a link within the page";
    EXPECT_THAT(answer.body, HasSubstr(std::string(">") + page.changeTitle + "</button>"));
    EXPECT_THAT(answer.body, HasSubstr("name=\"Index\" value=\"" + id + "\""));
    EXPECT_THAT(answer.body, HasSubstr("name=\"NewAddress\" type=\"text\" value=\"anna@x.org\""));
    answer = Add("Hanna@X.org", id);
    EXPECT_THAT(answer.body, HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(answer.body, HasSubstr(std::string(">") + page.addTitle + "</button>"));
    EXPECT_EQ(IdOf("hanna@x.org"), id);

    // The delete link asks first, naming the entry; only the answer deletes.
    answer = m_admin->Get(Path() + "?Delete=" + id);
    ASSERT_TRUE(PageBrowser::QuestionOf(answer.body));
    EXPECT_EQ(PageBrowser::QuestionOf(answer.body)->text, "Delete hanna@x.org from the list?");
    EXPECT_EQ(IdOf("hanna@x.org"), id);
    answer = m_admin->GetConfirmed(Path() + "?Delete=" + id);
    EXPECT_THAT(answer.body, HasSubstr(heading));
    EXPECT_THAT(answer.body, Not(HasSubstr("hanna@x.org")));
    EXPECT_EQ(answer.body.find(Feedback("Success", "Success")) != std::string::npos, page.successOnDelete);
    // Unknown and malformed keys ask nothing and delete nothing.
    for (const char* key : {"99999", "abc"}) {
        EXPECT_FALSE(PageBrowser::QuestionOf(m_admin->Get(Path() + "?Delete=" + key).body)) << key;
    }
    EXPECT_THAT(Values(), ElementsAre("*+al_i-ce@x.org", "amy@x.org", "bob@example.org"));
}

TEST_P(AddressListPageTest, RefusedValuesGetTheirTextsAndWriteNothing)
{
    const AddressPage& page = GetParam();
    Add("kept@x.org");
    const std::string kept = IdOf("kept@x.org");
    const std::string ownDomain =
        "Invalid email, You cannot add email addresses from your own domain. <br/>This is to prevent email "
        "spoofing and internal emails are recognized anyway.";
    const bool white = std::string(page.name) == "WhiteListing";
    struct Case {
        std::string form;
        std::string type;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"NewAddress=a%20b%40x.org&Index=0", "Error", page.invalid},
        {"NewAddress=a%2Cb%40x.org&Index=0", "Error", page.invalid},
        {"NewAddress=%22q%22%40x.org&Index=0", "Error", page.invalid},
        {"NewAddress=&Index=0", "Error", AddressListPage::kEmptyField},
        {"", "Error", "The field NewAddress is missing from the form; nothing was changed."},
        {"NewAddress=new%40x.org", "Error", "The field Index is missing from the form; nothing was changed."},
        {"NewAddress=kept%40x.org&Index=0", "Error", AddressListPage::kAlreadyListed},
        {"NewAddress=KEPT%40x.org&Index=0", "Error", AddressListPage::kAlreadyListed},
        {"NewAddress=new%40x.org&Index=abc", "Error", AddressListPage::kInvalidKey},
        {"NewAddress=new%40x.org&Index=", "Error", AddressListPage::kInvalidKey},
        {"NewAddress=new%40x.org&Index=99999", "Error",
         "The field ShownNewAddress is missing from the form; nothing was changed."},
        {"NewAddress=new%40x.org&Index=99999&ShownNewAddress=old%40x.org", "Error",
         "old@x.org was changed by another writer after this page was shown; nothing was stored. The page now shows "
         "what is stored."},
        // The own domains, in any letter case, stay off the white list only.
        {"NewAddress=bob%40local.test&Index=0", white ? "Error" : "Success", white ? ownDomain : "Success"},
        {"NewAddress=local.test&Index=0", white ? "Error" : "Success", white ? ownDomain : "Success"},
        {"NewAddress=Eve%40LOCAL.test&Index=0", white ? "Error" : "Success", white ? ownDomain : "Success"},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(m_admin->Post(Path(), c.form).body, HasSubstr(Feedback(c.type, c.message))) << c.form;
    }
    const std::vector<std::string> expected =
        white ? std::vector<std::string>{"kept@x.org"}
              : std::vector<std::string>{"bob@local.test", "eve@local.test", "kept@x.org", "local.test"};
    EXPECT_EQ(Values(), expected);
    // A pattern passes whatever else it holds; changing an entry to its own value is fine.
    EXPECT_THAT(Add("* odd,pattern?").body, HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(Add("kept@x.org", kept).body, HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(m_admin->Get(Path() + "?Edit=x1").body, HasSubstr(Feedback("Error", AddressListPage::kInvalidKey)));
    EXPECT_THAT(m_admin->Get(Path() + "?Edit=-3&EditValue=x").body, HasSubstr(std::string(">") + page.addTitle + "<"));
}

TEST_P(AddressListPageTest, ExportsByteForByteAndImportsExportsAndPlainLists)
{
    const AddressPage& page = GetParam();
    // Typed and imported values alike are stored in the one form the mail
    // side looks up: lower case, without the trailing dot of the domain.
    HttpAnswer answer = m_admin->Upload(Path(), "zed@x.org\r\nAmy@Y.org.\r\n");
    EXPECT_THAT(answer.body, HasSubstr(Feedback("Success", "Successfully imported file: 2 added (zed@x.org; amy@y.org)")));
    Add("bea@x.org");

    const std::string fileName = std::string(page.name) + ".xml";
    auto item = [](const std::string& value) {
        return "\t<zarn::Filter>\r\n\t\t<zarn::ID>" + IdOf(value) + "</zarn::ID>\r\n\t\t<zarn::Value>" + value +
               "</zarn::Value>\r\n\t</zarn::Filter>\r\n";
    };
    std::string expected = "<" + std::string(page.root) + ">\r\n";
    if (std::string(page.name) == "WhiteListing") {
        expected += item("*@example.invalid");
    }
    expected += item("amy@y.org") + item("bea@x.org") + item("zed@x.org") + "</" + page.root + ">\r\n";
    const HttpAnswer file = m_admin->Get(Path() + "?ExportAll=yes");
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.Header("content-type"), "application/x-xml");
    EXPECT_EQ(file.Header("content-disposition"), "attachment; filename=" + fileName);
    EXPECT_EQ(file.body, expected);

    // The export imports back exactly; what is listed already is reported.
    EXPECT_THAT(m_admin->Upload(Path(), file.body).body, HasSubstr("Successfully imported file: 0 added<br>\n"));
    Clear(page);
    answer = m_admin->Upload(Path(), file.body);
    EXPECT_THAT(answer.body, HasSubstr("Successfully imported file: 3 added"));
    EXPECT_THAT(Values(), ElementsAre("amy@y.org", "bea@x.org", "zed@x.org"));

    // Delete and export in one request: the file no longer holds the entry.
    const HttpAnswer after = m_admin->GetConfirmed(Path() + "?Delete=" + IdOf("bea@x.org") + "&ExportAll=1");
    EXPECT_THAT(after.body, Not(HasSubstr("bea@x.org")));
    EXPECT_THAT(after.body, HasSubstr("<zarn::Value>zed@x.org</zarn::Value>"));

    // A damaged file changes nothing; another list's file is refused whole.
    const std::string damaged = "<" + std::string(page.root) +
                                ">\r\n\t<zarn::Filter>\r\n\t\t<zarn::Value>new@x.org"
                                "</zarn::Value>\r\n" +
                                "</" + page.root + ">\r\n";
    EXPECT_THAT(m_admin->Upload(Path(), damaged).body, HasSubstr("feedback Error"));
    const std::string other = std::string(page.name) == "Bypass" ? "zarn::BlackListing" : "zarn::Bypass";
    EXPECT_THAT(m_admin->Upload(Path(), "<" + other + ">\r\n" + item("zed@x.org") + "</" + other + ">\r\n").body,
                HasSubstr(Feedback("Error", "The file is not a " + fileName + " file; nothing was imported.")));
    EXPECT_THAT(Values(), ElementsAre("amy@y.org", "zed@x.org"));

    // An import checks each value as the form does and names what it refused.
    answer = m_admin->Upload(Path(), "ok@x.org\r\nno space@x.org\r\nsue@local.test\r\n");
    if (std::string(page.name) == "WhiteListing") {
        EXPECT_THAT(answer.body, HasSubstr("Successfully imported file: 1 added (ok@x.org)<br>\n2 refused: no space@x.org "
                                           "(not a valid value for this list); sue@local.test (address of an own "
                                           "domain)"));
    } else {
        EXPECT_THAT(answer.body, HasSubstr("Successfully imported file: 2 added (ok@x.org; sue@local.test)<br>\n1 "
                                           "refused: no space@x.org"));
    }
    // A post with a value and a file takes the value only.
    const std::string both = "NewAddress=both%40x.org&FileData=" + FormValue("file@x.org\r\n");
    EXPECT_THAT(m_admin->Post(Path(), both).body, HasSubstr(Feedback("Success", "Success")));
    EXPECT_EQ(IdOf("file@x.org"), "");
}

// A plain list holds a value a line: an empty line, or one of blanks, holds
// none wherever it stands, and every value is stored and named in the
// answer; the black list refuses the mail of a value after the empty line.
TEST_P(AddressListPageTest, EveryValueOfAPlainListIsStoredAndAnsweredWhateverEmptyLinesItHolds)
{
    const struct {
        const char* name;
        const char* file;
        std::vector<std::string> stored;
    } cases[] = {
        {"no empty line", "e1@x.test\r\ne2@x.test\r\n", {"e1@x.test", "e2@x.test"}},
        {"an empty line in the middle", "e1@x.test\r\ne2@x.test\r\n\r\ne3@x.test\r\ne4@x.test\r\n",
         {"e1@x.test", "e2@x.test", "e3@x.test", "e4@x.test"}},
        {"an empty line first", "\r\ne1@x.test\r\ne2@x.test\r\n", {"e1@x.test", "e2@x.test"}},
        {"a line of blanks", "e1@x.test\r\n \t \r\ne3@x.test\r\n", {"e1@x.test", "e3@x.test"}},
        {"LF lines, the last without its end", "e1@x.test\n\n\ne3@x.test", {"e1@x.test", "e3@x.test"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Clear(GetParam());
        std::string named;
        for (const std::string& value : c.stored) {
            named += (named.empty() ? "" : "; ") + value;
        }
        EXPECT_THAT(m_admin->Upload(Path(), c.file).body,
                    HasSubstr(Feedback("Success", "Successfully imported file: " + std::to_string(c.stored.size()) +
                                                      " added (" + named + ")")));
        EXPECT_EQ(Values(), c.stored);
        if (std::string(GetParam().name) == "BlackListing") {
            const std::vector<std::string> mail = {"From: e3@x.test", "To: rcpt@local.test", "Subject: s", "", "t"};
            const bool listed = std::find(c.stored.begin(), c.stored.end(), "e3@x.test") != c.stored.end();
            EXPECT_EQ(ListPageGateway::SendMail("e3@x.test", "rcpt@local.test", mail),
                      listed ? testsupport::kRefused : testsupport::kQueued);
        }
    }
    Clear(GetParam());
}

TEST_P(AddressListPageTest, AMailRightAfterAChangeIsJudgedByTheChangedList)
{
    const AddressPage& page = GetParam();
    const AddressPage& black = kAddressPages[1];
    const std::string name = page.name;
    const std::vector<std::string> mail = {"From: seller@spam.example", "To: rcpt@local.test", "Subject: offer", "",
                                           "a plain offer"};
    auto send = [&] { return ListPageGateway::SendMail("seller@spam.example", "rcpt@local.test", mail); };
    EXPECT_EQ(send(), testsupport::kQueued);
    if (name != "BlackListing") {
        Clear(black);
        Add("*@spam.example", "0", black);
        EXPECT_EQ(send(), testsupport::kRefused);
    }
    const std::string entry = name == "BlackListing"   ? "*@spam.example"
                              : name == "WhiteListing" ? "seller@spam.example"
                                                       : "rcpt@local.test";
    Add(entry);
    const std::string changed = send();
    const std::string id = IdOf(entry);
    m_admin->GetConfirmed(Path() + "?Delete=" + id);
    const std::string restored = send();
    if (name == "BlackListing") {
        EXPECT_EQ(changed, testsupport::kRefused);
        EXPECT_EQ(restored, testsupport::kQueued);
    } else {
        EXPECT_EQ(changed, testsupport::kQueued);
        EXPECT_EQ(restored, testsupport::kRefused);
        Clear(black);
    }
}

TEST_P(AddressListPageTest, OnlyTheAdministratorGetsIn)
{
    auto user = ListPageGateway::Get().User();
    EXPECT_THAT(user.Get(Path() + "?ExportAll=yes").body, HasSubstr(testsupport::kLoginFormMark));
    auto again = ListPageGateway::Get().User();
    EXPECT_THAT(again.Post(Path(), "NewAddress=sneaky%40x.org").body, HasSubstr(testsupport::kLoginFormMark));
    auto stranger = ListPageGateway::Get().Browser();
    EXPECT_THAT(stranger.Get(Path()).body, HasSubstr(testsupport::kLoginFormMark));
    EXPECT_THAT(stranger.Upload(Path(), "sneaky@x.org\r\n").body, HasSubstr(testsupport::kLoginFormMark));
    EXPECT_TRUE(Values().empty());
    EXPECT_EQ(stranger.Head(Path()).status, 501);
}

// Every stored entry of a long black list refuses its sender, the oldest as
// the newest, after the start-up load and after a reload, and the list the
// page and its export show holds them all.
class LongBlackListTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ListPageGateway::Start("", [] {
            BlackListingTable().Execute(
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < 19999) "
                "insert into black_listing (group_id, value) select 9, 'sender' || i || '@bulk.example' from n;");
        });
    }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    static std::string MailFrom(const std::string& sender)
    {
        return ListPageGateway::SendMail(sender, "rcpt@local.test",
                                         {"From: " + sender, "To: rcpt@local.test", "Subject: offer", "", "buy"});
    }
};

TEST_F(LongBlackListTest, TheFirstAndTheLastOfTwentyThousandEntriesRefuseTheirSenders)
{
    ASSERT_TRUE(ListPageGateway::IsRunning());
    EXPECT_EQ(MailFrom("sender1@bulk.example"), testsupport::kRefused) << "loaded at start";
    EXPECT_EQ(MailFrom("sender19999@bulk.example"), testsupport::kRefused) << "loaded at start";
    // A write through the page makes the filter read the table again.
    PageBrowser admin = ListPageGateway::Get().Admin();
    admin.Post("/BlackListing.srv", "NewAddress=sender20000%40bulk.example&Index=0");
    for (const std::string sender : {"sender1@bulk.example", "sender20000@bulk.example"}) {
        EXPECT_EQ(MailFrom(sender), testsupport::kRefused) << sender << " after the reload";
    }
    const std::string file = admin.Get("/BlackListing.srv?ExportAll=yes").body;
    EXPECT_THAT(file, HasSubstr("<zarn::Value>sender1@bulk.example</zarn::Value>"));
    EXPECT_THAT(file, HasSubstr("<zarn::Value>sender20000@bulk.example</zarn::Value>"));
}

// The seeded white-list row (another group) is edited and deleted by its
// links like any row; an id of no row says so and changes nothing. Values
// typed with capitals and a trailing dot are stored in the one form of
// their domain and judge mail in it. A program of its own, since the
// seeded row goes.
class ListValueFormTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ListPageGateway::Start(); }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    static std::vector<std::string> Rows(const char* table)
    {
        return ListPageGateway::Column(std::string("SELECT * FROM ") + table + " ORDER BY 1");
    }

    static std::string MailFrom(const std::string& sender)
    {
        return ListPageGateway::SendMail(sender, "rcpt@local.test",
                                         {"From: " + sender, "To: rcpt@local.test", "Subject: offer", "", "buy"});
    }
};

TEST_F(ListValueFormTest, TheSeededRowIsEditedAndDeletedByItsLinks)
{
    ASSERT_TRUE(ListPageGateway::IsRunning());
    PageBrowser admin = ListPageGateway::Get().Admin();
    const std::string seeded =
        ListPageGateway::Column("SELECT white_id FROM white_listing WHERE value = '*@example.invalid'").at(0);
    const std::string wrapped = std::to_string((1LL << 32) + std::stoll(seeded));
    const std::vector<std::string> before = Rows("white_listing");
    for (const std::string& id : {std::string("99999"), wrapped, std::string("-1"), std::string("x")}) {
        SCOPED_TRACE(id);
        EXPECT_THAT(admin.GetConfirmed("/WhiteListing.srv?Delete=" + id).body,
                    HasSubstr(Feedback("Error", AddressListPage::kInvalidKey)));
        EXPECT_EQ(Rows("white_listing"), before);
    }
    EXPECT_THAT(admin.Submit("/WhiteListing.srv?Edit=" + seeded, "/WhiteListing.srv", {{"NewAddress", "*@Vendor.Invalid."}}).body,
                HasSubstr(Feedback("Success", "Success")));
    EXPECT_EQ(ListPageGateway::Column("SELECT value FROM white_listing WHERE white_id = " + seeded),
              std::vector<std::string>{"*@vendor.invalid"});
    const HttpAnswer deleted = admin.GetConfirmed("/WhiteListing.srv?Delete=" + seeded);
    EXPECT_THAT(deleted.body, Not(HasSubstr("feedback Error")));
    EXPECT_THAT(ListPageGateway::Column("SELECT value FROM white_listing"), testing::IsEmpty());
}

TEST_F(ListValueFormTest, ValuesWithCapitalsAndATrailingDotJudgeMailInTheirOneForm)
{
    ASSERT_TRUE(ListPageGateway::IsRunning());
    PageBrowser admin = ListPageGateway::Get().Admin();
    EXPECT_EQ(MailFrom("u@page.test"), testsupport::kQueued);
    EXPECT_THAT(admin.Post("/BlackListing.srv", "NewAddress=%2A%40Page.Test.&Index=0").body,
                HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(admin.Post("/BlackListing.srv", "NewAddress=%2A%40wpage.test&Index=0").body,
                HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(admin.Post("/WhiteListing.srv", "NewAddress=%2A%40Wpage.Test.&Index=0").body,
                HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(ListPageGateway::Column("SELECT value FROM black_listing ORDER BY value"),
                ElementsAre("*@page.test", "*@wpage.test"));
    EXPECT_THAT(ListPageGateway::Column("SELECT value FROM white_listing WHERE group_id = 7"),
                ElementsAre("*@wpage.test"));
    EXPECT_EQ(MailFrom("u@page.test"), testsupport::kRefused);
    EXPECT_EQ(MailFrom("u@Page.Test."), testsupport::kRefused);
    EXPECT_EQ(MailFrom("u@wpage.test"), testsupport::kQueued) << "white wins";
    // The same value in another form is the listed one.
    const std::vector<std::string> before = Rows("black_listing");
    EXPECT_THAT(admin.Post("/BlackListing.srv", "NewAddress=%2A%40PAGE.test.&Index=0").body,
                HasSubstr(Feedback("Error", AddressListPage::kAlreadyListed)));
    EXPECT_EQ(Rows("black_listing"), before);
}

// The mail side looks every address up in lower case, so a list holds each
// value in that form: an imported value with capitals is stored in it, and
// a row an older version stored with the capitals of its local part is
// read into it at the start. Both then refuse their sender in any case. A
// value whose domain has an empty label is refused by every writer.
class ListValueCaseTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ListPageGateway::Start("", [] {
            BlackListingTable().Execute(
                "insert into black_listing (group_id, value) values (9, 'Evil2@caps2.example');");
        });
    }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    static std::string MailFrom(const std::string& sender)
    {
        return ListPageGateway::SendMail(sender, "rcpt@local.test",
                                         {"From: " + sender, "To: rcpt@local.test", "Subject: offer", "", "buy"});
    }

    static std::vector<std::string> BlackRows()
    {
        return ListPageGateway::Column("SELECT * FROM black_listing ORDER BY 1");
    }
};

TEST_F(ListValueCaseTest, ImportedAndOlderValuesWithCapitalsRefuseTheirSenderInAnyCase)
{
    ASSERT_TRUE(ListPageGateway::IsRunning());
    PageBrowser admin = ListPageGateway::Get().Admin();
    const std::vector<std::string> older = {"Evil2@caps2.example", "evil2@caps2.example", "EVIL2@CAPS2.EXAMPLE"};
    for (const std::string& sender : older) {
        EXPECT_EQ(MailFrom(sender), testsupport::kRefused) << sender << " after the start-up load";
    }
    const std::string file = "<zarn::BlackListing>\r\n\t<zarn::Filter>\r\n\t\t<zarn::ID>1</zarn::ID>\r\n"
                             "\t\t<zarn::Value>Imp@Imp.Example.</zarn::Value>\r\n\t</zarn::Filter>\r\n"
                             "</zarn::BlackListing>\r\n";
    EXPECT_THAT(admin.Upload("/BlackListing.srv", file).body,
                HasSubstr(Feedback("Success", "Successfully imported file: 1 added (imp@imp.example)")));
    EXPECT_EQ(ListPageGateway::Column("SELECT value FROM black_listing WHERE lower(value) LIKE 'imp@%'"),
              std::vector<std::string>{"imp@imp.example"});
    for (const std::string sender : {"Imp@imp.example", "imp@imp.example", "IMP@IMP.EXAMPLE", "Imp@Imp.Example."}) {
        EXPECT_EQ(MailFrom(sender), testsupport::kRefused) << sender;
    }
    for (const std::string& sender : older) {
        EXPECT_EQ(MailFrom(sender), testsupport::kRefused) << sender << " after the import's reload";
    }
    // The same value typed on the page is the listed one.
    const std::vector<std::string> before = BlackRows();
    EXPECT_THAT(admin.Post("/BlackListing.srv", "NewAddress=IMP%40imp.example.&Index=0").body,
                HasSubstr(Feedback("Error", AddressListPage::kAlreadyListed)));
    EXPECT_THAT(admin.Post("/BlackListing.srv", "NewAddress=EVIL2%40Caps2.Example&Index=0").body,
                HasSubstr(Feedback("Error", AddressListPage::kAlreadyListed)));
    EXPECT_EQ(BlackRows(), before);
}

TEST_F(ListValueCaseTest, AValueWhoseDomainHasAnEmptyLabelIsStoredByNoWriter)
{
    ASSERT_TRUE(ListPageGateway::IsRunning());
    PageBrowser admin = ListPageGateway::Get().Admin();
    const std::string invalid = "Invalid email must contain the following characters a-z0-9.@+-_";
    for (const char* value : {"x@b..", "X@B..", "x@a..b", "*@b..", "b.."}) {
        SCOPED_TRACE(value);
        const std::vector<std::string> before = BlackRows();
        EXPECT_THAT(admin.Post("/BlackListing.srv", "NewAddress=" + FormValue(value) + "&Index=0").body,
                    HasSubstr(Feedback("Error", invalid)));
        EXPECT_EQ(BlackRows(), before);
        EXPECT_THAT(admin.Upload("/BlackListing.srv", std::string(value) + "\r\n").body,
                    HasSubstr(std::string("0 added<br>\n1 refused: ")));
        EXPECT_EQ(BlackRows(), before);
    }
    // One trailing dot is the name written absolute.
    EXPECT_THAT(admin.Post("/BlackListing.srv", "NewAddress=x%40B.&Index=0").body,
                HasSubstr(Feedback("Success", "Success")));
    EXPECT_EQ(ListPageGateway::Column("SELECT value FROM black_listing WHERE value LIKE 'x@%'"),
              std::vector<std::string>{"x@b"});
}

// A black list holding one sender in two spellings (rows of an older
// version, or of another program): the page's edits grow the changes held
// beside the list's copy until the list watch merges them into a new copy,
// which keeps both rows; the page then deletes one of them, and the other
// goes on refusing the sender until it is deleted too.
class TwoSpellingsTest : public testing::Test {
protected:
    // As many changes as the copy holds beside its base before a merge: an
    // edit changes a row's value, a removal and an addition.
    static constexpr int kChangesBeforeAMerge = 1024;
    static constexpr int kEdited = kChangesBeforeAMerge / 2;

    static void SetUpTestSuite()
    {
        ListPageGateway::Start("", [] {
            BlackListingTable().Execute(
                "insert into black_listing (group_id, value) values (9, 'Bob@bad.test'), (9, 'bob@bad.test'); "
                "insert into black_listing (group_id, value) with recursive n(i) as (select 1 union all select i + 1 "
                "from n where i < " +
                std::to_string(kEdited) + ") select 9, 'fill' || i || '@fill.test' from n;");
            // The log says when the list watch looks.
            (void)ConfigureTable().Update(setting::kLoggingLevel, "1");
        });
    }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    static std::string MailFrom(const std::string& sender)
    {
        return ListPageGateway::SendMail(sender, "rcpt@local.test",
                                         {"From: " + sender, "To: rcpt@local.test", "Subject: offer", "", "buy"});
    }

    static size_t Looks()
    {
        const std::vector<std::string> messages = ListPageGateway::Get().Program().LogMessages();
        return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
            return message.starts_with("Debug: ListWatchThread - a look ");
        }));
    }

    static std::string IdOf(const std::string& value)
    {
        return ListPageGateway::Column("SELECT black_id FROM black_listing WHERE value = '" + value + "'").at(0);
    }
};

TEST_F(TwoSpellingsTest, AMergedListKeepsBothSpellingsOfASender)
{
    ASSERT_TRUE(ListPageGateway::IsRunning());
    PageBrowser admin = ListPageGateway::Get().Admin();
    ASSERT_EQ(MailFrom("Bob@bad.test"), testsupport::kRefused);
    // Each answer shows a search that finds nothing: a short answer.
    for (int value = 1; value <= kEdited; ++value) {
        const std::string old = "fill" + std::to_string(value) + "@fill.test";
        const std::string form = "NewAddress=edited" + std::to_string(value) + "%40fill.test&Index=" + IdOf(old) +
                                 "&ShownNewAddress=" + FormValue(old) + "&Search=%23";
        ASSERT_THAT(admin.Post("/BlackListing.srv", form).body, HasSubstr(Feedback("Success", "Success")));
    }
    // A look that began after the last edit has merged them.
    const size_t looks = Looks();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return Looks() >= looks + 2; }));

    EXPECT_THAT(admin.GetConfirmed("/BlackListing.srv?Delete=" + IdOf("bob@bad.test")).body,
                Not(HasSubstr("feedback Error")));
    EXPECT_EQ(MailFrom("Bob@bad.test"), testsupport::kRefused) << "Bob@bad.test is listed still";
    EXPECT_EQ(MailFrom("bob@bad.test"), testsupport::kRefused);
    EXPECT_THAT(admin.GetConfirmed("/BlackListing.srv?Delete=" + IdOf("Bob@bad.test")).body,
                Not(HasSubstr("feedback Error")));
    EXPECT_EQ(MailFrom("Bob@bad.test"), testsupport::kQueued);
}

INSTANTIATE_TEST_SUITE_P(Lists, AddressListPageTest, testing::ValuesIn(kAddressPages),
                         [](const testing::TestParamInfo<AddressPage>& info) { return info.param.name; });

}  // namespace

// Two black-list rows of one address, the second stored before the one
// form: the delete link of each asks before it acts, or says it finds
// nothing; it never deletes at once.
class LegacyBlackListTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ListPageGateway::Start("", [] {
            BlackListingTable().Execute("insert into black_listing (group_id, value) values (9, 'dup@dup.example'), "
                                        "(9, 'dup@DUP.EXAMPLE.');");
        });
    }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    static std::vector<std::string> Rows()
    {
        return ListPageGateway::Column(
            "SELECT black_id || '|' || value FROM black_listing WHERE value LIKE 'dup@%' ORDER BY black_id");
    }
};

TEST_F(LegacyBlackListTest, EachDeleteLinkAsksFirstOrFindsNothing)
{
    ASSERT_TRUE(ListPageGateway::IsRunning());
    PageBrowser admin = ListPageGateway::Get().Admin();
    const std::vector<std::string> before = Rows();
    ASSERT_EQ(before.size(), 2u);
    for (const std::string& row : before) {
        SCOPED_TRACE(row);
        const std::string id = row.substr(0, row.find('|'));
        const HttpAnswer answer = admin.Get("/BlackListing.srv?Delete=" + id);
        const bool asked = PageBrowser::QuestionOf(answer.body).has_value();
        EXPECT_TRUE(asked || answer.body.find(Feedback("Error", AddressListPage::kInvalidKey)) != std::string::npos);
        EXPECT_THAT(answer.body, Not(HasSubstr(Feedback("Success", "Success"))));
        EXPECT_EQ(Rows(), before);
    }
}
