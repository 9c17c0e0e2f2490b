#include "database/SqlLite.h"

#include "database/LockWaitBudget.h"
#include "database/SQLiteException.h"
#include "framework/CaseFold.h"
#include "framework/Clock.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/TraceInstance.h"

#include <cctype>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <optional>
#include <sqlite3.h>

namespace {

constexpr const char* kUnknownFunction = "unknown function";
constexpr const char* kClosedMessage = "database connection is closed";
// The write-ahead log is cut back to this size after each checkpoint, so a
// burst of writes does not keep its disk space for good. Several
// connections share the file (the shared one, the reader, the mail
// writer): a writer waits for another's transaction instead of failing
// (WaitForLock). The wait is set first: after a crash the first connection
// to read rebuilds the log's index, and the WAL switch of any other
// connection (of this program or another) must wait for that, not fail the
// start.
constexpr const char* kConnectionPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA journal_size_limit=4194304;";
constexpr const char* kReaderPragmas = "PRAGMA query_only=1;";
constexpr const char* kTransactionLost = "the transaction was rolled back";
// While the disk stays full, the log is reclaimed at most this often.
constexpr auto kReclaimInterval = std::chrono::seconds(2);
constexpr const char* kNullValue = "NULL";
constexpr char kQuote = '\'';

// Orders first opens and closes of a slot, so two threads never open the
// file twice or close a handle another is opening.
std::mutex& SlotLock()
{
    static std::mutex lock;
    return lock;
}

// Set by a write that failed for want of space: the write-ahead log must be
// written back and cut before the space it holds can serve again.
std::atomic<bool> g_reclaimLog{false};
std::atomic<std::chrono::steady_clock::rep> g_lastReclaim{0};
// A reader slot whose connection could not be opened: its reads stay on the
// shared connection until the slot is closed, without a try per object.
std::atomic<SqlConnectionSlot*> g_readerGaveUp{nullptr};

// Frames in the write-ahead log after the latest commit of any connection
// of this program; 0 once a checkpoint wrote them all back, when the next
// write starts the log over.
std::atomic<int> g_logFrames{0};

// While a thread waits for the file's write lock it polls this often: a
// lock held by another process gives no word when it comes free.
constexpr auto kLockPoll = std::chrono::milliseconds(5);
// A bulk writer lets waiting writers in for at most this long between its
// transactions (they may wait for another process).
constexpr auto kLetInLimit = std::chrono::milliseconds(100);

// Threads of this program in a statement that found the write lock taken,
// and a count of the commits of all its connections: a writer waiting for
// the lock wakes at the next commit instead of sleeping a fixed step.
std::mutex g_lockWaitLock;
std::condition_variable g_lockChanged;
int g_lockWaiters = 0;               // guarded by g_lockWaitLock
unsigned long long g_commits = 0;    // guarded by g_lockWaitLock

// The end of the wait of this thread's current call on a connection's turn
// and, after it, for the file's lock: one wait in all. None outside a call
// (a connection's own statements): then each wait for the lock gets the
// whole busy time-out.
thread_local std::optional<fwk::Clock::SteadyTime> t_callDeadline;
thread_local fwk::Clock::SteadyTime t_lockDeadline;
// This thread is counted in g_lockWaiters until its statement ends.
thread_local bool t_countedWaiting = false;

void NoteLockChange()
{
    {
        std::lock_guard<std::mutex> lock(g_lockWaitLock);
        ++g_commits;
    }
    g_lockChanged.notify_all();
}

std::atomic<SqlLite::WaitStop> g_waitStop{nullptr};
std::atomic<bool> g_waitEndedByStop{false};

// The stop's one wait for the write lock (SetOneLockWait), shared by the
// threads that wait for it.
LockWaitBudget& StopLockWait()
{
    static LockWaitBudget wait(SqlLite::kBusyTimeout, SqlLite::kLockWaitNamedAfter);
    return wait;
}

// This thread's statement waits for the lock (counted in StopLockWait),
// and when it last looked.
thread_local bool t_inStopWait = false;
thread_local fwk::Clock::SteadyTime t_lastPoll;

// Counts this thread's wait in the stop's one wait; false once that is
// spent.
bool DrawOnStopWait(int count, fwk::Clock::SteadyTime now)
{
    LockWaitBudget& wait = StopLockWait();
    // A statement's first look: a wait of an earlier one still counted
    // ended at its last look.
    if (count == 0 && t_inStopWait) {
        wait.Ended(t_lastPoll);
        t_inStopWait = false;
    }
    if (!t_inStopWait) {
        t_inStopWait = true;
        wait.Began(now);
    }
    t_lastPoll = now;
    const LockWaitBudget::Look look = wait.Draw(now);
    const auto budget = static_cast<long long>(std::chrono::ceil<std::chrono::seconds>(SqlLite::kBusyTimeout).count());
    if (look.sayWaiting) {
        fwk::Logger::Log(fwk::kLogWarning,
                         "Shutdown - waiting for the database's write lock, which another program holds (an open "
                         "sqlite3 transaction?): the stop waits %lld s for it in all",
                         budget);
    }
    if (look.saySpent) {
        fwk::Logger::Log(fwk::kLogWarning,
                         "Shutdown - the database's write lock is still held after %lld s: what the stop still "
                         "writes is not written",
                         budget);
    }
    return look.waitOn;
}

// The busy handler of every connection: waits for the write lock until the
// thread's deadline, waking at each commit of this program's connections;
// ends at once when a stop that may end waits is asked for.
int WaitForLock(void* /*unused*/, int count)
{
    const fwk::Clock::SteadyTime now = fwk::Clock::Get().Steady();
    if (count == 0 && !t_callDeadline) {
        t_lockDeadline = now + SqlLite::kBusyTimeout;
    }
    const fwk::Clock::SteadyTime deadline = t_callDeadline.value_or(t_lockDeadline);
    if (now >= deadline) {
        return 0;
    }
    const SqlLite::WaitStop stopped = g_waitStop.load();
    if (stopped != nullptr && stopped()) {
        g_waitEndedByStop = true;
        return 0;
    }
    if (!DrawOnStopWait(count, now)) {
        return 0;
    }
    std::unique_lock<std::mutex> lock(g_lockWaitLock);
    if (!t_countedWaiting) {
        t_countedWaiting = true;
        ++g_lockWaiters;
    }
    const unsigned long long seen = g_commits;
    // A pause of the thread, not a reading of the time: the deadline above
    // follows the process's clock, the poll the real one.
    g_lockChanged.wait_for(lock, kLockPoll, [&] { return g_commits != seen; });
    return 1;
}

// Ends this thread's count as a lock waiter once its statement is over.
class LockWaitEnd {
public:
    LockWaitEnd() = default;
    ~LockWaitEnd()
    {
        if (t_inStopWait) {
            t_inStopWait = false;
            StopLockWait().Ended(fwk::Clock::Get().Steady());
        }
        if (!t_countedWaiting) {
            return;
        }
        {
            std::lock_guard<std::mutex> lock(g_lockWaitLock);
            t_countedWaiting = false;
            --g_lockWaiters;
        }
        g_lockChanged.notify_all();
    }

