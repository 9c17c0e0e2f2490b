// What the custom filter step costs one mail with many rules: 0, 1,000,
// 100,000 and 200,000 black rules of the subject (a text looked for
// anywhere in it) that the mail's subject does not hold, searched as the
// pipeline searches them (FilterBlackListingTable::Search). Also what
// publishing such a list costs: its build time and its heap per rule. And
// 100,000 rules of 200 bytes, all sharing their first 32 bytes or each
// with a start of its own, met by a subject that holds such a start and by
// a plain one.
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

// 100,000 subject rules of 200 bytes: with a shared start, every rule
// begins with the same 32 bytes; without, each begins with its number.
std::string LongRule(bool sharedStart, int number)
{
    const std::string start = "Your parcel is waiting for you: ";  // 32 bytes
    std::string digits = std::to_string(number);
    digits.insert(0, 8 - digits.size(), '0');
    std::string line = sharedStart ? start + "claim " + digits : digits + " " + start + "claim";
    while (line.size() < 200) {
        line += " at the counter of the post office " + digits;
    }
    return line.substr(0, 200);
}

struct LongRules {
    std::vector<Pointer<FilterBlackListItem>> rules;
    std::vector<const FilterListItem*> items;

    explicit LongRules(bool sharedStart)
    {
        constexpr int kRules = 100000;
        for (int i = 1; i <= kRules; ++i) {
            rules.push_back(
                MakePointer<FilterBlackListItem>(i, 4, 1, "rule " + std::to_string(i), LongRule(sharedStart, i)));
            items.push_back(rules.back().Get());
        }
    }
};

void BM_LongRulesIndex(benchmark::State& state)
{
    const LongRules rules(state.range(0) != 0);
    for (auto _ : state) {
        const FilterRuleIndex index(rules.items);
        benchmark::DoNotOptimize(&index);
    }
}
BENCHMARK(BM_LongRulesIndex)->Arg(1)->Arg(0)->ArgName("shared_start")->Unit(benchmark::kMillisecond);

void BM_LongRulesSearch(benchmark::State& state)
{
    const bool sharedStart = state.range(0) != 0;
    const bool holdsStart = state.range(1) != 0;
    const LongRules rules(sharedStart);
    const std::vector<const FilterListItem*>& items = rules.items;
    const FilterRuleIndex index(items);
    // A subject that holds the start of rule 777 (all rules' start when it
    // is shared), or a plain one; neither holds a rule whole.
    const std::string subject = holdsStart ? "Re: " + LongRule(sharedStart, 777).substr(0, 60) + " - not yours"
                                           : "Minutes of the quarterly planning meeting, offer 12 of 2024";
    int64_t tested = 0;
    for (auto _ : state) {
        FilterFields fields([&subject](FilterFields::Text text) {
            return text == FilterFields::Text::kSubject ? subject : std::string();
        });
        benchmark::DoNotOptimize(index.FirstMatch(fields, [&](uint32_t rank) {
            ++tested;
            return items[rank]->Matches(fields);
        }));
    }
    state.counters["tested_per_mail"] = static_cast<double>(tested) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LongRulesSearch)
    ->ArgsProduct({{1, 0}, {1, 0}})
    ->ArgNames({"shared_start", "holds_start"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
