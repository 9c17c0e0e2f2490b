// The local domains page of the real program: a domain added through the
// form is stored lower-cased and the relay check takes mail for it at once,
// renaming and deleting, the texts of refused names, the export file byte
// for byte and its import (lower-cased, as typed names are), the JSON remote actions, and that only the
// administrator gets in.

#include "admin/lists/AddressListPage.h"
#include "admin/lists/Domains.h"
#include "tests/admin/lists/ListPageGateway.h"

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

constexpr const char* kDomainsPath = "/Domains.srv";
// MailTo returns the server's reply and the tests compare it whole, so code, status and wording
// must all match this text.
constexpr const char* kRelayRefused = "550 5.7.1 Relay not allowed";

using testsupport::Feedback;

// Each test checks a change from up to three sides: the answer the page gives, the rows in the
// domains table, and the reply to a mail sent to the domain. A change that reached the table but
// not the relay check, or the other way round, therefore shows up.
class DomainsPageTest : public testing::Test {
protected:
    // The program is started once for the suite, so rows and log messages outlive a single test.
    // That is why SetUp clears the table and why ErrorLines is read before and after a step.
    static void SetUpTestSuite() { ListPageGateway::Start(); }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    void SetUp() override
    {
        // A fatal failure in SetUp also keeps the test body from running, so nothing below touches
        // a gateway that did not start.
        ASSERT_TRUE(ListPageGateway::IsRunning());
        m_admin = std::make_unique<PageBrowser>(ListPageGateway::Get().Admin());
        // The seeded local.test stays: the relay check needs one domain.
        for (const std::string& id :
             ListPageGateway::Column("SELECT domain_id FROM domains WHERE domain <> 'local.test'")) {
            // The list of ids is read in full before the first delete, so the loop does not depend
            // on the table it is changing. Deleting through the page keeps to the same path the
            // tests use.
            m_admin->GetConfirmed(std::string(kDomainsPath) + "?Delete=" + id);
        }
    }

    // An add, or the change of domain index through its edit form.
    HttpAnswer Add(const std::string& domain, const std::string& index = "0")
    {
        // Index "0" stands for a new row and can be posted directly. A change goes through the
        // edit form, because the page also wants ShownNewDomain back with it; a bare post with
        // another index is refused, as RefusedNamesGetTheirTextsAndWriteNothing shows.
        if (index != "0") {
            return m_admin->Submit(std::string(kDomainsPath) + "?Edit=" + index, kDomainsPath, {{"NewDomain", domain}});
        }
        return m_admin->Post(kDomainsPath, "NewDomain=" + FormValue(domain) + "&Index=" + FormValue(index));
    }

    static std::vector<std::string> Names()
    {
        // Ordering by id makes ElementsAre check the order in which names were stored as well as
        // the names themselves.
        return ListPageGateway::Column("SELECT domain FROM domains ORDER BY domain_id");
    }

    static std::string IdOf(const std::string& domain)
    {
        // The name goes into the SQL text as it stands and is compared exactly, so callers pass it
        // without quotes and in its stored lower-case form.
        const auto ids = ListPageGateway::Column("SELECT domain_id FROM domains WHERE domain = '" + domain + "'");
        // An absent domain gives an empty string. Callers that hand the result to std::stoll need
        // the domain to be listed, since stoll throws on empty text.
        return ids.empty() ? "" : ids[0];
    }

    static std::string MailTo(const std::string& recipient)
    {
        // The sender's domain is not one the tests list, so the reply turns on the recipient. The
        // empty element ends the headers; without it the last line would not be the message body.
        return ListPageGateway::SendMail(
            "sender@outside.example", recipient,
            {"From: sender@outside.example", "To: " + recipient, "Subject: hello", "", "a plain note"});
    }

    // Remote actions are posted, with the session's token.
    HttpAnswer Remote(const std::string& action, const std::string& domain)
    {
        // Both values pass through FormValue because in a form body a bare & starts a new field
        // and a bare + reads as a space; the id tests send both a plus sign and a space.
        return m_admin->Post(kDomainsPath, "remoteAction=" + FormValue(action) + "&domain=" + FormValue(domain));
    }

