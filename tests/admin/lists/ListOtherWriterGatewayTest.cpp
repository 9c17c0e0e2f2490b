// Rows another program (the sqlite3 shell) writes into the live file while
// the real program runs: a row of each list, the block-list zones
// included, reaches the mail within about a second (the list watch's look,
// whose period the program's log measures) and the list pages at once (each
// page request looks first, and publishes for the mail too); a row written
// without a description is changed and deleted through its page as any
// other; a user it deactivates cannot log in at the next try.

#include "database/BlackListingTable.h"
#include "database/ConfigureTable.h"
#include "framework/SettingsTable.h"
#include "tests/admin/lists/ListPageGateway.h"
#include "tests/support/BoundedWait.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

using testing::HasSubstr;
using testing::Not;
using testsupport::kQueued;
using testsupport::kRefused;
using testsupport::ListPageGateway;

namespace {

constexpr const char* kSender = "sender@outside.example";
constexpr const char* kRecipient = "rcpt@local.test";
// A block-list zone that lists the test's client (203.0.113.7).
constexpr const char* kZone = "zone.rbl.invalid";
constexpr const char* kListedClient = "7.113.0.203.zone.rbl.invalid";
// The README's "about a second", with room for a busy machine: the watch's
// looks may come later than their period, never all of them.
constexpr long long kAboutASecondMs = 2000;
constexpr std::string_view kLookLine = "Debug: ListWatchThread - a look ";

// The sqlite3 shell on the program's file, the statements on its input.
void Sqlite3(const std::string& sql)
{
    const std::string command = "sqlite3 -bail -cmd '.timeout " + std::to_string(testsupport::kHangGuardMs) +
                                "' '" + ListPageGateway::Get().Program().DatabaseFile() + "'";
    FILE* shell = popen(command.c_str(), "w");
    ASSERT_NE(shell, nullptr) << command;
    std::fputs(sql.c_str(), shell);
    ASSERT_EQ(pclose(shell), 0) << sql;
}

std::string Mail(const std::string& from, const std::string& to, const std::string& body = "a plain note")
{
    return ListPageGateway::SendMail(from, to, {"From: " + from, "To: " + to, "Subject: hello", "", body});
}

// Asks for the reply again until the mail gets it; the limit is a hang
// guard only.
bool MailComesTo(const std::function<std::string()>& send, const std::string& expected)
{
    return testsupport::WaitUntil([&] { return send() == expected; });
}

// The shortest time between two looks of the list watch, as the program's
// log measures it; none before two looks.
std::optional<long long> ShortestLookGap()
{
    std::optional<long long> shortest;
    for (const std::string& message : ListPageGateway::Get().Program().LogMessages()) {
        if (message.starts_with(kLookLine)) {
            const long long gap = std::stoll(message.substr(kLookLine.size()));
            shortest = std::min(shortest.value_or(gap), gap);
        }
    }
    return shortest;
}

struct ListCase {
    const char* name;
    const char* page;   // the page that lists the row
    const char* shown;  // what it shows of it
    const char* insert;
    const char* remove;
    std::function<std::string()> mail;
    const char* before;  // the mail's reply without the row
    const char* with;    // and with it
};

}  // namespace

class ListOtherWriterGatewayTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A sender on the black list, for the white list and bypass rows to
        // let through. A client a block list listed is not remembered, by
        // the block lists nor by the cloud service's cache, so the zone's
        // removal counts at once; the log says when the watch looks.
        ListPageGateway::Start("rbl_use_cache=0\nuse_rbl_to_vl=0\n", [] {
            BlackListingTable().New("held@both.example");
            (void)ConfigureTable().Update(setting::kLoggingLevel, "1");
        });
        if (ListPageGateway::IsRunning()) {
            ListPageGateway::Get().Program().DNS().AddA(kListedClient, "127.0.0.2");
        }
    }
    static void TearDownTestSuite() { ListPageGateway::Stop(); }

    void SetUp() override { ASSERT_TRUE(ListPageGateway::IsRunning()); }
};

