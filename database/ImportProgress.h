#pragma once
// How far a list import got, kept in the file while it runs: a program
// killed during an import (kill -9, a crash, the power) leaves its record,
// and the next start says which file's import into which list stopped and
// at how many of how many values or rules (TakeStopped). Each import has a
// row of its own in the settings table, named kRowPrefix and a number of
// this run, holding what it imports, the rows done and the rows it stores;
// the row is written in the import's own transactions (Record), so it
// counts exactly the rows committed, removed by the transaction that
// commits the last of them, and removed when the import ends, however it
// ends.
//
// Thread safety: an object belongs to the thread of its import; imports on
// several threads keep rows of their own.

#include <cstddef>
#include <string>
#include <vector>

class ImportProgress {
public:
    static constexpr const char* kRowPrefix = "import_under_way:";

    // What an import brings in: the name of the file (empty when the upload
    // named none), the list it goes into ("the black list") and what its
    // rows are ("values", "rules").
    struct Import {
        std::string file;
        std::string list;
        std::string rows;
    };

    // An import that a program ended before it was done.
    struct Stopped {
        Import import;
        size_t done = 0;
        size_t total = 0;
    };

    // Records an import of total rows (none done yet); nothing for none.
    // Failures are logged: the import goes on without its record.
    ImportProgress(Import import, size_t total);
    // Removes the record.
    ~ImportProgress();

    ImportProgress(const ImportProgress&) = delete;
    ImportProgress& operator=(const ImportProgress&) = delete;

    // Inside a transaction of the import, after its rows: done rows are
    // committed with it; once they are all, the record goes with it. A
    // failure throws, and the transaction stores none.
    void Record(size_t done);

    // The imports the last run left under way, their records removed; a
    // record of an import whose rows were all committed is no stopped one.
    // Failures are logged and answered with what could be read.
    [[nodiscard]] static std::vector<Stopped> TakeStopped();
    // What the log says of one at the start.
    [[nodiscard]] static std::string Describe(const Stopped& stopped);

private:
    void Write(size_t done);
    void Remove();

    std::string m_name;
    Import m_import;
    size_t m_total;
    bool m_recorded = false;
};
