#pragma once
// A database made the way start-up makes it: DatabaseManager::Create on a
// fresh file in a temporary folder, with the log written to that folder.
// Closed again, and logging switched off, when the object goes.

#include "tests/support/TempDir.h"

#include <string>
#include <vector>

namespace testsupport {

class TestDatabase {
public:
    // Throws std::runtime_error when the database cannot be created.
    explicit TestDatabase(int logLevel = 1);
    ~TestDatabase();

    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& File() const { return m_file; }
    const TempDir& Dir() const { return m_dir; }

    // Closes the database and runs Create again on the same file, as a
    // second start of the service does. Answers what Create answered.
    bool Restart();

    // Today's log lines, without time stamps or thread ids.
    std::vector<std::string> LogLines() const;

private:
    TempDir m_dir;
    std::string m_file;
};

// The rows of a query on the shared connection, each row's values joined
// by "|".
std::vector<std::string> QueryRows(const std::string& sql);

// Another program writing the file, as sqlite3 does: a connection of its
// own, opened for the statements and closed after them. A failed write
// fails the test.
void WriteAsAnotherProgram(const std::string& file, const std::string& sql);

}  // namespace testsupport