TEST_F(ListOtherWriterGatewayTest, ARowOfEachListReachesThePageAtOnceAndTheMailSoon)
{
    const std::vector<ListCase> cases = {
        {"black list", "/BlackListing.srv", "spam@bad.example",
         "insert into black_listing (group_id, value) values (9, 'spam@bad.example');",
         "delete from black_listing where value = 'spam@bad.example';",
         [] { return Mail("spam@bad.example", kRecipient); }, kQueued, kRefused},
        {"white list", "/WhiteListing.srv", "held@both.example",
         "insert into white_listing (group_id, value) values (7, 'held@both.example');",
         "delete from white_listing where value = 'held@both.example';",
         [] { return Mail("held@both.example", kRecipient); }, kRefused, kQueued},
        {"bypass", "/Bypass.srv", "open@local.test",
         "insert into bypass (group_id, value) values (10, 'open@local.test');",
         "delete from bypass where value = 'open@local.test';",
         [] { return Mail("held@both.example", "open@local.test"); }, kRefused, kQueued},
        {"domains", "/Domains.srv", "added.example", "insert into domains (domain) values ('added.example');",
         "delete from domains where domain = 'added.example';",
         [] { return Mail(kSender, "rcpt@added.example").substr(0, 1); }, "5", "2"},
        {"custom black filter", "/FilterBlackListing.srv", "forbidden words",
         "insert into filter_black_listing (email_header_type_id, search_type_id, description, value) "
         "values (6, 1, 'shell rule', 'forbidden words');",
         "delete from filter_black_listing where description = 'shell rule';",
         [] { return Mail(kSender, kRecipient, "some forbidden words here"); }, kQueued, kRefused},
        {"custom white filter", "/FilterWhiteListing.srv", "let me in",
         "insert into filter_white_listing (email_header_type_id, search_type_id, description, value) "
         "values (6, 1, 'shell pass', 'let me in');",
         "delete from filter_white_listing where description = 'shell pass';",
         [] { return Mail("held@both.example", kRecipient, "please let me in"); }, kRefused, kQueued},
        {"white IP list", "/WhiteListingIP.srv", "203.0.113.0/24",
         "insert into white_listing_ip (group_id, ip, description) values (6, '203.0.113.0/24', 'shell');",
         "delete from white_listing_ip where description = 'shell';",
         [] { return Mail("held@both.example", kRecipient); }, kRefused, kQueued},
        {"trusted IP list", "/TrustedIP.srv", "203.0.113.0/24",
         "insert into trusted_ip (group_id, ip, description) values (6, '203.0.113.0/24', 'shell');",
         "delete from trusted_ip where description = 'shell';",
         [] { return Mail(kSender, "rcpt@elsewhere.example").substr(0, 1); }, "5", "2"},
        {"black IP list", "/BlackListingIP.srv", "203.0.113.0/24",
         "insert into black_listing_ip (group_id, ip, description) values (6, '203.0.113.0/24', 'shell');",
         "delete from black_listing_ip where description = 'shell';", [] { return Mail(kSender, kRecipient); }, kQueued,
         kRefused},
        {"block-list zones", "/RblListing.srv", kZone,
         "insert into rbl_list (group_id, value, type, active) values (5, 'zone.rbl.invalid', 0, 1);",
         "delete from rbl_list where value = 'zone.rbl.invalid';", [] { return Mail(kSender, kRecipient); }, kQueued,
         kRefused},
    };
    testsupport::PageBrowser admin = ListPageGateway::Get().Admin();
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.mail(), c.before);
        ASSERT_THAT(admin.Get(c.page).body, Not(HasSubstr(c.shown)));
        // No page in between: the list watch's own look brings the row.
        Sqlite3(c.insert);
        EXPECT_TRUE(MailComesTo(c.mail, c.with)) << "the mail takes the row";
        EXPECT_THAT(admin.Get(c.page).body, HasSubstr(c.shown));
        // The page's own look, whether or not the watch looked since.
        Sqlite3(c.remove);
        EXPECT_THAT(admin.Get(c.page).body, Not(HasSubstr(c.shown))) << "the page shows the removal at once";
        EXPECT_EQ(c.mail(), c.before) << "and the mail after the page";
    }
    // The rows came with the watch's looks: one each period of about a
    // second. A watch that looked less often fails here, however long the
    // mail above was let wait.
    ASSERT_TRUE(testsupport::WaitUntil([] { return ShortestLookGap().has_value(); }));
    EXPECT_LE(*ShortestLookGap(), kAboutASecondMs);
}

