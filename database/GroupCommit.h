#pragma once
// Commits the mail rows of concurrent sessions together: every write that
// waits when the connection comes free goes into one transaction, so one
// sync makes all of them durable. Each caller still returns only once its
// own write is committed and synced, or with the exception that says it is
// not stored.
//
// The writes run on a connection of their own, so the shared connection
// and the readers never wait behind these syncs. The first caller in line
// runs the batch for everybody waiting behind it; there is no thread of
// its own.
//
// A write runs inside a savepoint: one that throws takes back only its own
// statements and fails alone. A failure that ends the whole transaction
// (a full disk, an I/O error, a failed commit) fails every write of the
// batch, none of which is then stored; writes in other batches are not
// touched.
//
// A write must use only the connection it is handed: a write on another
// connection would wait for the lock this batch holds.
//
// Thread safety: Write, Close and the test seams are safe from any thread.

#include "database/SqlLite.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class GroupCommit {
public:
    // Runs the statements of one write on the batch's connection.
    using Statements = std::function<void(SqlLite& connection)>;
    // Called with the batch's size before it is committed (tests only); one
    // that throws fails the batch as a failed commit does.
    using BatchHook = std::function<void(size_t writes)>;

    GroupCommit() = default;
    ~GroupCommit();

    GroupCommit(const GroupCommit&) = delete;
    GroupCommit& operator=(const GroupCommit&) = delete;

    // Runs the write in the next batch on the database at path (opened on
    // first use) and returns once it is committed. Throws SQLiteException
    // when it was not stored: its own failure, or its batch's. Any other
    // exception of the write reaches the caller in the same way.
    void Write(const std::string& path, const Statements& statements);

    // Waits for the batch in progress, then closes the connection; the next
    // write opens it again. Never throws.
    void Close();

    // Writes waiting for a batch to take them, the running batch excluded.
    [[nodiscard]] size_t Waiting() const;
    void SetBeforeCommit(BatchHook hook);

private:
    // What a waiting write is told: wait on, run the next batch, or done.
    enum class Turn : int { kWait = 0, kLead = 1, kDone = 2 };

    // Shared, so that a write told it is done may leave at once while the
    // batch's runner still holds it to wake it: no wake-up ever waits for
    // the lock the runner has just released.
    // Each waiter sleeps on its own lock and condition, which nobody else
    // holds for more than setting its turn.
    struct Waiter {
        const Statements* statements = nullptr;
        std::exception_ptr error;  // set before the turn says done
        std::mutex lock;
        std::condition_variable wake;
        Turn turn = Turn::kWait;  // guarded by lock
    };
    using WaiterPointer = std::shared_ptr<Waiter>;
    using Batch = std::vector<WaiterPointer>;

    // Runs the queue's front writes as one batch and hands the lead on.
    void Lead(const std::string& path);
    // Runs the waiters as one transaction; sets each one's error.
    void RunBatch(const std::string& path, const Batch& batch);
    // False when a failure ended the transaction: every write then failed.
    bool RunWrites(SqlLite& connection, const Batch& batch);
    void Commit(SqlLite& connection, const Batch& batch);
    static void Rollback(SqlLite& connection);
    // Fails each write of the batch that has not failed already.
    static void FailAll(const Batch& batch, const std::string& text);
    static void Tell(Waiter& waiter, Turn turn);
    // Waits until the waiter's turn is no longer kWait and answers it.
    static Turn AwaitTurn(Waiter& waiter);

    mutable std::mutex m_lock;
    std::condition_variable m_idle;
    std::deque<WaiterPointer> m_queue;  // the front one runs the batch
    size_t m_running = 0;         // writes of the batch in progress
    BatchHook m_beforeCommit;     // guarded by m_lock
    SqlConnectionSlot m_connection{nullptr};
};
