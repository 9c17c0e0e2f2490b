#pragma once
// The SMTP proxy's accepting thread: before each accept it makes the
// SMTPChannel that will serve the next connection, unless the live channels
// are at their limit; then nothing is accepted and clients wait in the
// listening socket's backlog until a channel ends ("Managing congestion"), and
// the next accept follows that end at once.
//
// Start and Destroy run on the service's start-up and shutdown thread;
// CreateChannel and IsMaxChannelReached on the listener thread;
// LiveSessionCount is safe from any thread.

#include "framework/net/ListenTCPSocketThread.h"

#include <memory>
#include <string>

class SMTPListener : public ListenTCPSocketThread {
public:
    SMTPListener() = default;
    ~SMTPListener() override;

    // Opens the pool of idle session threads, then listens (see
    // ListenTCPSocketThread::Start).
    bool Start(const std::string& host, const std::string& port, bool nonBlocking, bool waitWhenFull,
               bool useTLS) override;
    // Stops accepting, then wakes the parked session threads so they end.
    // Sessions serving a client go on to their end.
    void Destroy() override;

    // A new channel, or null while the live channels are at the limit.
    std::unique_ptr<IChannel> CreateChannel() override;
    bool IsMaxChannelReached() override;

    // The SMTP sessions serving a client now: neither the channel waiting
    // for the next connection nor the parked threads count. Shutdown waits
    // for them before the database closes.
    static int LiveSessionCount();

protected:
    // Returns as soon as a channel ends (or the listener stops), at the
    // latest after milliseconds.
    void WaitForFreeChannel(int milliseconds) override;
};
