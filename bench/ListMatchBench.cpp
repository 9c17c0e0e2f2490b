// What the list tables cost one mail in the pipeline: the client address
// against the trusted, white and black IP lists, the senders against the
// white and black address lists (plain and wildcard), the recipient against
// the bypass list and the local domains, the sender against the grey-listing
// friends, and the mail's texts against the custom white and black rules.
// Every list holds 10,000 entries and the mail matches none of them, so
// every lookup walks its whole list, as it does for most mails.
#include "bench/BenchDatabase.h"
#include "database/BlackListingIPTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/DatabaseManager.h"
#include "database/DomainTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "mail/FilterText.h"
#include "database/GrayListingFriendsTable.h"
#include "database/TrustedIPTable.h"
#include "database/WhiteListingIPTable.h"
#include "database/WhiteListingTable.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <map>
#include <string>

namespace {

// One database is filled with rows for ten list tables the first time a benchmark asks for it, and
// later benchmarks reuse it. The database benchmarks check that it is ready, build one fixed mail
// outside the timed loop, then time table lookups against that mail. Rule searches read the mail's
// texts through a callback, so the mail must outlive the fields object made from it. The
// regular-expression benchmark needs no database and runs on rule objects it builds itself.
constexpr int kEntries = 10000;
constexpr int kRegexRules = 100;

// "<n>" in the value stands for the row number.
std::string FillStatement(const std::string& table, const std::string& columns, const std::string& values,
                          int count = kEntries)
{
    // The values argument is an SQL expression evaluated per row, with column i running from 1 to
    // count; a count of 3 gives rows 1, 2 and 3. The first row comes before the limit is tested,
    // so a count of 0 still inserts one. Arguments are pasted in unescaped and must be valid SQL
    // fragments.
    return "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count) +
           ") insert into " + table + " (" + columns + ") select " + values + " from n;";
}

struct Mail {
    std::map<FilterFields::Text, std::string> texts;
    // Kept in network byte order, as inet_aton writes it.
    uint32_t client = 0;
};

// Fills every text the benchmarks read, because FieldsOf looks them up with at(), which throws for
// a key that is absent. A new filter field used by a rule needs its text here too.
Mail MakeMail()
{
    Mail mail;
    std::string headers = "Received: from mx.sender.example (mx.sender.example [203.0.113.9])\r\n"
                          "\tby gateway.example.org with SMTP id 4711; Tue, 11 Jun 2024 10:00:00 +0000\r\n"
                          "From: Alice Sender <alice@sender.example>\r\n"
                          "To: Bob Receiver <bob@example.org>\r\n"
                          "Subject: Minutes of the quarterly planning meeting\r\n"
                          "Date: Tue, 11 Jun 2024 10:00:00 +0000\r\n"
                          "Message-ID: <20240611100000.4711@sender.example>\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: text/plain; charset=us-ascii\r\n";
    std::string body;
    for (int i = 0; i < 60; ++i) {
        body += "Line " + std::to_string(i) +
                " of the minutes: the team reviewed the schedule and agreed next steps.\r\n";
    }
    using Text = FilterFields::Text;
    mail.texts[Text::kMailFrom] = "alice@sender.example";
    mail.texts[Text::kHeaderFrom] = "alice@sender.example";
    mail.texts[Text::kTo] = "<bob@example.org>";
    mail.texts[Text::kSubject] = "Minutes of the quarterly planning meeting";
    mail.texts[Text::kHeaders] = headers;
    mail.texts[Text::kBody] = body;
    // The headers already end in a line break, so the extra one forms the empty line that
    // separates them from the body.
    mail.texts[Text::kRaw] = headers + "\r\n" + body;
    mail.texts[Text::kShownHeaders] = FilterText::ShownHeader(headers);
    // Reads the raw text back from the map, so it must come after the assignment above; operator[]
    // would otherwise insert and pass an empty string.
    mail.texts[Text::kShownBody] = FilterText::ShownBody(mail.texts[Text::kRaw]);
    in_addr address{};
    inet_aton("203.0.113.9", &address);
    mail.client = address.s_addr;
    return mail;
}

// A database in a temporary folder with every list at 10,000 entries.
class ListDatabase {
public:
    ListDatabase()
    {
        // Leaves the tables unfilled; the benchmarks see the same IsReady() and skip.
        if (!m_database.IsReady()) {
            return;
        }
        DatabaseManager database;
        // One transaction spans all the inserts, so they are committed together rather than
        // statement by statement.
        database.BeginTransaction();
        database.Execute(FillStatement("white_listing", "group_id, value",
                                       "7, 'user' || i || '@white' || (i % 97) || '.example'"));
        // These are the only generated values with an asterisk.
        database.Execute(FillStatement("black_listing", "group_id, value", "9, '*@spam' || i || '.example'"));
        database.Execute(FillStatement("bypass", "group_id, value", "10, 'rcpt' || i || '@example.org'"));
        database.Execute(FillStatement("gray_listing_friends", "group_id, value",
                                       "8, 'friend' || i || '@mail' || (i % 89) || '.example'"));
        database.Execute(FillStatement("domains", "domain", "'domain' || i || '.example'"));
        for (const char* table : {"trusted_ip", "white_listing_ip", "black_listing_ip"}) {
            database.Execute(FillStatement(table, "group_id, ip, description",
                                           "6, '10.' || (i / 256) || '.' || (i % 256) || case when i % 2 = 0 then "
                                           "'.0/24' else '.7' end, 'entry ' || i"));
        }
        for (const char* table : {"filter_white_listing", "filter_black_listing"}) {
            // The header type cycles through 1 to 6, so row 8 gets type 3. Each value is two lines
            // joined by a line break, such as "phrase 8" and "word8".
            database.Execute(FillStatement(table, "email_header_type_id, search_type_id, description, value",
                                           "1 + i % 6, 1, 'rule ' || i, "
                                           "'phrase ' || i || char(13, 10) || 'word' || i"));
        }
        database.CommitTransaction();
        // Each list loads on its first lookup after a write.
        WhiteListingTable().Delete(0);
        // The rows went in as plain SQL through DatabaseManager, so every table class still needs
        // a write of its own after the commit.
        BlackListingTable().Delete(0);
        BypassTable().Delete(0);
        // This table is given a text instead of a number; "none" equals no generated friend
        // address.
        GrayListingFriendsTable().Delete("none");
        DomainTable().Delete(0);
        TrustedIPTable().Delete(0);
        WhiteListingIPTable().Delete(0);
        BlackListingIPTable().Delete(0);
        FilterWhiteListingTable().Delete(0);
        FilterBlackListingTable().Delete(0);
    }

