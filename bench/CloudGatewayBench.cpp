// Mails per second through the real zarn program (release build) with the
// full pipeline judging an outside client, the cloud check switched off
// against switched on with a fake cloud service on 127.0.0.1 that answers
// at once. One SMTP session sends mail after mail to a fake MTA.
#include "tests/support/FakeCloudServer.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_GatewayMail(benchmark::State& state)
{
    const bool cloud = state.range(0) == 1;
    testsupport::FakeSMTPServer mta;
    testsupport::FakeCloudServer service;
    testsupport::Gateway gateway;
    testsupport::GatewaySetup setup;
    setup.settings = "test_client_ip=203.0.113.7\nmaxProcessThreads=1\n";
    if (cloud) {
        setup.settings += service.Settings();
    }
    setup.database = {{"gray_listing", "0"}};
    if (!gateway.Start(mta.Port(), setup)) {
        state.SkipWithError(gateway.Failure().c_str());
        return;
    }
    auto client = gateway.Client();
    client->ReadReply();
    client->Command("EHLO bench.outside.example");
    int index = 0;
    for (auto _ : state) {
        client->Command("MAIL FROM:<shop@outside.example>");
        client->Command("RCPT TO:<rcpt@local.test>");
        client->Command("DATA");
        client->Send("From: shop@outside.example");
        client->Send("Subject: weekly report " + std::to_string(index));
        client->Send("");
        client->Send("The figures of week " + std::to_string(index++) + " are in the attached table.");
        if (client->Command(".") != "250 2.0.0 Ok: queued") {
            state.SkipWithError("a mail was not delivered");
            break;
        }
    }
    client->Command("QUIT");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["cloud_checks"] = static_cast<double>(service.Checks().size());
    gateway.Stop();
}
BENCHMARK(BM_GatewayMail)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
