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
//   text view made from the HTML;
// - BM_LongLinkHost: one mail from a client outside the site whose one link
//   host is made long with labels in front of a listed one (4, 16, 64 or
//   256 KB), under one or three URI zones (the last lists it), five mails
//   in a program of its own: the wait from the end of each to its 554,
//   the peak resident size above the idle one, and the questions the zones
//   were asked per mail. ZARN_BENCH_BINARY names another build of the
//   program to measure instead (the version before).
// Not part of the test run.
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/HostileSPFZone.h"
#include "tests/support/SMTPTestClient.h"

#include "database/DatabaseManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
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

// "VmRSS" or "VmHWM" of a process, in MB; 0 when unknown.
double MemoryMb(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) {
            return std::stod(line.substr(field.size() + 1)) / 1024.0;
        }
    }
    return 0;
}

// One session with one mail whose body is a line with a link to the host;
// the reply to its end, and the seconds from its sending to the reply.
std::string SendLink(const testsupport::Gateway& gateway, const std::string& host, double& seconds)
{
    auto client = gateway.Client();
    client->ReadReply();
    client->Command("EHLO bench.outside.example");
    client->Command("MAIL FROM:<seller@outside.example>");
    client->Command("RCPT TO:<rcpt@local.test>");
    client->Command("DATA");
    // The end goes with the mail: a dot sent alone would wait for the
    // acknowledgement of the text before it (Nagle), some 40 ms.
    const auto start = std::chrono::steady_clock::now();
    client->Send("From: seller@outside.example\r\nSubject: offer\r\n\r\nsee http://" + host + "/x now\r\n.");
    const std::string reply = client->ReadReply(kReplyWaitMs);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    client->Command("QUIT");
    return reply;
}

void BM_LongLinkHost(benchmark::State& state)
{
    const std::string listed = "spam-site.example";
    const size_t hostBytes = static_cast<size_t>(state.range(0)) * 1024;
    const bool threeZones = state.range(1) == 3;
    const char* binary = std::getenv("ZARN_BENCH_BINARY");
    std::string host;
    while (host.size() + listed.size() < hostBytes) {
        host += "a.";
    }
    host += listed;
    testsupport::FakeSMTPServer mta;
    testsupport::Gateway gateway;
    testsupport::GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\nuse_rbl_to_vl=0\n";
    setup.database = {{"gray_listing", "0"}};
    setup.binary = binary != nullptr ? binary : "";
    if (threeZones) {
        setup.seed = [] {
            DatabaseManager().Execute(
                "insert into rbl_list (group_id, value, type, active) values "
                "(5, 'uri2.rbl.invalid', 1, 1), (5, 'uri3.rbl.invalid', 1, 1);");
        };
    }
    if (!gateway.Start(mta.Port(), setup)) {
        state.SkipWithError(gateway.Failure().c_str());
        return;
    }
    gateway.DNS().AddA(listed + "." + (threeZones ? "uri3.rbl.invalid" : "uri.rbl.invalid"), "127.0.0.2");
    double seconds = 0;
    // The threads and caches a mail needs exist before the idle size is read.
    if (SendLink(gateway, listed, seconds).substr(0, 3) != "554") {
        state.SkipWithError("the listed host was not refused");
        return;
    }
    const double idleMb = MemoryMb(gateway.ProcessId(), "VmRSS");
    const size_t asked = gateway.DNS().Questions().size();
    for (auto _ : state) {
        const std::string reply = SendLink(gateway, host, seconds);
        state.SetIterationTime(seconds);
        if (reply.substr(0, 3) != "554") {
            state.SkipWithError(("the long host was not refused: " + reply).c_str());
            break;
        }
    }
    size_t questions = 0;
    const auto all = gateway.DNS().Questions();
    for (size_t index = asked; index < all.size(); ++index) {
        questions += all[index].name.find(".uri") != std::string::npos ? 1 : 0;
    }
    state.counters["peak_above_idle_mb"] = MemoryMb(gateway.ProcessId(), "VmHWM") - idleMb;
    state.counters["uri_questions_per_mail"] =
        static_cast<double>(questions) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
    gateway.Stop();
}
BENCHMARK(BM_LongLinkHost)
    ->ArgsProduct({{4, 16, 64, 256}, {1, 3}})
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

}  // namespace
