// The housekeeping task on a real database in this process: each mail
// table purged by its own age, one batch of the remove limit per run, the
// Bayesian corpus making room once full; and the update check against an
// HTTP listener on 127.0.0.1: the request it sends, the record it keeps,
// and a failed check tried again a cycle later.

#include "database/BayesianTable.h"
#include "database/ConfigureTable.h"
#include "engine/HouseKeepingTask.h"
#include "engine/VersionStatus.h"
#include "framework/Config.h"
#include "framework/StdException.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/LoopbackSocket.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <thread>

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testsupport::QueryRows;

// A web server that answers every GET with one fixed status and body and
// records the request bytes; on a port of the test's choice, so it can come
// and go.
class FakeHTTPServer {
public:
    explicit FakeHTTPServer(std::string body, uint16_t port = 0, std::string status = "200 OK")
        : m_body(std::move(body)), m_status(std::move(status)), m_listener("127.0.0.1", port)
    {
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakeHTTPServer()
    {
        m_stop = true;
        m_thread.join();
    }

    uint16_t Port() const { return m_listener.Port(); }
    std::vector<std::string> Requests() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }

private:
    void Serve()
    {
        while (!m_stop) {
            testsupport::UniqueFd connection = m_listener.Accept(50);
            if (!connection.IsValid()) {
                continue;
            }
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t received = recv(connection.Get(), buffer, sizeof(buffer), 0);
                if (received <= 0) {
                    break;
                }
                request.append(buffer, static_cast<size_t>(received));
            }
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_requests.push_back(request);
            }
            testsupport::SendText(connection.Get(), "HTTP/1.1 " + m_status + "\r\nContent-Type: text/xml\r\nContent-Length: " +
                                                        std::to_string(m_body.size()) + "\r\n\r\n" + m_body);
        }
    }

    std::string m_body;
    std::string m_status;
    testsupport::LoopbackListener m_listener;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    std::vector<std::string> m_requests;
    std::thread m_thread;
};

uint16_t FreePort()
{
    testsupport::LoopbackListener probe;
    return probe.Port();
}

// Settings store values are process-wide: each test gives back its own.
class HouseKeepingTaskTest : public testing::Test {
protected:
    void TearDown() override
    {
        for (const std::string& name : m_registry) {
            Config::Set(name, "");
        }
    }

    void SetRegistry(const std::string& name, const std::string& value)
    {
        Config::Set(name, value);
        m_registry.push_back(name);
    }

    std::vector<std::string> m_registry;
};

struct MailTable {
    const char* name;
    const char* ageSetting;
    int ageDays;
    // The insert of one row; %1 is a unique number, %2 the creation time.
    const char* insert;
};

const MailTable kTables[] = {
    {"quarantined", "housekeeping_quaratine", 7,
     "insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id, created_date) "
     "values ('a@x.test', 'b@y.test', 's%1', 'body', 3, %2)"},
    {"gray_listing", "housekeeping_graylisting", 3,
     "insert into gray_listing (email_md5, email_from, email_to, email_subject, email_body, created_date) "
     "values ('md5-%1', 'a@x.test', 'b@y.test', 's', 'body', %2)"},
    {"gray_listing_friends", "housekeeping_graylisting_friends", 35,
     "insert into gray_listing_friends (group_id, value, created_date) values (8, 'friend%1@x.test', %2)"},
    {"delivered", "housekeeping_delivered", 10,
     "insert into delivered (email_md5, email_signature, email_from, email_to, email_subject, email_body, "
     "created_date) values ('md5', 'sig', 'a@x.test', 'b@y.test', 's', 'body', %2)"},
    {"track", "housekeeping_tracked", 2,
     "insert into track (status_id, email_from, email_to, email_subject, track_description, created_date) "
     "values (1, 'a@x.test', 'b@y.test', 's', 'd', %2)"},
};

std::string Replace(std::string text, const std::string& tag, const std::string& value)
{
    const size_t position = text.find(tag);
    if (position != std::string::npos) {
        text.replace(position, tag.size(), value);
    }
    return text;
}