    LockWaitEnd(const LockWaitEnd&) = delete;
    LockWaitEnd& operator=(const LockWaitEnd&) = delete;
};

// Takes a slot's turn for one call. A thread that holds it already keeps
// the deadline it took it with; one that takes it afresh waits at most the
// busy time-out for the turn and the lock together, and its call's waits
// for the lock end at the same deadline.
class TurnWait {
public:
    explicit TurnWait(SqlConnectionSlot& slot) : m_saved(t_callDeadline)
    {
        if (slot.HeldHere()) {
            m_taken = slot.Take(fwk::Clock::SteadyTime::max());
            return;
        }
        const fwk::Clock::SteadyTime deadline = fwk::Clock::Get().Steady() + SqlLite::kBusyTimeout;
        m_taken = slot.Take(deadline);
        if (m_taken) {
            t_callDeadline = deadline;
        }
    }
    ~TurnWait() { t_callDeadline = m_saved; }

    TurnWait(const TurnWait&) = delete;
    TurnWait& operator=(const TurnWait&) = delete;

    [[nodiscard]] bool Taken() const { return m_taken; }

private:
    std::optional<fwk::Clock::SteadyTime> m_saved;
    bool m_taken = false;
};

// Takes the place of SQLite's automatic checkpoint (set per connection):
// the same passive checkpoint after a commit, but at half the log's size
// limit, so that the commit that crosses it (a housekeeping batch writes
// up to about 1 MB) still ends below the limit.
int AfterCommit(void*, sqlite3* db, const char* name, int frames)
{
    NoteLockChange();
    g_logFrames = frames;
    if (frames < SqlLite::kCheckpointFrames) {
        return SQLITE_OK;
    }
    int logged = 0;
    int written = 0;
    const int code = sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, &logged, &written);
    if (code == SQLITE_OK && logged == written) {
        g_logFrames = 0;
    }
    return SQLITE_OK;
}

