#include "database/GroupCommit.h"

#include "database/SQLiteException.h"
#include "framework/Logger.h"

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
    Waiter self;
    self.statements = &statements;
    Enqueue(path, self);
}

void GroupCommit::WriteAlone(const std::string& path, const Statements& statements)
{
    Waiter self;
    self.statements = &statements;
    self.alone = true;
    Enqueue(path, self);
}

size_t GroupCommit::NextBatchSize() const
{
    if (m_queue.front()->alone) {
        return 1;
    }
    size_t size = 1;
    while (size < m_queue.size() && size < kLargestBatch && !m_queue[size]->alone) {
        ++size;
    }
    return size;
}

void GroupCommit::Enqueue(const std::string& path, Waiter& self)
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_queue.push_back(&self);
    self.wake.wait(lock, [&] { return self.done || (m_queue.front() == &self && m_running == 0); });
    if (!self.done) {
        const size_t size = NextBatchSize();
        const std::deque<Waiter*> batch(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(size));
        m_running = size;
        lock.unlock();
        RunBatch(path, batch);
        lock.lock();
        for (Waiter* waiter : batch) {
            m_queue.pop_front();
            waiter->done = true;
            waiter->wake.notify_one();
        }
        m_running = 0;
        if (!m_queue.empty()) {
            m_queue.front()->wake.notify_one();
        }
        m_idle.notify_all();
    }
    if (self.error) {
        std::rethrow_exception(self.error);
    }
}

void GroupCommit::RunBatch(const std::string& path, const std::deque<Waiter*>& batch)
{
    SqlLite connection;
    try {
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

void GroupCommit::FailAll(const std::deque<Waiter*>& batch, const std::string& text)
{
    for (Waiter* waiter : batch) {
        if (!waiter->error) {
            waiter->error = BatchFailure(text);
        }
    }
}

bool GroupCommit::RunWrites(SqlLite& connection, const std::deque<Waiter*>& batch)
{
    bool intact = true;
    std::string lost;  // why the transaction ended, once it has
    for (Waiter* waiter : batch) {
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
        for (Waiter* earlier : batch) {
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

void GroupCommit::Commit(SqlLite& connection, const std::deque<Waiter*>& batch)
{
    try {
        connection.Execute(kCommit);
        return;
    } catch (const std::exception& e) {
        FailAll(batch, e.what());
    }
    Rollback(connection);
}

void GroupCommit::Rollback(SqlLite& connection)
{
    try {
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
    m_idle.wait(lock, [&] { return m_running == 0; });
    SqlLite closer;
    closer.Open("", &m_connection);
    closer.Close();
}

size_t GroupCommit::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_queue.size() - m_running;
}

void GroupCommit::SetBeforeCommit(BatchHook hook)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_beforeCommit = std::move(hook);
}
