/*
 * Passes accepted connections from a listener to channel threads that wait in Park. HandOff queues
 * a connection and wakes one waiter; Park takes the oldest out. One mutex guards the parked count,
 * the pending deque and the stopped flag, and after Stop both calls refuse until Open.
 */
#include "web/WebSocketQueue.h"

#include <unistd.h>
#include <utility>

WebSocketQueue& WebSocketQueue::Instance()
{
    static WebSocketQueue queue;
    return queue;
}

WebSocketQueue::~WebSocketQueue()
{
    Stop();
}

bool WebSocketQueue::HandOff(Connection& connection)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Parked channels already promised to earlier connections are not free.
    const int free = m_parked - static_cast<int>(m_pending.size());
    if (m_stopped || free <= 0) {
        return false;
    }
    m_pending.push_back(std::move(connection));
    m_arrived.notify_one();
    return true;
}

std::optional<WebSocketQueue::Connection> WebSocketQueue::Park(int maxParked)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_stopped || maxParked <= 0 || m_parked > maxParked) {
        return std::nullopt;
    }
    ++m_parked;
    m_arrived.wait(lock, [this] { return m_stopped || !m_pending.empty(); });
    // Count and deque change under one hold of the lock, so HandOff's free number stays right: 3
    // parked with 1 pending leaves 2 free, and so does 2 parked with 0 pending.
    --m_parked;
    if (m_stopped) {
        return std::nullopt;
    }
    Connection connection = std::move(m_pending.front());
    m_pending.pop_front();
    return connection;
}

int WebSocketQueue::GetWaiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_parked;
}

void WebSocketQueue::Stop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
    // No channel took these, so their handles are closed here.
    for (const Connection& connection : m_pending) {
        ::close(connection.handle);
    }
    m_pending.clear();
    m_arrived.notify_all();
}

void WebSocketQueue::Open()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = false;
}

bool WebSocketQueue::IsStopped() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stopped;
}
