// The whole fingerprint road of one received mail: the mail object filled
// as the SMTP session does, completed (lines, header From, anonymised copy),
// then its fingerprint computed (text extraction, HTML words, signature,
// byte sum, MD5). One iteration is one mail, so the time column reads as
// the cost of one mail; the mix runs a set of real mails of every kind and
// reports the mean cost per mail and mails per second.
#include "bench/SampleMail.h"
#include "framework/Pointer.h"
#include "mail/Email.h"

#include <benchmark/benchmark.h>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace {

const std::string kMailDir = ZARN_MAIL_DATA_DIR;
constexpr const char* kRecipient = "<john.doe@example.net>";

// A mail file cut at its line feeds, as the session hands the lines on.
std::vector<std::string> ReadMailLines(const std::string& name)
{
    std::ifstream file(kMailDir + name + ".eml", std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(file, line)) {
        lines.push_back(line);
    }
    return lines;
}

void RunRoad(const std::vector<std::string>& lines)
{
    const Pointer<Email> email = MakePointer<Email>(true, false, true);
    email->AddRecipient(kRecipient);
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

void RunMails(benchmark::State& state, const std::vector<std::vector<std::string>>& mails)
{
    size_t bytes = 0;
    for (const auto& lines : mails) {
        bytes += bench::MailBytes(lines);
    }
    for (auto _ : state) {
        for (const auto& lines : mails) {
            RunRoad(lines);
        }
    }
    const auto count = static_cast<double>(mails.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * mails.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["per_mail"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["mail_kb"] = static_cast<double>(bytes) / 1024.0 / count;
}

void RunFiles(benchmark::State& state, std::initializer_list<const char*> names)
{
    std::vector<std::vector<std::string>> mails;
    for (const char* name : names) {
        mails.push_back(ReadMailLines(name));
    }
    RunMails(state, mails);
}

void BM_FingerprintRoad(benchmark::State& state)
{
    RunMails(state, {bench::MakeSampleHtmlMail()});
}
BENCHMARK(BM_FingerprintRoad);

void BM_FingerprintPlainLetter(benchmark::State& state)
{
    RunFiles(state, {"letter"});
}
BENCHMARK(BM_FingerprintPlainLetter);

void BM_FingerprintPlainDigest(benchmark::State& state)
{
    RunFiles(state, {"digest"});
}
BENCHMARK(BM_FingerprintPlainDigest);

void BM_FingerprintHtmlNewsletter(benchmark::State& state)
{
    RunFiles(state, {"newsletter"});
}
BENCHMARK(BM_FingerprintHtmlNewsletter);

void BM_FingerprintHtmlBase64(benchmark::State& state)
{
    RunFiles(state, {"spam_base64"});
}
BENCHMARK(BM_FingerprintHtmlBase64);

void BM_FingerprintMultipartAlternative(benchmark::State& state)
{
    RunFiles(state, {"alternative"});
}
BENCHMARK(BM_FingerprintMultipartAlternative);

void BM_FingerprintBase64Attachment(benchmark::State& state)
{
    RunFiles(state, {"report_attachment"});
}
BENCHMARK(BM_FingerprintBase64Attachment);

void BM_FingerprintMix(benchmark::State& state)
{
    RunFiles(state, {"plain", "html", "alternative", "quoted_printable", "base64", "cyrillic", "japanese", "letter",
                     "digest", "newsletter", "report_attachment", "spam_base64"});
}
BENCHMARK(BM_FingerprintMix);

}  // namespace
