// What the digest costs at the sizes sites keep. One user's quarantine rows
// (the query each alias makes) beside 10,000 and 1,000,000 quarantined
// mails, every user holding the same five rows of his own, all inside the
// digest's window: by the recipient index, and by the search of the
// recipient text it replaced, for comparison. And how long a stop waits
// when it comes during a run to 10,000 users, each with a digest to send to
// a fake MTA on 127.0.0.1.
#include "bench/BenchDatabase.h"
#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/QuarantineRecipients.h"
#include "database/QuarantinedTable.h"
#include "engine/DigestReportThread.h"
#include "framework/Config.h"
#include "tests/support/FakeSMTPServer.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

namespace {

constexpr int kReaders = 100;
constexpr int kRowsPerReader = 5;
constexpr int kOtherRecipients = 10000;
constexpr const char* kReasons = "1,2,3,6,8";
constexpr const char* kRowTemplate = "[$EmailSubject]|[$EmailFrom]\n";

std::string Series(int rows)
{
    return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(rows) + ") ";
}

// Rows of other recipients, and every reader's five spread through them.
void FillQuarantine(int rows)
{
    const std::string every = std::to_string(rows / (kReaders * kRowsPerReader));
    DatabaseManager database;
    database.BeginTransaction();
    database.Execute(Series(rows) +
                     "insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id, "
                     "created_date) select 'spammer@x.test', case when i % " + every +
                     " = 0 then '<reader' || ((i / " + every + ") % " + std::to_string(kReaders) +
                     ") || '@site.test>' else '<other' || (i % " + std::to_string(kOtherRecipients) +
                     ") || '@site.test>' end, 'offer ' || i, "
                     "'Subject: offer' || char(13, 10, 13, 10) || 'cheap watches', 3, "
                     "datetime('now', '-' || (i % 3600) || ' seconds') from n;");
    database.CommitTransaction();
    (void)QuarantineRecipients::CatchUp([] { return false; });
}

struct Store {
    int rows = 0;
    std::unique_ptr<bench::BenchDatabase> database;
};

Store& TheStore()
{
    static Store store;
    return store;
}

Store& QuarantineOf(int rows)
{
    Store& store = TheStore();
    if (store.rows != rows) {
        store.database.reset();
        store.database = std::make_unique<bench::BenchDatabase>();
        store.rows = rows;
        if (store.database->IsReady()) {
            FillQuarantine(rows);
        }
    }
    return store;
}

std::string Reader(int64_t n)
{
    return "reader" + std::to_string(n % kReaders) + "@site.test";
}

std::string Since()
{
    SqlRows rows;
    DatabaseManager().RunQuery(rows, "select datetime('now', '-1 days');");
    return rows.front().front().second;
}

// range(0): quarantined rows; range(1): 0 the index, 1 the recipient text.
void BM_DigestRowsOfOneUser(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    if (!QuarantineOf(rows).database->IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const bool byText = state.range(1) == 1;
    const std::string since = Since();
    int64_t n = 0;
    size_t found = 0;
    for (auto _ : state) {
        const std::string alias = Reader(n++);
        if (byText) {
            SqlRows result;
            found += DatabaseManager().RunQuery(
                result, "select q1.quarantined_id, email_subject, email_body from quarantined q1 inner join "
                        "quarantined_by qb1 on q1.quarantined_by_id = qb1.quarantined_by_id where email_to like " +
                            SqlLite::Quote("%<" + alias + ">%") + " escape '\\' and q1.created_date >= datetime(" +
                            SqlLite::Quote(since) + ") and q1.quarantined_by_id in(" + kReasons +
                            ") order by q1.quarantined_id desc limit 50;");
        } else {
            const std::string listed = QuarantinedTable(kRowTemplate).DigestSearch(since, alias, kReasons);
            found += static_cast<size_t>(std::count(listed.begin(), listed.end(), '\n'));
        }
    }
    state.counters["rows_per_user"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(n));
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(byText ? "recipient text" : "recipient index");
}
BENCHMARK(BM_DigestRowsOfOneUser)
    ->Args({10000, 0})
    ->Args({10000, 1})
    ->Args({1000000, 0})
    ->Args({1000000, 1})
    ->Unit(benchmark::kMicrosecond);

// The purge's batch of 1,000 old rows: range(0) 1 with the recipient
// index (two recipients a row), 0 without it, as the quarantine was before.
void BM_PurgeBatch(benchmark::State& state)
{
    constexpr int kOldRows = 100000;
    constexpr int kBatch = 1000;
    TheStore().database.reset();  // one database at a time
    TheStore().rows = 0;
    bench::BenchDatabase database;
    if (!database.IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    DatabaseManager writer;
    writer.Execute(Series(kOldRows) +
                   "insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id, "
                   "created_date) select 'spammer@x.test', '<a' || i || '@site.test> <b' || i || '@site.test>', "
                   "'offer', 'Subject: offer' || char(13, 10, 13, 10) || 'cheap watches', 3, "
                   "datetime('now', '-60 days') from n;");
    if (state.range(0) == 1) {
        (void)QuarantineRecipients::CatchUp([] { return false; });
    } else {
        writer.Execute("drop trigger quarantined_recipient_delete; drop trigger quarantined_recipient_date;");
    }
    SqlRows cutOff;
    writer.RunQuery(cutOff, "select datetime('now', '-30 days');");
    const std::string before = cutOff.front().front().second;
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuarantinedTable("").RemoveByDate(before, kBatch));
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetLabel(state.range(0) == 1 ? "with the recipient index" : "without it");
}
BENCHMARK(BM_PurgeBatch)->Arg(0)->Arg(1)->Iterations(50)->Unit(benchmark::kMillisecond);

void Set(const std::string& name, const std::string& value)
{
    (void)ConfigureTable().Update(name, value);
}

// A run to 10,000 users, each with a digest: the stop comes once 100 are
// sent; the counters tell how long the stop waited and how many users the
// queue keeps for the next start.
void BM_StopDuringADigestRun(benchmark::State& state)
{
    constexpr int kUsers = 10000;
    TheStore().database.reset();
    TheStore().rows = 0;
    for (auto _ : state) {
        bench::BenchDatabase database;
        if (!database.IsReady()) {
            state.SkipWithError("no database");
            return;
        }
        testsupport::FakeSMTPServer mta;
        Config::Set("root_document", ZARN_WEBROOT_DIR);
        Set("mta_hostname", "127.0.0.1");
        Set("mta_port", mta.PortText());
        Set("web_hostname", "gateway.example.test");
        Set("digest_report", "1");
        SqlRows since;
        DatabaseManager().RunQuery(since, "select datetime('now', '-2 days');");
        Set("last_report_datetime", since.front().front().second);
        DatabaseManager users;
        users.Execute(Series(kUsers) +
                      "insert into user (user_name, user_password, user_email, user_alias, user_active, "
                      "user_group_id) select 'user' || i, 'x', 'user' || i || '@site.test', "
                      "'user' || i || '@site.test', '1', 2 from n;");
        users.Execute(Series(kUsers) +
                      "insert into quarantined (email_from, email_to, email_subject, email_body, quarantined_by_id, "
                      "created_date) select 'spammer@x.test', '<user' || i || '@site.test>', 'offer', "
                      "'Subject: offer' || char(13, 10, 13, 10) || 'cheap watches', 3, "
                      "datetime('now', '-1 hours') from n;");

        DigestReportThread thread;
        const auto started = std::chrono::steady_clock::now();
        (void)thread.Start();
        (void)mta.WaitForMails(100);
        const auto stopAsked = std::chrono::steady_clock::now();
        thread.Destroy();
        const auto stopped = std::chrono::steady_clock::now();
        const size_t sent = mta.Mails().size();
        SqlRows left;
        DatabaseManager().RunQuery(left, "select count(*) from digest_queue;");

        using Ms = std::chrono::duration<double, std::milli>;
        state.counters["stop_ms"] = Ms(stopped - stopAsked).count();
        state.counters["ms_per_user_sent"] = Ms(stopAsked - started).count() / static_cast<double>(sent);
        state.counters["sent"] = static_cast<double>(sent);
        state.counters["queue_left"] = std::stod(left.front().front().second);
    }
}
BENCHMARK(BM_StopDuringADigestRun)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