// Rows created minutes before now, in the database's own UTC time.
void InsertRows(const MailTable& table, int count, int minutesAgo, int& serial)
{
    for (int i = 0; i < count; ++i) {
        const std::string created = "datetime('now', '-" + std::to_string(minutesAgo) + " minutes')";
        QueryRows(Replace(Replace(table.insert, "%1", std::to_string(serial++)), "%2", created));
    }
}

int CountOlderThan(const MailTable& table, int minutesAgo)
{
    return std::stoi(QueryRows(std::string("select count(*) from ") + table.name +
                               " where created_date < datetime('now', '-" + std::to_string(minutesAgo) +
                               " minutes')")
                         .front());
}

int CountAll(const char* table)
{
    return std::stoi(QueryRows(std::string("select count(*) from ") + table).front());
}

TEST_F(HouseKeepingTaskTest, EachTableLosesOneBatchOfItsOldRowsPerRun)
{
    // Local time far from UTC: a cut-off in local time against the rows'
    // UTC times would delete mail hours too young.
    setenv("TZ", "XYZ-05:30", 1);
    tzset();
    constexpr int kMinutesPerDay = 24 * 60;
    constexpr int kOld = 120;
    constexpr int kYoung = 5;
    struct Case {
        const char* name;
        const char* enabled;
        const char* limit;
        std::vector<int> oldLeftAfterRuns;
    };
    const Case cases[] = {
        {"batches of the limit", "1", "50", {71, 21, 0}},
        {"limit 0 removes all at once", "1", "0", {0, 0, 0}},
        {"switched off", "0", "50", {121, 121, 121}},
    };
    for (const Case& c : cases) {
        testsupport::TestDatabase database;
        SetRegistry("use_housekeeping", c.enabled);
        SetRegistry("housekeeping_remove_limit", c.limit);
        int serial = 0;
        QueryRows("begin transaction");
        for (const MailTable& table : kTables) {
            ASSERT_TRUE(ConfigureTable().Update(table.ageSetting, std::to_string(table.ageDays)));
            const int age = table.ageDays * kMinutesPerDay;
            InsertRows(table, kOld, age + kMinutesPerDay, serial);
            InsertRows(table, 1, age + 20, serial);  // just past the age
            InsertRows(table, 1, age - 20, serial);  // just short of it
            InsertRows(table, kYoung, age - kMinutesPerDay, serial);
        }
        QueryRows("commit transaction");
        HouseKeepingTask task;
        for (int expected : c.oldLeftAfterRuns) {
            task.doTask();
            for (const MailTable& table : kTables) {
                const int age = table.ageDays * kMinutesPerDay;
                EXPECT_EQ(CountOlderThan(table, age), expected) << c.name << ": " << table.name;
                EXPECT_EQ(CountAll(table.name), expected + 1 + kYoung) << c.name << ": " << table.name;
            }
        }
    }
    unsetenv("TZ");
    tzset();
}

TEST_F(HouseKeepingTaskTest, AFullBayesianCorpusMakesRoomFromItsOldRows)
{
    testsupport::TestDatabase database;
    const auto insert = [](int count, int daysAgo) {
        for (int i = 0; i < count; ++i) {
            QueryRows("insert into bayesian (email_from, email_subject, email_body, spam, created_date) values "
                      "('a@x.test', 's" +
                      std::to_string(daysAgo) + "-" + std::to_string(i) + "', 'body', 1, datetime('now', '-" +
                      std::to_string(daysAgo) + " days'))");
        }
    };
    insert(3, 31);
    insert(37, 1);
    ASSERT_TRUE(ConfigureTable().Update("housekeeping_bayesian", "30"));
    BayesianTable().Count();
    ASSERT_TRUE(BayesianTable::IsFull()) << "40 rows, the new database's maximum";

    HouseKeepingTask task;
    task.doTask();
    EXPECT_EQ(CountAll("bayesian"), 39);
    EXPECT_FALSE(BayesianTable::IsFull()) << "the next judged mail can be learnt";
    task.doTask();
    EXPECT_EQ(CountAll("bayesian"), 39) << "a corpus below its maximum is left alone";
}