bool IsFullDisk(int code)
{
    return (code & 0xff) == SQLITE_FULL;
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

static_assert(SqlLite::kResultBusy == SQLITE_BUSY && SqlLite::kResultLocked == SQLITE_LOCKED &&
              SqlLite::kResultReadOnly == SQLITE_READONLY && SqlLite::kResultCorrupt == SQLITE_CORRUPT &&
              SqlLite::kResultFull == SQLITE_FULL && SqlLite::kResultNotADatabase == SQLITE_NOTADB);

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

// Finalizes a statement of the reader when it goes out of scope.
class StatementGuard {
public:
    explicit StatementGuard(sqlite3_stmt* statement) : m_statement(statement) {}
    ~StatementGuard() { sqlite3_finalize(m_statement); }

    StatementGuard(const StatementGuard&) = delete;
    StatementGuard& operator=(const StatementGuard&) = delete;

private:
    sqlite3_stmt* m_statement;
};

// One call on a slot's connection: holds the slot's turn (waiting for it
// at most the busy time-out) and the connection's mutex; on the way out
// tells the slot whether the call left a transaction open, so the thread
// keeps the turn for it.
class CallTurn {
public:
    CallTurn(SqlConnectionSlot& slot, const char* function, const std::string& sql) : m_slot(slot), m_wait(slot)
    {
        if (!m_wait.Taken()) {
            throw SQLiteException(BuildMessage(function, SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY), sql), SQLITE_BUSY);
        }
        m_db = slot.load();
        if (m_db == nullptr) {
            slot.Give(false);
            throw SQLiteException(BuildMessage(function, SQLITE_MISUSE, kClosedMessage, sql), SQLITE_MISUSE);
        }
        sqlite3_mutex_enter(sqlite3_db_mutex(m_db));
    }
    ~CallTurn()
    {
        const bool open = sqlite3_get_autocommit(m_db) == 0;
        sqlite3_mutex_leave(sqlite3_db_mutex(m_db));
        m_slot.Give(open);
    }

    CallTurn(const CallTurn&) = delete;
    CallTurn& operator=(const CallTurn&) = delete;

    [[nodiscard]] sqlite3* Db() const { return m_db; }

private:
    LockWaitEnd m_lockWaitEnd;
    SqlConnectionSlot& m_slot;
    TurnWait m_wait;
    sqlite3* m_db = nullptr;
};

// The turn held from a transaction's begin to its end, so that nothing of
// another thread runs between its statements even after SQLite ended it
// itself. A transaction still open at the end (its rollback failed) keeps
// the turn with this thread.
class TransactionTurn {
public:
    TransactionTurn(SqlConnectionSlot& slot, const char* function) : m_slot(slot), m_wait(slot)
    {
        if (!m_wait.Taken()) {
            throw SQLiteException(BuildMessage(function, SQLITE_BUSY, sqlite3_errstr(SQLITE_BUSY), ""), SQLITE_BUSY);
        }
    }
    ~TransactionTurn()
    {
        m_slot.SetBound(false);
        bool open = false;
        if (sqlite3* db = m_slot.load()) {
            ConnectionLock lock(db);
            open = sqlite3_get_autocommit(db) == 0;
        }
        m_slot.Give(open);
    }

    TransactionTurn(const TransactionTurn&) = delete;
    TransactionTurn& operator=(const TransactionTurn&) = delete;

private:
    LockWaitEnd m_lockWaitEnd;
    SqlConnectionSlot& m_slot;
    TurnWait m_wait;
};

