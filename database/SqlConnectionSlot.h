#pragma once
// One connection that several objects share: its SQLite handle (null while
// closed) and the turn that lets one thread at a time run statements on
// it. SQLite keeps no work of one thread apart from another's on the same
// connection: a transaction there is the connection's. So a thread takes
// the turn for each call, and a call that leaves a transaction open keeps
// the turn for its thread until a later call of that thread ends it. No
// statement of another thread ever runs inside it; they wait for their
// turn, at most as long as SQLite waits for another connection's lock.
//
// Thread safety: every member is safe from any thread. The turn is
// recursive: a row callback may run statements on the connection it was
// called from.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

struct sqlite3;

class SqlConnectionSlot {
public:
    explicit SqlConnectionSlot(sqlite3* handle = nullptr) : m_handle(handle) {}

    SqlConnectionSlot(const SqlConnectionSlot&) = delete;
    SqlConnectionSlot& operator=(const SqlConnectionSlot&) = delete;

    // The handle, as an atomic holds it.
    [[nodiscard]] sqlite3* load() const { return m_handle.load(); }
    void store(sqlite3* handle) { m_handle.store(handle); }
    sqlite3* exchange(sqlite3* handle) { return m_handle.exchange(handle); }

    // Takes the turn for the calling thread, or one more hold on it when
    // the thread has it already. False when another thread kept it until
    // the process's clock (fwk::Clock) reached deadline.
    [[nodiscard]] bool Take(std::chrono::steady_clock::time_point deadline);
    // Gives back the hold of one call. With transactionOpen (the call left
    // a transaction open) the hold stays for the transaction; once a call
    // finds it ended, the transaction's hold goes too. Does nothing on a
    // thread that does not hold the turn.
    void Give(bool transactionOpen);
    // The calling thread holds the turn: inside its transaction or one of
    // its calls.
    [[nodiscard]] bool HeldHere() const;
    // Within RunInTransaction's work: a call that finds the transaction
    // ended must fail rather than run on its own.
    void SetBound(bool bound);
    [[nodiscard]] bool Bound() const;
    // Forgets every hold, once the connection was closed under them.
    void Reset();

    // Threads waiting for the turn (tests).
    [[nodiscard]] int Waiting() const;

private:
    std::atomic<sqlite3*> m_handle;
    mutable std::mutex m_lock;
    std::condition_variable m_free;
    std::thread::id m_holder;    // guarded by m_lock; none while free
    int m_holds = 0;             // guarded by m_lock
    bool m_transaction = false;  // guarded by m_lock: one hold is the transaction's
    bool m_bound = false;        // guarded by m_lock
    int m_waiting = 0;           // guarded by m_lock
};
