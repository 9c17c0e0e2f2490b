#pragma once
// The only code that calls SQLite. One shared connection serves the whole
// process: the first object that opens it stores the handle in a
// process-wide slot, and every later object points at the same slot. Text
// SQL runs through Execute, whose result rows reach the virtual doCallBack
// one at a time; the inserts of mail rows use a prepared statement
// (Prepare, Bind..., Step).
//
// A write that fails for want of disk space makes the next statement first
// write the log back and truncate it (tried again every few seconds while
// the disk stays full), so the database recovers once there is room.
//
// A transaction belongs to the thread that began it, start to end: the
// slot's turn (SqlConnectionSlot) lets no statement of another thread run
// on the connection until it is committed or rolled back. Those wait for
// it, as long as the busy time-out lets a connection wait for another's
// lock, and fail after that.
//
// A single read-only query run through Execute goes to a connection of its
// own when the object has one (a reader slot), so reads never wait behind
// the shared connection's writes, commits and syncs: in WAL mode they see
// the last committed state and never a row another thread has not
// committed. The thread that holds the shared connection's turn (inside
// its transaction, or in a row callback) reads there and sees its own rows.
//
// Thread safety: SQLite runs in serialized mode; the wrapper holds the
// slot's turn around each call on the shared connection, and the
// connection's own mutex around a call and the reading of its result
// (error text, new row id). An object (its statement, rows and row count)
// belongs to the thread that made it.

#include "database/SqlConnectionSlot.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// One result row: (column name, value) pairs in column order.
using SqlRow = std::vector<std::pair<std::string, std::string>>;
using SqlRows = std::vector<SqlRow>;

class SqlLite {
public:
    static constexpr int kResultOk = 0;
    static constexpr int kResultDone = 101;
    static constexpr int kResultBusy = 5;
    static constexpr int kResultLocked = 6;
    static constexpr int kResultReadOnly = 8;
    static constexpr int kResultCorrupt = 11;
    static constexpr int kResultFull = 13;
    static constexpr int kResultNotADatabase = 26;
    // The SQL function of every connection that case-folds a text
    // (CaseFold): fold(text).
    static constexpr const char* kFoldFunction = "fold";
    // SQLite's English text for a result code.
    static std::string ResultText(int code);

    SqlLite() = default;
    // Finalizes the statement the object holds; never throws.
    virtual ~SqlLite();

    SqlLite(const SqlLite&) = delete;
    SqlLite& operator=(const SqlLite&) = delete;

    static bool IsThreadSafe();

    // A value of the configure table as the database file at path holds it,
    // read without the write-ahead log, its index or a lock (a full disk has
    // no room for them): what its last checkpoint wrote into the file.
    // Nothing when the file or the value cannot be read.
    [[nodiscard]] static std::optional<std::string> ReadFileSetting(const std::string& path, const std::string& name);

    // How long a call waits for the shared connection's turn and then for
    // the file's write lock, both together, before it fails as busy. The
    // process's clock (fwk::Clock) measures it.
    static constexpr std::chrono::milliseconds kBusyTimeout{30000};
    // While set, a wait for another connection's lock ends as busy once
    // stopped answers true, however much of the busy time-out is left: a
    // stop asked for while the program starts need not wait it out. Null
    // (the default): every wait runs its course.
    using WaitStop = bool (*)();
    static void SetWaitStop(WaitStop stopped);
    // A wait has ended for such a stop.
    [[nodiscard]] static bool WaitEndedByStop();
    // On (a stop): every wait for the file's write lock from now on draws
    // on one busy time-out in all, so a lock another program keeps holds
    // the stop once, not once per closing task; threads that wait side by
    // side spend it together, as the wall clock runs (LockWaitBudget). A
    // wait past the time-out ends at once. The log says so once the waits
    // have lasted kLockWaitNamedAfter, and when the time-out runs out. Off
    // (the default, and at each start): each wait has its own.
    static void SetOneLockWait(bool on);
    static constexpr std::chrono::milliseconds kLockWaitNamedAfter{1000};
    // Called by a bulk writer between its transactions: while threads of
    // this program wait for the file's write lock, waits (briefly) until
    // they have had it, so they never wait behind the whole bulk of work.
    static void LetWaitingWritersIn();
    // Threads of this program whose statement waits for the write lock.
    [[nodiscard]] static int LockWaiters();

    // The write-ahead log is written back into the file once a commit
    // leaves it holding this many frames (page and header: 2 MB, half the
    // log's size limit).
    static constexpr int kCheckpointFrames = 512;
    // Frames the log held after the latest commit, 0 once they were all
    // written back. Above kCheckpointFrames the log did not start over
    // (a reader still needs it): bulk writers should wait.
    static int LogFrames();

    // A read-only probe that never creates a file: throws SQLiteException
    // "SqlLite::CheckDatabaseExist - failed on read only" when the file
    // cannot be opened. An empty path returns at once.
    void CheckDatabaseExist(const std::string& path) const;

    // Attaches the object to the slot and, when the slot is empty, opens the
    // file (creating it) in WAL mode with full synchronisation, so a row
    // committed before a reply survives a crash. With a reader slot, reads
    // go to the query-only connection it holds, opened the same way; one
    // that cannot be opened leaves the reads on the shared connection.
    void Open(const std::string& path, SqlConnectionSlot* slot, SqlConnectionSlot* readerSlot = nullptr);
    // Empties the slots and closes the shared connection and the reader; a
    // statement of another object still alive keeps SQLite's handle until
    // it is finalized. Waits first for another thread's transaction to end,
    // at most the busy time-out. Never throws: a failure is logged.
    void Close();

