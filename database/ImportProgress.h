#pragma once
// How far a list import got, kept in the file while it runs: a program
// killed during an import (kill -9, a crash, the power) leaves its record,
// and the next start says which list's import stopped and at how many of
// how many values (TakeStopped). Each import has a row of its own in the
// settings table, named kRowPrefix and a number of this run, holding the
// file's name, the values done and the values it stores; the row is
// written in the import's own transactions (Record), so it counts exactly
// the values committed, and removed when the import ends, however it ends.
//
// Thread safety: an object belongs to the thread of its import; imports on
// several threads keep rows of their own.

#include <cstddef>
#include <string>
#include <vector>

class ImportProgress {
public:
    static constexpr const char* kRowPrefix = "import_under_way:";

    // An import that a program ended before it was done.
    struct Stopped {
        std::string fileName;
        size_t done = 0;
        size_t total = 0;
    };

    // Records an import of total values from the file (none done yet).
    // Failures are logged: the import goes on without its record.
    ImportProgress(std::string fileName, size_t total);
    // Removes the record.
    ~ImportProgress();

    ImportProgress(const ImportProgress&) = delete;
    ImportProgress& operator=(const ImportProgress&) = delete;

    // Inside a transaction of the import, after its values: done values are
    // committed with it. A failure throws, and the transaction stores none.
    void Record(size_t done);

    // The imports the last run left under way, their records removed.
    // Failures are logged and answered with what could be read.
    [[nodiscard]] static std::vector<Stopped> TakeStopped();
    // What the log says of one at the start.
    [[nodiscard]] static std::string Describe(const Stopped& stopped);

private:
    void Write(size_t done);

    std::string m_name;
    std::string m_fileName;
    size_t m_total;
    bool m_recorded = false;
};
