// The housekeeping task on a real database in this process: each mail
// table purged by its own age, batch by batch, each batch a transaction of
// its own that a session's mail row waits for at most once; a stop and a
// failed batch ending a table's purge early; the Bayesian corpus making room
// once full; and the update check against an
// HTTP listener on 127.0.0.1: the request it sends, the record it keeps,
// and a failed check tried again a cycle later.

#include "database/BayesianTable.h"
#include "database/ConfigureTable.h"
#include "database/SQLiteException.h"
#include "database/TrackTable.h"
#include "engine/HouseKeepingTask.h"
#include "engine/VersionStatus.h"
#include "framework/Config.h"
#include "framework/StdException.h"
#include "tests/database/TestDatabase.h"
#include "tests/database/TestMail.h"
#include "tests/support/LoopbackSocket.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <future>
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
    // The insert of rows numbered i from the recursive table n; %1 is a
    // number unique to the row, %2 its creation time.
    const char* insert;
};

const MailTable kTables[] = {
    {"quarantined", "housekeeping_quaratine", 7,
     "insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id, created_date) "
     "select 'a@x.test', 'b@y.test', 's' || %1, 'body', 3, %2 from n"},
    {"gray_listing", "housekeeping_graylisting", 3,
     "insert into gray_listing (email_md5, email_from, email_to, email_subject, email_body, created_date) "
     "select 'md5-' || %1, 'a@x.test', 'b@y.test', 's', 'body', %2 from n"},
    {"gray_listing_friends", "housekeeping_graylisting_friends", 35,
     "insert into gray_listing_friends (group_id, value, created_date) select 8, 'friend' || %1 || '@x.test', %2 "
     "from n"},
    {"delivered", "housekeeping_delivered", 10,
     "insert into delivered (email_md5, email_signature, email_from, email_to, email_subject, email_body, "
     "created_date) select 'md5', 'sig', 'a@x.test', 'b@y.test', 's', 'body', %2 from n"},
    {"track", "housekeeping_tracked", 2,
     "insert into track (status_id, email_from, email_to, email_subject, track_description, created_date) "
     "select 1, 'a@x.test', 'b@y.test', 's', 'd', %2 from n"},
};

constexpr int kMinutesPerDay = 24 * 60;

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
    if (count == 0) {
        return;
    }
    const std::string rows =
        "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) + ") ";
    const std::string created = "datetime('now', '-" + std::to_string(minutesAgo) + " minutes')";
    QueryRows(rows + Replace(Replace(table.insert, "%1", "(i + " + std::to_string(serial) + ")"), "%2", created));
    serial += count;
}

int CountOlderThan(const MailTable& table, int minutesAgo)
{
    return std::stoi(QueryRows(std::string("select count(*) from ") + table.name +
                               " where created_date < datetime('now', '-" + std::to_string(minutesAgo) +
                               " minutes')")
                         .front());
}

int CountOld(const MailTable& table)
{
    return CountOlderThan(table, table.ageDays * kMinutesPerDay);
}

int CountAll(const char* table)
{
    return std::stoi(QueryRows(std::string("select count(*) from ") + table).front());
}

// Sets each table's age, then gives it `old` rows well past it, one just
// past it, one just short of it and `young` rows well short of it.
void FillTables(int old, int young)
{
    int serial = 0;
    QueryRows("begin transaction");
    for (const MailTable& table : kTables) {
        ASSERT_TRUE(ConfigureTable().Update(table.ageSetting, std::to_string(table.ageDays)));
        const int age = table.ageDays * kMinutesPerDay;
        InsertRows(table, old, age + kMinutesPerDay, serial);
        InsertRows(table, 1, age + 20, serial);
        InsertRows(table, 1, age - 20, serial);
        InsertRows(table, young, age - kMinutesPerDay, serial);
    }
    QueryRows("commit transaction");
}

// What each batch of the mail writer saw before its commit: who ran it,
// its size, and the old rows then left in each table. The step runs inside
// the batch, on the thread that runs it.
class BatchWatch {
public:
    struct Batch {
        bool purge;  // run by the thread that runs the clean
        size_t writes;
        std::vector<int> oldLeft;  // per table of kTables, committed rows only
    };
    using Step = std::function<void(size_t batchNumber)>;

