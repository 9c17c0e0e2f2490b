#pragma once
// The chain of numbered steps that brings a database file written by an
// earlier version to the current layout: the step of version N turns a
// version-N file into a version N+1 one, and the last step stores the
// current version. A table a step adds is made from its current creation
// text at once.
//
// Every step first looks at what the file already has and makes only the
// changes it lacks (a table, a column, a setting or a vocabulary row), so a
// chain that stopped half way can run again from the same version at the
// next start and finish.
//
// Thread safety: runs on the start-up thread before any other thread uses
// the database.

#include <string>
#include <vector>

class DatabaseUpgrade {
public:
    static constexpr int kFirstVersion = 1;
    static constexpr int kCurrentVersion = 47;

    // Runs every step from version (kFirstVersion to kCurrentVersion - 1) up
    // to the last, in order, and stores kCurrentVersion. Throws
    // SQLiteException when a step fails; the steps before it stay done and
    // the stored version is unchanged.
    static void Run(int version);

    // Gives each setting of the `configure` table that the file has no row
    // for a row holding the value the program reads without one (group 8),
    // in the table and the copy in memory, so that a change made by hand (an
    // update in sqlite3) takes effect and nothing else changes. A missing
    // account password is left missing: it never becomes the published
    // default. Answers the names added; can run again. Throws
    // SQLiteException when they could not be written.
    static std::vector<std::string> AddMissingSettings();
};