bool OnlyBlanks(const char* text)
{
    for (; text != nullptr && *text != '\0'; ++text) {
        if (*text != ' ' && *text != ';' && *text != '\t' && *text != '\r' && *text != '\n') {
            return false;
        }
    }
    return true;
}

void CloseSlot(SqlConnectionSlot* slot)
{
    sqlite3* db = slot != nullptr ? slot->exchange(nullptr) : nullptr;
    if (db == nullptr) {
        return;
    }
    // A thread that held the turn finds the slot closed and takes it anew.
    slot->Reset();
    // A statement another object still holds must not keep the file open
    // or stop the shutdown: SQLite frees the handle with the last one.
    const int code = sqlite3_close_v2(db);
    if (code != SQLITE_OK) {
        fwk::Logger::Log(fwk::kLogError, "%s", BuildMessage("sqlite3_close", code, sqlite3_errstr(code), "").c_str());
    }
}

// A result row, NULL values as "NULL".
SqlRow RowOf(int argc, char** values, char** names)
{
    SqlRow row;
    row.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        row.emplace_back(names[i] != nullptr ? names[i] : "", values[i] != nullptr ? values[i] : kNullValue);
    }
    return row;
}

// fold(text): the text case-folded (CaseFold), so a search finds letters
// in any case; NULL stays NULL.
void FoldFunction(sqlite3_context* context, int /*argc*/, sqlite3_value** argv)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (text == nullptr) {
        sqlite3_result_null(context);
        return;
    }
    try {
        const std::string folded =
            CaseFold::Of(std::string_view(text, static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
        sqlite3_result_text(context, folded.data(), static_cast<int>(folded.size()), SQLITE_TRANSIENT);
    } catch (const std::exception& e) {
        sqlite3_result_error(context, e.what(), -1);
    }
}

sqlite3* OpenConnection(const std::string& path)
{
    sqlite3* db = nullptr;
    constexpr int kFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    int code = sqlite3_open_v2(path.c_str(), &db, kFlags, nullptr);
    if (code == SQLITE_OK) {
        const LockWaitEnd lockWaitEnd;
        sqlite3_busy_handler(db, WaitForLock, nullptr);
        code = sqlite3_exec(db, kConnectionPragmas, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) {
            const std::string message = BuildMessage("sqlite3_exec", code, sqlite3_errmsg(db), kConnectionPragmas);
            const int systemError = sqlite3_system_errno(db);
            sqlite3_close(db);
            throw SQLiteException(message, code, systemError);
        }
        sqlite3_wal_hook(db, AfterCommit, nullptr);
        sqlite3_create_function_v2(db, SqlLite::kFoldFunction, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                   nullptr, &FoldFunction, nullptr, nullptr, nullptr);
        return db;
    }
    // A failed open still hands out a handle; it must not stay in the slot.
    const std::string message =
        BuildMessage("sqlite3_open", code, db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code), "");
    const int systemError = db != nullptr ? sqlite3_system_errno(db) : 0;
    sqlite3_close(db);
    throw SQLiteException(message, code, systemError);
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

std::string SqlLite::ResultText(int code)
{
    return sqlite3_errstr(code);
}

void SqlLite::SetWaitStop(WaitStop stopped)
{
    g_waitStop = stopped;
}

void SqlLite::SetOneLockWait(bool on)
{
    StopLockWait().Switch(on, fwk::Clock::Get().Steady());
}

bool SqlLite::WaitEndedByStop()
{
    return g_waitEndedByStop.load();
}

int SqlLite::LogFrames()
{
    return g_logFrames.load();
}

void SqlLite::LetWaitingWritersIn()
{
    std::unique_lock<std::mutex> lock(g_lockWaitLock);
    // Writers waiting for another process's lock must not hold it up for
    // longer than this.
    (void)fwk::Clock::WaitUntil(g_lockChanged, lock, fwk::Clock::Get().Steady() + kLetInLimit,
                                [] { return g_lockWaiters == 0; });
}

int SqlLite::LockWaiters()
{
    std::lock_guard<std::mutex> lock(g_lockWaitLock);
    return g_lockWaiters;
}

bool SqlLite::IsThreadSafe()
{
    return sqlite3_threadsafe() != 0;
}

namespace {

// The path as the file name of an SQLite URI: every byte but the unreserved
// ones and the slashes escaped, so that no "?" or "#" ends it early.
std::string UriPath(const std::string& path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
            uri += c;
        } else {
            uri += '%';
            uri += kHex[byte >> 4];
            uri += kHex[byte & 0x0f];
        }
    }
    return uri;
}

}  // namespace

