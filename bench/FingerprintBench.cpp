// The whole fingerprint road of one received 10 KB mail: the mail object
// filled as the SMTP session does, completed (lines, header From,
// anonymised copy), then its fingerprint computed (text extraction, HTML
// words, signature, byte sum, MD5). Reported as mails per second.
#include "bench/SampleMail.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

#include <benchmark/benchmark.h>

namespace {

void BM_FingerprintRoad(benchmark::State& state)
{
    const auto lines = bench::MakeSampleHtmlMail();
    for (auto _ : state) {
        const Pointer<Email> email = MakePointer<Email>(true, false, true);
        email->AddRecipient("<john.doe@example.net>");
        bool inHeader = true;
        for (const std::string& line : lines) {
            if (inHeader) {
                email->AppendHeader(line);
                email->AppendHeader("\r\n");
                inHeader = !line.empty();
            } else {
                email->AppendBody(line);
                email->AppendBody("\r\n");
            }
        }
        email->Create(true, false);
        benchmark::DoNotOptimize(email->GetSignature());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench::MailBytes(lines)));
}
BENCHMARK(BM_FingerprintRoad);

}  // namespace
