#pragma once
// The list watch's thread: once a period it reads the counts of the
// watched tables, builds every stale list copy and merges long overlays of
// changes (ListChangeWatch::LookAndCompact), and writes the grey-listing
// friends' refreshed dates (GrayListingFriendsTable::WriteRefreshes), all
// off the mail's threads. The period runs on the process's clock from the
// end of one look to the start of the next, so a test that holds the clock
// decides when the watch looks.
//
// Thread safety: Start and Stop from one thread (the service's); Looks
// from any.

#include "framework/Clock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class ListWatchThread {
public:
    static constexpr std::chrono::milliseconds kPeriod{1000};

    ListWatchThread() = default;
    // Stops the thread.
    ~ListWatchThread();

    ListWatchThread(const ListWatchThread&) = delete;
    ListWatchThread& operator=(const ListWatchThread&) = delete;

    // Starts the thread; its first look comes a period from now.
    void Start();
    // Ends the thread once its look in progress is done (a build in it
    // ends at once when the stop abandoned builds: ListReader), after it
    // wrote the refreshed dates once more. The log names a look it waits
    // for.
    void Stop();

    // Looks done since the start.
    [[nodiscard]] int Looks() const;

private:
    void Run(fwk::Clock::SteadyTime first);
    // One look; a failure is logged and the next look comes as usual.
    static void Look();

    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stopping = false;  // guarded by m_lock
    bool m_looking = false;   // guarded by m_lock
    int m_looks = 0;          // guarded by m_lock
    std::thread m_thread;
};