std::optional<std::string> SqlLite::ReadFileSetting(const std::string& path, const std::string& name)
{
    sqlite3* db = nullptr;
    const std::string uri = UriPath(path) + "?immutable=1";
    std::optional<std::string> value;
    if (sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "select value from configure where name = ?;", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0) != nullptr) {
                value = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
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

void SqlLite::Open(const std::string& path, SqlConnectionSlot* slot, SqlConnectionSlot* readerSlot)
{
    m_connection = slot;
    m_reader = readerSlot;
    if (readerSlot != nullptr && g_readerGaveUp.load() == readerSlot) {
        readerSlot = nullptr;
    }
    if (slot == nullptr || path.empty() ||
        (slot->load() != nullptr && (readerSlot == nullptr || readerSlot->load() != nullptr))) {
        return;
    }
    TraceInstance trace("SqlLite::Open");
    std::lock_guard<std::mutex> lock(SlotLock());
    if (slot->load() == nullptr) {
        slot->store(OpenConnection(path));
    }
    if (readerSlot == nullptr || readerSlot->load() != nullptr) {
        return;
    }
    try {
        sqlite3* reader = OpenConnection(path);
        const int code = sqlite3_exec(reader, kReaderPragmas, nullptr, nullptr, nullptr);
        if (code != SQLITE_OK) {
            sqlite3_close(reader);
            throw SQLiteException(BuildMessage("sqlite3_exec", code, sqlite3_errstr(code), kReaderPragmas), code);
        }
        readerSlot->store(reader);
    } catch (const SQLiteException& e) {
        g_readerGaveUp = readerSlot;
        fwk::Logger::Log(fwk::kLogWarning, "SqlLite::Open - no reader, reads share the connection - %s", e.what());
    }
}

void SqlLite::Close()
{
    if (m_connection == nullptr) {
        return;
    }
    TraceInstance trace("SqlLite::Close");
    ReleaseStatement();
    // Another thread's transaction ends first; one that outlasts the busy
    // time-out is cut off by the close.
    SqlConnectionSlot* slot = m_connection;
    const bool taken = slot->Take(fwk::Clock::Get().Steady() + kBusyTimeout);
    if (!taken) {
        fwk::Logger::Log(fwk::kLogWarning, "SqlLite::Close - closing while another thread's transaction is open");
    }
    {
        std::lock_guard<std::mutex> lock(SlotLock());
        SqlConnectionSlot* reader = m_reader;
        g_readerGaveUp.compare_exchange_strong(reader, nullptr);
        CloseSlot(m_reader);
        CloseSlot(slot);
        m_reader = nullptr;
        m_connection = nullptr;
    }
    // A slot that was closed already forgot no hold: this one goes back.
    if (taken) {
        slot->Give(false);
    }
}

SqlConnectionSlot* SqlLite::TheSlot(const char* function) const
{
    if (m_connection == nullptr) {
        throw SQLiteException(BuildMessage(function, SQLITE_MISUSE, kClosedMessage, ""), SQLITE_MISUSE);
    }
    return m_connection;
}

void SqlLite::Check(int code, const char* function, const std::string& sql, int expected) const
{
    if (code == expected) {
        return;
    }
    if (IsFullDisk(code)) {
        g_reclaimLog = true;
    }
    sqlite3* db = m_connection != nullptr ? m_connection->load() : nullptr;
    // Under the connection's lock the message is this call's, not another
    // thread's (the callers that made the call hold it already).
    ConnectionLock lock(db);
    const char* message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    throw SQLiteException(BuildMessage(function, code, message, sql), code,
                          db != nullptr ? sqlite3_system_errno(db) : 0);
}

void SqlLite::Execute(const std::string& sql)
{
    Run(sql, &SqlLite::ExecCallback, this, true);
}

int SqlLite::ChangedRows(const std::string& sql)
{
    int rows = 0;
    Run(sql, &CountRow, &rows, false);
    return rows;
}

SqlRows SqlLite::WrittenRows(const std::string& sql)
{
    SqlRows rows;
    Run(sql, &CollectRow, &rows, false);
    return rows;
}

void SqlLite::Run(const std::string& sql, RowCallback callback, void* user, bool mayRead)
{
    if (m_connection == nullptr) {
        return;
    }
    if (!mayRead || !ExecuteOnReader(sql)) {
        CallTurn turn(*m_connection, "sqlite3_exec", sql);
        sqlite3* db = turn.Db();
        CheckTransaction(db, "sqlite3_exec", sql);
        ReclaimLogAfterFullDisk(db);
        Check(sqlite3_exec(db, sql.c_str(), callback, user, nullptr), "sqlite3_exec", sql, SQLITE_OK);
    }
    if (fwk::Logger::GetMinimumLevel() <= fwk::kLogDebugThread) {
        fwk::Logger::Log(fwk::kLogDebugThread, "SqlLite::Execute - SQL::%s", MaskLiterals(sql).c_str());
    }
}

int SqlLite::CountRow(void* rows, int /*argc*/, char** /*values*/, char** /*names*/)
{
    ++*static_cast<int*>(rows);
    return 0;
}

int SqlLite::CollectRow(void* rows, int argc, char** values, char** names)
{
    static_cast<SqlRows*>(rows)->push_back(RowOf(argc, values, names));
    return 0;
}

bool SqlLite::ExecuteOnReader(const std::string& sql)
{
    sqlite3* reader = m_reader != nullptr ? m_reader->load() : nullptr;
    // The thread whose transaction is open reads its own rows.
    if (reader == nullptr || m_connection->HeldHere()) {
        return false;
    }
    const LockWaitEnd lockWaitEnd;
    ConnectionLock lock(reader);
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    // Anything the reader cannot prepare (a temporary table of the shared
    // connection, a syntax error) is left to the shared connection, which
    // reports it as before.
    int code = sqlite3_prepare_v2(reader, sql.data(), static_cast<int>(sql.size()), &statement, &tail);
    StatementGuard guard(statement);
    if (code != SQLITE_OK || statement == nullptr || sqlite3_stmt_readonly(statement) == 0 ||
        sqlite3_column_count(statement) == 0 || !OnlyBlanks(tail)) {
        return false;
    }
    const int columns = sqlite3_column_count(statement);
    std::vector<char*> values(static_cast<size_t>(columns));
    std::vector<char*> names(static_cast<size_t>(columns));
    while ((code = sqlite3_step(statement)) == SQLITE_ROW) {
        // The names are taken with each row: a step that prepares the
        // statement again frees the ones taken before it.
        for (int i = 0; i < columns; ++i) {
            values[i] = reinterpret_cast<char*>(const_cast<unsigned char*>(sqlite3_column_text(statement, i)));
            names[i] = const_cast<char*>(sqlite3_column_name(statement, i));
        }
        if (ExecCallback(this, columns, values.data(), names.data()) != 0) {
            throw SQLiteException(BuildMessage("sqlite3_exec", SQLITE_ABORT, sqlite3_errstr(SQLITE_ABORT), sql),
                                  SQLITE_ABORT);
        }
    }
    if (code != SQLITE_DONE) {
        throw SQLiteException(BuildMessage("sqlite3_exec", code, sqlite3_errmsg(reader), sql), code,
                              sqlite3_system_errno(reader));
    }
    return true;
}

void SqlLite::CheckTransaction(sqlite3* db, const char* function, const std::string& sql) const
{
    const bool bound = m_transactionBound || (m_connection != nullptr && m_connection->Bound());
    if (bound && sqlite3_get_autocommit(db) != 0) {
        throw SQLiteException(BuildMessage(function, SQLITE_ABORT, kTransactionLost, sql), SQLITE_ABORT);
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
        throw SQLiteException(line, e.GetCode(), e.GetSystemError());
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
    m_rows.push_back(RowOf(argc, values, names));
    ++m_rowCount;
    return 0;
}

void SqlLite::Prepare(const std::string& sql)
{
    if (m_connection == nullptr) {
        return;
    }
    ReleaseStatement();
    CallTurn turn(*m_connection, "sqlite3_prepare_v2", sql);
    sqlite3* db = turn.Db();
    CheckTransaction(db, "sqlite3_prepare_v2", sql);
    ReclaimLogAfterFullDisk(db);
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
    CallTurn turn(*TheSlot("sqlite3_step"), "sqlite3_step", "");
    StepLocked();
}

int64_t SqlLite::StepInsert()
{
    // No other statement may run between the step and the id read.
    CallTurn turn(*TheSlot("sqlite3_step"), "sqlite3_step", "");
    StepLocked();
    return sqlite3_last_insert_rowid(turn.Db());
}

std::optional<SqlRow> SqlLite::StepRow()
{
    CallTurn turn(*TheSlot("sqlite3_step"), "sqlite3_step", "");
    const int code = sqlite3_step(m_statement);
    if (code == SQLITE_DONE) {
        return std::nullopt;
    }
    Check(code, "sqlite3_step", "", SQLITE_ROW);
    SqlRow row;
    const int columns = sqlite3_column_count(m_statement);
    for (int i = 0; i < columns; ++i) {
        const char* name = sqlite3_column_name(m_statement, i);
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, i));
        const int size = sqlite3_column_bytes(m_statement, i);
        row.emplace_back(name != nullptr ? name : "", value != nullptr ? std::string(value, static_cast<size_t>(size))
                                                                       : std::string(kNullValue));
    }
    return row;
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
    CallTurn turn(*TheSlot("sqlite3_exec"), "sqlite3_exec", "");
    Check(sqlite3_exec(turn.Db(), sql, nullptr, nullptr, nullptr), "sqlite3_exec", "", SQLITE_OK);
}

