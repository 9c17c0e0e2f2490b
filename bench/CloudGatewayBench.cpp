// Mails per second through the real zarn program (release build) with the
// full pipeline judging the loopback client as an outside one, the cloud
// check switched off against switched on with a fake cloud service on
// 127.0.0.1 that answers at once. One SMTP session sends mail after mail
// to a fake MTA; every mail is new, so each one is asked.
#include "tests/support/FakeCloudServer.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_GatewayMail(benchmark::State& state)
{
    // 0: cloud off; 1: on, a new connection and login per mail (the
    // default, as the queue is empty after each); 2: on, connection kept.
    const bool cloud = state.range(0) >= 1;
    testsupport::FakeSMTPServer mta;
    testsupport::FakeCloudServer service;
    testsupport::Gateway gateway;
    testsupport::GatewaySetup setup;
    // The loopback client judged as an outside one: the whole pipeline runs.
    setup.settings = "use_is_routable=0\nmaxProcessThreads=1\n";
    if (cloud) {
        setup.settings += service.Settings();
    }
    if (state.range(0) == 2) {
        setup.settings += "qpv_disconnect_queue_emtpy=0\n";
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
        // The data in one write, as an MTA sends it: small writes one after
        // another would wait for delayed acknowledgements.
        const std::string week = std::to_string(index++);
        if (client->Command("From: shop@outside.example\r\nSubject: weekly report " + week +
                            "\r\n\r\nThe figures of week " + week + " are in the attached table.\r\n.") !=
            "250 2.0.0 Ok: queued") {
            state.SkipWithError("a mail was not delivered");
            break;
        }
    }
    client->Command("QUIT");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.counters["cloud_checks"] = static_cast<double>(service.Checks().size());
    gateway.Stop();
}
BENCHMARK(BM_GatewayMail)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
