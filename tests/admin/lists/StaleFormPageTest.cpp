// Two administrators on the list pages of the real program, each with a
// session of their own: an edit form or a delete question drawn before the
// other's change stores nothing and names the value it showed, the page then
// shows what is stored and a save from it goes through; two saves of one
// drawn form at once store exactly one; and adds of different addresses at
// once are each reported as what was stored.

#include "tests/admin/lists/ListPageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using testsupport::FormFields;
using testsupport::HttpAnswer;
using testsupport::ListPageGateway;
using testsupport::PageBrowser;

namespace stale_form {

constexpr const char* kStored =
    "was changed by another writer after this page was shown; nothing was stored. The "
    "page now shows what is stored.";
constexpr const char* kDeleted =
    "was changed by another writer after this page was shown; nothing was deleted. The "
    "page now shows what is stored.";
constexpr const char* kSuccess = "feedback Success";

// A list page with an edit form.
struct ListPage {
    const char* path;
    const char* table;
    const char* idColumn;
    // The column the refusals name: the value, or a filter's description.
    const char* namedColumn;
    // What the edit form's user types for a new value.
    std::function<FormFields(const std::string&)> typed;
};

void PrintTo(const ListPage& page, std::ostream* out)
{
    *out << page.path;
}

FormFields Address(const std::string& value)
{
    return {{"NewAddress", value}};
}

FormFields Domain(const std::string& value)
{
    return {{"NewDomain", value}};
}

FormFields Filter(const std::string& value)
{
    return {{"Description", value}, {"Value", value + " text"}, {"EmailHeaderType", "3"}, {"SearchType", "1"}};
}

const ListPage kListPages[] = {
    {"/WhiteListing.srv", "white_listing", "white_id", "value", Address},
    {"/BlackListing.srv", "black_listing", "black_id", "value", Address},
    {"/Bypass.srv", "bypass", "bypass_id", "value", Address},
    {"/Domains.srv", "domains", "domain_id", "domain", Domain},
    {"/FilterWhiteListing.srv", "filter_white_listing", "filter_white_id", "description", Filter},
    {"/FilterBlackListing.srv", "filter_black_listing", "filter_black_id", "description", Filter},
};

// The value of a field of a form; "<none>" without it.
std::string FieldOf(const FormFields& fields, const std::string& name)
{
    for (const auto& [field, value] : fields) {
        if (field == name) {
            return value;
        }
    }
    return "<none>";
}

// Two administrators on the suite's program, each logged in with a session
// of their own, on the page of the test's parameter.
template <class Page>
class TwoAdministrators : public testing::TestWithParam<Page> {
protected:
    static void SetUpTestSuite() { ListPageGateway::Start(); }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(ListPageGateway::IsRunning());
        m_first = ListPageGateway::Get().Admin();
        m_second = ListPageGateway::Get().Admin();
    }

    static std::string Path() { return testing::TestWithParam<Page>::GetParam().path; }

    PageBrowser m_first{0};
    PageBrowser m_second{0};
};

class StaleFormPageTest : public TwoAdministrators<ListPage> {
protected:
    // The named column of the row of the id; "<gone>" once it is deleted.
    static std::string Named(const std::string& id)
    {
        const std::vector<std::string> rows =
            ListPageGateway::Column(std::string("SELECT ") + GetParam().namedColumn + " FROM " + GetParam().table +
                                    " WHERE " + GetParam().idColumn + " = " + id);
        return rows.empty() ? "<gone>" : rows.front();
    }

    // Adds the value through the first administrator's add form; its id.
    std::string Add(const std::string& value)
    {
        EXPECT_THAT(m_first.Submit(Path(), GetParam().typed(value)).body, HasSubstr(kSuccess)) << value;
        const std::vector<std::string> ids =
            ListPageGateway::Column(std::string("SELECT ") + GetParam().idColumn + " FROM " + GetParam().table +
                                    " WHERE " + GetParam().namedColumn + " = '" + value + "'");
        return ids.empty() ? "" : ids.front();
    }

    // The edit form of the row as a browser holds it.
    static FormFields EditForm(PageBrowser& browser, const std::string& id)
    {
        return PageBrowser::FormOf(browser.Get(Path() + "?Edit=" + id).body, Path());
    }

    static HttpAnswer Save(PageBrowser& browser, const FormFields& form, const std::string& value)
    {
        return browser.Post(Path(), testsupport::FormBody(PageBrowser::Typed(form, GetParam().typed(value))));
    }

    // Gives the row of the id the value in a commit counted as the
    // program's own change of the list, as a page's write is counted: no
    // look of the list watch or of a page builds the program's copy of the
    // list again for it. So the commit stands in the file while the copy
    // has not taken it in, as between a page's commit and the copy's
    // update, for as long as the test needs.
    static void CommitUntold(const std::string& id, const std::string& value)
    {
        const std::string table = GetParam().table;
        ListPageGateway::Get().Program().Execute(
            "BEGIN; UPDATE " + table + " SET " + GetParam().namedColumn + " = '" + value + "' WHERE " +
            GetParam().idColumn + " = " + id +
            "; UPDATE list_change SET own_count = own_count + 1 WHERE table_name = '" + table + "'; COMMIT;");
    }
};

