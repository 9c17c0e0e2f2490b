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

#include <string>

class DatabaseManager : public ZarnDatabase {
public:
    static constexpr const char* kFileName = "zarn.db";

    DatabaseManager() = default;

    // Opens, upgrades or creates the database at path and initialises the
    // tables. Never throws: failures are logged. False when the program has
    // no usable database (SQLite not thread-safe, the file could be neither
    // opened nor created, its settings cannot be read, it could not be
    // brought to this program's layout, or a newer program upgraded it: its
    // version is above this program's); without one no mail can be judged.
    // A missing file is made afresh.
    [[nodiscard]] static bool Create(const std::string& path);
    // Why the last Create answered false, as its log lines say it; empty
    // after one that succeeded.
    static std::string GetFailureReason();

    // Makes each table class in turn and calls its Create.
    static void Initialise();

    // Brings a file written by an earlier version to the current schema
    // (DatabaseUpgrade), then gives every setting without a row its row
    // (DatabaseUpgrade::AddMissingSettings). A file of an unknown version is
    // left as it is. Never throws: a failed step is logged, the stored
    // version stays, and the next start runs the chain again from it. Each
    // line says how the upgrade went and names this method. False, the
    // reason kept for GetFailureReason, when the settings could not be read
    // or a step failed: the file is not in this program's layout.
    [[nodiscard]] static bool UpgradeDatabase();

    // Closes the shared connection and forgets the path, so a table object
    // made afterwards throws ZarnDatabaseException instead of reopening the
    // file. Never throws.
    void Close();

private:
    static bool CreateDatabase(const std::string& path);
    // The opened file was upgraded by a newer program (logged as the
    // failure of Create).
    static bool IsNewer();
};
