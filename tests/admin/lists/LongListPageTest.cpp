// The list pages of the real program with lists longer than a page shows
// whole, their rows written as another program writes them (one statement
// each): the page of a 100,000-value list and the answer to an import of
// it stay small and cost the program little memory, and every row of a
// long address, IP, filter or domain list is a link or a search away, where its
// edit and delete links act as on a short list. A list of the whole size
// is shown whole.

#include "admin/lists/FilterListPage.h"
#include "database/ZarnDatabase.h"
#include "framework/SettingsTable.h"
#include "tests/admin/lists/ListPageGateway.h"
#include "tests/web/HttpTestClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using testsupport::FormValue;
using testsupport::HttpAnswer;
using testsupport::ListPageGateway;
using testsupport::PageBrowser;

namespace long_lists {

constexpr int kLongList = 100000;
constexpr size_t kMostAnswer = 1 << 20;
constexpr long kMostGrowthKb = 10 * 1024;
// Past the whole-list size, a few pages.
constexpr int kPagedList = 1100;
constexpr int kWholeList = 1000;
constexpr size_t kPageRows = 250;

// n = 1 ... count, as a row source for an insert.
std::string Numbers(int count)
{
    return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) + ") ";
}

void SeedLists()
{
    ZarnDatabase database;
    // Values under each of the 26 initials.
    database.Execute("insert into black_listing (group_id, value) " + Numbers(kLongList) +
                     "select 9, char(97 + i % 26) || printf('sender%06d', i) || '@list.example' from n;");
    database.Execute("insert into white_listing (group_id, value) " + Numbers(kPagedList) +
                     "select 7, char(97 + i % 3) || printf('friend%05d', i) || '@white.example' from n;");
    // A quarter without a description, as an insert by hand leaves it:
    // more of them than a page shows.
    database.Execute("insert into trusted_ip (group_id, ip, description) " + Numbers(kPagedList) +
                     "select 6, '10.' || (i / 256) || '.' || (i % 256) || '.1', "
                     "case when i % 4 = 0 then null else printf('office %05d', i) end from n;");
    database.Execute("insert into filter_black_listing (email_header_type_id, search_type_id, description, value) " +
                     Numbers(kPagedList) + "select 4, 1, printf('rule %05d', i), printf('needle-%05d', i) from n;");
    database.Execute("insert into domains (domain) " + Numbers(kPagedList) +
                     "select printf('site%05d', i) || '.example' from n;");
    database.Execute("insert into bypass (group_id, value) " + Numbers(kWholeList) +
                     "select 10, printf('pass%05d', i) || '@bypass.example' from n;");
}

std::string Unescaped(std::string link)
{
    for (size_t at = link.find("&amp;"); at != std::string::npos; at = link.find("&amp;", at + 1)) {
        link.replace(at, 5, "&");
    }
    return link;
}

// The ids of the rows a page shows, from their delete links.
std::vector<std::string> ShownIds(const std::string& body)
{
    static const std::regex kDelete(R"(\?Delete=(\d+)&amp;)");
    std::vector<std::string> ids;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), kDelete); it != std::sregex_iterator(); ++it) {
        ids.push_back((*it)[1]);
    }
    return ids;
}

// The page's link with that relation ("next", "prev"); "" for none.
std::string LinkOf(const std::string& body, const std::string& relation)
{
    const std::regex link("<a href=\"([^\"]*)\" rel=\"" + relation + "\">");
    std::smatch found;
    return std::regex_search(body, found, link) ? Unescaped(found[1]) : "";
}

// The page's link to the group of the initial; "" for none.
std::string InitialLink(const std::string& body, const std::string& path, char initial)
{
    char hex[3];
    std::snprintf(hex, sizeof(hex), "%02X", static_cast<unsigned char>(initial));
    const std::string link = path + "?Letter=" + hex;
    return body.find("<a href=\"" + link + "\">") == std::string::npos ? "" : link;
}

