#pragma once
// One web connection's thread. The listener (WebServer) makes a channel
// before each accept and hands it the accepted connection; the channel then
// serves request after request on it (pipelined ones in order) until the
// client closes, falls silent for the read time-out, or the server stops.
// Each request is parsed (WebRequest), answered through a WebResponse by
// the content handler of its extension; a request that cannot be served is
// answered with its error page. A connection accepted by the TLS listener
// runs its handshake first, on the channel's own thread.
//
// The live channels are counted process-wide; the listener makes no channel
// while they are at the limit max_web_channel (10 until a channel thread
// first read the setting). The count and the limit are atomic; a channel's
// own fields belong to its thread (Create runs before the thread starts).
//
// With web_thread_pool_max above 0, a channel whose connection fell silent
// parks (GetPool) and serves the next accepted connection instead of
// ending; the parked channels count as live. A hand-off carries the
// connection's TLS flag, so a parked channel serves connections of either
// listener.
//
// A stop (StopAll) ends at once the connections that wait for their TLS
// handshake or for a request; a request under way is answered first, until
// CutAll ends those still answering: their waits (a body still arriving, an
// answer the client does not read) and their connections, and the page work
// that asks PageWork::CheckCut.
//
// Each connection holds a slot of its client address's share
// (WebAddressLimit), taken on the listener thread before anything else:
// a connection past its address's share is closed at once, without a
// thread.

#include "framework/Clock.h"
#include "framework/HandOffQueue.h"
#include "framework/net/IChannelThread.h"
#include "framework/net/HTTPSocket.h"
#include "web/WebAddressLimit.h"

#include <cstdint>

class WebRequest;
class WebResponse;

class WebChannel : public IChannelThread {
public:
    static constexpr int kSocketTimeoutMs = 3000;
    static constexpr int kInitialChannelLimit = 10;

    // An accepted connection on its way to a parked channel.
    struct PooledConnection {
        int handle;
        uint32_t peerAddress;
        bool useTLS;
        // Counts the connection against its address's share while it lives.
        WebAddressLimit::Slot slot{};
    };
    using Pool = fwk::HandOffQueue<PooledConnection>;

    WebChannel();
    ~WebChannel() override;

    // On the listener thread: attaches the connection and starts the
    // channel's self-deleting thread. From the call on the channel owns
    // itself and the handle.
    void Create(int handle, uint32_t peerAddress, bool nonBlocking, bool useTLS) override;
    void Destroy() override;
    int ObjectThreadMethod() override;

    static int GetLiveCount();
    // Waits until no channel is live (true) or the process's clock reaches
    // deadline (false).
    static bool WaitForNoChannels(fwk::Clock::SteadyTime deadline);
    static int GetChannelLimit();
    // Channels end after the request in hand; Reopen lets a later server
    // serve again.
    static void StopAll();
    // After StopAll: the connections still answering a request are shut
    // down, and their work ends at its next step.
    static void CutAll();
    static void Reopen();
    static bool IsStopped();
    // The process's idle channel threads.
    static Pool& GetPool();

private:
    void updateEnvironment();
    // Serves one connection; true when it ended by falling silent (or the
    // server stopping), so the channel may park for the next one.
    bool ServeConnection();
    void Serve();
    void CloseSocket();
    // With pooling on, waits parked for a connection the listener hands on.
    bool TakeNextConnection();
    // Until the next request's first byte is there; a stop ends the wait
    // (SocketAbandonedException), as it ends the TLS handshake's.
    void AwaitRequest();
    // True when the connection may carry another request.
    bool ServeOne();
    // The page's answer; a page that fails gets 500 and ends the connection.
    void Answer(WebRequest& request, WebResponse& response);

    HTTPSocket m_socket;
    WebAddressLimit::Slot m_slot;
    bool m_nonBlocking = false;
    bool m_tls = false;
    int m_poolSize = 0;
    int m_id;
};