    bool IsReady() const { return m_database.IsReady(); }

private:
    bench::BenchDatabase m_database;
};

// The local static is built on the first call and lives until the program ends. The table classes
// take no handle to it, so a benchmark must call this before using them.
ListDatabase& Database()
{
    static ListDatabase database;
    return database;
}

FilterFields FieldsOf(const Mail& mail)
{
    // Holds the mail by reference, so passing a temporary would leave the callback dangling.
    return FilterFields([&mail](FilterFields::Text text) { return mail.texts.at(text); });
}

void BM_IPLists(benchmark::State& state)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const Mail mail = MakeMail();
    for (auto _ : state) {
        // Table objects are constructed anew for each lookup, so their construction is part of the
        // measured time. DoNotOptimize keeps the compiler from dropping a lookup whose result goes
        // unused.
        benchmark::DoNotOptimize(TrustedIPTable().Match(mail.client));
        benchmark::DoNotOptimize(WhiteListingIPTable().Match(mail.client));
        benchmark::DoNotOptimize(BlackListingIPTable().Match(mail.client));
    }
}
BENCHMARK(BM_IPLists);

void BM_AddressLists(benchmark::State& state)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const Mail mail = MakeMail();
    const std::string& sender = mail.texts.at(FilterFields::Text::kMailFrom);
    const std::string& headerFrom = mail.texts.at(FilterFields::Text::kHeaderFrom);
    const std::string recipient = "bob@example.org";
    const bool wildcard = state.range(0) != 0;
    for (auto _ : state) {
        // Both senders hold the same address here, yet each is looked up. With the three lookups
        // below, one iteration makes seven.
        for (const std::string* text : {&sender, &headerFrom}) {
            benchmark::DoNotOptimize(wildcard ? WhiteListingTable().SearchWildcard(*text)
                                              : WhiteListingTable().Search(*text));
            benchmark::DoNotOptimize(wildcard ? BlackListingTable().SearchWildcard(*text)
                                              : BlackListingTable().Search(*text));
        }
        benchmark::DoNotOptimize(wildcard ? BypassTable().SearchWildcard(recipient) : BypassTable().Search(recipient));
        // This lookup and the next are the same in both modes, so the difference between the two
        // runs comes from the other five.
        benchmark::DoNotOptimize(DomainTable().Find("example.org"));
        benchmark::DoNotOptimize(GrayListingFriendsTable().Search(sender));
    }
}
BENCHMARK(BM_AddressLists)->Arg(0)->Arg(1)->ArgName("wildcard");

