#include "web/LoginQueue.h"

#include <algorithm>
#include <thread>
#include <utility>

LoginQueue::Place::Place(Place&& other) noexcept : m_queue(std::exchange(other.m_queue, nullptr))
{
}

LoginQueue::Place& LoginQueue::Place::operator=(Place&& other) noexcept
{
    if (this != &other) {
        if (m_queue != nullptr) {
            m_queue->Leave();
        }
        m_queue = std::exchange(other.m_queue, nullptr);
    }
    return *this;
}

LoginQueue::Place::~Place()
{
    if (m_queue != nullptr) {
        m_queue->Leave();
    }
}

LoginQueue::LoginQueue(size_t places, size_t waiting) : m_places(std::max<size_t>(places, 1)), m_maximumWaiting(waiting)
{
}

LoginQueue& LoginQueue::Instance()
{
    static LoginQueue queue;
    return queue;
}

size_t LoginQueue::DefaultPlaces()
{
    return std::max(1U, std::thread::hardware_concurrency());
}

LoginQueue::Place LoginQueue::Enter(bool fromKnownAddress)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (fromKnownAddress) {
        ++m_knownWaiting;
        m_freed.wait(lock, [this] { return m_taken < m_places; });
        --m_knownWaiting;
        ++m_taken;
        return Place(this);
    }
    if (m_taken < m_places && m_knownWaiting == 0 && m_othersWaiting == 0) {
        ++m_taken;
        return Place(this);
    }
    if (m_othersWaiting >= m_maximumWaiting) {
        return {};
    }
    const uint64_t number = m_nextNumber++;
    ++m_othersWaiting;
    m_freed.wait(lock, [this, number] { return m_taken < m_places && m_knownWaiting == 0 && m_turn == number; });
    --m_othersWaiting;
    ++m_turn;
    ++m_taken;
    lock.unlock();
    // The next in line may find a place free as well.
    m_freed.notify_all();
    return Place(this);
}

size_t LoginQueue::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_knownWaiting + m_othersWaiting;
}

void LoginQueue::Leave()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        --m_taken;
    }
    m_freed.notify_all();
}