// The peak of the program's resident memory, in kB, since the last reset.
long HighWater(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

bool ResetHighWater(pid_t pid)
{
    std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
    clear << "5";
    clear.flush();
    return clear.good();
}

class LongListPageTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ListPageGateway::Start("", &SeedLists); }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(ListPageGateway::IsRunning());
        m_admin = ListPageGateway::Get().Admin();
    }

    static pid_t Program() { return ListPageGateway::Get().Program().ProcessId(); }

    PageBrowser m_admin{0};
};

TEST_F(LongListPageTest, ALongListsPageIsSmallReachesItsMiddleAndCostsLittleMemory)
{
    const std::string middle =
        ListPageGateway::Column("select value from black_listing order by value limit 1 offset " +
                                std::to_string(kLongList / 2))
            .at(0);
    ASSERT_TRUE(ResetHighWater(Program()));
    const long before = HighWater(Program());

    const HttpAnswer page = m_admin.Get("/BlackListing.srv");
    const long after = HighWater(Program());
    EXPECT_LT(after - before, kMostGrowthKb) << before << " kB before, " << after << " kB after";
    EXPECT_LT(page.body.size(), kMostAnswer);
    EXPECT_THAT(page.body, HasSubstr("The list holds 100000 values, too many to show at once"));
    EXPECT_EQ(ShownIds(page.body).size(), kPageRows);

    // By its initial's group and the pages of the group.
    std::string link = InitialLink(page.body, "/BlackListing.srv", middle[0]);
    ASSERT_FALSE(link.empty()) << middle;
    bool reached = false;
    for (int pages = 0; !link.empty() && !reached && pages < kLongList / static_cast<int>(kPageRows); ++pages) {
        const HttpAnswer part = m_admin.Get(link);
        EXPECT_LT(part.body.size(), kMostAnswer);
        reached = part.body.find("<td>" + middle + "</td>") != std::string::npos;
        link = LinkOf(part.body, "next");
    }
    EXPECT_TRUE(reached) << middle;
    // And by a search.
    EXPECT_THAT(m_admin.Get("/BlackListing.srv?Search=" + FormValue(middle)).body, HasSubstr("<td>" + middle + "</td>"));
}

TEST_F(LongListPageTest, AnImportOfALongListAnswersInAFewLinesAndTheListsFirstPage)
{
    const HttpAnswer file = m_admin.Get("/BlackListing.srv?ExportAll=yes");
    ASSERT_EQ(file.status, 200);
    const HttpAnswer answer = m_admin.Upload("/BlackListing.srv", file.body);
    EXPECT_LT(answer.body.size(), kMostAnswer);
    EXPECT_THAT(answer.body, HasSubstr("Successfully imported file: 0 added<br>\n100000 listed already (the first 10: "));
    EXPECT_THAT(answer.body, HasSubstr("The list holds 100000 values"));
    EXPECT_EQ(ShownIds(answer.body).size(), kPageRows);
}

struct PagedList {
    const char* path;
    const char* table;
    const char* idColumn;
    // The column a search finds a row by.
    const char* searched;
    const char* rows;
    // The edit form's field that changes the row and is not searched;
    // none for a list without an edit form.
    const char* edited;
};

void PrintTo(const PagedList& list, std::ostream* out)
{
    *out << list.path;
}

const PagedList kPagedLists[] = {
    {"/WhiteListing.srv", "white_listing", "white_id", "value", "values", "NewAddress"},
    {"/TrustedIP.srv", "trusted_ip", "trusted_ip_id", "description", "entries", nullptr},
    {"/FilterBlackListing.srv", "filter_black_listing", "filter_black_id", "value", "filters", "Description"},
    {"/Domains.srv", "domains", "domain_id", "domain", "domains", "NewDomain"},
};

class PagedListTest : public LongListPageTest, public testing::WithParamInterface<PagedList> {
protected:
    static std::string Path() { return GetParam().path; }

    static std::set<std::string> StoredIds()
    {
        const std::vector<std::string> ids =
            ListPageGateway::Column(std::string("select ") + GetParam().idColumn + " from " + GetParam().table);
        return {ids.begin(), ids.end()};
    }

