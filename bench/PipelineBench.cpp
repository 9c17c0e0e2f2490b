// What the verdict costs every mail on the SMTP session's thread: the
// filter pipeline on a 10 KB mail from an outside client that no list
// knows (the full chain: completion of the mail, white lists, custom
// filters, black lists; grey listing, block lists and SPF off), and the
// verdict headers added to a delivered mail (the sender's look-alike lines
// removed first). The lists hold a few hundred entries each; the database
// is a file in /tmp.
#include "bench/BenchDatabase.h"
#include "bench/SampleMail.h"
#include "database/BlackListingTable.h"
#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/DatabaseSchema.h"
#include "database/FilterBlackListingTable.h"
#include "database/WhiteListingTable.h"
#include "engine/MilterContext.h"
#include "engine/VerdictHeaders.h"
#include "framework/Config.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr int kListEntries = 300;
constexpr uint32_t kOutsideClient = 0x077100CB;  // 203.0.113.7 in network order

class PipelineDatabase {
public:
    PipelineDatabase()
    {
        if (!m_database.IsReady()) {
            return;
        }
        ConfigureTable().Update("gray_listing", "0");
        // The DNS steps have their own benchmark; here they would ask the
        // machine's resolver.
        ConfigureTable().Update("use_spf", "0");
        Config::Set("use_rbls", "0");
        for (int i = 0; i < kListEntries; ++i) {
            WhiteListingTable().New("*@partner" + std::to_string(i) + ".example");
            BlackListingTable().New("*@spammer" + std::to_string(i) + ".example");
        }
        constexpr int kBody = static_cast<int>(FilterField::kBody);
        constexpr int kText = static_cast<int>(FilterSearch::kText);
        for (int i = 0; i < 20; ++i) {
            FilterBlackListingTable().New(kBody, kText, "rule " + std::to_string(i),
                                          "never written phrase " + std::to_string(i));
        }
    }

    bool IsReady() const { return m_database.IsReady(); }

private:
    bench::BenchDatabase m_database;
};

void BM_PipelineCleanMail(benchmark::State& state)
{
    static PipelineDatabase database;
    if (!database.IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const std::vector<std::string> lines = bench::MakeSampleHtmlMail();
    std::string header;
    std::string body;
    bool inBody = false;
    for (const std::string& line : lines) {
        if (!inBody && line.empty()) {
            inBody = true;
            header += "\r\n";
            continue;
        }
        (inBody ? body : header) += line + "\r\n";
    }
    MilterContext context;
    context.SetClientIP(kOutsideClient);
    Verdict verdict;
    verdict.result = MilterResult::kDiscard;
    for (auto _ : state) {
        context.NewEmail();
        context.SetMailFrom("<news@shop.example.org>");
        context.AddRecipient("<john.doe@example.net>");
        context.AppendHeader(header);
        context.AppendBody(body);
        verdict = context.ProcessEmail();
        benchmark::DoNotOptimize(verdict);
    }
    if (verdict.result != MilterResult::kContinue || verdict.reason != "Not Found in filters") {
        state.SkipWithError("the mail was not judged clean by the whole chain");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(header.size() + body.size()));
}
BENCHMARK(BM_PipelineCleanMail);

void BM_VerdictHeaders(benchmark::State& state)
{
    std::vector<std::string> header;
    for (const std::string& line : bench::MakeSampleHtmlMail()) {
        if (line.empty()) {
            break;
        }
        header.push_back(line);
    }
    const MilterHeader milterHeader{"X-ZARN", "Checked by Brevanta Enterprise Server 3.0.0.21 {W}"};
    const VerdictFacts facts{false, "2024-06-04 10:00:00", "Not Found in filters", "203.0.113.7",
                             "<news@shop.example.org>", "<news@shop.example.org>"};
    for (auto _ : state) {
        std::vector<std::string> lines = header;
        RemoveVerdictHeaders(lines, milterHeader.name);
        for (std::string& line : BuildVerdictHeaders(milterHeader, facts)) {
            lines.push_back(std::move(line));
        }
        benchmark::DoNotOptimize(lines.data());
    }
}
BENCHMARK(BM_VerdictHeaders);

}  // namespace
