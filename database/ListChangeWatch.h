#pragma once
// Keeps the program's copies of the lists and of the users in step with
// rows that another program (sqlite3, a script) writes to the file. The
// file's triggers count each watched table's changes in `list_change`
// (DatabaseSchema::WatchedTables); a look reads those counts, and a table
// whose count moved since the last look has its copy marked stale, so no
// list is built again because some other row of the file changed. Every
// page request looks and publishes before it runs, so the pages see such
// rows at once; the list watch's own thread (ListWatchTask) does the same
// once a second, so the mail sees them within about a second without ever
// building a copy itself.
//
// Thread safety: safe from any thread. Looks run one at a time on the
// settings watch's connection, never waiting for the shared connection.

#include <string>

class ListChangeWatch {
public:
    // Reads the counts and marks stale the copy of each table whose count
    // moved since the last look (every table at the first look, as rows
    // may have come between the start-up load and it). A failure is logged
    // once while it lasts and marks nothing.
    static void Look();
    // Look, then builds on the calling thread every copy that is stale.
    static void LookAndPublish();

    // Whether a watched table of that name has a copy to keep in step.
    [[nodiscard]] static bool Follows(const std::string& table);
};
