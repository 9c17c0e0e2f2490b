#pragma once
// The settings the pages edit and the service reads: the table `configure`
// and a process-wide copy of it in memory. A setting without a row reads as
// its default in the settings table. Writes go to the table, then to the
// copy, and move a change count that threads compare with the value they
// last saw to know when to re-read.
//
// Other writers of the file (zarn_setup, sqlite3, another process) reach the
// copy through Refresh: SQLite's data version, read on a connection of its
// own, tells when anyone else committed, and only then are the rows read
// again; the count moves when a value differs. Each page request refreshes
// first; the change count (asked at every mail and each session's start)
// and any other read refresh when a second has passed since the last look,
// since this process's own commits of the mail rows move the data version
// too. So a row written elsewhere reaches the next page as a page's own
// write does, and the mail a second later at the latest.
//
// Thread safety: Get, GetInt, Refresh and ChangeCount are static and safe
// from any thread. Update is safe from any thread: concurrent writers of one
// name leave the table and the copy with the same value. An object belongs
// to the thread that made it.

#include "database/SQLiteException.h"
#include "database/ZarnDatabase.h"
#include "framework/SettingDef.h"

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ConfigureTable : public ZarnDatabase {
public:
    static constexpr const char* kLoadStatement = "select name, value, created_date from configure;";

    ConfigureTable() = default;

    // Loads the table into memory once per process and logs the
    // environment; later calls do nothing. A failed load is logged and
    // leaves the count at 0, so a later call tries again.
    void Create();
    // Create, answering the load's failure; nothing once the table is
    // loaded, by this call or an earlier one.
    [[nodiscard]] std::optional<SQLiteException> Load();

    // The stored value, or the default when the name has no row. An empty
    // stored value is returned as it is.
    static std::string Get(const std::string& name, const std::string& defaultValue);
    // The default also for an empty value or one that is not an integer.
    static int GetInt(const std::string& name, int defaultValue);
    // The typed reads of a row of the settings table (the database's
    // store): the row's default when the name has no row, and for a number
    // also when the value is empty or not an integer. Flag: the value is 1.
    // Shown: as Text, but with the default the pages show.
    static std::string Text(const SettingDef& row);
    static std::string Shown(const SettingDef& row);
    static int Int(const SettingDef& row);
    static bool Flag(const SettingDef& row);
    // Writes the value (a new name gets a row in group 8), then the copy,
    // and moves the change count. False, with both unchanged, on failure.
    bool Update(const std::string& name, const std::string& value);
    bool Update(const SettingDef& row, const std::string& value) { return Update(std::string(row.name), value); }
    // Writes every value in one transaction, then the copy, and moves the
    // change count once. False, with the table and the copy unchanged, when
    // any write failed (logged).
    using Values = std::vector<std::pair<std::string, std::string>>;
    bool UpdateAll(const Values& values);
    // Takes a value that this process committed to the table itself (in a
    // transaction of its own statements) into the copy, and moves the
    // change count; writes nothing, so it cannot fail on a full disk.
    static void Committed(const SettingDef& row, const std::string& value);

    // A row's value as the file holds it (its default without a row), as a
    // check of a write reads it.
    using Stored = std::function<std::string(const SettingDef&)>;
    // Empty when the values may be written over the stored ones; else why
    // not.
    using Check = std::function<std::string(const Stored&)>;
    struct Checked {
        bool stored = false;  // written, in the table and the copy
        std::string refusal;  // the check's; empty when it let them pass
        std::string changed;  // the first row of shown that holds another value now
    };
    // Checks the values against the rows as the file holds them and writes
    // them as UpdateAll does, in one step that no other writer enters, of
    // this process or of another on the same file: the write runs in a
    // transaction that holds the file's write lock (BEGIN IMMEDIATE) and
    // reads the rows the check read again; when one changed since, the
    // check runs again on what is stored then. Not stored and no refusal:
    // the write failed (logged).
    // shown: the value each of these rows held when the page that posts
    // was drawn, as a page shows it (Shown's default for a row the file
    // lacks). When one holds another value in that step, another writer
    // changed it meanwhile: nothing is stored and changed names the row.
    Checked UpdateChecked(const Values& values, const Check& check, const Values& shown = {});

    // The change count, after a Refresh when the last look is a second ago
    // (the process's steady clock).
    static int ChangeCount();
    // Takes what another connection committed to the table into the copy
    // (see above). Does nothing before the table was loaded or while the
    // database is closed; a failure leaves the copy as it was (logged).
    static void Refresh();

    // SQLite's present UTC time when lastReport ("%Y-%m-%d %H:%M:%S", UTC)
    // lies at least hours in the past; empty when not, or on failure.
    std::string CheckLastReport(const std::string& lastReport, int hours);

    // Rebuilds the table from its creation text and keeps every setting; in
    // one transaction, so a failure leaves the old table in place.
    void UpdateVersion32();

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    void LogEnvironment();

    std::string m_result;
};