    // The ids of every page from the answer on, following the relation's
    // links; each id once.
    std::set<std::string> Walk(HttpAnswer answer, const std::string& relation)
    {
        std::set<std::string> seen;
        for (size_t pages = 0; pages <= static_cast<size_t>(kPagedList) / kPageRows + 1; ++pages) {
            EXPECT_LE(ShownIds(answer.body).size(), kPageRows);
            for (const std::string& id : ShownIds(answer.body)) {
                EXPECT_TRUE(seen.insert(id).second) << id << " shown twice";
            }
            const std::string link = LinkOf(answer.body, relation);
            if (link.empty()) {
                break;
            }
            answer = m_admin.Get(link);
        }
        return seen;
    }
};

TEST_P(PagedListTest, EveryRowIsALinkOrASearchAwayAndItsDeleteActsOnWhatThePageShows)
{
    const HttpAnswer first = m_admin.Get(Path());
    EXPECT_THAT(first.body, HasSubstr(std::string("The list holds ") +
                                      std::to_string(StoredIds().size()) + " " + GetParam().rows));
    EXPECT_EQ(Walk(first, "next"), StoredIds());
    // The last page, and from there back.
    HttpAnswer last = first;
    for (std::string link = LinkOf(first.body, "next"); !link.empty(); link = LinkOf(last.body, "next")) {
        last = m_admin.Get(link);
    }
    EXPECT_EQ(Walk(last, "prev"), StoredIds());

    // A row in the middle: found by a search, and deleted from its page,
    // which the answer shows again.
    const std::string id = ListPageGateway::Column(std::string("select ") + GetParam().idColumn + " from " +
                                                   GetParam().table + " order by " + GetParam().idColumn +
                                                   " limit 1 offset " + std::to_string(kPagedList / 2))
                               .at(0);
    const std::string text = ListPageGateway::Column(std::string("select ") + GetParam().searched + " from " +
                                                     GetParam().table + " where " + GetParam().idColumn + " = " + id)
                                 .at(0);
    const HttpAnswer found = m_admin.Get(Path() + "?Search=" + FormValue(text));
    EXPECT_THAT(ShownIds(found.body), testing::Contains(id)) << text;
    const HttpAnswer deleted = m_admin.GetConfirmed(Path() + "?Delete=" + id + "&Search=" + FormValue(text));
    EXPECT_THAT(deleted.body, Not(HasSubstr("feedback Error")));
    EXPECT_THAT(deleted.body, HasSubstr("value=\"" + text + "\"")) << "the answer shows the search it was asked on";
    EXPECT_FALSE(StoredIds().contains(id));

    // An edit from a search: the answer shows that search again, whatever
    // the row holds now.
    if (GetParam().edited == nullptr) {
        return;
    }
    const std::string next = ListPageGateway::Column(std::string("select ") + GetParam().idColumn + " from " +
                                                     GetParam().table + " where " + GetParam().idColumn + " > " + id +
                                                     " order by " + GetParam().idColumn + " limit 1")
                                 .at(0);
    const std::string nextText = ListPageGateway::Column(std::string("select ") + GetParam().searched + " from " +
                                                         GetParam().table + " where " + GetParam().idColumn + " = " +
                                                         next)
                                     .at(0);
    const HttpAnswer edited =
        m_admin.Submit(Path() + "?Edit=" + next + "&Search=" + FormValue(nextText), Path(),
                       {{GetParam().edited, std::string(GetParam().edited) == "Description" ? "rule edited"
                                                                                             : "edited.example"}});
    EXPECT_THAT(edited.body, HasSubstr("feedback Success"));
    EXPECT_THAT(edited.body, HasSubstr("The list holds "));
    EXPECT_THAT(edited.body, HasSubstr("value=\"" + nextText + "\"")) << "the answer shows the search it was asked on";
}

// A place that is none (an id that is no plain decimal number, where the
// list is ordered by ids or the place names a row) gets the page's error,
// and a delete that carries it deletes nothing.
TEST_P(PagedListTest, APlaceThatIsNoneIsRefusedAndChangesNothing)
{
    const std::string table = GetParam().table;
    const bool byId = table == "filter_black_listing" || table == "domains";
    const struct {
        const char* query;
        bool refused;
    } cases[] = {
        {"From=-1", byId},    {"From=abc", byId},  {"Before=1e9", byId}, {"From=12", false},
        {"Before=40", false}, {"FromRow=-1", true}, {"BeforeRow=x", true}, {"From=&FromRow=7", byId},
    };
    const std::string id = ListPageGateway::Column(std::string("select max(") + GetParam().idColumn + ") from " +
                                                   GetParam().table)
                               .at(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const HttpAnswer answer = m_admin.Get(Path() + "?" + c.query);
        EXPECT_EQ(answer.body.find("Invalid entry key") != std::string::npos, c.refused);
        if (c.refused) {
            m_admin.GetConfirmed(Path() + "?Delete=" + id + "&" + c.query);
            EXPECT_TRUE(StoredIds().contains(id));
        }
    }
}