TEST_F(HouseKeepingTaskTest, UpdateCheckReadsTheProductsVersionRecord)
{
    testsupport::TestDatabase database;
    struct Case {
        const char* name;
        std::string body;
        const char* number;
        const char* url;
        const char* status = "200 OK";
    };
    const Case cases[] = {
        {"whole record",
         "<?xml version=\"1.0\"?><versions><other><VersionNumber>9.9</VersionNumber></other><zarn>"
         "<VersionNumber>3.1.0.5</VersionNumber><VersionURL>http://downloads.example.invalid/zarn-3.1.tar.gz"
         "</VersionURL></zarn></versions>",
         "3.1.0.5", "http://downloads.example.invalid/zarn-3.1.tar.gz"},
        {"error page: the last values stay", "<zarn><VersionNumber>0</VersionNumber></zarn>", "3.1.0.5",
         "http://downloads.example.invalid/zarn-3.1.tar.gz", "404 Not Found"},
        {"no address", "<versions><zarn><VersionNumber>3.1</VersionNumber></zarn></versions>", "3.1", ""},
        {"no product element", "<versions><other><VersionNumber>9.9</VersionNumber></other></versions>", "", ""},
    };
    for (const Case& c : cases) {
        FakeHTTPServer server(c.body, 0, c.status);
        const auto check = [&server] {
            CollectVersionStatus("127.0.0.1", "/downloads/zarn/version.xml", std::to_string(server.Port()));
        };
        if (std::string(c.status) == "200 OK") {
            check();
        } else {
            EXPECT_THROW(check(), StdException) << c.name;
        }
        EXPECT_EQ(VersionStatus::Instance().GetValue("VersionNumber", "none"), c.number) << c.name;
        EXPECT_EQ(VersionStatus::Instance().GetValue("VersionURL", "none"), c.url) << c.name;
        EXPECT_THAT(server.Requests(), ElementsAre("GET /downloads/zarn/version.xml HTTP/1.1\r\n"
                                                   "Host: 127.0.0.1\r\n"
                                                   "User-Agent: HTTPSocket/1.0\r\n"
                                                   "Accept-Language: en-us\r\n"
                                                   "Connection: Keep-Alive\r\n\r\n"))
            << c.name;
    }
}

TEST_F(HouseKeepingTaskTest, UpdateCheckRunsAtStartThenEvery101stRunAndAFailureIsTriedAgain)
{
    testsupport::TestDatabase database;
    const std::string record = "<versions><zarn><VersionNumber>4.0</VersionNumber></zarn></versions>";
    const auto errors = [&database] {
        int count = 0;
        for (const std::string& line : database.LogLines()) {
            count += line.find("HouseKeepingTask::StdException") != std::string::npos ? 1 : 0;
        }
        return count;
    };
    VersionStatus::Instance().SetValue("VersionNumber", "3.0");

    {
        // No update server: nothing is fetched and nothing logged.
        HouseKeepingTask quiet;
        quiet.doTaskStart();
        EXPECT_EQ(errors(), 0);
    }

    const uint16_t port = FreePort();
    SetRegistry("version_status_host", "127.0.0.1");
    SetRegistry("version_status_port", std::to_string(port));
    SetRegistry("version_status_file", "/version.xml");
    SetRegistry("use_housekeeping", "0");
    HouseKeepingTask task;
    task.doTaskStart();  // the server is down
    EXPECT_EQ(errors(), 1);
    EXPECT_EQ(VersionStatus::Instance().GetValue("VersionNumber", ""), "3.0") << "a failed check keeps the values";

    const auto runUntilRequest = [&task](FakeHTTPServer& server) {
        int runs = 0;
        while (server.Requests().empty() && runs < 300) {
            task.doTask();
            ++runs;
        }
        return runs;
    };
    {
        FakeHTTPServer server(record, port);
        EXPECT_EQ(runUntilRequest(server), 101);
        EXPECT_EQ(VersionStatus::Instance().GetValue("VersionNumber", ""), "4.0");
    }
    for (int run = 0; run < 101; ++run) {
        task.doTask();  // the server is down again at the 101st
    }
    EXPECT_EQ(errors(), 2);
    FakeHTTPServer server(record, port);
    EXPECT_EQ(runUntilRequest(server), 101) << "the failed periodic check comes round again";
}

}  // namespace
