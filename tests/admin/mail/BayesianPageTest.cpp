// The Bayesian corpus page of the real program: paging through the corpus,
// single corrections by the administrator and a mail user (his own mail
// only), the posted batch, clearing and switching the filter (the
// administrator's alone, and not shown to a mail user), and hostile stored
// mail shown escaped.

#include "admin/mail/Bayesian.h"
#include "tests/web/PageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

using testing::Each;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::HttpAnswer;
using testsupport::PageBrowser;
using testsupport::PageGateway;

namespace {

constexpr int kRows = 60;

class BayesianPageTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_gateway = std::make_unique<PageGateway>();
        s_started = s_gateway->Start();
    }
    static void TearDownTestSuite()
    {
        if (s_started) {
            EXPECT_EQ(s_gateway->Stop(), 0);
        }
        s_gateway.reset();
    }

    // Every case starts from the same corpus: rows 1 to 60, subject
    // "mail-N", spam when N is a multiple of 3; addressed to mary when N is
    // even, to bob when it is odd, and to nobody known (an older row) when
    // it is a multiple of 10.
    void SetUp() override
    {
        ASSERT_TRUE(s_started) << s_gateway->Program().Failure();
        Program().Execute("delete from bayesian");
        std::string values;
        for (int n = 1; n <= kRows; ++n) {
            const std::string id = std::to_string(n);
            const char* to = n % 10 == 0 ? "" : (n % 2 == 0 ? "<mary@local.test>" : "<bob@local.test>");
            values += std::string(n == 1 ? "" : ", ") + "(" + id + ", 'sender" + id + "@outside.test', 'mail-" + id +
                      "', 'Subject: mail-" + id + "\r\n\r\nbody of mail " + id + "\r\n', " + (n % 3 == 0 ? "1" : "0") +
                      ", '" + to + "')";
        }
        Program().Execute(
            "insert into bayesian (bayesian_id, email_from, email_subject, email_body, spam, email_to) values " +
            values);
    }

    static testsupport::Gateway& Program() { return s_gateway->Program(); }

    // The row ids the page lists, in order.
    static std::vector<int> Rows(const std::string& body)
    {
        std::vector<int> ids;
        for (size_t at = body.find("id=\"row"); at != std::string::npos; at = body.find("id=\"row", at + 1)) {
            ids.push_back(std::stoi(body.substr(at + 7)));
        }
        return ids;
    }

    static std::vector<int> Descending(int from, int to)
    {
        std::vector<int> ids;
        for (int id = from; id >= to; --id) {
            ids.push_back(id);
        }
        return ids;
    }

    // The text of each link of the rows, tags removed and blanks trimmed:
    // what a reader sees and a screen reader says for it.
    static std::vector<std::string> RowLinkTexts(const std::string& body)
    {
        std::vector<std::string> texts;
        const size_t rows = body.find("id=\"row");
        const size_t end = body.find("</tbody>", rows);
        for (size_t at = body.find("<a ", rows); at < end; at = body.find("<a ", at + 1)) {
            const size_t open = body.find('>', at);
            const size_t close = body.find("</a>", open);
            std::string text;
            bool inTag = false;
            for (const char c : body.substr(open + 1, close - open - 1)) {
                if (c == '<' || c == '>') {
                    inTag = c == '<';
                } else if (!inTag) {
                    text += c;
                }
            }
            const size_t first = text.find_first_not_of(' ');
            texts.push_back(first == std::string::npos ? ""
                                                       : text.substr(first, text.find_last_not_of(' ') - first + 1));
        }
        return texts;
    }

    // "id|spam" of the rows, in id order.
    static std::vector<std::string> Stored(const std::string& ids)
    {
        return Program().Query("select bayesian_id, spam from bayesian where bayesian_id in (" + ids +
                               ") order by bayesian_id");
    }

    static std::unique_ptr<PageGateway> s_gateway;
    static bool s_started;
};

std::unique_ptr<PageGateway> BayesianPageTest::s_gateway;
bool BayesianPageTest::s_started = false;