// The first part offers the initials only where the list shows them, and a
// part past the end shows no row but a link back to the rows before it.
TEST_P(PagedListTest, APageOffersWhatItShowsAndAPartPastTheEndLinksBack)
{
    const bool initials = std::string(GetParam().table) == "white_listing";
    const HttpAnswer first = m_admin.Get(Path());
    EXPECT_EQ(first.body.find("Choose an initial, search, or go on to the next page.") != std::string::npos,
              initials);
    EXPECT_EQ(first.body.find("of them. Search, or go on to the next page.") != std::string::npos, !initials);
    EXPECT_EQ(first.body.find("Initials: ") != std::string::npos, initials);

    const std::string table = GetParam().table;
    const HttpAnswer past = m_admin.Get(Path() + "?From=" +
                                        (table == "filter_black_listing" || table == "domains" ? "99999999" : "zzzz"));
    EXPECT_TRUE(ShownIds(past.body).empty());
    const std::string back = LinkOf(past.body, "prev");
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(ShownIds(m_admin.Get(back).body).size(), kPageRows);
}

INSTANTIATE_TEST_SUITE_P(Lists, PagedListTest, testing::ValuesIn(kPagedLists));

// A list of the whole size is the page it always was; the value that takes
// it past shows on the page the answer draws.
TEST_F(LongListPageTest, AListOfTheWholeSizeIsShownWholeAndAValueStoredPastItIsShown)
{
    const HttpAnswer whole = m_admin.Get("/Bypass.srv");
    EXPECT_THAT(whole.body, Not(HasSubstr("The list holds")));
    EXPECT_EQ(ShownIds(whole.body).size(), static_cast<size_t>(kWholeList));

    const HttpAnswer added = m_admin.Submit("/Bypass.srv", {{"NewAddress", "zz-last@bypass.example"}});
    EXPECT_THAT(added.body, HasSubstr("feedback Success"));
    EXPECT_THAT(added.body, HasSubstr("The list holds 1001 values"));
    EXPECT_THAT(added.body, HasSubstr("<td>zz-last@bypass.example</td>"));
    EXPECT_LE(ShownIds(added.body).size(), kPageRows);
}

// Custom filter rules whose export is larger than the default bound of a
// request's body. Few and long rules: the file's size is the case, and
// 100,000 short ones took the import past the hang guard under the
// sanitizers on a busy machine.
constexpr int kExportRules = 10000;

void SeedRules()
{
    ZarnDatabase().Execute(
        "insert into filter_white_listing (email_header_type_id, search_type_id, description, value) " +
        Numbers(kExportRules) + "select 6, 1, printf('rule %06d', i), printf('needle %06d %.1800c', i, 'x') from n;");
}

class UploadBoundTest : public testing::Test {
protected:
    static void SetUpTestSuite() { ListPageGateway::Start("", &SeedRules); }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    void SetUp() override { ASSERT_TRUE(ListPageGateway::IsRunning()); }
};