// The natural insert by hand leaves the description NULL, which a page
// shows as empty: its delete question names it so and the confirmed delete
// removes the row, and a filter's edit form changes it; the mail follows.
TEST_F(ListOtherWriterGatewayTest, ARowWithoutADescriptionIsChangedAndDeletedThroughItsPage)
{
    struct NullCase {
        const char* name;
        const char* page;
        const char* table;
        const char* idColumn;
        const char* insert;
        // The delete question, for the IP lists; the filters' names the
        // description the edit gave.
        const char* question;
        std::function<std::string()> mail;
        const char* without;
        const char* with;
    };
    const std::vector<NullCase> cases = {
        {"trusted IP list", "/TrustedIP.srv", "trusted_ip", "trusted_ip_id",
         "insert into trusted_ip (group_id, ip) values (6, '203.0.113.7');", "Delete 203.0.113.7 () from the list?",
         [] { return Mail(kSender, "rcpt@elsewhere.example").substr(0, 1); }, "5", "2"},
        {"white IP list", "/WhiteListingIP.srv", "white_listing_ip", "white_ip_id",
         "insert into white_listing_ip (group_id, ip) values (6, '203.0.113.7');",
         "Delete 203.0.113.7 () from the list?", [] { return Mail("held@both.example", kRecipient); }, kRefused,
         kQueued},
        {"black IP list", "/BlackListingIP.srv", "black_listing_ip", "black_ip_id",
         "insert into black_listing_ip (group_id, ip) values (6, '203.0.113.7');",
         "Delete 203.0.113.7 () from the list?", [] { return Mail(kSender, kRecipient); }, kQueued, kRefused},
        {"custom black filter", "/FilterBlackListing.srv", "filter_black_listing", "filter_black_id",
         "insert into filter_black_listing (email_header_type_id, search_type_id, value) "
         "values (6, 1, 'forbidden words');",
         "Delete the filter named now?", [] { return Mail(kSender, kRecipient, "some forbidden words here"); },
         kQueued, kRefused},
        {"custom white filter", "/FilterWhiteListing.srv", "filter_white_listing", "filter_white_id",
         "insert into filter_white_listing (email_header_type_id, search_type_id, value) values (6, 1, 'let me in');",
         "Delete the filter named now?", [] { return Mail("held@both.example", kRecipient, "please let me in"); },
         kRefused, kQueued},
    };
    testsupport::PageBrowser admin = ListPageGateway::Get().Admin();
    for (const NullCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.mail(), c.without);
        Sqlite3(c.insert);
        const std::string id =
            ListPageGateway::Column(std::string("select ") + c.idColumn + " from " + c.table + " where description "
                                    "is null").at(0);
        EXPECT_TRUE(MailComesTo(c.mail, c.with));
        const std::string page = c.page;
        if (page.starts_with("/Filter")) {
            const testsupport::FormFields form =
                testsupport::PageBrowser::FormOf(admin.Get(page + "?Edit=" + id).body, page);
            const testsupport::HttpAnswer saved = admin.Post(
                page, testsupport::FormBody(testsupport::PageBrowser::Typed(form, {{"Description", "named now"}})));
            EXPECT_THAT(saved.body, HasSubstr("feedback Success"));
            EXPECT_EQ(ListPageGateway::Column(std::string("select description from ") + c.table + " where " +
                                              c.idColumn + " = " + id),
                      std::vector<std::string>{"named now"});
        }
        const std::optional<testsupport::QuestionForm> question =
            testsupport::PageBrowser::QuestionOf(admin.Get(page + "?Delete=" + id).body);
        ASSERT_TRUE(question);
        EXPECT_EQ(question->text, c.question);
        EXPECT_THAT(admin.Post(question->path, question->form).body, Not(HasSubstr("feedback Error")));
        EXPECT_TRUE(ListPageGateway::Column(std::string("select 1 from ") + c.table + " where " + c.idColumn +
                                            " = " + id)
                        .empty());
        EXPECT_EQ(c.mail(), c.without) << "the mail after the page";
    }
}

TEST_F(ListOtherWriterGatewayTest, AUserDeactivatedByAnotherProgramCannotLogInAtTheNextTry)
{
    testsupport::PageBrowser before = ListPageGateway::Get().Browser();
    ASSERT_TRUE(before.LogIn(testsupport::kUser, testsupport::kUserPassword));
    Sqlite3(std::string("update user set user_active = '0' where user_name = '") + testsupport::kUser + "';");
    testsupport::PageBrowser after = ListPageGateway::Get().Browser();
    EXPECT_FALSE(after.LogIn(testsupport::kUser, testsupport::kUserPassword));
    Sqlite3(std::string("update user set user_active = '1' where user_name = '") + testsupport::kUser + "';");
    testsupport::PageBrowser again = ListPageGateway::Get().Browser();
    EXPECT_TRUE(again.LogIn(testsupport::kUser, testsupport::kUserPassword));
}
