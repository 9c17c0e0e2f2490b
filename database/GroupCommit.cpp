/*
 * Gathers concurrent writes into batches, each run by one of the calling threads. Write queues a
 * waiter; a caller that finds the queue empty leads at once, and the others sleep until Tell names
 * them leader or done. Lead runs the batch, takes it off the queue and then wakes its members and
 * the next leader. Members stay queued while they run, so a newcomer sees a queue in use and waits
 * instead of starting a second batch on the same connection.
 */
#include "database/GroupCommit.h"

#include "database/SQLiteException.h"
#include "framework/Logger.h"

#include <algorithm>
#include <utility>

namespace {

// Enough to take every session's write at once; a longer queue waits for
// the next batch.
constexpr size_t kLargestBatch = 256;

// IMMEDIATE takes the write lock at once: a write that reads first cannot
// then find its snapshot outdated by another connection's commit.
constexpr const char* kBegin = "BEGIN IMMEDIATE TRANSACTION;";
constexpr const char* kCommit = "COMMIT TRANSACTION;";
constexpr const char* kRollback = "ROLLBACK TRANSACTION;";
constexpr const char* kSavepoint = "SAVEPOINT mail_write;";
constexpr const char* kRelease = "RELEASE mail_write;";
// ROLLBACK TO undoes the statements but leaves the savepoint standing, so the RELEASE has to
// follow before the next write sets its own.
constexpr const char* kUndoWrite = "ROLLBACK TO mail_write; RELEASE mail_write;";

std::string FailureText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

// Each waiter gets its own exception object: they are rethrown on several
// threads at once.
std::exception_ptr BatchFailure(const std::string& text)
{
    return std::make_exception_ptr(SQLiteException(text));
}

}  // namespace

GroupCommit::~GroupCommit()
{
    Close();
}

void GroupCommit::Write(const std::string& path, const Statements& statements)
{
    const auto self = std::make_shared<Waiter>();
    self->statements = &statements;
    bool lead = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Decided under the same lock as the push, so of two callers arriving together just one
        // can find the queue empty.
        lead = m_queue.empty() && m_running == 0;
        m_queue.push_back(self);
    }
    if (lead || AwaitTurn(*self) == Turn::kLead) {
        Lead(path);
    }
    // Taken out here, so the error is released on this thread even when the
    // runner drops the last hold on the waiter.
    if (const std::exception_ptr error = std::exchange(self->error, nullptr)) {
        std::rethrow_exception(error);
    }
}

void GroupCommit::Lead(const std::string& path)
{
    Batch batch;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // With 300 writes queued, 256 run now and 44 stay; the first of those is told to lead
        // next.
        const size_t size = std::min(m_queue.size(), kLargestBatch);
        batch.assign(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(size));
        m_running = size;
    }
    RunBatch(path, batch);
    WaiterPointer next;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Others may have joined at the back during the run, so exactly the batch's own count
        // comes off the front.
        m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(batch.size()));
        m_running = 0;
        if (!m_queue.empty()) {
            next = m_queue.front();
        }
        m_idle.notify_all();
    }
    // The runner's own turn is set too, so it leaves once this returns.
    for (const WaiterPointer& waiter : batch) {
        Tell(*waiter, Turn::kDone);
    }
    if (next) {
        // The next leader is asleep in AwaitTurn; without this call it and everyone behind it
        // would wait for good.
        Tell(*next, Turn::kLead);
    }
}

void GroupCommit::Tell(Waiter& waiter, Turn turn)
{
    {
        std::lock_guard<std::mutex> lock(waiter.lock);
        // Set under the waiter's lock, so the change cannot fall between the sleeper's check of
        // its turn and its going to sleep, where the wake-up would be lost.
        waiter.turn = turn;
    }
    waiter.wake.notify_one();
}

