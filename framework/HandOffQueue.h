#pragma once
// The pool of idle channel threads of one listener kind (SMTP sessions, web
// channels). A channel thread whose connection ended may park here, on a
// condition variable, and the listener hands the next accepted connection to
// a parked thread instead of starting a new one. A hand-off succeeds only
// while a parked thread is free to take it, so a connection never waits in
// the queue for a thread to finish its work.
//
// Connection is a movable value with an int member `handle`, the accepted
// socket, and whatever else must travel with it (a peer address, a TLS flag,
// a counted slot). While it sits in the queue the queue owns it: Stop closes
// the handles that nobody took and destroys what came with them.
//
// Safe for any number of threads.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <utility>

namespace fwk {

template <typename Connection>
class HandOffQueue {
public:
    HandOffQueue() = default;
    ~HandOffQueue() { Stop(); }

    HandOffQueue(const HandOffQueue&) = delete;
    HandOffQueue& operator=(const HandOffQueue&) = delete;

    // Gives the connection to a parked thread; on success it is moved from.
    // False, the connection left to the caller, when no parked thread is
    // free or the queue is stopped.
    [[nodiscard]] bool HandOff(Connection& connection)
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // Parked threads already promised to earlier connections are not free.
        const int free = m_parked - static_cast<int>(m_pending.size());
        if (m_stopped || free <= 0) {
            return false;
        }
        m_pending.push_back(std::move(connection));
        m_arrived.notify_one();
        return true;
    }

    // Parks the calling thread until a connection is handed to it, unless
    // more than maxParked threads already wait (or maxParked is 0 or less, or
    // the queue is stopped): then nothing, at once. Nothing also when Stop
    // ends the wait.
    [[nodiscard]] std::optional<Connection> Park(int maxParked)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_stopped || maxParked <= 0 || m_parked > maxParked) {
            return std::nullopt;
        }
        ++m_parked;
        m_arrived.wait(lock, [this] { return m_stopped || !m_pending.empty(); });
        --m_parked;
        if (m_stopped) {
            return std::nullopt;
        }
        std::optional<Connection> connection(std::move(m_pending.front()));
        m_pending.pop_front();
        return connection;
    }

    // The threads parked now.
    int GetWaiting() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_parked;
    }

    // Wakes every parked thread (each gets nothing) and refuses further work
    // until Open; closes the handles of connections nobody took.
    void Stop()
    {
        std::deque<Connection> untaken;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_stopped = true;
            untaken.swap(m_pending);
            m_arrived.notify_all();
        }
        for (const Connection& connection : untaken) {
            if (connection.handle >= 0) {
                ::close(connection.handle);
            }
        }
    }

    // Accepts work again, for a listener started after a Stop.
    void Open()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_stopped = false;
    }

    bool IsStopped() const
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_stopped;
    }

private:
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Connection> m_pending;
    int m_parked = 0;
    bool m_stopped = false;
};

}  // namespace fwk
