// The cloud verdict caches as the pipeline meets them on every mail: a
// known mail found by its exact digest, and a near copy found through the
// signature index, and a new mail that neither knows, each among a full
// cache (20000 entries, the default maximum). The fingerprints are computed beforehand, as the pipeline has
// them by then. Reported per mail.
#include "engine/NativeQPVFilter.h"
#include "framework/Config.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

constexpr int kCacheEntries = NativeQPVFilter::kDefaultMaxCacheSize;
const char* const kWords[] = {
    "garden",   "kitchen", "lighting", "furniture", "discount",  "offer",   "family",  "summer",  "winter",
    "delivery", "premium", "classic",  "outdoor",   "warehouse", "storage", "cushion", "lantern", "ceramic",
    "timber",   "linen",   "copper",   "marble",    "bamboo",    "velvet",  "pillow",  "blanket", "mirror",
    "candle",   "basket",  "shelf",    "drawer",    "curtain",   "carpet",  "teapot",  "kettle",  "spoon"};

Pointer<Email> MakeMail(const std::string& body)
{
    auto mail = MakePointer<Email>(true, false, true);
    mail->Create("<a@outside.example>", "<b@local.test>", "sale", "From: a@outside.example\r\nSubject: sale\r\n\r\n",
                 body + "\r\nVisit our shop in the high street before the offer ends.\r\n");
    (void)mail->HasFingerprint();
    return mail;
}

// Varied newsletters of up to a few hundred words (signatures find near
// copies only among mails of some length).
std::string Text(int index)
{
    std::minstd_rand random(static_cast<unsigned>(index) + 1);
    std::string text;
    // Between 10 and 89 lines: real mail differs in length, which spreads
    // the signatures' sums over the index.
    const int lines = 10 + index % 80;
    for (int line = 0; line < lines; ++line) {
        for (int word = 0; word < 8; ++word) {
            text += kWords[random() % std::size(kWords)];
            text += word == 7 ? "\r\n" : " ";
        }
    }
    return text + "Reference " + std::to_string(index);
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
    std::string text = Text(kCacheEntries / 2);
    text.replace(text.find(' '), 1, " today ");
    const Pointer<Email> mail = MakeMail(text);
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
    // A new mail like the cached ones: the signature window is scanned in
    // full, as for most mail that reaches the check.
    const Pointer<Email> mail = MakeMail(Text(kCacheEntries + 1));
    if (NativeQPVFilter::FindInCache(mail)) {
        state.SkipWithError("the new mail is found");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(NativeQPVFilter::FindInCache(mail));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CloudCacheMiss);

}  // namespace