void BM_CustomFilters(benchmark::State& state)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const Mail mail = MakeMail();
    std::string result;
    for (auto _ : state) {
        // Built inside the loop, so its cost counts and nothing it keeps carries over to the next
        // iteration; both searches share it, as they do for one mail.
        FilterFields fields = FieldsOf(mail);
        benchmark::DoNotOptimize(FilterWhiteListingTable().Search(fields, result));
        benchmark::DoNotOptimize(FilterBlackListingTable().Search(fields, result));
    }
}
BENCHMARK(BM_CustomFilters);

// Everything above, once, as one mail meets it.
void BM_WholeMail(benchmark::State& state)
{
    if (!Database().IsReady()) {
        state.SkipWithError("no database");
        return;
    }
    const Mail mail = MakeMail();
    const std::string& sender = mail.texts.at(FilterFields::Text::kMailFrom);
    std::string result;
    for (auto _ : state) {
        // An iteration makes twelve lookups, using plain Search for the address lists, so wildcard
        // matching is not in this figure.
        benchmark::DoNotOptimize(TrustedIPTable().Match(mail.client));
        benchmark::DoNotOptimize(DomainTable().Find("example.org"));
        benchmark::DoNotOptimize(WhiteListingIPTable().Match(mail.client));
        benchmark::DoNotOptimize(WhiteListingTable().Search(sender));
        // The header sender is the same address in this mail, so repeating the search stands for
        // looking up both.
        benchmark::DoNotOptimize(WhiteListingTable().Search(sender));
        // Serves the white rules here and the black rules further down.
        FilterFields fields = FieldsOf(mail);
        benchmark::DoNotOptimize(FilterWhiteListingTable().Search(fields, result));
        benchmark::DoNotOptimize(BlackListingIPTable().Match(mail.client));
        benchmark::DoNotOptimize(BlackListingTable().Search(sender));
        benchmark::DoNotOptimize(BlackListingTable().Search(sender));
        benchmark::DoNotOptimize(FilterBlackListingTable().Search(fields, result));
        benchmark::DoNotOptimize(BypassTable().Search("bob@example.org"));
        benchmark::DoNotOptimize(GrayListingFriendsTable().Search(sender));
    }
}
BENCHMARK(BM_WholeMail);

// Regular-expression rules are compiled once, at load; each is tried on
// every line of the text it searches.
void BM_RegexRulesOverBody(benchmark::State& state)
{
    const Mail mail = MakeMail();
    std::vector<Pointer<FilterBlackListItem>> rules;
    for (int i = 0; i < kRegexRules; ++i) {
        // Rule 7 searches for "schedule (was|is) 7[a-z]+". Every body line contains "schedule
        // and", so the expression gets past the first word and fails at the group, which costs
        // more than a line without that word.
        rules.push_back(MakePointer<FilterBlackListItem>(i, static_cast<int>(FilterField::kBody),
                                                         static_cast<int>(FilterSearch::kRegularExpression),
                                                         "rule", "schedule (was|is) " + std::to_string(i) + "[a-z]+"));
    }
    for (auto _ : state) {
        FilterFields fields = FieldsOf(mail);
        for (const auto& rule : rules) {
            benchmark::DoNotOptimize(rule->Matches(fields));
        }
    }
    // Counts rule trials, not mails: 10 iterations report 1,000 items, while the time per
    // iteration covers all 100 rules.
    state.SetItemsProcessed(state.iterations() * kRegexRules);
}
BENCHMARK(BM_RegexRulesOverBody);

}  // namespace
