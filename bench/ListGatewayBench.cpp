// Long lists through the real zarn program (release build), the client
// judged as an outside one so every mail meets the lists:
// - BM_MillionValuesFromAnotherProgram: 1,000,000 black-list values that
//   another program (a connection of its own, as sqlite3) commits in one
//   transaction; the seconds until a mail from one of them is refused, and
//   the program's resident memory then and at its peak.
// - BM_StopDuringARebuild: the same million values, and a stop asked for
//   while the list watch builds their copy: the seconds the stop took, and
//   whether the log named the build it abandoned.
// - BM_MailThatMakesAFriend: every mail comes from a new sender whose SPF
//   record names the client, so the mail makes a grey-listing friend; the
//   reply to its end of data with none stored and with 100,000 stored.
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRefused = "554 Rejected, possibly spam.";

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

std::string SendMail(testsupport::Gateway& gateway, const std::string& from)
{
    auto client = gateway.Client();
    client->ReadReply();
    client->Command("EHLO bench.outside.example");
    client->Command("MAIL FROM:<" + from + ">");
    client->Command("RCPT TO:<rcpt@local.test>");
    client->Command("DATA");
    const std::string reply =
        client->Command("From: " + from + "\r\nSubject: weekly report\r\n\r\nThe figures are attached.\r\n.");
    client->Command("QUIT");
    return reply;
}

std::string FillStatement(const std::string& table, const std::string& values, int count)
{
    return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) +
           ") insert into " + table + " (group_id, value) select " + values + " from n;";
}

void BM_MillionValuesFromAnotherProgram(benchmark::State& state)
{
    constexpr int kValues = 1000000;
    for (auto _ : state) {
        testsupport::FakeSMTPServer mta;
        testsupport::Gateway gateway;
        testsupport::GatewaySetup setup;
        setup.settings = "test_client_ip=203.0.113.7\n";
        setup.database = {{"gray_listing", "0"}};
        if (!gateway.Start(mta.Port(), setup)) {
            state.SkipWithError(gateway.Failure().c_str());
            return;
        }
        const std::string listed = "sender" + std::to_string(kValues / 2) + "@bad.example";
        if (SendMail(gateway, listed) != kQueued) {
            state.SkipWithError("the sender was refused before it was listed");
            return;
        }
        const double idleMb = MemoryMb(gateway.ProcessId(), "VmRSS");
        gateway.Execute(FillStatement("black_listing", "9, 'sender' || i || '@bad.example'", kValues));
        const auto committed = std::chrono::steady_clock::now();
        // Asked again every 50 ms, so the asking leaves the program the
        // machine.
        while (SendMail(gateway, listed) != kRefused) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - committed;
        state.SetIterationTime(taken.count());
        state.counters["seconds_to_use"] = taken.count();
        state.counters["idle_mb"] = idleMb;
        state.counters["resident_mb"] = MemoryMb(gateway.ProcessId(), "VmRSS");
        state.counters["peak_mb"] = MemoryMb(gateway.ProcessId(), "VmHWM");
        gateway.Stop();
    }
}
BENCHMARK(BM_MillionValuesFromAnotherProgram)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_StopDuringARebuild(benchmark::State& state)
{
    constexpr int kValues = 1000000;
    for (auto _ : state) {
        testsupport::FakeSMTPServer mta;
        testsupport::Gateway gateway;
        testsupport::GatewaySetup setup;
        setup.settings = "test_client_ip=203.0.113.7\n";
        setup.database = {{"gray_listing", "0"}};
        if (!gateway.Start(mta.Port(), setup)) {
            state.SkipWithError(gateway.Failure().c_str());
            return;
        }
        gateway.Execute(FillStatement("black_listing", "9, 'sender' || i || '@bad.example'", kValues));
        // The watch looks within a second and builds for about one more.
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const auto asked = std::chrono::steady_clock::now();
        const int status = gateway.Stop();
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - asked;
        state.SetIterationTime(taken.count());
        state.counters["stop_seconds"] = taken.count();
        state.counters["exit_status"] = status;
        const auto messages = gateway.LogMessages();
        state.counters["build_abandoned"] = static_cast<double>(
            std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
                return message.find("the list builds under way end unfinished") != std::string::npos;
            }));
    }
}
BENCHMARK(BM_StopDuringARebuild)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_MailThatMakesAFriend(benchmark::State& state)
{
    const int stored = static_cast<int>(state.range(0));
    testsupport::FakeSMTPServer mta;
    testsupport::Gateway gateway;
    testsupport::GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\n";
    setup.database = {{"gray_listing", "1"}};
    if (!gateway.Start(mta.Port(), setup)) {
        state.SkipWithError(gateway.Failure().c_str());
        return;
    }
    gateway.DNS().AddTXT("outside.example", {"v=spf1 ip4:203.0.113.0/28 -all"});
    if (stored > 0) {
        gateway.Execute(FillStatement("gray_listing_friends", "8, 'friend' || i || '@stored.example'", stored));
        // The list watch takes them in within a second or two.
        while (SendMail(gateway, "friend1@stored.example") != kQueued) {
        }
    }
    std::vector<double> replies;
    int sender = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const std::string reply = SendMail(gateway, "new" + std::to_string(sender++) + "@outside.example");
        const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
        if (reply != kQueued) {
            state.SkipWithError(("a new friend's mail was answered " + reply).c_str());
            break;
        }
        state.SetIterationTime(taken.count());
        replies.push_back(taken.count() * 1000);
    }
    std::sort(replies.begin(), replies.end());
    if (!replies.empty()) {
        state.counters["median_ms"] = replies[replies.size() / 2];
        state.counters["p99_ms"] = replies[replies.size() * 99 / 100];
        state.counters["max_ms"] = replies.back();
    }
    gateway.Stop();
}
BENCHMARK(BM_MailThatMakesAFriend)
    ->ArgName("friends")
    ->Arg(0)
    ->Arg(100000)
    ->Iterations(500)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
