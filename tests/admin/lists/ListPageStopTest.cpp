// The real program stopped, or killed, while its pages work on long lists:
// a stop during the page of a 300,000-value list and an import into it
// ends their work (the page answers with a bounded part of the
// list, the import at its last committed transaction), names in the log
// each request it waits for, and ends the program; a stop during the build
// of a list's copy after another program wrote 300,000 values ends the
// build and names it; an import cut short by kill -9 is named at the next
// start, with how many of its values it had stored.

#include "database/ZarnDatabase.h"
#include "tests/support/LogMessages.h"
#include "tests/web/PageGateway.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// The statement that lists count values on the black list under each of
// the 26 initials.
std::string ListedValues(int count)
{
    return "insert into black_listing (group_id, value) with recursive n(i) as (select 1 union all select i + 1 "
           "from n where i < " +
           std::to_string(count) +
           ") select 9, char(97 + i % 26) || printf('sender%06d', i) || '@list.example' from n;";
}

GatewaySetup ListSetup(int listed)
{
    GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    // Debug: the log says when each request's head has arrived.
    setup.database = {{"logging_level", "1"}};
    setup.seed = [listed] {
        if (listed > 0) {
            ZarnDatabase().Execute(ListedValues(listed));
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

// The descriptors the program holds on the database's write-ahead log, one
// for each connection that has read: a list build reads on a connection of
// its own, open while it reads.
size_t LogOpenings(pid_t pid, const std::string& database)
{
    const std::filesystem::path log = std::filesystem::canonical(database).string() + "-wal";
    size_t count = 0;
    std::error_code unreadable;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", unreadable)) {
        std::error_code gone;
        count += std::filesystem::read_symlink(entry.path(), gone) == log ? 1 : 0;
    }
    return count;
}

// Whether every thread of the process is held by SIGSTOP.
bool AllStopped(pid_t pid)
{
    std::error_code unreadable;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", unreadable)) {
        std::ifstream file(task.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // "pid (name) state ...": the name may hold anything.
        const size_t name = stat.rfind(')');
        if (name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] != 'T') {
            return false;
        }
    }
    return !unreadable;
}

// A stop while the list watch builds the copy of a long list another
// program wrote: no one would read that copy, so the build ends at its next
// row, the log names it, and the program ends.
TEST(ListPageStopTest, AStopDuringAListBuildEndsItAndNamesIt)
{
    PageGateway gateway;
    ASSERT_TRUE(gateway.Start(ListSetup(0))) << gateway.Program().Failure();
    testsupport::Gateway& program = gateway.Program();
    const pid_t pid = program.ProcessId();
    const std::string database = program.DatabaseFile();
    // From the watch's second look on, the start's own reads are done.
    ASSERT_TRUE(testsupport::WaitForLogMessage(program.LogFolder(), "ListWatchThread - a look",
                                               testsupport::kHangGuard));
    const size_t idle = LogOpenings(pid, database);
    program.Execute(ListedValues(kListed));

    // The program is held still once the build's connection is open, and
    // the stop is asked for before it goes on: the stop finds the build
    // under way.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        if (LogOpenings(pid, database) <= idle) {
            return false;
        }
        program.Signal(SIGSTOP);
        EXPECT_TRUE(testsupport::WaitUntil([pid] { return AllStopped(pid); }));
        if (LogOpenings(pid, database) > idle) {
            return true;
        }
        program.Signal(SIGCONT);
        return false;
    }));
    program.CloseInput();
    program.Signal(SIGCONT);
    EXPECT_EQ(gateway.Stop(), 0) << program.StandardError();

    const std::vector<std::string> messages = program.LogMessages();
    EXPECT_THAT(messages, Contains("Info: Shutdown - the list builds under way end unfinished: BlackListingTable"));
    EXPECT_THAT(messages, Contains("Info: BlackListingTable::Publish - the build was abandoned: the program stops"));
    EXPECT_THAT(messages, Contains("Info: Ending ZARN...."));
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
                Contains("Warning: OrvikPro::Initialise - The import of list.xml into the black list stopped at " +
                         stored + " of " +
                         std::to_string(kImported) +
                         " values: the program ended during it. The values stored stay in the list; import the file "
                         "again to add the rest."));
    EXPECT_EQ(ImportDone(gateway), -1) << "the record is taken at the start";
    EXPECT_EQ(gateway.Stop(), 0);
}

}  // namespace