TEST_P(StaleFormPageTest, AStaleEditOrDeleteStoresNothingAndNamesTheValueShown)
{
    const std::string base = "base1.example";
    const std::string id = Add(base);
    ASSERT_FALSE(id.empty());

    // Both draw the edit form; the first saves, the second's save is refused.
    const FormFields firstForm = EditForm(m_first, id);
    const FormFields secondForm = EditForm(m_second, id);
    EXPECT_THAT(Save(m_first, firstForm, "first1.example").body, HasSubstr(kSuccess));
    EXPECT_EQ(Named(id), "first1.example");
    const HttpAnswer refused = Save(m_second, secondForm, "second1.example");
    EXPECT_THAT(refused.body, HasSubstr(base + " " + kStored));
    EXPECT_THAT(refused.body, Not(HasSubstr(kSuccess)));
    EXPECT_EQ(Named(id), "first1.example");

    // The refusal shows the form of what is stored; a save from it goes through.
    const FormFields shownNow = PageBrowser::FormOf(refused.body, Path());
    EXPECT_EQ(FieldOf(shownNow, "Index"), id);
    EXPECT_EQ(FieldOf(shownNow, GetParam().typed("x").front().first), "first1.example");
    EXPECT_THAT(Save(m_second, shownNow, "second1.example").body, HasSubstr(kSuccess));
    EXPECT_EQ(Named(id), "second1.example");

    // A delete question answered after the other's edit deletes nothing.
    const std::optional<testsupport::QuestionForm> question =
        PageBrowser::QuestionOf(m_first.Get(Path() + "?Delete=" + id).body);
    ASSERT_TRUE(question);
    EXPECT_THAT(question->text, HasSubstr("second1.example"));
    EXPECT_THAT(Save(m_second, EditForm(m_second, id), "third1.example").body, HasSubstr(kSuccess));
    const HttpAnswer kept = m_first.Post(question->path, question->form);
    EXPECT_THAT(kept.body, HasSubstr("second1.example " + std::string(kDeleted)));
    EXPECT_EQ(Named(id), "third1.example");

    // A fresh question deletes.
    EXPECT_THAT(m_first.GetConfirmed(Path() + "?Delete=" + id).body, Not(HasSubstr("feedback Error")));
    EXPECT_EQ(Named(id), "<gone>");

    // A save of a form drawn before the delete stores nothing either.
    EXPECT_THAT(Save(m_second, shownNow, "late1.example").body, HasSubstr("first1.example " + std::string(kStored)));
    EXPECT_EQ(Named(id), "<gone>");
}

// The other save's commit stands in the file, the copy of the list has not
// taken it in yet, and then the drawn form is saved: the save is told that
// the value changed, as when the copy has taken it in, and the form shows
// what is stored. A save that decided by the copy was told the list did not
// take the value, now and then in the race below.
TEST_P(StaleFormPageTest, ASaveAfterACommitTheCopyHasNotTakenInIsToldOfTheChange)
{
    const std::string base = "held1.example";
    const std::string id = Add(base);
    ASSERT_FALSE(id.empty());
    const FormFields drawn = EditForm(m_second, id);
    CommitUntold(id, "other1.example");

    const HttpAnswer refused = Save(m_second, drawn, "second2.example");
    EXPECT_THAT(refused.body, HasSubstr(base + " " + kStored));
    EXPECT_THAT(refused.body, Not(HasSubstr(kSuccess)));
    EXPECT_EQ(Named(id), "other1.example");
    const FormFields shownNow = PageBrowser::FormOf(refused.body, Path());
    EXPECT_EQ(FieldOf(shownNow, "Index"), id);
    EXPECT_EQ(FieldOf(shownNow, GetParam().typed("x").front().first), "other1.example");

    // A delete question asked now names what is stored, and deletes it.
    const std::optional<testsupport::QuestionForm> question =
        PageBrowser::QuestionOf(m_first.Get(Path() + "?Delete=" + id).body);
    ASSERT_TRUE(question);
    EXPECT_THAT(question->text, HasSubstr("other1.example"));
    EXPECT_THAT(m_first.Post(question->path, question->form).body, Not(HasSubstr("feedback Error")));
    EXPECT_EQ(Named(id), "<gone>");
}

