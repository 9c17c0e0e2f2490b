// The real program stopped, or killed, while its pages work on long lists:
// a stop during the page of a 300,000-value list and an import into it
// ends their work (the page answers with a bounded part of the
// list, the import at its last committed transaction), names in the log
// each request it waits for, and ends the program; an import cut short by
// kill -9 is named at the next start, with how many of its values it had
// stored.

#include "database/ZarnDatabase.h"
#include "tests/support/LogMessages.h"
#include "tests/web/PageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testsupport::GatewaySetup;
using testsupport::HttpAnswer;
using testsupport::PageBrowser;
using testsupport::PageGateway;

namespace {

constexpr int kListed = 300000;
// Values of the import the stop comes to: enough for many transactions.
constexpr int kImported = 20000;
constexpr size_t kMostAnswer = 1 << 20;

// count new values for the black list, one a line.
std::string NewValues(int count)
{
    std::string file;
    for (int i = 0; i < count; ++i) {
        file += "new" + std::to_string(i) + "@import.example\r\n";
    }
    return file;
}

// The values an import has committed so far, as its record in the file
// says; -1 while it has none.
long ImportDone(PageGateway& gateway)
{
    const std::vector<std::string> rows = gateway.Program().Query(
        "select value from configure where name like 'import^_under^_way:%' escape '^'");
    if (rows.empty()) {
        return -1;
    }
    // "<file> TAB <done> TAB <total>"
    const size_t first = rows.front().find('\t');
    return std::stol(rows.front().substr(first + 1));
}

GatewaySetup ListSetup(int listed)
{
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    // Debug: the log says when each request's head has arrived.
    setup.database = {{"logging_level", "1"}};
    setup.seed = [listed] {
        if (listed > 0) {
            ZarnDatabase().Execute("insert into black_listing (group_id, value) with recursive n(i) as (select 1 "
                                   "union all select i + 1 from n where i < " +
                                   std::to_string(listed) +
                                   ") select 9, char(97 + i % 26) || printf('sender%06d', i) || '@list.example' "
                                   "from n;");
        }
    };
    return setup;
}

TEST(ListPageStopTest, AStopDuringALongListsPageAndImportEndsTheirWorkAndNamesWhatItWaitsFor)
{
    PageGateway gateway;
    ASSERT_TRUE(gateway.Start(ListSetup(kListed))) << gateway.Program().Failure();
    PageBrowser pages = gateway.Admin();
    PageBrowser imports = pages;
    HttpAnswer page;
    HttpAnswer imported;
    std::thread importing([&] { imported = imports.Upload("/BlackListing.srv", NewValues(kImported)); });
    // The import stores its values when the stop comes.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ImportDone(gateway) > 0; }));
    std::thread paging([&] { page = pages.Get("/BlackListing.srv"); });
    EXPECT_TRUE(testsupport::WaitForLogMessage(gateway.Program().LogFolder(), "GET /BlackListing.srv",
                                               testsupport::kHangGuard));
    gateway.Program().CloseInput();
    paging.join();
    importing.join();
    EXPECT_EQ(gateway.Stop(), 0) << gateway.Program().StandardError();

    const std::vector<std::string> messages = gateway.Program().LogMessages();
    EXPECT_THAT(messages, Contains("Info: Ending ZARN...."));
    EXPECT_THAT(messages, Not(Contains(HasSubstr("TCPSocketTimeoutException"))));
    // Every wait of the stop for the pages names what it waits for.
    static const std::regex kWait(R"(web connections (to end\.\.\.\.|still running after 10000 ms: their )"
                                  R"(connections are closed) - (.*))");
    std::string named;
    for (const std::string& line : messages) {
        std::smatch wait;
        if (line.find("web connections") != std::string::npos) {
            EXPECT_TRUE(std::regex_search(line, wait, kWait)) << line;
        }
        if (std::regex_search(line, wait, kWait)) {
            named += wait[2].str() + "\n";
        }
    }
    // Each request answered within the stop's wait, or had its connection
    // closed at the wait's end, named as it was then: the page with a part
    // of the list, the import with what it stored and what the stop left
    // out.
    const struct {
        const HttpAnswer& answer;
        const char* request;
        const char* says;
    } requests[] = {{page, "GET /BlackListing.srv (", "The list holds "},
                    {imported, "POST /BlackListing.srv (", "not imported: the service stopped"}};
    for (const auto& request : requests) {
        SCOPED_TRACE(request.request);
        if (request.answer.status == 0) {
            EXPECT_THAT(named, HasSubstr(request.request));
            continue;
        }
        EXPECT_EQ(request.answer.status, 200);
        EXPECT_LT(request.answer.body.size(), kMostAnswer);
        EXPECT_THAT(request.answer.body, HasSubstr(request.says));
    }
    EXPECT_THAT(messages, Contains(HasSubstr("BlackListing.xml import stopped by the service's stop")));
}

// kill -9 in the middle of an import: the values it committed stay, and the
// next start says which import stopped at how many of how many values.
TEST(ListPageStopTest, AnImportCutShortByAKillIsNamedAtTheNextStart)
{
    PageGateway gateway;
    ASSERT_TRUE(gateway.Start(ListSetup(0))) << gateway.Program().Failure();
    PageBrowser admin = gateway.Admin();
    std::thread importing([&] { admin.Upload("/BlackListing.srv", NewValues(kImported)); });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return ImportDone(gateway) > 0; }));
    gateway.Program().Kill();
    importing.join();

    ASSERT_TRUE(gateway.Program().Restart()) << gateway.Program().Failure();
    const std::string stored =
        gateway.Program().Query("select count(*) from black_listing where value like 'new%@import.example'").at(0);
    EXPECT_NE(stored, "0");
    EXPECT_THAT(gateway.Program().LogMessages(),
                Contains("Warning: OrvikPro::Initialise - The BlackListing.xml import stopped at " + stored + " of " +
                         std::to_string(kImported) +
                         " values: the program ended during it. The values stored stay in the list; import the file "
                         "again to add the rest."));
    EXPECT_EQ(ImportDone(gateway), -1) << "the record is taken at the start";
    EXPECT_EQ(gateway.Stop(), 0);
}

}  // namespace
