#pragma once
// Ends MTA connections that sit idle past their time. A session that keeps
// its MTA connection while a mail is judged hands the connection's handle
// here with a deadline; should the deadline pass before the session takes
// it back (Withdraw), the timer's own thread sends QUIT and shuts the
// connection down, so a slow verdict (a cloud check that waits its full
// time) never holds an MTA session longer than the deadline allows. The
// timer never closes a handle: its owner does, once it has withdrawn it.
//
// Deadlines are kept on the process's clock.
//
// Thread safety: Start and Withdraw are safe from any thread. Between the
// two, only the timer touches the handle; a watch must be withdrawn before
// its owner uses or closes the handle, or destroys the watch.

#include "framework/Clock.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

class MTAIdleTimer {
public:
    // One watched connection; owned by the connection's owner and left alone
    // by it between Start and Withdraw.
    struct Watch {
        int handle = -1;
        int emailId = 0;
        // The owner logs its raw SMTP lines: the QUIT is logged as one.
        bool rawLogging = false;
        // Set by the timer when it ended the connection.
        bool expired = false;
        std::multimap<fwk::Clock::SteadyTime, Watch*>::iterator position;
    };

    static MTAIdleTimer& Instance();

    MTAIdleTimer(const MTAIdleTimer&) = delete;
    MTAIdleTimer& operator=(const MTAIdleTimer&) = delete;

    // Watches the handle from now on; emailId names the mail in the log.
    void Start(Watch& watch, int handle, int emailId, int milliseconds, bool rawLogging);
    // True when the deadline had not passed: the handle is the owner's again,
    // untouched. False when the timer ended the connection.
    [[nodiscard]] bool Withdraw(Watch& watch);

private:
    MTAIdleTimer();
    ~MTAIdleTimer();

    void Run();
    // Ends the connection of every watch whose deadline has passed; false
    // when none has.
    bool ExpireDue(std::unique_lock<std::mutex>& lock);

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::multimap<fwk::Clock::SteadyTime, Watch*> m_watches;
    // When the thread wakes next by itself: a new watch due earlier wakes it.
    fwk::Clock::SteadyTime m_sleepingUntil = fwk::Clock::SteadyTime::max();
    bool m_stop = false;
    std::thread m_thread;
};
