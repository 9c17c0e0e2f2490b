#pragma once
// The listening thread of a server: it listens on a host and port and hands
// every accepted connection to a new channel (IChannel) made by the derived
// class, which then runs on its own. While the derived class cannot make a
// channel (its limit is reached) nothing is accepted: clients wait in the
// listening socket's backlog.
//
// Start and Destroy run on the controlling thread, once each; CreateChannel,
// IsMaxChannelReached, BeforeListen and IChannel::Create run on the listener
// thread. The owner calls Destroy before destroying the object.

#include "framework/ThreadedObject.h"
#include "framework/WaitSemaphore.h"
#include "framework/net/IChannel.h"
#include "framework/net/SocketException.h"
#include "framework/net/TCPSocket.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// The listener's waits: the defaults are the program's, tests shorten them.
struct ListenLimits {
    // Longest wait in Start for the thread to listen.
    int listenWaitMs = 10000;
    // One pause while the channels are at the limit or none can be made.
    int congestionPauseMs = 2000;
    // Pauses at the limit after which the loop accepts all the same.
    int maximumFullWaits = 5;
    // Receive and accept time-out of the listening socket.
    int listeningSocketTimeoutMs = 30000;
};

class ListenTCPSocketThread : public ThreadedObject {
public:
    explicit ListenTCPSocketThread(const ListenLimits& limits = ListenLimits());
    ~ListenTCPSocketThread() override;

    // The accept loop.
    int ObjectThreadMethod() override;
    // Stops the loop, waking a blocked accept, and waits for the thread. A
    // derived class that overrides it stops its own work first, then calls
    // this one.
    void Destroy() override;

    // Stores the settings, starts the thread and waits up to listenWaitMs
    // until it listens. True when it listens; false when listening failed
    // (the log says why) or took too long. host "" means every local
    // address.
    virtual bool Start(const std::string& host, const std::string& port, bool nonBlocking, bool waitWhenFull,
                       bool useTLS);

    // A new, not yet started channel for the next connection, or null when
    // none may be made now. The listener deletes a channel it could not hand
    // a connection.
    virtual std::unique_ptr<IChannel> CreateChannel() = 0;
    // True while the live channels are at the limit; asked only with
    // waitWhenFull.
    virtual bool IsMaxChannelReached() = 0;
    // Work to do on the listener thread just before it binds.
    virtual void BeforeListen() {}

    // The port listened on (host byte order), also when "0" asked for any;
    // 0 until the thread listens.
    uint16_t GetListenPort() const { return m_listenPort.load(); }
    // Why listening failed (the socket's error text); empty otherwise.
    std::string GetListenFailure();

protected:
    // Called while CreateChannel makes none: waits up to milliseconds for a
    // channel to become free. A derived class that can tell when a channel
    // ends wakes early; this one just sleeps (Destroy ends the sleep).
    virtual void WaitForFreeChannel(int milliseconds) { Pause(milliseconds); }
    bool IsStopping() const { return m_stop.load(); }

private:
    enum class PassResult { kContinue, kLeave };

    // Listens; a failure's text is kept for GetListenFailure. Called with
    // the handle lock held.
    void ListenOrRecord();
    void AcceptLoop();
    PassResult RunPass(bool& congestionLogged);
    void WaitWhileFull();
    // Sleeps, unless Destroy ends the sleep early.
    void Pause(int milliseconds);
    // Whether an accept failure leaves the loop.
    PassResult OnAcceptFailure(const SocketException& failure);

    const ListenLimits m_limits;
    WaitSemaphore m_listenSignal;
    WaitSemaphore m_stopSignal;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_listening{false};
    std::atomic<uint16_t> m_listenPort{0};
    // Guards the listening handle between the thread's listen and Destroy.
    std::mutex m_handleLock;
    TCPSocket m_socket;
    std::string m_listenFailure;
    std::string m_port;
    bool m_nonBlocking = false;
    bool m_waitWhenFull = true;
    bool m_tls = false;
    std::string m_host;
};
