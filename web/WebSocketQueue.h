#pragma once
// The pool of idle web channel threads (on when web_thread_pool_max is not
// 0). A channel whose connection fell silent may park here, and the
// listener hands the next accepted connection to a parked channel instead
// of starting a thread. A hand-off carries the connection's TLS flag, so a
// parked channel serves connections of either listener. A hand-off
// succeeds only while a parked channel is free to take it.
//
// One process-wide instance; safe for any number of threads. Stop closes
// the handles that nobody took and wakes every parked channel.

#include "web/WebAddressLimit.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

class WebSocketQueue {
public:
    struct Connection {
        int handle;
        uint32_t peerAddress;
        bool useTLS;
        // Counts the connection against its address's share while it lives.
        WebAddressLimit::Slot slot{};
    };

    static WebSocketQueue& Instance();

    WebSocketQueue() = default;
    ~WebSocketQueue();

    WebSocketQueue(const WebSocketQueue&) = delete;
    WebSocketQueue& operator=(const WebSocketQueue&) = delete;

    // False, the connection left to the caller, when no parked channel is
    // free or the queue is stopped; on success it is moved from.
    [[nodiscard]] bool HandOff(Connection& connection);
    // Parks the caller until a connection is handed to it; nothing at once
    // when more than maxParked channels wait already (or maxParked is 0),
    // and nothing when the queue is stopped.
    [[nodiscard]] std::optional<Connection> Park(int maxParked);
    int GetWaiting() const;

    void Stop();
    void Open();
    bool IsStopped() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Connection> m_pending;
    int m_parked = 0;
    bool m_stopped = false;
};
