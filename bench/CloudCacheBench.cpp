// The cloud verdict caches as the pipeline meets them on every mail: a
// known mail found by its exact digest, and a near copy found through the
// signature index, each among a full cache (20000 entries, the default
// maximum). The fingerprints are computed beforehand, as the pipeline has
// them by then. Reported per mail.
#include "engine/NativeQPVFilter.h"
#include "framework/Config.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

constexpr int kCacheEntries = NativeQPVFilter::kDefaultMaxCacheSize;
const char* const kWords[] = {"garden", "kitchen", "lighting", "furniture", "discount", "offer",   "family",
                              "summer", "winter",  "delivery", "premium",   "classic",  "outdoor", "warehouse"};

Pointer<Email> MakeMail(const std::string& body)
{
    auto mail = MakePointer<Email>(true, false, true);
    mail->Create("<a@outside.example>", "<b@local.test>", "sale", "From: a@outside.example\r\nSubject: sale\r\n",
                 body + "\r\nVisit our shop in the high street before the offer ends.\r\n");
    (void)mail->HasFingerprint();
    return mail;
}

// Varied texts, so the signatures spread over the index as real mail does.
std::string Text(int index)
{
    std::string text;
    for (int word = 0; word < 24; ++word) {
        text += kWords[(index * 7 + word * (index % 5 + 1)) % std::size(kWords)];
        text += word % 6 == 5 ? ". " : " ";
    }
    return text + std::to_string(index);
}

void FillCache()
{
    static const bool filled = [] {
        NativeQPVFilter filter(nullptr);
        for (int index = 0; index < kCacheEntries; ++index) {
            NativeQPVFilter::AddToCache(MakeMail(Text(index)));
        }
        return true;
    }();
    (void)filled;
}

void BM_CloudCacheHitByDigest(benchmark::State& state)
{
    FillCache();
    const Pointer<Email> mail = MakeMail(Text(kCacheEntries / 2));
    for (auto _ : state) {
        benchmark::DoNotOptimize(NativeQPVFilter::FindInCache(mail));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CloudCacheHitByDigest);

void BM_CloudCacheHitBySignature(benchmark::State& state)
{
    FillCache();
    // One word more than a cached text: a new digest, a near signature.
    const Pointer<Email> mail = MakeMail(Text(kCacheEntries / 2) + " today");
    if (!NativeQPVFilter::FindInCache(mail)) {
        state.SkipWithError("the near copy is not found");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(NativeQPVFilter::FindInCache(mail));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CloudCacheHitBySignature);

void BM_CloudCacheMiss(benchmark::State& state)
{
    FillCache();
    const Pointer<Email> mail = MakeMail("Minutes of the board meeting held on Tuesday, with the budget review");
    for (auto _ : state) {
        benchmark::DoNotOptimize(NativeQPVFilter::FindInCache(mail));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CloudCacheMiss);

}  // namespace