TEST_F(BayesianPageTest, PagesThroughTheCorpusNewestFirst)
{
    PageBrowser admin = s_gateway->Admin();
    HttpAnswer page = admin.Get("/Bayesian.srv");
    EXPECT_EQ(Rows(page.body), Descending(60, 11));
    EXPECT_THAT(page.body, HasSubstr("60 mails: 20 spam, 40 good."));
    EXPECT_THAT(page.body, HasSubstr("/Bayesian.srv?Next=50\""));
    EXPECT_THAT(page.body, HasSubstr("/Bayesian.srv?Prev=0\""));
    EXPECT_THAT(page.body, Not(HasSubstr("[$")));
    // Each row's buttons are icons with their words beside them: 60 is spam, 59 good.
    const std::vector<std::string> texts = RowLinkTexts(page.body);
    ASSERT_EQ(texts.size(), 100u);
    EXPECT_THAT(std::vector<std::string>(texts.begin(), texts.begin() + 4),
                ElementsAre("Spam", "Delete", "Good", "Delete"));
    EXPECT_THAT(texts, Each(Not(IsEmpty())));

    struct Case {
        const char* query;
        std::vector<int> rows;
        const char* next;
        const char* previous;
    };
    const Case cases[] = {
        {"?Next=50", Descending(10, 1), "100", "0"},
        {"?Next=0&Prev=50", Descending(10, 1), "100", "0"},
        {"?Next=55&Prev=5", Descending(5, 1), "105", "5"},
        {"?Next=30", Descending(30, 1), "80", "0"},
        {"?Next=120", {}, "170", "70"},
        // A row's own links keep the page they were clicked on.
        {"?Status=3&ActiveStatus=1&Offset=50", Descending(10, 1), "100", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        page = admin.Get(std::string("/Bayesian.srv") + c.query);
        EXPECT_THAT(page.body, HasSubstr("<h1>Quarantine-&gt;Bayesian</h1>")) << "a link within the page keeps it";
        EXPECT_EQ(Rows(page.body), c.rows);
        EXPECT_THAT(page.body, HasSubstr(std::string("/Bayesian.srv?Next=") + c.next + "\""));
        EXPECT_THAT(page.body, HasSubstr(std::string("/Bayesian.srv?Prev=") + c.previous + "\""));
    }
    EXPECT_THAT(page.body, HasSubstr("Offset=50&amp;token=" + admin.Token() + "#row10\""));

    for (const char* bad : {"?Next=abc", "?Next=-50", "?Next=", "?Delete=1&Offset=x"}) {
        SCOPED_TRACE(bad);
        page = admin.GetConfirmed(std::string("/Bayesian.srv") + bad);
        EXPECT_EQ(page.status, 200);
        EXPECT_THAT(page.body, HasSubstr(std::string(">") + Bayesian::kBadOffset + "<"));
        EXPECT_EQ(Rows(page.body), Descending(60, 11));
    }
}

namespace {

// The corpus of SetUp at another size, rows 1 to rows alike.
void FillCorpus(testsupport::Gateway& program, int rows)
{
    program.Execute("delete from bayesian");
    program.Execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                    std::to_string(rows) +
                    ") insert into bayesian (bayesian_id, email_from, email_subject, email_body, spam, email_to) "
                    "select i, 'sender' || i || '@outside.test', 'mail-' || i, 'Subject: mail-' || i || "
                    "char(13, 10, 13, 10) || 'body of mail ' || i || char(13, 10), i % 3 = 0, "
                    "case when i % 10 = 0 then '' when i % 2 = 0 then '<mary@local.test>' "
                    "else '<bob@local.test>' end from n");
}

// Mary's rows (even, not a multiple of ten) from the newest, after skip.
std::vector<int> MarysRows(int rows, size_t skip, size_t count)
{
    std::vector<int> ids;
    for (int id = rows; id >= 1 && ids.size() < skip + count; --id) {
        if (id % 2 == 0 && id % 10 != 0) {
            ids.push_back(id);
        }
    }
    return {ids.begin() + static_cast<std::ptrdiff_t>(std::min(skip, ids.size())), ids.end()};
}

}  // namespace