    explicit BatchWatch(Step step = nullptr) : m_step(std::move(step))
    {
        ZarnDatabase::MailWrites().SetBeforeCommit([this](size_t writes) {
            Batch batch{std::this_thread::get_id() == m_purgeThread, writes, {}};
            for (const MailTable& table : kTables) {
                batch.oldLeft.push_back(CountOld(table));
            }
            size_t number = 0;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_batches.push_back(batch);
                number = m_batches.size();
            }
            if (m_step) {
                m_step(number);
            }
        });
    }
    ~BatchWatch() { ZarnDatabase::MailWrites().SetBeforeCommit(nullptr); }

    BatchWatch(const BatchWatch&) = delete;
    BatchWatch& operator=(const BatchWatch&) = delete;

    // Runs the clean on a thread of its own and waits for it to end.
    void Clean(HouseKeepingTask& task)
    {
        std::promise<std::thread::id> started;
        std::thread purge([&] {
            started.set_value(std::this_thread::get_id());
            m_ready.get_future().wait();
            task.doTask();
        });
        m_purgeThread = started.get_future().get();
        m_ready.set_value();
        purge.join();
    }

    std::vector<Batch> Batches() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_batches;
    }

    // The old rows of every table before each purge batch.
    std::vector<std::vector<int>> PurgeSteps() const
    {
        std::vector<std::vector<int>> steps;
        for (const Batch& batch : Batches()) {
            if (batch.purge) {
                EXPECT_EQ(batch.writes, 1u) << "a purge batch holds nothing else";
                steps.push_back(batch.oldLeft);
            }
        }
        return steps;
    }

private:
    Step m_step;
    std::thread::id m_purgeThread;
    std::promise<void> m_ready;
    mutable std::mutex m_lock;
    std::vector<Batch> m_batches;
};

// The old rows left before each purge batch when every table starts with
// `old` of them and loses at most `batch` per transaction, table by table,
// until one transaction finds less than a full batch.
std::vector<std::vector<int>> ExpectedSteps(int old, int batch)
{
    std::vector<int> left(std::size(kTables), old + 1);  // with the one just past the age
    std::vector<std::vector<int>> steps;
    for (int& tableLeft : left) {
        for (;;) {
            steps.push_back(left);
            const int removed = std::min(batch, tableLeft);
            tableLeft -= removed;
            if (removed < batch) {
                break;
            }
        }
    }
    return steps;
}