GroupCommit::Turn GroupCommit::AwaitTurn(Waiter& waiter)
{
    std::unique_lock<std::mutex> lock(waiter.lock);
    // The condition also covers a turn set before the wait began and wake-ups without a cause.
    waiter.wake.wait(lock, [&] { return waiter.turn != Turn::kWait; });
    return waiter.turn;
}

void GroupCommit::RunBatch(const std::string& path, const Batch& batch)
{
    SqlLite connection;
    try {
        // The leader's path serves the whole batch, so callers sharing one GroupCommit have to
        // pass the same database.
        connection.Open(path, &m_connection);
        connection.Execute(kBegin);
    } catch (...) {
        FailAll(batch, FailureText(std::current_exception()));
        return;
    }
    connection.SetTransactionBound(true);
    bool intact = RunWrites(connection, batch);
    BatchHook hook;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Copied out so that the hook runs without m_lock; one that called Waiting would otherwise
        // block on it.
        hook = m_beforeCommit;
    }
    if (hook) {
        try {
            hook(batch.size());
        } catch (const std::exception& e) {
            FailAll(batch, e.what());
            intact = false;
        }
    }
    if (intact) {
        Commit(connection, batch);
    } else {
        Rollback(connection);
    }
}

void GroupCommit::FailAll(const Batch& batch, const std::string& text)
{
    for (const WaiterPointer& waiter : batch) {
        if (!waiter->error) {
            waiter->error = BatchFailure(text);
        }
    }
}

// Take writes A, B and C where B throws. If the transaction survives, B alone is undone and A and
// C go on to the commit. If it is gone, B keeps its own exception and A and C fail with B's text,
// C without being run.
bool GroupCommit::RunWrites(SqlLite& connection, const Batch& batch)
{
    bool intact = true;
    std::string lost;  // why the transaction ended, once it has
    for (const WaiterPointer& waiter : batch) {
        if (!intact) {
            waiter->error = BatchFailure(lost);
            continue;
        }
        try {
            connection.Execute(kSavepoint);
            (*waiter->statements)(connection);
            connection.Execute(kRelease);
            continue;
        } catch (...) {
            waiter->error = std::current_exception();
        }
        try {
            if (connection.InTransaction()) {
                connection.Execute(kUndoWrite);
                continue;
            }
        } catch (const std::exception& e) {
            fwk::Logger::Log(fwk::kLogError, "GroupCommit::RunWrites - rollback failed - %s", e.what());
        }
        // Gone with the transaction are the writes before this one too.
        intact = false;
        lost = FailureText(waiter->error);
        for (const WaiterPointer& earlier : batch) {
            if (earlier == waiter) {
                break;
            }
            if (!earlier->error) {
                earlier->error = BatchFailure(lost);
            }
        }
    }
    return intact;
}

void GroupCommit::Commit(SqlLite& connection, const Batch& batch)
{
    try {
        connection.Execute(kCommit);
        return;
    } catch (const std::exception& e) {
        FailAll(batch, e.what());
    }
    // A commit that fails can leave the transaction open, and the next batch could not begin on
    // this connection until it is ended.
    Rollback(connection);
}

void GroupCommit::Rollback(SqlLite& connection)
{
    try {
        // SQLite may have ended the transaction by itself, and a ROLLBACK without one is an error.
        if (connection.InTransaction()) {
            connection.Execute(kRollback);
        }
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "GroupCommit::Rollback - failed - %s", e.what());
    }
}

void GroupCommit::Close()
{
    std::unique_lock<std::mutex> lock(m_lock);
    // The wait gives up m_lock while it sleeps and holds it again afterwards until Close returns,
    // so Lead cannot take a new batch while the connection is being closed.
    m_idle.wait(lock, [&] { return m_running == 0; });
    SqlLite closer;
    closer.Open("", &m_connection);
    closer.Close();
}

size_t GroupCommit::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Running writes remain in the queue until Lead erases them, hence the subtraction: 10 queued
    // with 4 running gives 6.
    return m_queue.size() - m_running;
}

void GroupCommit::SetBeforeCommit(BatchHook hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_beforeCommit = std::move(hook);
}
