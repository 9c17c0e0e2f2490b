#include "database/SqlLite.h"

#include "database/SQLiteException.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/TraceInstance.h"

#include <mutex>
#include <sqlite3.h>

namespace {

constexpr const char* kUnknownFunction = "unknown function";
constexpr const char* kClosedMessage = "database connection is closed";
constexpr const char* kConnectionPragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;";
constexpr const char* kNullValue = "NULL";
constexpr char kQuote = '\'';

// Orders first opens and closes of a slot, so two threads never open the
// file twice or close a handle another is opening.
std::mutex& SlotLock()
{
    static std::mutex lock;
    return lock;
}

// Holds the connection's own (recursive) mutex, so a call and the reading
// of its error text or row id see the same state. No-op without a handle.
class ConnectionLock {
public:
    explicit ConnectionLock(sqlite3* db) : m_mutex(db != nullptr ? sqlite3_db_mutex(db) : nullptr)
    {
        sqlite3_mutex_enter(m_mutex);
    }
    ~ConnectionLock() { sqlite3_mutex_leave(m_mutex); }

    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

private:
    sqlite3_mutex* m_mutex;
};

std::string BuildMessage(const char* function, int code, const char* message, const std::string& sql)
{
    const char* name = (function == nullptr || *function == '\0') ? kUnknownFunction : function;
    std::string text = "SQLite Error: ";
    text += name;
    text += " returned error code: ";
    text += std::to_string(code);
    text += " error message: ";
    text += message != nullptr ? message : "";
    text += "\n   sql: ";
    text += SqlLite::MaskLiterals(sql);
    return text;
}

sqlite3* OpenConnection(const std::string& path)
{
    sqlite3* db = nullptr;
    constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    int code = sqlite3_open_v2(path.c_str(), &db, kFlags, nullptr);
    if (code == SQLITE_OK) {
        code = sqlite3_exec(db, kConnectionPragmas, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) {
            const std::string message = BuildMessage("sqlite3_exec", code, sqlite3_errmsg(db), kConnectionPragmas);
            sqlite3_close(db);
            throw SQLiteException(message);
        }
        return db;
    }
    // A failed open still hands out a handle; it must not stay in the slot.
    const std::string message =
        BuildMessage("sqlite3_open", code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code), "");
    sqlite3_close(db);
    throw SQLiteException(message);
}

}  // namespace

SqlLite::~SqlLite()
{
    ReleaseStatement();
}

void SqlLite::ReleaseStatement()
{
    // A failed step's code comes back from finalize; Step has thrown it
    // already, so it must not fail the next statement or the close.
    sqlite3_finalize(m_statement);
    m_statement = nullptr;
}

bool SqlLite::IsThreadSafe()
{
    return sqlite3_threadsafe() != 0;
}

void SqlLite::CheckDatabaseExist(const std::string& path) const
{
    if (path.empty()) {
        return;
    }
    sqlite3* probe = nullptr;
    const int code = sqlite3_open_v2(path.c_str(), &probe, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_close(probe);
    if (code != SQLITE_OK) {
        throw SQLiteException("SqlLite::CheckDatabaseExist - failed on read only");
    }
}

void SqlLite::Open(const std::string& path, SqlConnectionSlot* slot)
{
    m_connection = slot;
    if (slot == nullptr || path.empty() || slot->load() != nullptr) {
        return;
    }
    TraceInstance trace("SqlLite::Open");
    std::lock_guard<std::mutex> lock(SlotLock());
    if (slot->load() == nullptr) {
        slot->store(OpenConnection(path));
    }
}

void SqlLite::Close()
{
    if (m_connection == nullptr) {
        return;
    }
    TraceInstance trace("SqlLite::Close");
    ReleaseStatement();
    std::lock_guard<std::mutex> lock(SlotLock());
    sqlite3* db = m_connection->load();
    if (db != nullptr) {
        Check(sqlite3_close(db), "sqlite3_close", "", SQLITE_OK);
        m_connection->store(nullptr);
    }
    m_connection = nullptr;
}

sqlite3* SqlLite::Handle(const char* function, const std::string& sql) const
{
    sqlite3* db = m_connection != nullptr ? m_connection->load() : nullptr;
    if (db == nullptr) {
        throw SQLiteException(BuildMessage(function, SQLITE_MISUSE, kClosedMessage, sql));
    }
    return db;
}

void SqlLite::Check(int code, const char* function, const std::string& sql, int expected) const
{
    if (code == expected) {
        return;
    }
    sqlite3* db = m_connection != nullptr ? m_connection->load() : nullptr;
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SQLiteException(BuildMessage(function, code, message, sql));
}

void SqlLite::Execute(const std::string& sql)
{
    if (m_connection == nullptr) {
        return;
    }
    sqlite3* db = Handle("sqlite3_exec", sql);
    {
        ConnectionLock lock(db);
        Check(sqlite3_exec(db, sql.c_str(), &SqlLite::ExecCallback, this, nullptr), "sqlite3_exec", sql, SQLITE_OK);
    }
    if (fwk::Logger::GetMinimumLevel() <= fwk::kLogDebugThread) {
        fwk::Logger::Log(fwk::kLogDebugThread, "SqlLite::Execute - SQL::%s", MaskLiterals(sql).c_str());
    }
}

int SqlLite::RunQuery(SqlRows& rows, const std::string& sql)
{
    m_rows.clear();
    m_rowCount = 0;
    try {
        Execute(sql);
    } catch (const SQLiteException& e) {
        const std::string line = StringFormat("SqlLite::RunQuery - SQLiteException - %s", e.what()).ToString();
        fwk::Logger::Log(fwk::kLogError, "%s", line.c_str());
        throw SQLiteException(line);
    }
    if (m_rowCount > 0) {
        rows = m_rows;
    }
    return m_rowCount;
}

int SqlLite::ExecCallback(void* user, int argc, char** values, char** names)
{
    if (user == nullptr) {
        return 0;
    }
    // SQLite's own frames lie between here and Execute: nothing may unwind
    // through them.
    try {
        return static_cast<SqlLite*>(user)->doCallBack(argc, values, names);
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "SqlLite::ExecCallback - exception - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "SqlLite::ExecCallback - unknown exception");
    }
    return 1;
}

int SqlLite::doCallBack(int argc, char** values, char** names)
{
    SqlRow row;
    row.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        row.emplace_back(names[i] != nullptr ? names[i] : "", values[i] != nullptr ? values[i] : kNullValue);
    }
    m_rows.push_back(std::move(row));
    ++m_rowCount;
    return 0;
}