// The page of a small and of a larger corpus: the rows at each place, the
// counts of the whole corpus (or of the user's rows) and answers of about
// the same size, however many rows the corpus holds.
TEST_F(BayesianPageTest, EachPageShowsItsRowsAtEverySizeOfTheCorpus)
{
    PageBrowser admin = s_gateway->Admin();
    PageBrowser mary = s_gateway->User();
    std::vector<size_t> firstPageSizes;
    for (const int rows : {60, 3000}) {
        SCOPED_TRACE(rows);
        FillCorpus(Program(), rows);
        const int spam = rows / 3;
        struct Case {
            std::string query;
            std::vector<int> rows;
        };
        const Case cases[] = {
            {"", Descending(rows, rows - 49)},
            {"?Next=50", Descending(rows - 50, std::max(1, rows - 99))},
            {"?Next=" + std::to_string(rows - 5), Descending(5, 1)},
            {"?Next=" + std::to_string(rows), {}},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.query);
            const HttpAnswer page = admin.Get("/Bayesian.srv" + c.query);
            EXPECT_EQ(Rows(page.body), c.rows);
            EXPECT_THAT(page.body, HasSubstr(std::to_string(rows) + " mails: " + std::to_string(spam) + " spam, " +
                                             std::to_string(rows - spam) + " good."));
        }
        firstPageSizes.push_back(admin.Get("/Bayesian.srv").body.size());

        const int marys = static_cast<int>(MarysRows(rows, 0, static_cast<size_t>(rows)).size());
        for (const size_t skip : {size_t{0}, size_t{50}}) {
            const HttpAnswer page = mary.Get("/Bayesian.srv?Next=" + std::to_string(skip));
            EXPECT_EQ(Rows(page.body), MarysRows(rows, skip, 50)) << skip;
            EXPECT_THAT(page.body, HasSubstr(std::to_string(marys) + " mails:"));
        }
    }
    // Only the ids' digits differ: 50 rows of four against 50 of two.
    EXPECT_LT(firstPageSizes[1], firstPageSizes[0] + firstPageSizes[0] / 10);
}

TEST_F(BayesianPageTest, TheAdministratorAndAMailUserCorrectSingleMails)
{
    PageBrowser admin = s_gateway->Admin();
    PageBrowser mary = s_gateway->User();
    struct Case {
        PageBrowser* who;
        const char* query;
        bool refused;
    };
    const Case cases[] = {
        {&admin, "Status=9&ActiveStatus=1", false},          // spam becomes good
        {&mary, "Status=8&ActiveStatus=0", false},           // good becomes spam
        {&mary, "Status=7", true},                           // bob's mail
        {&mary, "Status=20&ActiveStatus=0", true},           // an older row names nobody
        {&admin, "Status=12&ActiveStatus=5", false},         // any other value: good
        {&mary, "Delete=4&Offset=50", false},                // gone
        {&mary, "Delete=11", true},                          // bob's mail stays
        {&mary, "Delete=10", true},                          // the administrator's alone
        {&admin, "Delete=5&Status=6&Clear=AllSpam", false},  // only the first action
        {&mary, "Status=abc&Delete=0", false},               // no action at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // A delete asks first; the question's answer acts.
        const HttpAnswer page = c.who->GetConfirmed(std::string("/Bayesian.srv?") + c.query);
        EXPECT_THAT(page.body, Not(HasSubstr(testsupport::kLoginFormMark)));
        EXPECT_EQ(page.body.find(std::string(">") + Bayesian::kNotYours + "<") != std::string::npos, c.refused);
    }
    EXPECT_THAT(Stored("3,4,5,6,7,8,9,10,11,12,20"),
                ElementsAre("3|1", "6|1", "7|0", "8|1", "9|0", "10|0", "11|0", "12|0", "20|0"));
    EXPECT_THAT(Program().Query("select count(*) from bayesian"), ElementsAre("58"));
    // The delete link alone only asks, and asks only for a row that may go.
    const HttpAnswer asked = mary.Get("/Bayesian.srv?Delete=14&Offset=50");
    ASSERT_TRUE(PageBrowser::QuestionOf(asked.body));
    EXPECT_EQ(PageBrowser::QuestionOf(asked.body)->text, "Delete this mail from the corpus?");
    EXPECT_THAT(PageBrowser::QuestionOf(asked.body)->form, HasSubstr("&Delete=14&Offset=50"));
    EXPECT_FALSE(PageBrowser::QuestionOf(mary.Get("/Bayesian.srv?Delete=11").body)) << "bob's mail";
    EXPECT_THAT(Stored("14"), ElementsAre("14|0"));

    // A mail user sees his own menu, and only the rows of his own mail.
    const HttpAnswer page = mary.Get("/Bayesian.srv");
    EXPECT_THAT(page.body, Not(HasSubstr("UsersAdmin.srv")));
    EXPECT_THAT(page.body, HasSubstr("23 mails: 8 spam, 15 good."));
    EXPECT_THAT(RowLinkTexts(page.body), Each(Not(IsEmpty())));
    for (int id : Rows(page.body)) {
        EXPECT_TRUE(id % 2 == 0 && id % 10 != 0) << id;
    }
    EXPECT_THAT(page.body, Not(HasSubstr("sender7@outside.test")));
    EXPECT_THAT(page.body, Not(HasSubstr("mail-20")));
}

