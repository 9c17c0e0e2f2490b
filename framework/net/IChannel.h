#pragma once
// A connection handler: the listening thread makes one per connection
// (ListenTCPSocketThread::CreateChannel) and hands it the accepted handle.
//
// Ownership: from the moment Create is called the channel owns itself and
// the handle, whether Create returns or throws. The usual channel attaches the
// handle to its own socket and starts a self-deleting thread, or hands the
// connection to an idle thread and deletes itself; one that fails deletes
// itself (its socket then closes the handle). Create runs on the listener
// thread: no further connection is accepted until it returns.

#include <cstdint>

class IChannel {
public:
    IChannel() = default;
    virtual ~IChannel() = default;

    IChannel(const IChannel&) = delete;
    IChannel& operator=(const IChannel&) = delete;

    // handle: a fresh accepted handle; peerAddress: the peer's IPv4 address
    // in network byte order; nonBlocking and useTLS: the listener's settings.
    virtual void Create(int handle, uint32_t peerAddress, bool nonBlocking, bool useTLS) = 0;
    // Closes the channel's sockets and stops its thread.
    virtual void Destroy() = 0;
};