void SqlLite::Prepare(const std::string& sql)
{
    if (m_connection == nullptr) {
        return;
    }
    sqlite3* db = Handle("sqlite3_prepare_v2", sql);
    ReleaseStatement();
    ConnectionLock lock(db);
    const int code = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr);
    Check(code, "sqlite3_prepare_v2", sql, SQLITE_OK);
}

void SqlLite::BindText(int index, const std::string& value)
{
    ConnectionLock lock(m_connection != nullptr ? m_connection->load() : nullptr);
    const int code =
        sqlite3_bind_text(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    Check(code, "sqlite3_bind_text", "", SQLITE_OK);
}

void SqlLite::BindBlob(int index, const std::string& value)
{
    ConnectionLock lock(m_connection != nullptr ? m_connection->load() : nullptr);
    const int code =
        sqlite3_bind_blob(m_statement, index, value.data(), static_cast<int>(value.size()), SQLITE_STATIC);
    Check(code, "sqlite3_bind_blob", "", SQLITE_OK);
}

void SqlLite::BindInt(int index, int value)
{
    ConnectionLock lock(m_connection != nullptr ? m_connection->load() : nullptr);
    Check(sqlite3_bind_int(m_statement, index, value), "sqlite3_bind_int", "", SQLITE_OK);
}

void SqlLite::StepLocked()
{
    Check(sqlite3_step(m_statement), "sqlite3_step", "", SQLITE_DONE);
}

void SqlLite::Step()
{
    ConnectionLock lock(Handle("sqlite3_step", ""));
    StepLocked();
}

int64_t SqlLite::StepInsert()
{
    sqlite3* db = Handle("sqlite3_step", "");
    // No other statement may run between the step and the id read.
    ConnectionLock lock(db);
    StepLocked();
    return sqlite3_last_insert_rowid(db);
}

void SqlLite::Finalize()
{
    if (m_statement == nullptr) {
        return;
    }
    sqlite3_stmt* statement = m_statement;
    m_statement = nullptr;
    ConnectionLock lock(m_connection != nullptr ? m_connection->load() : nullptr);
    Check(sqlite3_finalize(statement), "sqlite3_finalize", "", SQLITE_OK);
}

void SqlLite::RunPlain(const char* sql)
{
    sqlite3* db = Handle("sqlite3_exec", "");
    ConnectionLock lock(db);
    Check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), "sqlite3_exec", "", SQLITE_OK);
}

void SqlLite::BeginTransaction()
{
    RunPlain("BEGIN TRANSACTION;");
}

void SqlLite::CommitTransaction()
{
    RunPlain("COMMIT TRANSACTION;");
}

void SqlLite::RollbackTransaction()
{
    RunPlain("ROLLBACK TRANSACTION;");
}

std::string SqlLite::Quote(std::string_view value)
{
    std::string literal;
    literal.reserve(value.size() + 2);
    literal += kQuote;
    for (char c : value) {
        literal += c;
        if (c == kQuote) {
            literal += kQuote;
        }
    }
    literal += kQuote;
    return literal;
}

std::string SqlLite::MaskLiterals(std::string_view sql)
{
    std::string masked;
    masked.reserve(sql.size());
    size_t i = 0;
    while (i < sql.size()) {
        if (sql[i] != kQuote) {
            masked += sql[i++];
            continue;
        }
        // Skip to the closing quote; a doubled quote stays inside.
        ++i;
        while (i < sql.size()) {
            if (sql[i] != kQuote) {
                ++i;
            } else if (i + 1 < sql.size() && sql[i + 1] == kQuote) {
                i += 2;
            } else {
                ++i;
                break;
            }
        }
        masked += "'?'";
    }
    return masked;
}