void SqlLite::ReclaimLogAfterFullDisk(sqlite3* db)
{
    if (!g_reclaimLog.load()) {
        return;
    }
    const auto now = fwk::Clock::Get().Steady().time_since_epoch();
    const auto last = std::chrono::steady_clock::duration(g_lastReclaim.load());
    if (now - last < kReclaimInterval) {
        return;
    }
    g_lastReclaim = now.count();
    // Writes the log into the file and cuts it to nothing; while the disk
    // is still full this fails and is tried again later.
    const int code = sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (code == SQLITE_OK) {
        g_reclaimLog = false;
        fwk::Logger::Log(fwk::kLogInfo, "SqlLite - the write-ahead log was written back after a full disk");
        return;
    }
    fwk::Logger::Log(fwk::kLogWarning, "%s",
                     BuildMessage("sqlite3_wal_checkpoint_v2", code, sqlite3_errmsg(db), "").c_str());
}

bool SqlLite::IsReadOnly() const
{
    sqlite3* db = m_connection != nullptr ? m_connection->load() : nullptr;
    return db != nullptr && sqlite3_db_readonly(db, "main") == 1;
}

bool SqlLite::InTransaction() const
{
    sqlite3* db = m_connection != nullptr ? m_connection->load() : nullptr;
    return db != nullptr && sqlite3_get_autocommit(db) == 0;
}

