#include "database/QuarantineRecipients.h"

#include "database/SqlLite.h"
#include "database/ZarnDatabase.h"

#include <cstdlib>

namespace {

// The time is the row's own, so the index and the row never disagree.
constexpr const char* kInsert =
    "insert or ignore into quarantined_recipient (recipient, quarantined_id, created_date) "
    "select ?, quarantined_id, created_date from quarantined where quarantined_id = ";
constexpr const char* kRowsAfter = "select quarantined_id, email_to from quarantined where quarantined_id > ";
constexpr const char* kHighest = "select ifnull(max(quarantined_id), 0) from quarantined_recipient;";

int64_t ReadId(const std::string& text)
{
    return std::strtoll(text.c_str(), nullptr, 10);
}

// The position of the ">" that closes the address opening at start, or npos.
size_t AddressEnd(std::string_view text, size_t start)
{
    bool quoted = false;
    for (size_t at = start + 1; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted && c == '\\') {
            ++at;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '>' && !quoted) {
            return at;
        }
    }
    return std::string_view::npos;
}

}  // namespace

std::vector<std::string> QuarantineRecipients::Read(std::string_view recipients)
{
    std::vector<std::string> addresses;
    size_t start = recipients.find('<');
    while (start != std::string_view::npos) {
        const size_t end = AddressEnd(recipients, start);
        if (end == std::string_view::npos) {
            break;
        }
        if (end > start + 1) {
            addresses.emplace_back(recipients.substr(start + 1, end - start - 1));
        }
        start = recipients.find('<', end + 1);
    }
    return addresses;
}

void QuarantineRecipients::Add(SqlLite& db, int64_t id, std::string_view recipients)
{
    for (const std::string& address : Read(recipients)) {
        db.Prepare(kInsert + std::to_string(id) + ";");
        db.BindText(1, address);
        db.Step();
        db.Finalize();
    }
}

int64_t QuarantineRecipients::IndexAfter(SqlLite& db, int64_t id, int limit)
{
    SqlRows rows;
    db.RunQuery(rows, kRowsAfter + std::to_string(id) + " order by quarantined_id limit " + std::to_string(limit) +
                          ";");
    int64_t last = id;
    for (const SqlRow& row : rows) {
        last = ReadId(row[0].second);
        Add(db, last, row[1].second);
    }
    return last;
}

int64_t QuarantineRecipients::HighestIndexed(SqlLite& db)
{
    SqlRows rows;
    if (db.RunQuery(rows, kHighest) != 1) {
        return 0;
    }
    return ReadId(rows.front().front().second);
}

bool QuarantineRecipients::CatchUp(const std::function<bool()>& stopped)
{
    int64_t next = 0;
    bool first = true;
    while (!stopped()) {
        int64_t last = 0;
        ZarnDatabase::MailWrites().Write(ZarnDatabase::GetDatabasePath(), [&](SqlLite& db) {
            if (first) {
                next = HighestIndexed(db);
            }
            last = IndexAfter(db, next, kCatchUpBatch);
        });
        first = false;
        if (last == next) {
            return true;
        }
        next = last;
    }
    return false;
}
