#pragma once
// Base of every table class and of DatabaseManager. Making an object
// attaches it to the one shared connection, which the first object opens
// once the database path is known. Also holds the conventions the table
// classes share: strict ids, rendering rows into page and digest
// templates, and the tagged record that hands one stored mail to a page.
//
// The mail rows (tracking, quarantine, grey listing, delivered, corpus) are
// written through the process-wide group commit, on a connection of its
// own; reads go to a query-only reader, so neither waits behind the other's
// syncs. Housekeeping's purges go through the same writer, one bounded
// batch per transaction, so a mail row waits for at most one of them. Every
// other write runs on the shared connection, one thread at a time, and a
// transaction there is the thread's that began it (SqlConnectionSlot).
//
// Thread safety: the path and the connection slots are process-wide and safe
// from any thread; the static helpers are pure except the digest
// highlight, which is one atomic toggle. An object belongs to the thread
// that made it.

#include "database/GroupCommit.h"
#include "database/SqlLite.h"
#include "framework/DateTime.h"
#include "framework/SettingsTable.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ZarnDatabase : public SqlLite {
public:
    static constexpr int kDefaultViewLength = setting::kViewBodyMax.DefaultInt();
    static constexpr double kNewRowAgeDays = 0.015;
    static constexpr const char* kDigestHighlight = "#eeebd9";

    // How a value is placed into a row template.
    enum class FieldKind {
        kText,        // from a mail, a sender or a user: HTML-escaped
        kEntityText,  // the mail object's entity text: escaped, its entities kept
        kMarkup,      // made by the system (ids, dates, numbers, highlights, links): placed as it is
    };

    struct RowField {
        std::string key;
        std::string value;
        FieldKind kind = FieldKind::kText;
    };

    // Attaches to the shared connection. Throws ZarnDatabaseException
    // "Zarnn database not initialised!!" while no path is set, and
    // SQLiteException when the first open fails.
    ZarnDatabase();

    void Open();

    static void SetDatabasePath(const std::string& path);
    static std::string GetDatabasePath();
    static SqlConnectionSlot& Connection();
    // The group commit that writes the mail rows of every session.
    static GroupCommit& MailWrites();
    // Closes the shared connection, the reader, the settings watch and the
    // mail writer. Never throws.
    static void CloseConnections();
    // Runs the work on the settings watch: a query-only connection of its
    // own, opened on first use, on which SQLite's data version tells whether
    // another connection (of this process or another program) committed to
    // the file since the last look; it never waits for the shared
    // connection. One thread at a time; fresh when the work's connection
    // was opened for it (its data version counts anew). False, with the
    // work not run, while the shared connection is closed. Throws as the
    // work does.
    static bool WithSettingsWatch(const std::function<void(SqlLite& watch, bool fresh)>& work);

    // Row ids in links are the decimal id encoded in Base64: a link's id is
    // the Base64 of its plain number and nothing else (Base64::DecodeStrict,
    // then WholeNumber::ReadId).
    [[nodiscard]] static std::string EncodeId(int id);
    [[nodiscard]] static std::optional<int> DecodeId(std::string_view encoded);

    // One copy of the row template with each "[$key]" placeholder filled by
    // the next field of that key, in one pass: text inside an inserted value
    // is never taken for a placeholder. Placeholders without a field stay.
    [[nodiscard]] static std::string FillRow(std::string_view rowTemplate, const std::vector<RowField>& fields);
    // Escapes the HTML specials and "[", so that no stored text can read as
    // a template tag of the page or digest it is placed into.
    [[nodiscard]] static std::string EscapeHtml(std::string_view text);
    // As EscapeHtml, but a well-formed character reference ("&amp;",
    // "&#233;", "&#xE9;") is kept, so entity text is not escaped twice.
    [[nodiscard]] static std::string EscapeEntityText(std::string_view text);
    // A text longer than limit becomes its first limit - 3 bytes and
    // "...", never cutting a UTF-8 character or a character reference.
    [[nodiscard]] static std::string CutText(std::string_view text, size_t limit);

    // The alternating background of digest rows, shared by every digest of
    // the process: "" first, then "#eeebd9", and so on.
    [[nodiscard]] static std::string NextDigestHighlight();
    // A row is new when it was made less than 0.015 days (21.6 minutes) ago.
    [[nodiscard]] static bool IsNewRow(const fwk::DateTime& created, const fwk::DateTime& now);
    // The creation time as local "%Y-%m-%d %H:%M:%S"; unreadable is not new.
    [[nodiscard]] static bool IsNewRow(const std::string& createdLocalTime);

    // One element "<name>value</name>" of a tagged record. The value is
    // Base64-encoded, so any text (tags, markup, binary) passes unchanged.
    [[nodiscard]] static std::string TaggedElement(std::string_view name, std::string_view value);
    // The decoded value of the first element of that name; nullopt when
    // the record has none.
    [[nodiscard]] static std::optional<std::string> ReadTaggedElement(std::string_view record, std::string_view name);

protected:
    // Runs the statements in the next group commit; returns once they are
    // committed and synced. Throws SQLiteException when they were not
    // stored.
    static void CommitWrite(const GroupCommit::Statements& statements);
    // Runs one delete on the mail writer in a transaction of its own and
    // answers the rows it removed. A failure is logged at Error as
    // "<place> - failed - <error>" and answered with 0.
    static int RemoveRows(const std::string& sql, std::string_view place);

    // Runs the statement; a database failure is logged at Error as
    // "<place> - failed - <error>" and answered with false.
    bool ExecuteOrLog(const std::string& sql, std::string_view place);
    // The same for a write that names its rows (RETURNING): the count of the
    // rows it changed, none after a failure.
    std::optional<int> ChangedRowsOrLog(const std::string& sql, std::string_view place);
    // Counts rows this program changed in a watched table, in the
    // transaction on connection that changed them, so the list watch tells
    // them from another program's (which its copies do not hold yet). A
    // file without the watch's table (an upgrade under way) counts nothing.
    static void CountOwnChanges(SqlLite& connection, const char* table, size_t rows);

    // Counts the row in the rendered-row count and answers the highlight of
    // the pair: odd rows (first, third...) the first value, even the second.
    std::string NextRowHighlight(const std::string& odd, const std::string& even);
};
