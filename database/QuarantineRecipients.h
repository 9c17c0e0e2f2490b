#pragma once
// The quarantine's index of recipients (table `quarantined_recipient`): one
// row per address a quarantined mail was sent to, with the mail's id and
// time, so that one user's mail is found without reading the others'. The
// quarantine fills it when it stores a mail; triggers of the table delete a
// mail's rows with the mail and follow a change of its time. Rows another
// program wrote into the quarantine are indexed by CatchUp.
//
// Stateless; Add and IndexAfter run on the connection they are given,
// CatchUp on the mail writer. Safe from any thread.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class SqlLite;

class QuarantineRecipients {
public:
    static constexpr const char* kTable = "quarantined_recipient";
    static constexpr int kCatchUpBatch = 5000;

    // The addresses of a stored recipient text, each the inside of one
    // "<...>" (a quoted local part read whole, brackets and blanks in it
    // included), in order; text outside brackets names nobody.
    [[nodiscard]] static std::vector<std::string> Read(std::string_view recipients);

    // Indexes the recipients of the quarantined row id, stored as
    // recipients. Throws SQLiteException.
    static void Add(SqlLite& db, int64_t id, std::string_view recipients);
    // Indexes up to limit rows of the quarantine after id, in id order;
    // answers the last id read (id itself when none was left). Throws
    // SQLiteException.
    [[nodiscard]] static int64_t IndexAfter(SqlLite& db, int64_t id, int limit);
    // The highest quarantined id the index holds, 0 when none.
    [[nodiscard]] static int64_t HighestIndexed(SqlLite& db);

    // Indexes the quarantined rows above the highest one indexed, a batch
    // per transaction, until none is left or stopped() says so. Answers
    // whether it got to the end. Throws SQLiteException.
    [[nodiscard]] static bool CatchUp(const std::function<bool()>& stopped);
};
