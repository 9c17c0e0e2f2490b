// What a list's copy costs the mail beside the work of keeping it:
// - BM_FriendHitWhileAListBuilds: a grey-listing friend's hit (its date
//   refreshed) and, with new:1, a new friend made (a write through the mail
//   writer, synced), as a mail makes them, while another thread builds a
//   copy of a 1,000,000-value black list again and again (build:0: none
//   beside); the slowest of them is what a mail may wait.
// - BM_ToldChange: one change the program makes (a row added), seen by the
//   next lookup, with the overlay already holding that many changes.
// - BM_LookupBesideChanges: a substring lookup in a 1,000,000-value base
//   with no changes beside it and with a full overlay of additions and
//   removals.
#include "bench/BenchDatabase.h"
#include "database/BlackListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/ListReader.h"
#include "database/ValueListCache.h"
#include "database/ValueListCopy.h"
#include "database/ZarnDatabase.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBlackValues = 1000000;
constexpr int kFriends = 1000;

std::string FillStatement(const std::string& table, const std::string& values, int count)
{
    return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) +
           ") insert into " + table + " (group_id, value) select " + values + " from n;";
}

void BM_FriendHitWhileAListBuilds(benchmark::State& state)
{
    const bool building = state.range(0) != 0;
    const bool makesFriends = state.range(1) != 0;
    bench::BenchDatabase database;
    if (!database.IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    ZarnDatabase().Execute(FillStatement("black_listing", "9, 'sender' || i || '@bad.example'", kBlackValues));
    ZarnDatabase().Execute(FillStatement("gray_listing_friends", "8, 'friend' || i || '@ok.example'", kFriends));
    BlackListingTable().Create();
    GrayListingFriendsTable().Create();
    std::atomic<bool> done{false};
    std::atomic<int> builds{0};
    std::thread builder([&] {
        while (building && !done) {
            BlackListingTable table;
            table.Changed();
            table.Publish();
            ++builds;
        }
    });
    // Mails come one after another for as long as three builds take, or
    // as many mails without them.
    constexpr int kBuilds = 3;
    constexpr auto kBetweenMails = std::chrono::milliseconds(2);
    std::vector<double> waits;
    for (auto _ : state) {
        for (int sender = 0; building ? builds < kBuilds : sender < 1000; ++sender) {
            const auto start = std::chrono::steady_clock::now();
            {
                GrayListingFriendsTable friends;
                benchmark::DoNotOptimize(
                    friends.Search("friend" + std::to_string(1 + sender % kFriends) + "@ok.example"));
                if (makesFriends) {
                    friends.New("new" + std::to_string(sender) + "@ok.example");
                }
            }
            const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
            waits.push_back(taken.count() * 1000);
            std::this_thread::sleep_for(kBetweenMails);
        }
    }
    done = true;
    builder.join();
    std::sort(waits.begin(), waits.end());
    state.counters["mails"] = static_cast<double>(waits.size());
    state.counters["median_ms"] = waits[waits.size() / 2];
    state.counters["p99_ms"] = waits[waits.size() * 99 / 100];
    state.counters["max_ms"] = waits.back();
    state.counters["builds_beside"] = builds.load();
}
BENCHMARK(BM_FriendHitWhileAListBuilds)
    ->ArgNames({"build", "new"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// A copy of 1,000,000 black-list values built from the file, as the list
// watch builds it after another program's write: the rows read on a
// connection of its own, then the base and its indexes built.
void BM_BuildFromTheFile(benchmark::State& state)
{
    bench::BenchDatabase database;
    if (!database.IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    ZarnDatabase().Execute(FillStatement("black_listing", "9, 'sender' || i || '@bad.example'", kBlackValues));
    double reading = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        size_t rows = 0;
        ListReader::Read("select black_id, value from black_listing order by value;", [&rows](int, char**) { ++rows; });
        reading += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        BlackListingTable table;
        table.Changed();
        table.Publish();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["read_only_s"] = reading / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BuildFromTheFile)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ToldChange(benchmark::State& state)
{
    const auto held = static_cast<int>(state.range(0));
    ValueListCache cache("Bench", "");
    int id = 1;
    for (; id <= held; ++id) {
        cache.Added("held" + std::to_string(id) + "@overlay.example", id);
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The overlay keeps its size: the row added last goes again.
        cache.Removed({id - 1});
        state.ResumeTiming();
        cache.Added("new" + std::to_string(id) + "@overlay.example", id);
        benchmark::DoNotOptimize(cache.Published()->FindSubstring("new@overlay.example"));
        ++id;
    }
}
BENCHMARK(BM_ToldChange)->ArgName("held")->Arg(0)->Arg(60)->Arg(255)->Arg(1023)->Unit(benchmark::kMicrosecond);

void BM_LookupBesideChanges(benchmark::State& state)
{
    const bool changes = state.range(0) != 0;
    static const auto base = [] {
        ValueListSnapshot::Rows rows;
        for (int i = 1; i <= kBlackValues; ++i) {
            rows.Add("sender" + std::to_string(i) + "@bad.example", i);
        }
        return std::make_shared<const ValueListSnapshot>(std::move(rows));
    }();
    static const auto added = [] {
        ValueListSnapshot::Rows rows;
        for (int i = 0; i < 512; ++i) {
            rows.Add("added" + std::to_string(i) + "@bad.example", kBlackValues + 1 + i);
        }
        return std::make_shared<const ValueListSnapshot>(std::move(rows));
    }();
    std::vector<int> removed;
    for (int i = 0; i < 512; ++i) {
        removed.push_back(1 + i * 7);
    }
    const ValueListCopy copy = changes ? ValueListCopy(base, added, removed)
                                       : ValueListCopy(base, std::make_shared<const ValueListSnapshot>(), {});
    for (auto _ : state) {
        benchmark::DoNotOptimize(copy.FindSubstring("Someone <alice@sender.example>"));
        benchmark::DoNotOptimize(copy.FindSubstring("sender8@bad.example"));
    }
}
BENCHMARK(BM_LookupBesideChanges)->ArgName("changes")->Arg(0)->Arg(1);

}  // namespace
