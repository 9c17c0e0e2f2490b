#pragma once
// The pool of idle SMTP session threads. A session thread that finished its
// session may park here, on a condition variable, and the listener hands an
// accepted connection to a parked thread instead of starting a new one.
// A hand-off succeeds only while a parked thread is free to take it, so a
// connection never waits in the queue for a thread to finish a session.
//
// One process-wide instance. Safe for any number of threads. While a
// connection sits in the queue the queue owns its handle: Stop closes the
// handles nobody took.

#include "framework/Pointer.h"
#include "framework/net/SocketIP.h"

#include <condition_variable>
#include <deque>
#include <mutex>

class SMTPSocketQueue {
public:
    static SMTPSocketQueue& Instance();

    SMTPSocketQueue() = default;
    ~SMTPSocketQueue();

    SMTPSocketQueue(const SMTPSocketQueue&) = delete;
    SMTPSocketQueue& operator=(const SMTPSocketQueue&) = delete;

    // Gives the connection to a parked thread. False, with the connection
    // left to the caller, when no parked thread is free or the queue is
    // stopped.
    [[nodiscard]] bool HandOff(Pointer<SocketIP> connection);

    // Parks the calling thread until a connection is handed to it, unless
    // more than maxParked threads already wait (or maxParked is 0 or less, or
    // the queue is stopped): then it answers null at once. Null also when
    // Stop ends the wait.
    [[nodiscard]] Pointer<SocketIP> Park(int maxParked);

    // The threads parked now.
    int GetWaiting() const;

    // Wakes every parked thread (each answers null) and refuses further
    // work until Open; closes the handles of connections nobody took.
    void Stop();
    // Accepts work again, for a listener started after a Stop.
    void Open();
    bool IsStopped() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Pointer<SocketIP>> m_pending;
    int m_parked = 0;
    bool m_stopped = false;
};
