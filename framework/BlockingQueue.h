#pragma once
// Carries work from producer threads to consumer threads. Push appends and
// wakes one consumer; Pop takes from the front, waiting with or without a
// time-out. Stop wakes every consumer and refuses further work: after it,
// Pop answers the empty value at once, even while elements remain. Safe for
// any number of producers and consumers. T needs an empty value T{}.

#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"
#include "framework/WaitSemaphore.h"

#include <atomic>
#include <cstddef>
#include <deque>

template <class T>
class BlockingQueue {
public:
    BlockingQueue() = default;

    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    // Dropped without a word once the queue is stopped.
    void Push(T item)
    {
        MutexWrite lock(m_lock);
        if (m_stopped) {
            return;
        }
        m_items.push_back(std::move(item));
        m_signal.Release(1);
    }

    // Waits for a signal (without limit when timeoutMs is 0), then takes the
    // front element if there is one. A timed wait that ran out still takes an
    // element that arrived meanwhile; a signal whose element another consumer
    // took gives the empty value, and the consumer simply loops.
    T Pop(int timeoutMs = 0)
    {
        if (!m_stopped.load()) {
            if (timeoutMs == 0) {
                m_signal.Wait();
            } else {
                m_signal.Wait(timeoutMs);
            }
        }
        MutexWrite lock(m_lock);
        if (m_stopped || m_items.empty()) {
            return T{};
        }
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    void Stop()
    {
        MutexWrite lock(m_lock);
        m_stopped = true;
        m_signal.Stop();
    }

    bool IsStopped() const
    {
        MutexRead lock(m_lock);
        return m_stopped;
    }

    size_t Size() const
    {
        MutexRead lock(m_lock);
        return m_items.size();
    }

    // Consumers waiting in Pop now.
    int Waiting() const { return m_signal.GetWaiting(); }

private:
    std::deque<T> m_items;
    mutable MutexReadWriteInstance m_lock;
    WaitSemaphore m_signal;
    std::atomic<bool> m_stopped{false};
};
