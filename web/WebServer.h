#pragma once
// The listening thread of one web port: before each accept it makes the
// WebChannel that will serve the next connection, unless the live web
// channels are at their limit; then nothing is accepted until one ends, and
// clients wait in the backlog.
//
// Start and Destroy run on the controlling thread; CreateChannel and
// IsMaxChannelReached on the listener thread.

#include "framework/net/ListenTCPSocketThread.h"

#include <memory>
#include <string>

class WebServer : public ListenTCPSocketThread {
public:
    WebServer() = default;
    ~WebServer() override;

    bool Start(const std::string& host, const std::string& port, bool nonBlocking, bool waitWhenFull,
               bool useTLS) override;
    // Stops the channels (each ends after its request in hand), then the
    // listener.
    void Destroy() override;

    std::unique_ptr<IChannel> CreateChannel() override;
    bool IsMaxChannelReached() override;

    static void StopChannelPool();
    // Waits at most timeoutMs, on the process's clock (fwk::Clock), for
    // every channel to end; true when none is left.
    static bool WaitForChannels(int timeoutMs);
};
