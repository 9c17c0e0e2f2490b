// What an import costs per value, into an empty list and into one that
// holds 100,000 values already: a file of 10,000 new values through the
// import the list pages run (the black list, and the custom black filters
// as subject text rules), with the list watch publishing beside it once a
// second as the program's own thread does (watch:1) or without it. The
// figure to read is "per_value": an import's time over the values it
// stored, which must not grow with the values listed before it.
#include "admin/lists/AddressListTransfer.h"
#include "admin/lists/FilterListTransfer.h"
#include "bench/BenchDatabase.h"
#include "database/BlackListingTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/ListChangeWatch.h"
#include "database/ListWatchThread.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int kImported = 10000;

bench::BenchDatabase& Database()
{
    static bench::BenchDatabase database;
    return database;
}

std::string FillStatement(const std::string& table, const std::string& columns, const std::string& values, int count)
{
    return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) +
           ") insert into " + table + " (" + columns + ") select " + values + " from n;";
}

// The list watch's thread as the program runs it: a look and a publish of
// every stale copy once a period, until the object goes.
class WatchBeside {
public:
    explicit WatchBeside(bool on)
    {
        if (on) {
            m_thread = std::thread([this] { Run(); });
        }
    }

    ~WatchBeside()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    WatchBeside(const WatchBeside&) = delete;
    WatchBeside& operator=(const WatchBeside&) = delete;

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_wake.wait_for(lock, ListWatchThread::kPeriod, [this] { return m_stop; })) {
            lock.unlock();
            ListChangeWatch::LookAndCompact();
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// The list holds exactly `listed` values of its own, and none of the file.
void ResetBlackList(int listed)
{
    BlackListingTable table;
    table.Execute("delete from black_listing;");
    if (listed > 0) {
        table.Execute(FillStatement("black_listing", "group_id, value",
                                    "9, 'listed' || i || '@bulk' || (i % 97) || '.example'", listed));
    }
    table.Changed();
    table.Publish();
}

void ResetBlackFilters(int listed)
{
    FilterBlackListingTable table;
    table.Execute("delete from filter_black_listing;");
    if (listed > 0) {
        table.Execute(FillStatement("filter_black_listing", "email_header_type_id, search_type_id, description, value",
                                    "4, 1, 'listed rule ' || i, 'listed phrase ' || i", listed));
    }
    table.Changed();
    table.Publish();
}

std::string BlackListFile()
{
    std::string file = "<zarn::BlackListing>\r\n";
    for (int i = 1; i <= kImported; ++i) {
        file += "\t<zarn::Filter>\r\n\t\t<zarn::ID>" + std::to_string(i) + "</zarn::ID>\r\n\t\t<zarn::Value>new" +
                std::to_string(i) + "@import" + std::to_string(i % 89) + ".example</zarn::Value>\r\n\t</zarn::Filter>\r\n";
    }
    return file + "</zarn::BlackListing>\r\n";
}

std::string FilterFile()
{
    std::string file = "<zarn::CustomFilters>\r\n";
    for (int i = 1; i <= kImported; ++i) {
        const std::string n = std::to_string(i);
        file += "\t<zarn::Filter>\r\n\t\t<zarn::ID>" + n + "</zarn::ID>\r\n\t\t<zarn::Description>new rule " + n +
                "</zarn::Description>\r\n\t\t<zarn::EmailHeaderType>4</zarn::EmailHeaderType>\r\n"
                "\t\t<zarn::SearchType>1</zarn::SearchType>\r\n\t\t<zarn::Value>new phrase " + n +
                "</zarn::Value>\r\n\t</zarn::Filter>\r\n";
    }
    return file + "</zarn::CustomFilters>\r\n";
}

bool NeverStop()
{
    return false;
}

template <class Reset, class Import>
void RunImports(benchmark::State& state, Reset reset, Import import)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const int listed = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        reset(listed);
        ListChangeWatch::LookAndCompact();
        state.ResumeTiming();
        size_t added = 0;
        {
            WatchBeside watch(state.range(1) != 0);
            added = import();
        }
        if (added != kImported) {
            state.SkipWithError("the import did not store every value");
            return;
        }
    }
    state.counters["per_value"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kImported,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_BlackListImport(benchmark::State& state)
{
    const std::string file = BlackListFile();
    RunImports(state, ResetBlackList, [&file] {
        return AddressListTransfer(AddressListTransfer::List::kBlackListing, &NeverStop).ImportXml(file).added.count;
    });
}
BENCHMARK(BM_BlackListImport)
    ->ArgsProduct({{0, 100000}, {0, 1}})
    ->ArgNames({"listed", "watch"})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_CustomFilterImport(benchmark::State& state)
{
    const std::string file = FilterFile();
    RunImports(state, ResetBlackFilters, [&file] {
        return FilterListTransfer(FilterListTransfer::List::kBlack, &NeverStop).ImportXml(file).added.count;
    });
}
BENCHMARK(BM_CustomFilterImport)
    ->ArgsProduct({{0, 100000}, {0, 1}})
    ->ArgNames({"listed", "watch"})
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