// What the program exports goes back in with the settings it has by default.
TEST_F(UploadBoundTest, AFilterExportPastTheBodyBoundImportsBackWithTheDefaultSettings)
{
    PageBrowser admin = ListPageGateway::Get().Admin();
    const HttpAnswer file = admin.Get("/FilterWhiteListing.srv?ExportAll=yes");
    ASSERT_EQ(file.status, 200);
    EXPECT_GT(file.body.size(), static_cast<size_t>(setting::kWebrequestMaxContentLength.DefaultInt()));
    ListPageGateway::Get().Program().Execute("delete from filter_white_listing where filter_white_id % 1000 = 0");

    const HttpAnswer answer = admin.Upload("/FilterWhiteListing.srv", file.body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_LT(answer.body.size(), kMostAnswer);
    EXPECT_THAT(answer.body, HasSubstr(std::string(FilterListPage::kImported) + ": 10 added (rule 001000; "));
    EXPECT_THAT(answer.body, HasSubstr("9990 listed already (the first 10: rule 000001; "));
    EXPECT_EQ(ListPageGateway::Column("select count(*) from filter_white_listing").at(0), std::to_string(kExportRules));
}

// A body past its bound gets an answer that says why and how to send it:
// before a login, by logging in; after a mail user's login, by raising the
// setting. A client that sends it anyway reads the answer once it has sent
// it, one that asks first is told before it sends; the administrator's
// upload has a bound of its own.
TEST_F(UploadBoundTest, AnUploadPastItsBoundIsAnsweredWithTheSettingToRaise)
{
    const size_t plainBound = setting::kWebrequestMaxContentLength.DefaultInt();
    const std::string past(plainBound + 1, 'x');
    const std::string head = "POST /FilterWhiteListing.srv HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                             std::to_string(past.size()) + "\r\n";
    const std::string logIn = "the most a client may send before it logs in: log in, then send it again";
    const std::string raise = "raise webrequest_max_content_length in the settings file";

    testsupport::HttpTestClient sends(ListPageGateway::Get().WebPort());
    ASSERT_TRUE(sends.Send(head + "\r\n" + past)) << "the connection was reset while the body went out";
    const HttpAnswer read = sends.Read();
    EXPECT_EQ(read.status, 413);
    EXPECT_THAT(read.body, HasSubstr(logIn));

    testsupport::HttpTestClient asks(ListPageGateway::Get().WebPort());
    const HttpAnswer told = asks.Exchange(head + "Expect: 100-continue\r\n\r\n");
    EXPECT_EQ(told.status, 413);
    EXPECT_THAT(told.body, HasSubstr(logIn));
    const PageBrowser user = ListPageGateway::Get().User();
    testsupport::HttpTestClient userAsks(ListPageGateway::Get().WebPort());
    const HttpAnswer userTold =
        userAsks.Exchange(head + "Cookie: sessionid=" + user.Session() + "\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(userTold.status, 413);
    EXPECT_THAT(userTold.body, HasSubstr(raise));
    // Within the bound, a client that asks first is told to send.
    testsupport::HttpTestClient sendsWhenTold(ListPageGateway::Get().WebPort());
    const std::string form = "NewAddress=x%40y.example";
    EXPECT_EQ(sendsWhenTold
                  .Exchange("POST /BlackListing.srv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(form.size()) + "\r\nExpect: 100-continue\r\n\r\n")
                  .status,
              100);
    EXPECT_EQ(sendsWhenTold.Exchange(form).status, 200);

    // Both bounds set low: the administrator's upload past the plain bound
    // is taken, past its own it is refused naming its own.
    testsupport::PageGateway small;
    testsupport::GatewaySetup setup;
    setup.settings = "webrequest_max_content_length=65536\nwebrequest_max_upload_length=1048576\n";
    ASSERT_TRUE(small.Start(setup)) << small.Program().Failure();
    PageBrowser admin = small.Admin();
    const std::string padding = "\r\n" + std::string(200000, '#') + "\r\n";
    EXPECT_THAT(admin.Upload("/BlackListing.srv", "small@upload.example" + padding).body,
                HasSubstr("Successfully imported file: 1 added"));
    const HttpAnswer refused = admin.Upload("/BlackListing.srv", "large@upload.example" + std::string(2 << 20, '#'));
    EXPECT_EQ(refused.status, 413);
    EXPECT_THAT(refused.body, HasSubstr("raise webrequest_max_upload_length in the settings file"));
    PageBrowser stranger = small.Browser();
    const HttpAnswer plain = stranger.Upload("/BlackListing.srv", "small@upload.example" + padding);
    EXPECT_EQ(plain.status, 413);
    EXPECT_THAT(plain.body, HasSubstr(raise));
    EXPECT_EQ(small.Stop(), 0);
}

}  // namespace long_lists
