// What the mail store costs a mail on the SMTP path: the grey-listing
// window search that every mail reaching grey listing runs (on a table of
// 10,000 waiting mails, the mail's own row among them), and storing a
// 10 KB spam mail in the quarantine (prepared insert with bound values,
// cache off), alone and from many sessions at once: those share their
// commits, so rows per second should grow with the sessions. The database
// is a file in /tmp with the service's own durability settings, so an
// insert includes its commit and sync. Last, the corpus row every judged
// mail writes, for a new subject and for another copy of a stored one.
#include "bench/BenchDatabase.h"
#include "bench/SampleMail.h"
#include "database/BayesianTable.h"
#include "database/DatabaseManager.h"
#include "database/GrayListingTable.h"
#include "database/QuarantinedTable.h"
#include "database/TrackTable.h"
#include "mail/Email.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

constexpr int kWaitingMails = 10000;

Pointer<Email> SampleMail()
{
    std::string raw;
    for (const std::string& line : bench::MakeSampleHtmlMail()) {
        raw += line + "\r\n";
    }
    auto mail = MakePointer<Email>(true, false, true);
    mail->SetMailFrom("<news@shop.example.org>");
    mail->AddRecipient("<john.doe@example.net>");
    mail->SetSourceIp(0x0902000A);
    mail->CreateFromRaw(raw);
    mail->SetQuarantinedBy(3);
    mail->Signature();
    return mail;
}

class MailStoreDatabase {
public:
    MailStoreDatabase()
    {
        if (!m_database.IsReady()) {
            return;
        }
        DatabaseManager database;
        database.BeginTransaction();
        database.Execute("with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                         std::to_string(kWaitingMails) +
                         ") insert into gray_listing (email_md5, email_from, email_to, email_subject, email_body, "
                         "created_date) select lower(hex(randomblob(16))), 'sender' || i || '@example.com', "
                         "'<user@example.org>', 'subject ' || i, 'raw mail ' || i, "
                         "datetime('now', '-' || (i % 300) || ' minutes') from n;");
        database.CommitTransaction();
        m_mail = SampleMail();
        GrayListingTable("").Add(m_mail);
        database.Execute("update gray_listing set created_date = datetime('now', '-10 minutes') "
                         "where gray_id = (select max(gray_id) from gray_listing);");
    }

    bool IsReady() const { return m_database.IsReady(); }
    const Pointer<Email>& Mail() const { return m_mail; }

private:
    bench::BenchDatabase m_database;
    Pointer<Email> m_mail;
};

MailStoreDatabase& Database()
{
    static MailStoreDatabase database;
    return database;
}

void BM_GreyListingCheck(benchmark::State& state)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const Pointer<Email>& mail = Database().Mail();
    int found = 0;
    for (auto _ : state) {
        found = GrayListingTable("").Search(mail);
        benchmark::DoNotOptimize(found);
    }
    if (found <= 0) {
        state.SkipWithError("the waiting mail was not found");
    }
}
BENCHMARK(BM_GreyListingCheck);

void BM_QuarantineInsert(benchmark::State& state)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const Pointer<Email>& mail = Database().Mail();
    for (auto _ : state) {
        benchmark::DoNotOptimize(QuarantinedTable("").Add(mail));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(mail->GetRaw().size()));
}
BENCHMARK(BM_QuarantineInsert);

// One tracking row per iteration and thread; the rate is rows per second
// over all threads.
void BM_TrackingRowFromConcurrentSessions(benchmark::State& state)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const Pointer<Email> mail = SampleMail();
    mail->SetStatus(Email::kStatusDelivered);
    for (auto _ : state) {
        TrackTable("").Add(mail);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TrackingRowFromConcurrentSessions)->Threads(1)->Threads(8)->Threads(32)->UseRealTime();

// The Bayesian step's write for a judged mail: a mail with a subject of its
// own is a new corpus row (0); a copy of a stored subject, as a newsletter
// sent to each reader on its own, adds its reader to that row (1), whose
// list grows to 1,000 addresses and is then searched for every copy.
void BM_CorpusAdd(benchmark::State& state)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    constexpr int kReaders = 1000;
    const bool copies = state.range(0) != 0;
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ++n;
        const std::string subject = copies ? "Weekly news" : "Offer number " + std::to_string(n);
        auto mail = MakePointer<Email>(true, false, true);
        mail->SetMailFrom("<news@shop.example.org>");
        mail->AddRecipient("<reader" + std::to_string(n % kReaders) + "@example.net>");
        mail->CreateFromRaw("From: <news@shop.example.org>\r\nSubject: " + subject +
                            "\r\n\r\nThis week in the shop: new arrivals and a few offers.\r\n");
        (void)mail->GetSubject();
        state.ResumeTiming();
        benchmark::DoNotOptimize(BayesianTable().Add(mail, BayesianTable::kGood));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CorpusAdd)->Arg(0)->Arg(1);

}  // namespace
