// Helpers on the road of every mail: the MD5 of the mail's lines, the list
// caches consulted per mail (exact, substring and wildcard lookups over a
// full cache).
#include "framework/CacheMap.h"
#include "framework/MD5.h"

#include <benchmark/benchmark.h>
#include <random>
#include <string>

namespace {

constexpr size_t kMegabyte = 1 << 20;
constexpr int kCacheEntries = 10000;

std::string RandomBytes(size_t length)
{
    std::mt19937 generator(42);
    std::string bytes(length, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

void BM_MD5OneMegabyte(benchmark::State& state)
{
    const std::string buffer = RandomBytes(kMegabyte);
    for (auto _ : state) {
        benchmark::DoNotOptimize(MD5HexBuffer(buffer.data(), static_cast<std::ptrdiff_t>(buffer.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(buffer.size()));
}
BENCHMARK(BM_MD5OneMegabyte);

// A mail's fingerprint feeds its lines one by one.
void BM_MD5MailLines(benchmark::State& state)
{
    const std::string line = "This is a typical line of a mail body, about seventy bytes in length.\r\n";
    const int lines = static_cast<int>(kMegabyte / line.size());
    for (auto _ : state) {
        MD5 context;
        for (int i = 0; i < lines; ++i) {
            context.Update(line);
        }
        benchmark::DoNotOptimize(context.HexDigest());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * lines * static_cast<int64_t>(line.size()));
}
BENCHMARK(BM_MD5MailLines);

void FillAddresses(CacheMap<std::string>& cache, bool wildcard)
{
    for (int i = 0; i < kCacheEntries; ++i) {
        const std::string domain = "domain" + std::to_string(i) + ".example";
        cache.Add(wildcard ? "*@" + domain : "user" + std::to_string(i) + "@" + domain);
    }
}

void BM_CacheMapFind(benchmark::State& state)
{
    CacheMap<std::string> cache(kCacheEntries, 100);
    FillAddresses(cache, false);
    const std::string present = "user5000@domain5000.example";
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.Find(present));
        benchmark::DoNotOptimize(cache.Find("nobody@nowhere.example"));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_CacheMapFind);

// A miss walks every entry: the cost a mail pays when it is not listed.
void BM_CacheMapFindSubstringMiss(benchmark::State& state)
{
    CacheMap<std::string> cache(kCacheEntries, 100);
    FillAddresses(cache, false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.FindSubstring("Some Sender <sender@unlisted.example>"));
    }
}
BENCHMARK(BM_CacheMapFindSubstringMiss);

void BM_CacheMapFindWildcardMiss(benchmark::State& state)
{
    CacheMap<std::string> cache(kCacheEntries, 100);
    FillAddresses(cache, true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.FindWildcard("sender@unlisted.example"));
    }
}
BENCHMARK(BM_CacheMapFindWildcardMiss);

}  // namespace
