/*
 * Hands out a fixed number of places and lets tries that find none free sleep, each on the
 * condition variable of its own Waiter. Enter either counts a place as taken or queues a pointer
 * to its Waiter; the Place it returns calls Leave when it goes, and Leave lets NextLocked choose
 * who is woken. The counter, the lines and the set of known accounts change under m_lock.
 */
#include "web/LoginQueue.h"

#include "platform/ProcessCpus.h"

#include <algorithm>
#include <utility>

LoginQueue::Place::Place(Place&& other) noexcept : m_queue(std::exchange(other.m_queue, nullptr))
{
}

LoginQueue::Place& LoginQueue::Place::operator=(Place&& other) noexcept
{
    // Without this test a self-assignment would give back a place that is still held.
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
    return std::max<size_t>(1, platform::ProcessCpus::Usable());
}

LoginQueue::Place LoginQueue::Enter(Line line, const std::string& account)
{
    std::unique_lock<std::mutex> lock(m_lock);
    if (m_taken < m_places) {
        // A place is free only while nobody waits: one given back goes
        // straight to the next in line.
        ++m_taken;
        return Place(this);
    }
    Waiter waiter;
    std::deque<Waiter*>* waitIn = &m_nobody;
    if (line == Line::kKnown && !account.empty() && m_knownAccounts.insert(account).second) {
        waiter.knownAccount = account;
        waitIn = &m_known;
    } else if (line != Line::kNobody) {
        waitIn = &m_account;
    }
    // m_known needs no limit here, as the set lets in one try per account. A second kKnown try of
    // that account fails the insert above and goes to m_account, where it can be turned away.
    if (waitIn != &m_known && waitIn->size() >= m_maximumWaiting) {
        return {};
    }
    waitIn->push_back(&waiter);
    waiter.granted.wait(lock, [&waiter] { return waiter.hasPlace; });
    return Place(this);
}

size_t LoginQueue::Waiting() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_known.size() + m_account.size() + m_nobody.size();
}

LoginQueue::Waiter* LoginQueue::NextLocked()
{
    const auto takeFront = [](std::deque<Waiter*>& line) {
        Waiter* front = line.front();
        line.pop_front();
        return front;
    };
    if (!m_known.empty()) {
        Waiter* next = takeFront(m_known);
        m_knownAccounts.erase(next->knownAccount);
        return next;
    }
    std::deque<Waiter*>& first = m_nobodysTurn ? m_nobody : m_account;
    std::deque<Waiter*>& second = m_nobodysTurn ? m_account : m_nobody;
    // The turn moves only when the line whose turn it is gets served. With m_nobodysTurn false and
    // m_account empty, a try from m_nobody is served and the flag stays false, so the next account
    // try still goes first.
    if (!first.empty()) {
        m_nobodysTurn = !m_nobodysTurn;
        return takeFront(first);
    }
    return second.empty() ? nullptr : takeFront(second);
}

void LoginQueue::Leave()
{
    std::lock_guard<std::mutex> lock(m_lock);
    Waiter* next = NextLocked();
    if (next == nullptr) {
        --m_taken;
        return;
    }
    // The place passes on as it is; notified under the lock, since the
    // waiter lives on its own thread's stack and leaves once it sees it.
    next->hasPlace = true;
    next->granted.notify_one();
}