// A row id is read as the number it is: 2^32 beyond a row, or another
// written form of its id, names no row; nothing is asked or changed.
TEST_F(BayesianPageTest, AnIdThatIsNoPlainNumberChangesNoRow)
{
    PageBrowser admin = s_gateway->Admin();
    const auto corpus = [] { return Program().Query("select bayesian_id, spam, email_to from bayesian"); };
    const std::vector<std::string> before = corpus();
    for (const char* id : {"4294967300", "8589934596", "18446744073709551620", "04", "+4", "-0", "%204", "4%20"}) {
        SCOPED_TRACE(id);
        const HttpAnswer asked = admin.Get(std::string("/Bayesian.srv?Delete=") + id);
        EXPECT_FALSE(PageBrowser::QuestionOf(asked.body));
        EXPECT_THAT(asked.body, HasSubstr(std::string(">") + Bayesian::kInvalidKey + "<"));
        admin.GetConfirmed(std::string("/Bayesian.srv?Delete=") + id);
        admin.Get(std::string("/Bayesian.srv?Status=") + id + "&ActiveStatus=0");
        EXPECT_EQ(corpus(), before);
    }
    EXPECT_TRUE(PageBrowser::QuestionOf(admin.Get("/Bayesian.srv?Delete=4").body));
}

TEST_F(BayesianPageTest, TheAdministratorPostsABatchOfCorrections)
{
    PageBrowser admin = s_gateway->Admin();
    // 12 deleted, 13 not marked changed, 15 made good, 60 kept as it is (the
    // form's "Keep"), 59 deleted; the unfinished group of 18 and the keys
    // that are no row id change nothing.
    const HttpAnswer posted =
        admin.Post("/Bayesian.srv", "k=12&c=1&s=2&k=13&c=0&s=1&k=15&c=1&s=0&k=60&c=1&s=&k=59&c=1&s=2&k=a=b&c=1&s=2&"
                                    "k=1%3Bdrop&c=1&s=2&k=18&c=1");
    EXPECT_THAT(posted.body, HasSubstr("<h1>Quarantine-&gt;Bayesian</h1>")) << "the post keeps the heading";
    EXPECT_THAT(Stored("1,12,13,15,18,59,60"), ElementsAre("1|0", "13|0", "15|0", "18|1", "60|1"));

    // A mail user is never shown the batch form; posting it anyway changes
    // nothing: he is shown the page as it stands, and his login stays.
    PageBrowser mary = s_gateway->User();
    const std::string own = mary.Get("/Bayesian.srv").body;
    EXPECT_THAT(own, Not(HasSubstr("<form")));
    EXPECT_THAT(own, Not(HasSubstr("name=\"k\"")));
    const HttpAnswer page = mary.Post("/Bayesian.srv", "k=14&c=1&s=2&k=18&c=1&s=0");
    EXPECT_THAT(page.body, HasSubstr("<h1>Quarantine-&gt;Bayesian</h1>"));
    EXPECT_THAT(page.body, Not(HasSubstr("name=\"k\"")));
    EXPECT_THAT(Stored("14,18"), ElementsAre("14|0", "18|1"));
    EXPECT_THAT(mary.Get("/Bayesian.srv").body, Not(HasSubstr(testsupport::kLoginFormMark)));
}

