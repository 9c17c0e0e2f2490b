#pragma once
// Reads the rows of a list's build on a connection of its own, opened for
// the read and closed after it. In WAL mode it reads the last commit
// without waiting for any other connection, and no other connection waits
// for it: the mail's lookups and writes never wait behind a build, nor a
// build behind them.
//
// The stop abandons every build (AbandonBuilds): a read then ends at its
// next row, and a build checks between its steps (CheckGoingOn), so a stop
// never waits for a copy that no one will read.
//
// Thread safety: Read may run on any number of threads at once; the
// abandonment is one process-wide atomic flag.

#include "database/SqlLite.h"

#include <functional>
#include <string>

class ListReader : public SqlLite {
public:
    using Row = std::function<void(int argc, char** values)>;

    // Runs the query on the database file and hands each row to row.
    // Throws SQLiteException when the read fails (no database included),
    // ListBuildAbandoned once builds are abandoned.
    static void Read(const std::string& query, const Row& row);

    // From now on every build ends at its next row or step; the copies
    // published stay.
    static void AbandonBuilds();
    // Builds run again (a new start in the same process).
    static void ResumeBuilds();
    [[nodiscard]] static bool Abandoned();
    // Throws ListBuildAbandoned once builds are abandoned.
    static void CheckGoingOn();

    // Runs a list's build: a failure is logged as "<className>::Publish -
    // failed - ...", an abandoned build at Info; the copy published before
    // stays either way.
    static void PublishLogged(const char* className, const std::function<void()>& publish);
    // The classes whose build PublishLogged runs now, joined by ", "; empty
    // when none.
    [[nodiscard]] static std::string BuildsUnderWay();

protected:
    int doCallBack(int argc, char** values, char** names) override;

private:
    explicit ListReader(const Row& row) : m_row(row) {}

    const Row& m_row;
};
