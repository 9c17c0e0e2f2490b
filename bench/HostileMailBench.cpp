// Hostile mail through the real zarn program (release build), against a
// fake MTA and a fake DNS server on 127.0.0.1:
// - BM_HostileSPFRecord: one mail from a sender whose domain serves one of
//   the three SPF records built to make the check ask without end (0: 250
//   mx terms of 40 hosts, 1: includes that repeat themselves, 2: includes
//   and mx terms); the time of the whole session and the DNS questions it
//   cost;
// - BM_RefusedLargeMail: the wait from the end of a 16 MB mail from a
//   black-listed sender to its 554, the mail plain text (0) or HTML only
//   with its content 100 elements deep (1), whose quarantine row holds a
//   text view made from the HTML.
// Not part of the test run.
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/HostileSPFZone.h"
#include "tests/support/SMTPTestClient.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace {

// Long enough for the unbounded checks of older builds.
constexpr int kReplyWaitMs = 3600000;
constexpr size_t kLargeMailBytes = 16 * 1024 * 1024;
constexpr int kNesting = 100;
constexpr size_t kLineBytes = 512 * 1024;

void BM_HostileSPFRecord(benchmark::State& state)
{
    const std::string domain = testsupport::HostileSPFZone::SenderDomain(
        testsupport::HostileSPFZone::kRecordNames[state.range(0)]);
    testsupport::FakeSMTPServer mta;
    testsupport::Gateway gateway;
    testsupport::GatewaySetup setup;
    // The loopback client judged as an outside one: the whole pipeline runs.
    setup.settings = "use_is_routable=0\n";
    setup.database = {{"gray_listing", "0"}};
    if (!gateway.Start(mta.Port(), setup)) {
        state.SkipWithError(gateway.Failure().c_str());
        return;
    }
    gateway.DNS().SetHandler(testsupport::HostileSPFZone::Handler());
    for (auto _ : state) {
        auto client = gateway.Client();
        client->ReadReply();
        client->Command("HELO bench.outside.example");
        client->Command("MAIL FROM:<sender@" + domain + ">");
        client->Command("RCPT TO:<rcpt@local.test>");
        client->Command("DATA");
        if (client->Command("Subject: hello\r\n\r\nA short mail.\r\n.", kReplyWaitMs).substr(0, 3) != "250") {
            state.SkipWithError("the mail was not delivered");
            break;
        }
        client->Command("QUIT");
    }
    const size_t questions = testsupport::HostileSPFZone::CountQuestions(gateway.DNS().Questions());
    state.counters["questions_per_mail"] =
        static_cast<double>(questions) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    gateway.Stop();
}
BENCHMARK(BM_HostileSPFRecord)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string LargeBody(bool html)
{
    std::string body;
    body.reserve(kLargeMailBytes + 1024);
    if (html) {
        // Content nested 100 elements deep, as a hostile sender writes it.
        body += "<html><head><style>p { margin: 0 }</style></head><body><table><tr><td>\r\n";
        for (int level = 0; level < kNesting; ++level) {
            body += "<div class=\"l" + std::to_string(level) + "\">";
        }
        body += "\r\n";
    }
    // Long lines, as a mail written without line breaks comes: every line
    // of it reaches the mail's texts.
    size_t lineStart = body.size();
    for (int offer = 0; body.size() < kLargeMailBytes; ++offer) {
        if (html) {
            body += "<div><p>Offer " + std::to_string(offer) +
                    ": <b>cheap</b> watches &amp; pills &lt;today&gt; only, <a href=\"http://shop.example/\">order "
                    "now</a></p></div>";
        } else {
            body += "Offer " + std::to_string(offer) + " - cheap watches and pills today only, order now at the shop. ";
        }
        if (body.size() - lineStart >= kLineBytes) {
            body += "\r\n";
            lineStart = body.size();
        }
    }
    body += "\r\n";
    if (html) {
        for (int level = 0; level < kNesting; ++level) {
            body += "</div>";
        }
        body += "</td></tr></table></body></html>\r\n";
    }
    return body;
}

void BM_RefusedLargeMail(benchmark::State& state)
{
    const bool html = state.range(0) == 1;
    testsupport::FakeSMTPServer mta;
    testsupport::Gateway gateway;
    testsupport::GatewaySetup setup;
    // The loopback client judged as an outside one: the whole pipeline runs.
    setup.settings = "use_is_routable=0\n";
    setup.database = {{"gray_listing", "0"}};
    setup.blackListed = {"*@spam.example"};
    if (!gateway.Start(mta.Port(), setup)) {
        state.SkipWithError(gateway.Failure().c_str());
        return;
    }
    const std::string header = std::string("From: seller@spam.example\r\nSubject: offer\r\n") +
                               (html ? "Content-Type: text/html; charset=us-ascii\r\n" : "") + "\r\n";
    const std::string body = LargeBody(html);
    for (auto _ : state) {
        auto client = gateway.Client();
        client->ReadReply();
        client->Command("HELO bench.outside.example");
        client->Command("MAIL FROM:<seller@spam.example>");
        client->Command("RCPT TO:<rcpt@local.test>");
        client->Command("DATA");
        client->Send(header + body.substr(0, body.size() - 2));
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = client->Command(".", kReplyWaitMs);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (reply.substr(0, 3) != "554") {
            state.SkipWithError(("the mail was not refused: " + reply).c_str());
            break;
        }
        client->Command("QUIT");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    gateway.Stop();
}
BENCHMARK(BM_RefusedLargeMail)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
