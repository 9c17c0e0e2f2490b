// What the DNS steps of the pipeline cost a mail, against a DNS server on
// 127.0.0.1 (so the figures are the client's own cost plus a loopback round
// trip, not a real resolver's latency): the block-list filter with the three
// seeded zones (two IP lists, one URI list) for a client no list knows and a
// link host with two parent domains (five questions), for a client the
// first IP list knows (two questions), and a client already in the cache
// (no question); the SPF check for a record whose ip4 term passes (one
// question) and for one that passes only through an include after a and mx
// terms; and the grey-listing friends lookup that spares a known sender
// the SPF check.
#include "bench/BenchDatabase.h"
#include "database/GrayListingFriendsTable.h"
#include "engine/RBLFilter.h"
#include "engine/SPFCheck.h"
#include "framework/Config.h"
#include "mail/Email.h"
#include "tests/support/FakeDNSServer.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr uint32_t kUnlistedClient = 0x077100CB;  // 203.0.113.7 in network order
constexpr uint32_t kListedClient = 0x087100CB;    // 203.0.113.8

class DNSFixture {
public:
    DNSFixture()
    {
        Config::Set("use_dns_servers", "1");
        Config::Set("dns_server1", m_dns.Server());
        m_dns.AddA("8.113.0.203.ip1.rbl.invalid", "127.0.0.2");
        m_dns.AddTXT("pass.example", {"v=spf1 ip4:203.0.113.0/24 -all"});
        m_dns.AddTXT("chain.example", {"v=spf1 a mx include:spf.partner.example -all"});
        m_dns.AddA("chain.example", "198.51.100.1");
        m_dns.AddMX("chain.example", 10, "mx.chain.example");
        m_dns.AddA("mx.chain.example", "198.51.100.2");
        m_dns.AddTXT("spf.partner.example", {"v=spf1 ip4:203.0.113.0/24 -all"});
        if (m_database.IsReady()) {
            GrayListingFriendsTable().New("friend@pass.example");
        }
    }

    bool IsReady() const { return m_database.IsReady(); }

private:
    bench::BenchDatabase m_database;
    testsupport::FakeDNSServer m_dns;
};

DNSFixture& Fixture()
{
    static DNSFixture fixture;
    return fixture;
}

Pointer<Email> MakeMail(uint32_t client)
{
    auto mail = MakePointer<Email>(true, false, true);
    mail->SetSourceIp(client);
    mail->Create("<news@shop.example.org>", "<rcpt@local.test>", "offer",
                 "From: news@shop.example.org\r\nSubject: offer\r\n\r\n",
                 "Our offer\r\nsee http://x.spam.example.net/deal today.\r\n");
    return mail;
}

void BM_RBLFilterNotListed(benchmark::State& state)
{
    if (!Fixture().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const Pointer<Email> mail = MakeMail(kUnlistedClient);
    RBLFilter filter;
    std::string listName;
    for (auto _ : state) {
        filter.Filter(listName, mail);
        benchmark::DoNotOptimize(listName);
    }
    if (!listName.empty()) {
        state.SkipWithError("the client was listed");
    }
}
BENCHMARK(BM_RBLFilterNotListed)->UseRealTime();

void BM_RBLFilterListedCacheMiss(benchmark::State& state)
{
    if (!Fixture().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const Pointer<Email> mail = MakeMail(kListedClient);
    RBLFilter filter;
    std::string listName;
    for (auto _ : state) {
        mail->SetKnownSpam(false);
        filter.Filter(listName, mail);
        benchmark::DoNotOptimize(listName);
    }
    if (listName != "ip1.rbl.invalid") {
        state.SkipWithError("the client was not listed");
    }
}
BENCHMARK(BM_RBLFilterListedCacheMiss)->UseRealTime();

void BM_RBLCacheHit(benchmark::State& state)
{
    // A cached listing belongs to a zone of the database's list.
    if (!Fixture().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const Pointer<Email> mail = MakeMail(kListedClient);
    RBLFilter::AddToCache(mail, "ip1.rbl.invalid");
    bool found = false;
    for (auto _ : state) {
        found = RBLFilter::FindInCache(mail);
        benchmark::DoNotOptimize(found);
    }
    if (!found) {
        state.SkipWithError("the cache missed");
    }
}
BENCHMARK(BM_RBLCacheHit);

void SPFBench(benchmark::State& state, const std::string& sender)
{
    if (!Fixture().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    bool pass = false;
    for (auto _ : state) {
        pass = SPFCheck("203.0.113.7", sender, "helo.example", 0, "").GetResult();
        benchmark::DoNotOptimize(pass);
    }
    if (!pass) {
        state.SkipWithError("SPF did not pass");
    }
}

void BM_SPFCheckIP4(benchmark::State& state)
{
    SPFBench(state, "<news@pass.example>");
}
BENCHMARK(BM_SPFCheckIP4)->UseRealTime();

void BM_SPFCheckThroughInclude(benchmark::State& state)
{
    SPFBench(state, "<news@chain.example>");
}
BENCHMARK(BM_SPFCheckThroughInclude)->UseRealTime();

void BM_SPFFriendCacheHit(benchmark::State& state)
{
    if (!Fixture().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    int id = 0;
    for (auto _ : state) {
        id = GrayListingFriendsTable().Search("friend@pass.example");
        benchmark::DoNotOptimize(id);
    }
    if (id == 0) {
        state.SkipWithError("the friend was not found");
    }
}
BENCHMARK(BM_SPFFriendCacheHit);

}  // namespace