TEST_F(BayesianPageTest, OnlyTheAdministratorClearsTheCorpusOrSwitchesTheFilter)
{
    PageBrowser mary = s_gateway->User();
    for (const char* query : {"Clear=AllHam", "Clear=All", "BayesianActive=0", "BayesianActive=1"}) {
        SCOPED_TRACE(query);
        const HttpAnswer page = mary.Get(std::string("/Bayesian.srv?") + query);
        EXPECT_THAT(page.body, HasSubstr(std::string(">") + Bayesian::kAdministratorOnly + "<"));
        EXPECT_EQ(Rows(page.body).size(), 24u);
        // Nor is he shown the switches.
        EXPECT_THAT(page.body, Not(HasSubstr("BayesianActive=")));
        EXPECT_THAT(page.body, Not(HasSubstr("Clear=")));
    }
    EXPECT_THAT(Program().Query("select count(*) from bayesian"), ElementsAre("60"));
    EXPECT_EQ(Program().Setting("bayesian_active"), "0");

    PageBrowser admin = s_gateway->Admin();
    struct Toggle {
        const char* sent;
        const char* stored;
        const char* shown;
    };
    // A state that is no plain number switches nothing.
    for (const Toggle& t : {Toggle{"0", "1", "Active"}, Toggle{"1", "0", "In-active"}, Toggle{"0", "1", "Active"},
                            Toggle{"yes", "1", "Active"}, Toggle{"+1", "1", "Active"}, Toggle{"5", "0", "In-active"}}) {
        SCOPED_TRACE(t.sent);
        const HttpAnswer page = admin.Get(std::string("/Bayesian.srv?BayesianActive=") + t.sent);
        EXPECT_EQ(Program().Setting("bayesian_active"), t.stored);
        EXPECT_THAT(page.body, HasSubstr(std::string("<strong>") + t.shown + "</strong>"));
        EXPECT_THAT(page.body, HasSubstr(std::string("/Bayesian.srv?BayesianActive=") + t.stored + "&amp;token="));
    }

    // Each clear asks once more, saying what goes; only the answer clears.
    const std::pair<const char*, const char*> questions[] = {
        {"AllHam", "Clear all good mail from the corpus?"},
        {"AllSpam", "Clear all spam from the corpus?"},
        {"All", "Clear the whole corpus? Every mail in it is removed."},
    };
    for (const auto& [which, text] : questions) {
        const HttpAnswer asked = admin.Get(std::string("/Bayesian.srv?Clear=") + which);
        ASSERT_TRUE(PageBrowser::QuestionOf(asked.body)) << which;
        EXPECT_EQ(PageBrowser::QuestionOf(asked.body)->text, text);
        EXPECT_EQ(Rows(asked.body).size(), 50u) << "the corpus is shown whole below the question";
    }
    EXPECT_THAT(Program().Query("select count(*) from bayesian"), ElementsAre("60"));
    admin.GetConfirmed("/Bayesian.srv?Clear=AllHam");
    EXPECT_THAT(Program().Query("select count(*), min(spam) from bayesian"), ElementsAre("20|1"));
    admin.GetConfirmed("/Bayesian.srv?Clear=AllSpam");
    EXPECT_THAT(Program().Query("select count(*) from bayesian"), ElementsAre("0"));
    SetUp();
    // Another case than "AllHam" is everything.
    const HttpAnswer page = admin.GetConfirmed("/Bayesian.srv?Clear=allham");
    EXPECT_THAT(Program().Query("select count(*) from bayesian"), ElementsAre("0"));
    // An empty corpus says so, and shows neither counts nor table nor page links.
    EXPECT_THAT(page.body, HasSubstr("<p class=\"empty\">The corpus is empty.</p>"));
    EXPECT_THAT(page.body, Not(HasSubstr("mails:")));
    EXPECT_THAT(page.body, Not(HasSubstr("<table")));
    EXPECT_THAT(page.body, Not(HasSubstr("Next=")));
    EXPECT_THAT(page.body, Not(HasSubstr("[$")));
}

TEST_F(BayesianPageTest, HostileStoredMailIsShownEscaped)
{
    Program().Execute(
        "insert into bayesian (bayesian_id, email_from, email_subject, email_body, spam, email_to) values (61, "
        "'<img src=x onerror=alert(1)>@evil.test', 'hostile', 'Subject: <script>alert(2)</script>\r\n\r\n"
        "<b onmouseover=alert(3)>bold</b> words\r\n', 1, '<Mary@Local.test>')");
    const HttpAnswer page = s_gateway->User().Get("/Bayesian.srv");
    ASSERT_THAT(Rows(page.body), testing::Contains(61));
    EXPECT_THAT(page.body, HasSubstr("&lt;img src=x onerror=alert(1)&gt;@evil.test"));
    EXPECT_THAT(page.body, HasSubstr("&lt;script&gt;alert(2)&lt;/script&gt;"));
    EXPECT_THAT(page.body, Not(HasSubstr("<img src=x")));
    EXPECT_THAT(page.body, Not(HasSubstr("<script>alert")));
    EXPECT_THAT(page.body, Not(HasSubstr("<b onmouseover")));
}

}  // namespace
