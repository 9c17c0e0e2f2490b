// Text extraction runs on every mail's anonymised lines: the MIME walk,
// transfer decoding and charset conversion of a 10 KB HTML mail, up to the
// texts handed to the signature.
#include "bench/SampleMail.h"
#include "mail/FilterText.h"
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

// What a mail costs a custom header or body rule that its texts as received
// do not match: the header and the body as a reader shows them, in the one
// form the rules are compared in.
void BM_FilterTextsOfHtmlMail(benchmark::State& state)
{
    const auto lines = bench::MakeSampleHtmlMail();
    std::string header;
    std::string raw;
    bool inHeader = true;
    for (const std::string& line : lines) {
        inHeader = inHeader && !line.empty();
        (inHeader ? header : raw) += line + "\r\n";
    }
    raw = header + raw;
    for (auto _ : state) {
        benchmark::DoNotOptimize(FilterText::Normalise(FilterText::ShownHeader(header)));
        benchmark::DoNotOptimize(FilterText::Normalise(FilterText::ShownBody(raw)));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_FilterTextsOfHtmlMail);

}  // namespace