// Both save one drawn form at the same moment: one of them is stored and
// told so, the other is refused, whichever comes first.
TEST_P(StaleFormPageTest, TwoSavesOfOneDrawnFormAtOnceStoreExactlyOne)
{
    constexpr int kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string base = "race" + std::to_string(round) + ".example";
        const std::string id = Add(base);
        ASSERT_FALSE(id.empty());
        const FormFields firstForm = EditForm(m_first, id);
        const FormFields secondForm = EditForm(m_second, id);
        const std::string firstValue = "a" + base;
        const std::string secondValue = "b" + base;
        HttpAnswer firstAnswer;
        HttpAnswer secondAnswer;
        std::thread other([&] { secondAnswer = Save(m_second, secondForm, secondValue); });
        firstAnswer = Save(m_first, firstForm, firstValue);
        other.join();

        const bool firstStored = firstAnswer.body.find(kSuccess) != std::string::npos;
        const bool secondStored = secondAnswer.body.find(kSuccess) != std::string::npos;
        EXPECT_NE(firstStored, secondStored);
        EXPECT_THAT((firstStored ? secondAnswer : firstAnswer).body, HasSubstr(base + " " + kStored));
        EXPECT_EQ(Named(id), firstStored ? firstValue : secondValue);
        m_first.GetConfirmed(Path() + "?Delete=" + id);
    }
}

INSTANTIATE_TEST_SUITE_P(Lists, StaleFormPageTest, testing::ValuesIn(kListPages));

struct IPPage {
    const char* path;
    const char* table;
    const char* idColumn;
};

void PrintTo(const IPPage& page, std::ostream* out)
{
    *out << page.path;
}

constexpr IPPage kIPPages[] = {
    {"/TrustedIP.srv", "trusted_ip", "trusted_ip_id"},
    {"/WhiteListingIP.srv", "white_listing_ip", "white_ip_id"},
    {"/BlackListingIP.srv", "black_listing_ip", "black_ip_id"},
};

class StaleIPListTest : public TwoAdministrators<IPPage> {
protected:
    static HttpAnswer Add(PageBrowser& browser, const std::string& ip, const std::string& description)
    {
        return browser.Post(Path(), testsupport::FormBody({{"NewIP", ip}, {"Description", description}}));
    }

    static std::vector<std::string> Ips(const std::string& where)
    {
        return ListPageGateway::Column(std::string("SELECT ip FROM ") + GetParam().table + " WHERE " + where +
                                       " ORDER BY ip");
    }
};

// Another program rewrote the entry's address or its description while the
// question was shown.
TEST_P(StaleIPListTest, AConfirmedDeleteRemovesOnlyTheEntryItsQuestionNamed)
{
    const struct {
        const char* column;
        const char* value;
    } cases[] = {{"ip", "'192.0.2.2'"}, {"description", "'asked again'"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        ASSERT_THAT(Add(m_first, "192.0.2.1", "asked").body, HasSubstr(kSuccess));
        const std::string id = ListPageGateway::Column(std::string("SELECT ") + GetParam().idColumn + " FROM " +
                                                       GetParam().table + " WHERE ip = '192.0.2.1'")
                                   .at(0);
        const std::string entry = std::string(GetParam().idColumn) + " = " + id;
        const std::optional<testsupport::QuestionForm> question =
            PageBrowser::QuestionOf(m_first.Get(Path() + "?Delete=" + id).body);
        ASSERT_TRUE(question);
        EXPECT_EQ(question->text, "Delete 192.0.2.1 (asked) from the list?");
        ListPageGateway::Get().Program().Execute(std::string("UPDATE ") + GetParam().table + " SET " + c.column +
                                                 " = " + c.value + " WHERE " + entry);
        EXPECT_THAT(m_first.Post(question->path, question->form).body,
                    HasSubstr("192.0.2.1 (asked) " + std::string(kDeleted)));
        EXPECT_EQ(Ips(entry).size(), 1u);
        EXPECT_THAT(m_second.GetConfirmed(Path() + "?Delete=" + id).body, Not(HasSubstr("feedback Error")));
        EXPECT_TRUE(Ips(entry).empty());
    }
}

// Two administrators add different addresses at the same moment: each page
// says "Success" exactly when its entry was stored.
TEST_P(StaleIPListTest, AddsAtOnceAreReportedAsStored)
{
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        const std::string first = "198.51.100." + std::to_string(round + 1);
        const std::string second = "203.0.113." + std::to_string(round + 1);
        HttpAnswer firstAnswer;
        HttpAnswer secondAnswer;
        std::thread other([&] { secondAnswer = Add(m_second, second, "second " + std::to_string(round)); });
        firstAnswer = Add(m_first, first, "first " + std::to_string(round));
        other.join();
        EXPECT_THAT(firstAnswer.body, HasSubstr(kSuccess));
        EXPECT_THAT(secondAnswer.body, HasSubstr(kSuccess));
        EXPECT_EQ(Ips("ip IN ('" + first + "', '" + second + "')"), (std::vector<std::string>{first, second}));
    }
    ListPageGateway::Get().Program().Execute(std::string("DELETE FROM ") + GetParam().table +
                                             " WHERE description LIKE 'first %' OR description LIKE 'second %'");
}

INSTANTIATE_TEST_SUITE_P(IPLists, StaleIPListTest, testing::ValuesIn(kIPPages));

}  // namespace stale_form
