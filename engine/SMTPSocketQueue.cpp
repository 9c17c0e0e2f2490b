#include "engine/SMTPSocketQueue.h"

#include <unistd.h>

SMTPSocketQueue& SMTPSocketQueue::Instance()
{
    static SMTPSocketQueue queue;
    return queue;
}

SMTPSocketQueue::~SMTPSocketQueue()
{
    Stop();
}

bool SMTPSocketQueue::HandOff(Pointer<SocketIP> connection)
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Parked threads already promised to earlier connections are not free.
    const int free = m_parked - static_cast<int>(m_pending.size());
    if (m_stopped || !connection || free <= 0) {
        return false;
    }
    m_pending.push_back(std::move(connection));
    m_arrived.notify_one();
    return true;
}

Pointer<SocketIP> SMTPSocketQueue::Park(int maxParked)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_stopped || maxParked <= 0 || m_parked > maxParked) {
        return nullptr;
    }
    ++m_parked;
    m_arrived.wait(lock, [this] { return m_stopped || !m_pending.empty(); });
    --m_parked;
    if (m_stopped) {
        return nullptr;
    }
    Pointer<SocketIP> connection = std::move(m_pending.front());
    m_pending.pop_front();
    return connection;
}

int SMTPSocketQueue::GetWaiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_parked;
}

void SMTPSocketQueue::Stop()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = true;
    for (const Pointer<SocketIP>& connection : m_pending) {
        ::close(connection->GetHandle());
    }
    m_pending.clear();
    m_arrived.notify_all();
}

void SMTPSocketQueue::Open()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_stopped = false;
}

bool SMTPSocketQueue::IsStopped() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stopped;
}
