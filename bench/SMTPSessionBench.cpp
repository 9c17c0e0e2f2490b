// The per-line work of an SMTP proxy session, which every mail pays: reading
// the client's command (verb, argument, the address kept and the domain the
// relay check looks up) and filtering the extension lines of an EHLO reply.
#include "engine/SMTPCommand.h"
#include "engine/SMTPExtensionOffer.h"

#include <benchmark/benchmark.h>
#include <string>
#include <vector>

namespace {

// The commands vary in what the reader must cope with: verbs in upper and lower case, a space
// before the address, and parameters after it.
const std::vector<std::string> kEnvelope = {
    "EHLO mail.sender.example",
    "MAIL FROM:<newsletter@sender.example> SIZE=48213 BODY=8BITMIME",
    "RCPT TO:<alice@local.example>",
    "rcpt to: <bob@local.example> NOTIFY=NEVER",
    "RCPT TO:<carol@elsewhere.example>",
    "DATA",
};

// The hyphen after 250 says that more lines follow; the last line has a space instead, which ends
// an SMTP reply.
const std::vector<std::string> kEhloReply = {
    "250-mx.local.example", "250-PIPELINING",  "250-SIZE 10240000",           "250-VRFY",
    "250-ETRN",             "250-STARTTLS",    "250-AUTH PLAIN LOGIN CRAM-MD5", "250-ENHANCEDSTATUSCODES",
    "250-8BITMIME",         "250-DSN",         "250 CHUNKING",
};

void BM_ReadEnvelopeCommands(benchmark::State& state)
{
    size_t bytes = 0;
    for (const std::string& line : kEnvelope) {
        bytes += line.size();
    }
    for (auto _ : state) {
        for (const std::string& line : kEnvelope) {
            const SMTPCommand command = SMTPCommand::Parse(line);
            // A recipient is read twice, once for its domain and once for its address, as MAIL
            // needs only the address. EHLO and DATA cost the parse alone.
            if (command.GetVerb() == SMTPVerb::kRcpt) {
                benchmark::DoNotOptimize(command.RecipientDomain());
            }
            if (command.GetVerb() == SMTPVerb::kMail || command.GetVerb() == SMTPVerb::kRcpt) {
                benchmark::DoNotOptimize(command.ExtractAddress());
            }
        }
    }
    // One item is one command line, so a round counts six. The bytes leave out line endings.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kEnvelope.size()));
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ReadEnvelopeCommands);

void BM_FilterEhloReply(benchmark::State& state)
{
    for (auto _ : state) {
        int kept = 0;
        for (const std::string& line : kEhloReply) {
            // The greeting line goes through the filter like the extensions. Summing the answers
            // gives every call a result that is used.
            kept += SMTPExtensionOffer::FilterExtension(line, true) ? 1 : 0;
        }
        benchmark::DoNotOptimize(kept);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kEhloReply.size()));
}
BENCHMARK(BM_FilterEhloReply);

}  // namespace
