// What one lookup in a loaded value list costs, at 10, 10,000 and 1,000,000
// values: the exact lookup (local domains), the substring lookup (address
// lists, grey-listing friends) and the wildcard lookup (address lists with
// wildcards on), each for a text that no value matches and for one that the
// list's last value matches. Also what building the copy costs, in time and
// in heap bytes per value.
#include "database/ValueListSnapshot.h"
#include "framework/Wildcard.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <memory>
#include <string>

namespace {

using ValueMap = ValueListSnapshot::ValueMap;

// The lists of a busy site: plain addresses, domains, and wildcard patterns
// of the usual forms (a whole domain, a local part anywhere, a word).
std::string ValueOf(int i)
{
    const std::string n = std::to_string(i);
    switch (i % 4) {
    case 0:
        return "user" + n + "@host" + std::to_string(i % 97) + ".example";
    case 1:
        return "*@spam" + n + ".example";
    case 2:
        return "news" + n + "@*";
    default:
        return "mail" + n + ".example";
    }
}

ValueMap ValuesOf(int count)
{
    ValueMap values;
    for (int i = 1; i <= count; ++i) {
        values.emplace(ValueOf(i), i);
    }
    return values;
}

const ValueListSnapshot& SnapshotOf(int count)
{
    static std::map<int, std::unique_ptr<const ValueListSnapshot>> built;
    auto& snapshot = built[count];
    if (!snapshot) {
        snapshot = std::make_unique<const ValueListSnapshot>(ValuesOf(count));
    }
    return *snapshot;
}

// The text the list's last value (in value order) matches, for each lookup.
struct LastValueTexts {
    std::string exact;
    std::string substring;
    std::string wildcard;
};

LastValueTexts TextsOfLast(int count)
{
    const ValueMap values = ValuesOf(count);
    const std::string& last = values.rbegin()->first;
    std::string wildcard = last;
    for (char& c : wildcard) {
        if (c == '*' || c == '?') {
            c = 'x';
        }
    }
    return {last, "Someone <" + last + ">", wildcard};
}

constexpr const char* kMissAddress = "alice@sender.example";

enum Kind { kExact, kSubstring, kWildcard };

void BM_Lookup(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const auto kind = static_cast<Kind>(state.range(1));
    const bool hit = state.range(2) != 0;
    const ValueListSnapshot& snapshot = SnapshotOf(count);
    const LastValueTexts last = TextsOfLast(count);
    const std::string text = !hit ? kMissAddress
                             : kind == kExact     ? last.exact
                             : kind == kSubstring ? last.substring
                                                  : last.wildcard;
    int found = 0;
    for (auto _ : state) {
        switch (kind) {
        case kExact:
            found = snapshot.Find(text);
            break;
        case kSubstring:
            found = snapshot.FindSubstring(text);
            break;
        case kWildcard:
            found = snapshot.FindWildcard(text);
            break;
        }
        benchmark::DoNotOptimize(found);
    }
    if ((found != 0) != hit) {
        state.SkipWithError("the lookup did not answer as the list says");
    }
}
BENCHMARK(BM_Lookup)
    ->ArgNames({"values", "kind", "hit"})
    ->ArgsProduct({{10, 10000, 1000000}, {kExact, kSubstring, kWildcard}, {0, 1}});

// Many patterns of one domain ("<name>*@company.example"), looked up with
// an address of that domain that none of them matches: the patterns share
// their longest literal piece, so only an index on their rarer pieces keeps
// the lookup from testing each.
void BM_WildcardOneDomain(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    ValueMap values;
    for (int i = 1; i <= count; ++i) {
        values.emplace("name" + std::to_string(i) + "*@company.example", i);
    }
    const ValueListSnapshot snapshot(values);
    int found = 0;
    for (auto _ : state) {
        found = snapshot.FindWildcard("alice@company.example");
        benchmark::DoNotOptimize(found);
    }
    if (found != 0) {
        state.SkipWithError("no pattern should match");
    }
}
BENCHMARK(BM_WildcardOneDomain)->ArgName("values")->Arg(10)->Arg(10000)->Arg(1000000);

// Patterns whose literal pieces nest ("*a*!", "*aa*!", "*aaa*!" ...),
// looked up with a long run of "a" that none of them matches: every piece
// occurs in the text many times over. The index finds each piece once, so
// the lookup costs about what a walk of the patterns costs (walk: 1).
void BM_WildcardNestedPieces(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const bool walk = state.range(1) != 0;
    ValueMap values;
    for (int i = 1; i <= count; ++i) {
        values.emplace("*" + std::string(static_cast<size_t>(i), 'a') + "*!", i);
    }
    const ValueListSnapshot snapshot(values);
    const std::string text(512, 'a');
    int found = 0;
    for (auto _ : state) {
        if (walk) {
            found = 0;
            for (const auto& [value, id] : values) {
                if (Wildcard::Match(value, text)) {
                    found = id;
                    break;
                }
            }
        } else {
            found = snapshot.FindWildcard(text);
        }
        benchmark::DoNotOptimize(found);
    }
    if (found != 0) {
        state.SkipWithError("no pattern should match");
    }
}
BENCHMARK(BM_WildcardNestedPieces)
    ->ArgNames({"values", "walk"})
    ->ArgsProduct({{100, 1000, 10000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The heap the program holds, mapped blocks included.
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

void BM_Build(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const ValueMap values = ValuesOf(count);
    for (auto _ : state) {
        const ValueListSnapshot snapshot(values);
        benchmark::DoNotOptimize(snapshot.Size());
    }
    // Measured once, outside the timed loop: reading the heap's figures
    // walks the allocator's bins.
    const size_t before = HeapInUse();
    const ValueListSnapshot snapshot(values);
    state.counters["heap_bytes_per_value"] = static_cast<double>(HeapInUse() - before) / count;
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_Build)->ArgName("values")->Arg(10)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
