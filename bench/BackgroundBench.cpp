// What the background work costs. One housekeeping run on a store with a
// backlog of 20,000 old rows in each mail table: the remove limit (50) must
// keep a run short however large the backlog. And the reported-sender test
// that every judged mail makes while no sender is noted.
#include "bench/BenchDatabase.h"
#include "database/DatabaseManager.h"
#include "engine/AutoReport.h"
#include "engine/HouseKeepingTask.h"
#include "engine/StatThread.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr int kBacklog = 20000;

void FillBacklog()
{
    const std::string rows = "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                             std::to_string(kBacklog) + ") ";
    const std::string old = "datetime('now', '-60 days')";
    DatabaseManager database;
    database.BeginTransaction();
    database.Execute(rows + "insert into quarantined (email_from, email_to, email_subject, email_body, "
                            "quarantined_by_id, created_date) select 'a@x.test', 'b@y.test', 's' || i, 'body', 3, " +
                     old + " from n;");
    database.Execute(rows + "insert into gray_listing (email_md5, email_from, email_to, email_subject, email_body, "
                            "created_date) select 'md5-' || i, 'a@x.test', 'b@y.test', 's', 'body', " +
                     old + " from n;");
    database.Execute(rows + "insert into gray_listing_friends (group_id, value, created_date) select 8, 'f' || i, " +
                     old + " from n;");
    database.Execute(rows + "insert into delivered (email_md5, email_signature, email_from, email_to, email_subject, "
                            "email_body, created_date) select 'md5', 'sig', 'a@x.test', 'b@y.test', 's', 'body', " +
                     old + " from n;");
    database.Execute(rows + "insert into track (status_id, email_from, email_to, email_subject, track_description, "
                            "created_date) select 1, 'a@x.test', 'b@y.test', 's', 'd', " +
                     old + " from n;");
    database.CommitTransaction();
}

void BM_HouseKeepingRunWithBacklog(benchmark::State& state)
{
    bench::BenchDatabase database;
    if (!database.IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    FillBacklog();
    HouseKeepingTask task;
    for (auto _ : state) {
        task.doTask();
    }
    state.SetItemsProcessed(state.iterations() * 5 * 50);
}
// Each run takes 50 rows of each table: the backlog lasts 400 runs.
BENCHMARK(BM_HouseKeepingRunWithBacklog)->Iterations(300)->Unit(benchmark::kMillisecond);

void BM_IsReportedSenderNoneNoted(benchmark::State& state)
{
    const std::string sender = "<John.Doe@Example.NET>";
    for (auto _ : state) {
        benchmark::DoNotOptimize(AutoReport::IsReportedSender(sender));
    }
}
BENCHMARK(BM_IsReportedSenderNoneNoted);

}  // namespace

// Counting a statistic from concurrent sessions while the statistics
// thread runs: each mail counts two or three.
void BM_StatIncrementConcurrent(benchmark::State& state)
{
    static const int id = StatThread::RegisterStat("Processed");
    static StatThread thread;
    if (state.thread_index() == 0 && !thread.IsRunning()) {
        thread.CreateThread();
    }
    for (auto _ : state) {
        StatThread::Increment(id);
    }
}
BENCHMARK(BM_StatIncrementConcurrent)->Threads(1)->Threads(8)->UseRealTime();
