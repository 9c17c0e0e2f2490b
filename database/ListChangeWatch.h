#pragma once
// Keeps the program's copies of the lists and of the users in step with
// rows that another program (sqlite3, a script) writes to the file. The
// file's triggers count each watched table's changes in `list_change`; a
// look reads those counts, and a table whose count moved since the last
// look has its copy marked stale, so no list is built again because some
// other row of the file changed. Every page request looks and publishes
// before it runs, so the pages see such rows at once; the list watch's own
// thread (ListWatchThread) does the same once a second, so the mail sees
// them within about a second without ever building a copy itself.
//
// The watched tables are named once, here (Tables): the schema's triggers
// are made from the same list.
//
// Thread safety: safe from any thread. Looks run one at a time on the
// settings watch's connection, never waiting for the shared connection.

#include <string>
#include <vector>

class ListChangeWatch {
public:
    // A table the watch follows: its name, the columns whose update counts
    // as a change of its list (every column when null), and what the watch
    // does for it: mark its copy stale, build it when stale, and merge its
    // changes into a new copy (null: nothing to merge).
    struct Table {
        const char* name;
        const char* updateColumns;
        void (*changed)();
        void (*publish)();
        void (*compact)();
    };

    [[nodiscard]] static const std::vector<Table>& Tables();

    // Takes the counts as they stand for the ones seen, marking nothing:
    // the start-up's loads that follow read every row counted so far, so
    // the first look builds only a table another program changed since. A
    // file without the counts, or a failure (logged), leaves every table to
    // the first look.
    static void TakeCounts();
    // Reads the counts and marks stale the copy of each table whose count
    // moved since the last look (every table at a first look without
    // TakeCounts). A table is marked before another look can see its new
    // count, so a look that finds nothing moved finds it marked. A failure
    // is logged once while it lasts and marks nothing.
    static void Look();
    // Look, then builds on the calling thread every copy that is stale: a
    // page's work before it runs.
    static void LookAndPublish();
    // LookAndPublish, and merges each list's long overlay of changes into a
    // new copy: the list watch's work.
    static void LookAndCompact();

    // Whether a watched table of that name has a copy to keep in step.
    [[nodiscard]] static bool Follows(const std::string& table);
};
