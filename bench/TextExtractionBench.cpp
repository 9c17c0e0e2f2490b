// Text extraction runs on every mail's anonymised lines: the MIME walk,
// transfer decoding and charset conversion of a 10 KB HTML mail, up to the
// texts handed to the signature.
#include "bench/SampleMail.h"
#include "mail/MessageTextParser.h"

#include <benchmark/benchmark.h>

namespace {

class CountingReceiver : public IMessageTextProcessor {
public:
    void OnPlainPart(std::string_view, std::string_view, std::u16string_view text) override { units += text.size(); }
    void OnHtmlPart(std::string_view, std::string_view, std::u16string_view text) override { units += text.size(); }
    void OnSubject(std::string_view, std::u16string_view text) override { units += text.size(); }
    void OnEnd() override {}

    size_t units = 0;
};

void BM_ExtractHtmlMailText(benchmark::State& state)
{
    const auto lines = bench::MakeSampleHtmlMail();
    for (auto _ : state) {
        CountingReceiver receiver;
        MessageTextParser parser(receiver);
        for (const std::string& line : lines) {
            parser.ParseLine(line);
        }
        parser.End();
        benchmark::DoNotOptimize(receiver.units);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench::MailBytes(lines)));
    state.counters["mail_bytes"] = static_cast<double>(bench::MailBytes(lines));
}
BENCHMARK(BM_ExtractHtmlMailText);

}  // namespace
