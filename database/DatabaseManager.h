#pragma once
// Brings the database into service at start-up and closes it at shutdown.
// An existing file is upgraded to the current version; a missing one is
// created with the full schema and its seed rows, in one transaction, so a
// creation that fails leaves no file behind. Either way every table class
// is then initialised, which fills the process-wide caches.
//
// Thread safety: Create and Initialise run once on the start-up thread
// before any other thread uses the database; Close runs at shutdown after
// those threads have stopped.

#include "database/ZarnDatabase.h"

#include <functional>
#include <optional>
#include <string>

class SQLiteException;
struct stat;

class DatabaseManager : public ZarnDatabase {
public:
    static constexpr const char* kFileName = "zarn.db";

    DatabaseManager() = default;

    // Opens, upgrades or creates the database at path and initialises the
    // tables. Never throws: failures are logged. False when the program has
    // no usable database (SQLite not thread-safe, the file could be neither
    // opened nor created, its settings cannot be read, it could not be
    // brought to this program's layout, or a newer program upgraded it: its
    // version is above this program's, or it records none this program
    // knows; it is a directory or an empty file, or cannot be read; its
    // -wal or -shm is no file; another program holds it locked for writing
    // past the busy wait; it can only be read; its disk is full, up to the
    // last write of the start); without one no mail can be
    // judged. A missing file is made afresh; an existing one that is
    // refused is left as it is, and so is its folder: the -wal and -shm
    // files the start made are removed, but for a log that may hold what
    // the start committed.
    //
    // startWrites, when given, runs after the tables are initialised: the
    // start's own writes that must be done before anything listens. Its
    // exception (SQLiteException for a write) refuses the start as any other
    // failure does; a full disk gets the one full-disk reason.
    [[nodiscard]] static bool Create(const std::string& path, const std::function<void()>& startWrites = {});
    // Why the last Create answered false, as its log lines say it; empty
    // after one that succeeded.
    static std::string GetFailureReason();

    // Makes each table class in turn and calls its Create.
    static void Initialise();

    // Brings a file written by an earlier version to the current schema
    // (DatabaseUpgrade), then gives every setting without a row its row
    // (DatabaseUpgrade::AddMissingSettings). A file that records no version
    // or one this program does not know is refused and left as it is; so
    // is one that cannot be written (its write lock is taken once first).
    // Never throws: a failed step is logged, the stored version stays, and
    // the next start runs the chain again from it. Each line says how the
    // upgrade went and names this method. False, the reason kept for
    // GetFailureReason, when the settings could not be read, the version is
    // unknown, the file cannot be written or a step failed.
    [[nodiscard]] static bool UpgradeDatabase();

    // Closes the shared connection and forgets the path, so a table object
    // made afterwards throws ZarnDatabaseException instead of reopening the
    // file. Never throws.
    void Close();

    // The reason given for a database that SQLite can only read.
    static std::string ReadOnlyReason(const std::string& detail);

private:
    static bool CreateDatabase(const std::string& path, const std::function<void()>& startWrites);
    // Initialise, then the start's own writes; false, the failure logged and
    // its reason kept, when either throws.
    static bool InitialiseAndWrite(const std::function<void()>& startWrites);
    // Opens the shared connection on the existing file; false, the reason
    // kept, when it cannot be opened or only for reading.
    static bool OpenExisting();
    // A directory, another kind of file or an empty file in the database's
    // place: why it is no database and what to do. Nothing for a regular
    // file with content.
    static std::optional<std::string> RefuseFileKind(const struct stat& status);
    // A file the program's user may not read: the cause the system gave
    // and what to do. Nothing for a file it can read.
    static std::optional<std::string> RefuseUnreadable(const std::string& path);
    // The true reason and what to do for the failures that have one
    // (another writer, read-only, not a database).
    static std::optional<std::string> ExplainFailure(const SQLiteException& e);
    // The stored version once the settings are loaded; nothing, the reason
    // kept, when the file records none or one this program does not know.
    static std::optional<int> KnownVersion();
    // Begins and ends a write transaction; false, the reason kept, when the
    // file cannot be written.
    static bool ProbeWrite();
    // The opened file was upgraded by a newer program (logged as the
    // failure of Create).
    static bool IsNewer();
    // A file whose layout is none this program knows (what says why): the
    // versions it knows and what to do.
    static std::string UnknownLayoutReason(const std::string& what);
    // Why the settings could not be read and what to do.
    static std::string UnreadSettingsReason(const SQLiteException& e);
};