TEST_F(HouseKeepingTaskTest, ARunDeletesEveryOldRowInBatchesOfTheLimit)
{
    // Local time far from UTC: a cut-off in local time against the rows'
    // UTC times would delete mail hours too young.
    setenv("TZ", "XYZ-05:30", 1);
    tzset();
    constexpr int kYoung = 5;
    struct Case {
        const char* name;
        const char* enabled;
        const char* limit;
        int old;  // rows well past the age, one more just past it
        int batch;
    };
    const Case cases[] = {
        {"batches of the limit", "1", "50", 120, 50},
        {"a last batch that finds none", "1", "20", 39, 20},
        {"limit 0: batches of 1,000", "1", "0", 2499, HouseKeepingTask::kUnlimitedBatch},
        {"switched off", "0", "50", 120, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TestDatabase database;
        SetRegistry("use_housekeeping", c.enabled);
        SetRegistry("housekeeping_remove_limit", c.limit);
        FillTables(c.old, kYoung);
        HouseKeepingTask task;
        BatchWatch watch;
        watch.Clean(task);
        const bool enabled = c.batch > 0;
        EXPECT_EQ(watch.PurgeSteps(), enabled ? ExpectedSteps(c.old, c.batch) : std::vector<std::vector<int>>{});
        for (const MailTable& table : kTables) {
            EXPECT_EQ(CountOld(table), enabled ? 0 : c.old + 1) << table.name;
            EXPECT_EQ(CountAll(table.name), (enabled ? 0 : c.old + 1) + 1 + kYoung) << table.name;
        }
    }
    unsetenv("TZ");
    tzset();
}

// A mail row that comes while a purge batch holds the writer is committed
// right after that batch, in a transaction of its own, before the next
// purge batch.
TEST_F(HouseKeepingTaskTest, AMailRowWaitsForAtMostOnePurgeBatch)
{
    testsupport::TestDatabase database;
    SetRegistry("housekeeping_remove_limit", "50");
    FillTables(120, 0);
    constexpr size_t kSessions = 2;
    std::vector<std::future<void>> sessions;
    HouseKeepingTask task;
    BatchWatch watch([&](size_t number) {
        if (number != 1) {
            return;
        }
        for (size_t i = 0; i < kSessions; ++i) {
            sessions.push_back(std::async(std::launch::async, [i] {
                testsupport::MailParts parts;
                parts.subject = "session " + std::to_string(i);
                const Pointer<Email> mail = testsupport::MakeMail(parts);
                mail->SetStatus(Email::kStatusDelivered);
                TrackTable("").Add(mail);
            }));
        }
        while (ZarnDatabase::MailWrites().Waiting() < kSessions) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    watch.Clean(task);
    for (auto& session : sessions) {
        session.get();
    }

    const std::vector<BatchWatch::Batch> batches = watch.Batches();
    ASSERT_GE(batches.size(), 3u);
    EXPECT_TRUE(batches[0].purge);
    EXPECT_EQ(batches[0].oldLeft.front(), 121);
    EXPECT_FALSE(batches[1].purge) << "the sessions' rows go next";
    EXPECT_EQ(batches[1].writes, kSessions) << "in a batch of their own";
    EXPECT_EQ(batches[1].oldLeft.front(), 71) << "after one purge batch";
    EXPECT_TRUE(batches[2].purge);
    EXPECT_EQ(batches[2].writes, 1u);
    for (const MailTable& table : kTables) {
        EXPECT_EQ(CountOld(table), 0) << table.name;
    }
    EXPECT_THAT(QueryRows("select email_subject from track where email_subject like 'session%' order by 1;"),
                ElementsAre("session 0", "session 1"));
}

// A stop ends the run after the batch in progress: the rest waits for the
// next start.
TEST_F(HouseKeepingTaskTest, AStopEndsTheRunAfterTheBatchInProgress)
{
    testsupport::TestDatabase database;
    SetRegistry("housekeeping_remove_limit", "50");
    FillTables(120, 0);
    HouseKeepingTask task;
    BatchWatch watch([&task](size_t number) {
        if (number == 1) {
            task.Stop();
        }
    });
    watch.Clean(task);
    EXPECT_EQ(watch.Batches().size(), 1u);
    EXPECT_EQ(CountOld(kTables[0]), 71);
    for (size_t i = 1; i < std::size(kTables); ++i) {
        EXPECT_EQ(CountOld(kTables[i]), 121) << kTables[i].name;
    }
}

// A batch that fails (here its commit, as an I/O error would) is logged with
// its table's name; the run goes on with the next table, and the next run
// takes up the rows left.
TEST_F(HouseKeepingTaskTest, AFailedBatchIsLoggedAndTheNextRunGoesOn)
{
    testsupport::TestDatabase database;
    SetRegistry("housekeeping_remove_limit", "50");
    FillTables(120, 0);
    HouseKeepingTask task;
    {
        BatchWatch failing([](size_t number) {
            if (number == 2) {
                throw SQLiteException("injected commit failure");
            }
        });
        failing.Clean(task);
    }
    EXPECT_EQ(CountOld(kTables[0]), 71) << "the first batch was kept, the second failed";
    for (size_t i = 1; i < std::size(kTables); ++i) {
        EXPECT_EQ(CountOld(kTables[i]), 0) << kTables[i].name;
    }
    EXPECT_THAT(database.LogLines(),
                Contains(HasSubstr("Error: QuarantinedTable::RemoveByDate - failed - injected commit failure")));

    task.doTask();
    EXPECT_EQ(CountOld(kTables[0]), 0);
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

    const uint16_t port = testsupport::UnusedPort();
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
