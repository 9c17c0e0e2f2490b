// Text extraction runs on every mail's anonymised lines: the MIME walk,
// transfer decoding and charset conversion of a 10 KB HTML mail, up to the
// texts handed to the signature.
#include "bench/SampleMail.h"
#include "database/ByteMask.h"
#include "database/DatabaseSchema.h"
#include "database/FilterValue.h"
#include "mail/FilterText.h"
#include "mail/LinkHost.h"
#include "mail/MessageTextParser.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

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

// The reader pass of a mail whose custom body rules miss: its body as
// received, then as a reader shows it, each met by 100 text rules. Its cost
// follows the mail's size, not its nesting: a mail nested 100,000 deep and
// a flat one of the same size (argument: the depth; 1 is flat).
constexpr size_t kReaderPassMailBytes = 7'400'000;
constexpr int kReaderPassRules = 100;

std::string NestedMail(size_t depth)
{
    std::string mail = "From: a@example.net\r\nSubject: nested\r\nMIME-Version: 1.0\r\n";
    for (size_t level = 0; level < depth; ++level) {
        mail += "Content-Type: multipart/mixed; boundary=b" + std::to_string(level) + "\r\n\r\n--b" +
                std::to_string(level) + "\r\n";
    }
    mail += "Content-Type: text/plain\r\n\r\n";
    std::string closing;
    for (size_t level = depth; level-- > 0;) {
        closing += "--b" + std::to_string(level) + "--\r\n";
    }
    const std::string line = "plain words of a text part that no rule finds\r\n";
    while (mail.size() + closing.size() + line.size() <= kReaderPassMailBytes) {
        mail += line;
    }
    return mail + closing;
}

void BM_ReaderPassOfNestedMail(benchmark::State& state)
{
    const std::string raw = NestedMail(static_cast<size_t>(state.range(0)));
    const std::string_view body = std::string_view(raw).substr(raw.find("\r\n\r\n") + 4);
    std::vector<std::unique_ptr<FilterValue>> rules;
    for (int i = 0; i < kReaderPassRules; ++i) {
        rules.push_back(std::make_unique<FilterValue>("missing word " + std::to_string(i),
                                                      static_cast<int>(FilterSearch::kText)));
    }
    for (auto _ : state) {
        const std::string shown = FilterText::Normalise(FilterText::ShownBody(raw));
        const uint64_t bodyBytes = ByteMaskOf(body);
        const uint64_t shownBytes = ByteMaskOf(shown);
        int found = 0;
        for (const auto& rule : rules) {
            found += rule->MatchText(body, bodyBytes) || rule->MatchText(shown, shownBytes) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
    state.counters["mail_bytes"] = static_cast<double>(raw.size());
}
BENCHMARK(BM_ReaderPassOfNestedMail)->Arg(1)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the URI block lists add to a mail from outside: the longest link
// host of its body as a reader shows it, for a 7.4 MB quoted-printable
// HTML mail with a link on every line.
void BM_LinkHostOfLargeMail(benchmark::State& state)
{
    std::string raw = "From: a@example.net\r\nSubject: offers\r\nMIME-Version: 1.0\r\n"
                      "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
    for (int offer = 0; raw.size() < kReaderPassMailBytes; ++offer) {
        raw += "<p>Offer " + std::to_string(offer) + ": <a href=3D\"http://shop.example/o/" + std::to_string(offer) +
               "\">cheap watches &amp; more</a> today only</p>\r\n";
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(LinkHost::Longest(FilterText::Normalise(FilterText::ShownBody(raw))));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}
BENCHMARK(BM_LinkHostOfLargeMail)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
