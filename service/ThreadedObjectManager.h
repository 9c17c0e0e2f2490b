#pragma once
// A pool of worker threads of one kind (the cloud workers). It owns the
// workers it creates and stops them newest first.
//
// Thread safety: none of its own; CreateAndStart and StopAll run on the
// service's start-up and shutdown thread. T is a ThreadedObject whose
// Destroy stops its thread and waits for it.

#include "framework/Logger.h"
#include "framework/ThreadedObject.h"

#include <memory>
#include <type_traits>
#include <vector>

template <class T>
class ThreadedObjectManager {
    static_assert(std::is_base_of_v<ThreadedObject, T>, "the pool holds threads");

public:
    ThreadedObjectManager() = default;
    ~ThreadedObjectManager() { StopAll(); }

    ThreadedObjectManager(const ThreadedObjectManager&) = delete;
    ThreadedObjectManager& operator=(const ThreadedObjectManager&) = delete;

    // Records the count, then creates and starts that many workers. A
    // worker whose thread cannot be made is logged and dropped.
    void CreateAndStart(const unsigned& count)
    {
        m_count = count;
        for (unsigned i = 0; i < count; ++i) {
            auto worker = std::make_unique<T>();
            if (!worker->CreateThread()) {
                fwk::Logger::Log(fwk::kLogError, "ThreadedObjectManager::CreateAndStart - thread %u of %u not started",
                                 i + 1, count);
                continue;
            }
            m_threads.push_back(std::move(worker));
        }
    }

    // Stops and deletes every worker, the last created first.
    void StopAll()
    {
        while (!m_threads.empty()) {
            m_threads.back()->Destroy();
            m_threads.pop_back();
        }
    }

    unsigned GetCount() const { return m_count; }
    size_t GetRunningCount() const { return m_threads.size(); }

private:
    std::vector<std::unique_ptr<T>> m_threads;
    unsigned m_count = 0;
};