void SqlLite::BeginTransaction()
{
    RunPlain("BEGIN IMMEDIATE TRANSACTION;");
}

void SqlLite::CommitTransaction()
{
    RunPlain("COMMIT TRANSACTION;");
}

void SqlLite::RollbackTransaction()
{
    RunPlain("ROLLBACK TRANSACTION;");
}

void SqlLite::RunInTransaction(const std::function<void()>& work)
{
    TransactionTurn turn(*TheSlot("sqlite3_exec"), "sqlite3_exec");
    BeginTransaction();
    try {
        m_connection->SetBound(true);
        work();
        m_connection->SetBound(false);
        CommitTransaction();
    } catch (...) {
        m_connection->SetBound(false);
        try {
            RollbackTransaction();
        } catch (const SQLiteException&) {
            // SQLite already ended the transaction itself.
        }
        throw;
    }
}

void SqlLite::RunInImmediateTransaction(const std::function<void()>& work)
{
    RunInTransaction(work);
}

std::string SqlLite::ClockTime(std::string_view function, std::string_view modifiers)
{
    std::string sql(function);
    sql += "(" + std::to_string(static_cast<long long>(fwk::Clock::Get().WallSeconds())) + ", 'unixepoch'";
    if (!modifiers.empty()) {
        sql += ", ";
        sql += modifiers;
    }
    return sql + ")";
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
