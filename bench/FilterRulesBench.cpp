// What the custom filter step costs one mail with many rules: 0, 1,000,
// 100,000 and 200,000 black rules of the subject (a text looked for
// anywhere in it) that the mail's subject does not hold, searched as the
// pipeline searches them (FilterBlackListingTable::Search). Also what
// publishing such a list costs: its build time and its heap per rule.
#include "bench/BenchDatabase.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterRuleIndex.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

namespace {

bench::BenchDatabase& Database()
{
    static bench::BenchDatabase database;
    return database;
}

// The table holds count subject rules and nothing else; the list is
// published.
void WriteRules(int count)
{
    FilterBlackListingTable table;
    table.Execute("delete from filter_black_listing;");
    if (count > 0) {
        table.Execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                      std::to_string(count) +
                      ") insert into filter_black_listing (email_header_type_id, search_type_id, description, value) "
                      "select 4, 1, 'rule ' || i, 'cheap offer ' || i || ' today' from n;");
    }
    table.Changed();
    table.Publish();
}

size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

FilterFields MailFields()
{
    using Text = FilterFields::Text;
    return FilterFields([](Text text) -> std::string {
        switch (text) {
        case Text::kSubject: return "Minutes of the quarterly planning meeting, offer 12 of 2024";
        case Text::kMailFrom:
        case Text::kHeaderFrom: return "alice@sender.example";
        default: return "a line of the mail's text\r\n";
        }
    });
}

void BM_SubjectRulesSearch(benchmark::State& state)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    WriteRules(static_cast<int>(state.range(0)));
    std::string result;
    for (auto _ : state) {
        FilterFields fields = MailFields();
        benchmark::DoNotOptimize(FilterBlackListingTable().Search(fields, result));
    }
}
BENCHMARK(BM_SubjectRulesSearch)->Arg(0)->Arg(1000)->Arg(100000)->Arg(200000)->ArgName("rules");

void BM_SubjectRulesPublish(benchmark::State& state)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    WriteRules(count);
    size_t heap = 0;
    for (auto _ : state) {
        state.PauseTiming();
        WriteRules(0);
        FilterBlackListingTable().Execute(
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) +
            ") insert into filter_black_listing (email_header_type_id, search_type_id, description, value) "
            "select 4, 1, 'rule ' || i, 'cheap offer ' || i || ' today' from n;");
        FilterBlackListingTable().Changed();
        const size_t before = HeapInUse();
        state.ResumeTiming();
        FilterBlackListingTable().Publish();
        state.PauseTiming();
        heap = HeapInUse() - before;
        state.ResumeTiming();
    }
    state.counters["heap_bytes_per_rule"] = static_cast<double>(heap) / count;
}
BENCHMARK(BM_SubjectRulesPublish)->Arg(100000)->Arg(200000)->ArgName("rules")->Iterations(2)->Unit(
    benchmark::kMillisecond);

// The index alone, over rules already read.
void BM_SubjectRulesIndex(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<Pointer<FilterBlackListItem>> rules;
    std::vector<const FilterListItem*> items;
    for (int i = 1; i <= count; ++i) {
        rules.push_back(MakePointer<FilterBlackListItem>(i, 4, 1, "rule " + std::to_string(i),
                                                         "cheap offer " + std::to_string(i) + " today"));
        items.push_back(rules.back().Get());
    }
    for (auto _ : state) {
        const FilterRuleIndex index(items);
        benchmark::DoNotOptimize(&index);
    }
}
BENCHMARK(BM_SubjectRulesIndex)->Arg(100000)->Arg(200000)->ArgName("rules")->Unit(benchmark::kMillisecond);

}  // namespace