    static size_t ErrorLines()
    {
        // The messages are copied once so that begin and end belong to the same container. The
        // count covers the whole log so far, so one reading means little; compare two.
        const auto messages = ListPageGateway::Get().Program().LogMessages();
        return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
            return message.find("Error") != std::string::npos;
        }));
    }

    std::unique_ptr<PageBrowser> m_admin;
};

// One domain goes through add, rename, listing and delete, and the relay is asked after each
// change.
TEST_F(DomainsPageTest, ADomainTypedInCapitalsTakesMailAtOnceUntilItIsDeleted)
{
    // The refusal before the add is the baseline: without it, the queued mail further down would
    // not show that the add made the difference.
    EXPECT_EQ(MailTo("bob@example.org"), kRelayRefused);
    HttpAnswer answer = Add("Example.ORG");
    EXPECT_THAT(answer.body, HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(answer.body, HasSubstr("<span class=\"status-text\"> ok...</span>"));
    // After a successful add the form is back in its adding state; in the edit state the same
    // button reads "Change domain".
    EXPECT_THAT(answer.body, HasSubstr(">Add domain</button>"));
    EXPECT_THAT(Names(), ElementsAre("local.test", "example.org"));
    EXPECT_EQ(MailTo("bob@example.org"), testsupport::kQueued);

    // Renamed through the edit link and its form.
    const std::string id = IdOf("example.org");
    answer = m_admin->Get(std::string(kDomainsPath) + "?Edit=" + id + "&EditValue=example.org");
    EXPECT_THAT(answer.body, HasSubstr(">Change domain</button>"));
    EXPECT_THAT(answer.body, HasSubstr("name=\"Index\" value=\"" + id + "\""));
    EXPECT_THAT(answer.body, HasSubstr("type=\"text\" value=\"example.org\""));
    EXPECT_THAT(Add("Mail.Example.ORG", id).body, HasSubstr(Feedback("Success", "Success")));
    // The same id under the new name shows that the row was changed in place, not deleted and
    // inserted again.
    EXPECT_EQ(IdOf("mail.example.org"), id);
    EXPECT_EQ(MailTo("bob@example.org"), kRelayRefused);
    EXPECT_EQ(MailTo("bob@mail.example.org"), testsupport::kQueued);

    // With a third row the alternating highlight can be seen: Gray, none, Gray.
    Add("third.example");
    answer = m_admin->Get(kDomainsPath);
    EXPECT_THAT(answer.body, Not(HasSubstr("[$")));
    const std::vector<std::pair<std::string, std::string>> rows = {
        {"local.test", "Gray"}, {"mail.example.org", ""}, {"third.example", "Gray"}};
    size_t at = 0;
    for (const auto& [domain, highlight] : rows) {
        const std::string row = "<tr class=\"" + highlight + "\"><td>" + domain + "</td><td><a href=\"" + kDomainsPath +
                                "?Edit=" + IdOf(domain) + "&amp;EditValue=" + domain +
                                "\">Edit</a></td><td><a href=\"" + kDomainsPath + "?Delete=" + IdOf(domain) +
                                "&amp;token=" + m_admin->Token() + "\">Delete</a></td></tr>";
        // Each search starts where the previous row was found, so the rows must come in the listed
        // order; a later row placed too early in the page would not be found.
        at = answer.body.find(row, at);
        ASSERT_NE(at, std::string::npos) << row << "\n" << answer.body;
    }

    // The delete link asks first; only its answer deletes.
    answer = m_admin->Get(std::string(kDomainsPath) + "?Delete=" + id);
    // This has to be an ASSERT, since the next check dereferences the question.
    ASSERT_TRUE(PageBrowser::QuestionOf(answer.body));
    EXPECT_EQ(PageBrowser::QuestionOf(answer.body)->text,
              "Delete the local domain mail.example.org? Mail from outside to it is then refused.");
    // The mail is still taken after the unanswered question, so opening the link alone changed
    // nothing.
    EXPECT_EQ(MailTo("bob@mail.example.org"), testsupport::kQueued);
    answer = m_admin->GetConfirmed(std::string(kDomainsPath) + "?Delete=" + id);
    EXPECT_THAT(answer.body, HasSubstr("<h1>Lists-&gt;Domains</h1>"));
    EXPECT_THAT(answer.body, Not(HasSubstr("mail.example.org")));
    EXPECT_EQ(MailTo("bob@mail.example.org"), kRelayRefused);
}

TEST_F(DomainsPageTest, RefusedNamesGetTheirTextsAndWriteNothing)
{
    // One listed domain is needed for the duplicate cases, which spell it in capitals and with a
    // final dot.
    Add("kept.example");
    // The form bodies are written out raw because Add always sends both fields, and some cases
    // depend on one or both being absent.
    const struct {
        std::string form;
        std::string message;
    } cases[] = {
        {"NewDomain=a%20b.example&Index=0", Domains::kInvalid},
        {"NewDomain=a%2Fb.example&Index=0", Domains::kInvalid},
        {"NewDomain=&Index=0", AddressListPage::kEmptyField},
        {"", "The field NewDomain is missing from the form; nothing was changed."},
        {"NewDomain=new.example", "The field Index is missing from the form; nothing was changed."},
        {"NewDomain=KEPT.example&Index=0", AddressListPage::kAlreadyListed},
        {"NewDomain=kept.example.&Index=0", AddressListPage::kAlreadyListed},
        {"NewDomain=a..b.example&Index=0", Domains::kInvalid},
        {"NewDomain=..b.example&Index=0", Domains::kInvalid},
        {"NewDomain=b.example..&Index=0", Domains::kInvalid},
        {"NewDomain=new.example&Index=x", AddressListPage::kInvalidKey},
        {"NewDomain=new.example&Index=99999", "The field ShownNewDomain is missing from the form; nothing was changed."},
        {"NewDomain=new.example&Index=99999&ShownNewDomain=old.example",
         "old.example was changed by another writer after this page was shown; nothing was stored. The page now "
         "shows what is stored."},
    };
    // One final dot is dropped before the name is compared, so "kept.example." counts as
    // kept.example and is listed already. "b.example.." would still end in a dot, and
    // "a..b.example" has an empty label, so both are invalid.
    for (const auto& c : cases) {
        // Index is judged in steps: "x" is no key at all, while 99999 is well formed and gets as
        // far as the question of ShownNewDomain, and with that field present as far as the stored
        // row, which does not hold old.example.
        EXPECT_THAT(m_admin->Post(kDomainsPath, c.form).body, HasSubstr(Feedback("Error", c.message))) << c.form;
    }
    EXPECT_THAT(Names(), ElementsAre("local.test", "kept.example"));
    // The second id is 2^32 above the real one. With id 7 it is 4294967303, which cut to 32 bits
    // would be 7 again and delete kept.example.
    for (const std::string& id : {std::string("99999"), std::to_string((1LL << 32) + std::stoll(IdOf("kept.example")))}) {
        EXPECT_THAT(m_admin->GetConfirmed(std::string(kDomainsPath) + "?Delete=" + id).body,
                    HasSubstr(Feedback("Error", AddressListPage::kInvalidKey)))
            << id;
    }
    EXPECT_THAT(Names(), ElementsAre("local.test", "kept.example"));
    // A number with trailing text must be refused whole, not read as 1.
    EXPECT_THAT(m_admin->Get(std::string(kDomainsPath) + "?Edit=1x").body,
                HasSubstr(Feedback("Error", AddressListPage::kInvalidKey)));
    // Edit=0 names no row, so the page offers the adding form.
    EXPECT_THAT(m_admin->Get(std::string(kDomainsPath) + "?Edit=0&EditValue=x").body, HasSubstr(">Add domain</button>"));
}

TEST_F(DomainsPageTest, ExportsByteForByteAndImportsExportsAndPlainLists)
{
    Add("zeta.example");
    Add("alpha.example");
    // The helper looks up the id when it is called, so the expected text must be built while the
    // domains are still listed.
    auto item = [](const std::string& domain) {
        return "\t<zarn::Domain>\r\n\t\t<zarn::ID>" + IdOf(domain) + "</zarn::ID>\r\n\t\t<zarn::Value>" + domain +
               "</zarn::Value>\r\n\t</zarn::Domain>\r\n";
    };
    const HttpAnswer file = m_admin->Get(std::string(kDomainsPath) + "?ExportAll=yes");
    EXPECT_EQ(file.Header("content-type"), "application/x-xml");
    EXPECT_EQ(file.Header("content-disposition"), "attachment; filename=Domains.xml");
    // zeta.example comes before alpha.example: the export follows the order of storing, not the
    // alphabet.
    EXPECT_EQ(file.body, "<zarn::Domains>\r\n" + item("local.test") + item("zeta.example") + item("alpha.example") +
                             "</zarn::Domains>\r\n");

    // With both added names gone and local.test kept, importing the same file meets new names and
    // a listed one at once.
    m_admin->GetConfirmed(std::string(kDomainsPath) + "?Delete=" + IdOf("zeta.example"));
    m_admin->GetConfirmed(std::string(kDomainsPath) + "?Delete=" + IdOf("alpha.example"));
    EXPECT_THAT(m_admin->Upload(kDomainsPath, file.body).body,
                HasSubstr(Feedback("Success",
                                   "Successfully imported file: 2 added (zeta.example; alpha.example)<br>\n1 listed "
                                   "already (local.test)")));
    EXPECT_THAT(Names(), ElementsAre("local.test", "zeta.example", "alpha.example"));
    // A plain list is judged line by line: the bad name is reported and the good one beside it is
    // still stored.
    EXPECT_THAT(m_admin->Upload(kDomainsPath, "one.example\r\nbad name.example\r\n").body,
                HasSubstr("Successfully imported file: 1 added (one.example)<br>\n1 refused: bad name.example (not a valid value"));
    // The zarn::Domain element is never closed. Such a file is refused as a whole, so x.example is
    // missing from the names checked below.
    EXPECT_THAT(m_admin
                    ->Upload(kDomainsPath,
                             "<zarn::Domains>\r\n\t<zarn::Domain><zarn::Value>x.example</zarn::Value>\r\n"
                             "</zarn::Domains>\r\n")
                    .body,
                HasSubstr("feedback Error"));
    EXPECT_THAT(Names(), ElementsAre("local.test", "zeta.example", "alpha.example", "one.example"));
}

// Typed, imported or added by a remote action, a name written absolute is
// stored in the one form the relay check compares, and takes its mail.
TEST_F(DomainsPageTest, ADomainWithATrailingDotIsStoredInItsOneForm)
{
    EXPECT_THAT(Add("Dot2.Test.").body, HasSubstr(Feedback("Success", "Success")));
    EXPECT_THAT(m_admin->Upload(kDomainsPath, "Imp2.Test.\r\nbad..test\r\n").body,
                HasSubstr("1 added (imp2.test)<br>\n1 refused: bad..test (not a valid value"));
    EXPECT_THAT(Remote("add", "Rem.Test.").body, HasSubstr("success"));
    // Only a final dot is forgiven; an empty label inside the name still fails.
    EXPECT_THAT(Remote("add", "a..rem.test").body, HasSubstr("failed"));
    EXPECT_THAT(Names(), ElementsAre("local.test", "dot2.test", "imp2.test", "rem.test"));
    for (const char* recipient : {"x@dot2.test", "x@Dot2.Test.", "x@imp2.test", "x@rem.test"}) {
        EXPECT_EQ(MailTo(recipient), testsupport::kQueued) << recipient;
    }
    // Removal normalises its name too, so a spelling other than the stored one finds the row.
    EXPECT_THAT(Remote("remove", "REM.test.").body, HasSubstr("success"));
    EXPECT_THAT(Names(), ElementsAre("local.test", "dot2.test", "imp2.test"));
}

TEST_F(DomainsPageTest, ADomainImportedInCapitalsTakesMailAsATypedOneDoes)
{
    EXPECT_THAT(m_admin->Upload(kDomainsPath, "Imported.EXAMPLE\r\nALPHA.example\r\n").body,
                HasSubstr("Successfully imported file: 2 added"));
    // The names are stored in the order of the file's lines.
    EXPECT_THAT(Names(), ElementsAre("local.test", "imported.example", "alpha.example"));
    EXPECT_EQ(MailTo("bob@imported.example"), testsupport::kQueued);
    EXPECT_EQ(MailTo("Bob@IMPORTED.Example"), testsupport::kQueued);
    // A second spelling of a listed domain is the same domain.
    EXPECT_THAT(m_admin->Upload(kDomainsPath, "imported.Example\r\n").body,
                HasSubstr("0 added<br>\n1 listed already (imported.example)"));
}

TEST_F(DomainsPageTest, RemoteActionsAnswerJson)
{
    const std::string success = Domains::kSuccessAnswer;
    const std::string failed = Domains::kFailedAnswer;
    EXPECT_EQ(Remote("add", "Remote.Example").body, success);
    // A domain listed already is said to be, and the database never sees a
    // second insert (which it would log as an error).
    const auto errorsBefore = ErrorLines();
    EXPECT_EQ(Remote("add", "remote.example").body, Domains::kListedAnswer);
    EXPECT_EQ(ErrorLines(), errorsBefore);
    EXPECT_EQ(Remote("add", "").body, failed);
    EXPECT_EQ(Remote("add", "no good").body, failed);
    EXPECT_THAT(Names(), ElementsAre("local.test", "remote.example"));
    EXPECT_EQ(MailTo("bob@remote.example"), testsupport::kQueued);
    Remote("add", "other.example");

    // A query finds part of a name whatever its case; the empty text matches all three domains,
    // and no match is answered as failed, not as an empty list.
    EXPECT_EQ(Remote("query", "REMOTE").body,
              "{\"remoteActionResponse\":\"success\", \"domains\":[\"remote.example\"]}");
    EXPECT_EQ(Remote("query", "").body,
              "{\"remoteActionResponse\":\"success\", \"domains\":[\"local.test\", \"remote.example\", "
              "\"other.example\"]}");
    EXPECT_EQ(Remote("query", "nothing").body, failed);

    // By name or by id.
    EXPECT_EQ(Remote("remove", "Remote.Example").body, success);
    // IdOf runs before the request is sent, so the id is still there to be read.
    EXPECT_EQ(Remote("remove", IdOf("other.example")).body, success);
    EXPECT_EQ(Remote("remove", "absent.example").body, failed);
    EXPECT_THAT(Names(), ElementsAre("local.test"));

    // Action names are case-sensitive: "Add" is not "add" and gets 501.
    const HttpAnswer unknown = Remote("Add", "x.example");
    EXPECT_EQ(unknown.status, 501);
    EXPECT_THAT(unknown.body, HasSubstr("This method Domains::DoRemoteAction(Add) is not yet implemented."));
    // The action's name is never answered as markup.
    const HttpAnswer hostile = Remote("<img src=x onerror=alert(1)>", "x.example");
    EXPECT_EQ(hostile.Header("content-type"), "application/json; charset=utf-8");
    EXPECT_THAT(hostile.body, HasSubstr("DoRemoteAction(\\u003cimg src=x onerror=alert(1)\\u003e)"));
    EXPECT_THAT(hostile.body, Not(HasSubstr("<img")));

    const std::string refused = "{\"remoteActionResponse\":\"failed\", \"message\":\"UserID Password incorrect\"}";
    auto stranger = ListPageGateway::Get().Browser();
    stranger.Get(kDomainsPath);
    // Someone without a login and an ordinary user get the same refusal, and it covers query,
    // which changes nothing.
    EXPECT_EQ(stranger.Post(kDomainsPath, "remoteAction=add&domain=sneaky.example").body, refused);
    auto user = ListPageGateway::Get().User();
    EXPECT_EQ(user.Post(kDomainsPath, "remoteAction=query&domain=").body, refused);
    // A link or an image can carry no remote action, and a post needs the token.
    const HttpAnswer byLink = m_admin->Get(std::string(kDomainsPath) + "?remoteAction=add&domain=sneaky.example");
    EXPECT_EQ(byLink.status, 405);
    EXPECT_EQ(byLink.Header("content-type"), "application/json; charset=utf-8");
    // A copy of the administrator's browser differs only in not sending the token, so the refusal
    // must come from that; m_admin itself goes on sending it.
    PageBrowser forged = *m_admin;
    forged.SendToken(false);
    EXPECT_EQ(forged.Post(kDomainsPath, "remoteAction=add&domain=sneaky.example").body,
              "{\"remoteActionResponse\":\"failed\", \"message\":\"The request could not be verified; nothing "
              "was changed.\"}");
    EXPECT_THAT(Names(), ElementsAre("local.test"));
}

// An id is read as the number it is: one that is no plain id, or lies
// 2^32 beyond a listed one, names no domain, and nothing changes.
TEST_F(DomainsPageTest, AnIdThatIsNoPlainNumberRemovesNothing)
{
    Remote("add", "kept.example");
    const long long id = std::stoll(IdOf("kept.example"));
    // Id and name are compared together, so a row replaced under another id would show as well.
    const auto rows = [] { return ListPageGateway::Column("SELECT domain_id || '|' || domain FROM domains"); };
    const std::vector<std::string> before = rows();
    // With id 7 these are 4294967303, 8589934599, -4294967289, "07", "+7" and " 7". The first
    // three become 7 when cut to 32 bits, and the next three are spellings a lenient number reader
    // accepts. 9223372036854775808 is one more than a signed 64-bit number can hold.
    const std::string refusedIds[] = {
        std::to_string(id + 4294967296LL), std::to_string(id + 2 * 4294967296LL), std::to_string(id - 4294967296LL),
        "0" + std::to_string(id), "+" + std::to_string(id), " " + std::to_string(id), "9223372036854775808", "-0"};
    for (const std::string& value : refusedIds) {
        SCOPED_TRACE(value);
        EXPECT_EQ(Remote("remove", value).body, Domains::kFailedAnswer);
        // Such an id is turned down before the page asks its question, and the confirmed request
        // on the next line is refused too.
        EXPECT_FALSE(PageBrowser::QuestionOf(m_admin->Get(std::string(kDomainsPath) + "?Delete=" + FormValue(value)).body));
        EXPECT_THAT(m_admin->GetConfirmed(std::string(kDomainsPath) + "?Delete=" + FormValue(value)).body,
                    HasSubstr(Feedback("Error", AddressListPage::kInvalidKey)));
        // Checking inside the loop lets the trace name the value that changed something.
        EXPECT_EQ(rows(), before);
    }
    // The plain id still works, which shows the values above failed for their form and not because
    // removal by id was broken.
    EXPECT_EQ(Remote("remove", std::to_string(id)).body, Domains::kSuccessAnswer);
}

TEST_F(DomainsPageTest, OnlyTheAdministratorGetsIn)
{
    auto user = ListPageGateway::Get().User();
    // A logged-in user who is not the administrator gets the login form in place of the export, so
    // no domain names leak out with it.
    EXPECT_THAT(user.Get(std::string(kDomainsPath) + "?ExportAll=yes").body, HasSubstr(testsupport::kLoginFormMark));
    auto again = ListPageGateway::Get().User();
    EXPECT_THAT(again.Post(kDomainsPath, "NewDomain=sneaky.example").body, HasSubstr(testsupport::kLoginFormMark));
    auto stranger = ListPageGateway::Get().Browser();
    // The id is that of a listed domain, so a delete that got through would be seen in the final
    // check of the names.
    EXPECT_THAT(stranger.Get(std::string(kDomainsPath) + "?Delete=" + IdOf("local.test")).body,
                HasSubstr(testsupport::kLoginFormMark));
    EXPECT_THAT(stranger.Upload(kDomainsPath, "sneaky.example\r\n").body, HasSubstr(testsupport::kLoginFormMark));
    EXPECT_THAT(Names(), ElementsAre("local.test"));
}

}  // namespace