    // Runs every statement of the text in turn; result rows go to
    // doCallBack. Does nothing on an object without a connection slot.
    void Execute(const std::string& sql);
    // Runs a write that names the rows it changed ("returning") on the
    // shared connection and answers how many it named; the rows do not
    // reach doCallBack. 0 on an object without a connection slot. Throws
    // as Execute.
    int ChangedRows(const std::string& sql);
    // The same, answering the rows it named (NULL values as "NULL"), which
    // do not reach doCallBack either.
    SqlRows WrittenRows(const std::string& sql);
    // Runs a query through the default callback. The rows replace the
    // content of rows when there is at least one; answers the row count.
    int RunQuery(SqlRows& rows, const std::string& sql);

    // Prepares the first statement of the text in place of the one held.
    void Prepare(const std::string& sql);
    // Values are bound without a copy: keep them alive and unchanged until
    // the statement has been stepped. Temporaries are refused for that
    // reason.
    void BindText(int index, const std::string& value);
    void BindText(int index, std::string&& value) = delete;
    void BindBlob(int index, const std::string& value);
    void BindBlob(int index, std::string&& value) = delete;
    void BindInt(int index, int value);
    // Steps once; anything but "done" (a row included) throws.
    void Step();
    // Steps once and answers the id of the row this statement inserted.
    [[nodiscard]] int64_t StepInsert();
    // Steps once and answers the row the statement gives (a query, or an
    // insert or update with "returning"), NULL values as "NULL"; none when
    // it gives no row.
    [[nodiscard]] std::optional<SqlRow> StepRow();
    void Finalize();

    // The shared connection can only read (a read-only file or file
    // system). False without a connection.
    [[nodiscard]] bool IsReadOnly() const;
    // A transaction is open on the shared connection.
    [[nodiscard]] bool InTransaction() const;
    // While on, a statement run after the open transaction ended (SQLite
    // rolls it back itself after some failures) throws instead of being
    // committed on its own.
    void SetTransactionBound(bool bound) { m_transactionBound = bound; }

    // Begins the calling thread's transaction; it keeps the connection's
    // turn until its commit or rollback. The transaction takes the file's
    // write lock at its start (BEGIN IMMEDIATE), so what it reads no other
    // connection or process can change before it commits, and it never
    // fails half-way for want of that lock. Waits for another thread's
    // transaction and for the lock as long as the busy time-out allows.
    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();
    // Runs the work in a transaction of its own and commits it; when
    // anything throws, rolls it back (SQLite may have done so already) and
    // throws that on. A statement of the work that finds the transaction
    // ended by SQLite throws instead of being stored on its own.
    void RunInTransaction(const std::function<void()>& work);
    // The same: every transaction takes the write lock at its start.
    void RunInImmediateTransaction(const std::function<void()>& work);

    // Returns when code equals expected; otherwise throws SQLiteException
    // naming the call, the code, SQLite's message and the SQL.
    void Check(int code, const char* function, const std::string& sql, int expected) const;

    // The value as one SQL string literal: in single quotes, each quote
    // inside doubled. The one way text values enter SQL text.
    [[nodiscard]] static std::string Quote(std::string_view value);
    // The time of the process's clock as an SQL value: the function
    // ("datetime", "date") of its seconds since 1970, with the modifiers
    // after them ("'-5 hours'"). Windows and ages are measured with it
    // rather than SQLite's 'now', so they follow the clock a test holds.
    [[nodiscard]] static std::string ClockTime(std::string_view function = "datetime", std::string_view modifiers = "");
    // The SQL with the content of every string literal replaced by "?", so
    // logs and error texts never carry the values.
    [[nodiscard]] static std::string MaskLiterals(std::string_view sql);

    // The callback handed to sqlite3_exec: passes the row to doCallBack of
    // the object in user. An exception thrown by a row callback is logged
    // and stops the statement, which Execute then reports.
    static int ExecCallback(void* user, int argc, char** values, char** names);

protected:
    // The default row callback: collects the row (NULL values as "NULL")
    // and counts it. Returns 0.
    virtual int doCallBack(int argc, char** values, char** names);

    SqlConnectionSlot* m_connection = nullptr;
    SqlConnectionSlot* m_reader = nullptr;
    sqlite3_stmt* m_statement = nullptr;
    int m_rowCount = 0;
    SqlRows m_rows;
    bool m_transactionBound = false;

private:
    using RowCallback = int (*)(void* user, int argc, char** values, char** names);

    // Execute's work with the rows going to callback; a read-only query
    // may go to the reader only when mayRead.
    void Run(const std::string& sql, RowCallback callback, void* user, bool mayRead);
    // The callback of ChangedRows: counts the row in the int at rows.
    static int CountRow(void* rows, int argc, char** values, char** names);
    // The callback of WrittenRows: adds the row to the SqlRows at rows.
    static int CollectRow(void* rows, int argc, char** values, char** names);
    // The object's slot; throws SQLiteException when it has none.
    SqlConnectionSlot* TheSlot(const char* function) const;
    // After a write failed for want of space: a checkpoint that writes the
    // log back and truncates it, so the disk space it holds is free again.
    // Called with the connection's lock held; never throws.
    static void ReclaimLogAfterFullDisk(sqlite3* db);
    // Runs the text on the reader when it is one read-only query and this
    // thread does not hold the shared connection's turn; false when it must
    // run on the shared connection.
    bool ExecuteOnReader(const std::string& sql);
    // Throws when the object or the thread's transaction is bound and no
    // transaction is open.
    void CheckTransaction(sqlite3* db, const char* function, const std::string& sql) const;
    void StepLocked();
    void ReleaseStatement();
    void RunPlain(const char* sql);
};
