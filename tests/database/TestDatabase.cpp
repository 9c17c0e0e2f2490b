/*
 * Gives a test a real SQLite file and a log in one temporary folder, and reads both back. The
 * constructor points the logger at the folder before it creates the database, so messages from
 * Create land in that log; the destructor closes the database before it resets the logger.
 * QueryRows goes through the program's shared connection, while WriteAsAnotherProgram opens one of
 * its own.
 */
#include "tests/database/TestDatabase.h"

#include "database/DatabaseManager.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "tests/support/TextFile.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdexcept>

namespace testsupport {

namespace {

void CloseDatabase()
{
    try {
        DatabaseManager manager;
        manager.Close();
    } catch (const std::exception&) {
        // Already closed.
    }
}

}  // namespace

TestDatabase::TestDatabase(int logLevel) : m_file(m_dir.File("zarn.db"))
{
    fwk::Logger::SetSettings(m_dir.Path(), logLevel, false, false);
    if (!DatabaseManager::Create(m_file)) {
        // No destructor runs for an object whose constructor throws, so the logger is reset here.
        fwk::Logger::SetSettings("", 1, true, true);
        throw std::runtime_error("DatabaseManager::Create failed for " + m_file);
    }
}

TestDatabase::~TestDatabase()
{
    // Closed in the body, because m_dir is destroyed right after it.
    CloseDatabase();
    fwk::Logger::SetSettings("", 1, true, true);
}

bool TestDatabase::Restart()
{
    CloseDatabase();
    return DatabaseManager::Create(m_file);
}

std::vector<std::string> TestDatabase::LogLines() const
{
    return ReadLines(fwk::LogFile::GetFileName());
}

std::vector<std::string> QueryRows(const std::string& sql)
{
    ZarnDatabase database;
    SqlRows rows;
    database.RunQuery(rows, sql);
    std::vector<std::string> joined;
    for (const SqlRow& row : rows) {
        std::string text;
        for (size_t i = 0; i < row.size(); ++i) {
            text += (i == 0 ? "" : "|") + row[i].second;
        }
        joined.push_back(text);
    }
    return joined;
}

void WriteAsAnotherProgram(const std::string& file, const std::string& sql)
{
    sqlite3* db = nullptr;
    const int opened = sqlite3_open(file.c_str(), &db);
    char* error = nullptr;
    const int code = opened == SQLITE_OK ? sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) : opened;
    const std::string message = error != nullptr ? error : "";
    // message already holds a copy of the text; sqlite3_free accepts a null pointer.
    sqlite3_free(error);
    sqlite3_close(db);
    EXPECT_EQ(code, SQLITE_OK) << sql << ": " << message;
}

}  // namespace testsupport
