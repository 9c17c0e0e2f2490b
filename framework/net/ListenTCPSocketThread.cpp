/*
 * Runs a thread that listens on one address and hands each accepted connection to a new channel.
 * Start stores the settings, creates the thread and waits until ObjectThreadMethod reports that it
 * listens or has failed. AcceptLoop then repeats RunPass until a pass asks to leave or a stop is
 * seen. Destroy sets m_stop, ends pauses and wakes a blocked accept; m_handleLock keeps it from
 * slipping in between the thread's stop check and its listen.
 */
#include "framework/net/ListenTCPSocketThread.h"

#include "framework/Logger.h"

#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A pause after accept failed for want of descriptors or memory, so the loop
// does not spin while they are short.
constexpr int kResourcePauseMs = 1000;

// Errors that another accept on the same socket would meet again, so the loop ends instead of
// spinning.
bool IsDeadSocket(int error)
{
    return error == EBADF || error == EINVAL || error == ENOTSOCK || error == EOPNOTSUPP;
}

bool IsResourceShortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

ListenTCPSocketThread::ListenTCPSocketThread(const ListenLimits& limits)
    : m_limits(limits), m_socket(0, limits.listeningSocketTimeoutMs)
{
}

// The qualified call picks this class's Destroy whatever a derived class overrides, since the
// derived part of the object is already gone here.
ListenTCPSocketThread::~ListenTCPSocketThread()
{
    // Last resort for an owner that forgot Destroy: never leave the thread
    // blocked in accept on a socket about to go.
    ListenTCPSocketThread::Destroy();
}

bool ListenTCPSocketThread::Start(const std::string& host, const std::string& port, bool nonBlocking,
                                  bool waitWhenFull, bool useTLS)
{
    // The settings are stored before CreateThread because the new thread reads them.
    m_host = host;
    m_port = port;
    m_nonBlocking = nonBlocking;
    m_waitWhenFull = waitWhenFull;
    m_tls = useTLS;
    if (!CreateThread()) {
        fwk::Logger::Log(fwk::kLogError, "ListenTCPSocketThread::Start - the thread could not be created");
        return false;
    }
    // The wait is bounded, so the answer comes from m_listening and not from the wait. False can
    // also mean that the thread has not got as far as listening yet.
    m_listenSignal.Wait(m_limits.listenWaitMs);
    return m_listening.load();
}

void ListenTCPSocketThread::Destroy()
{
    // Set before the lock is taken. If the thread got the lock first, m_listening is true below
    // and the socket is shut down; if not, the thread finds m_stop set and never listens.
    m_stop = true;
    m_stopSignal.Stop();
    {
        // Shutting the listening socket down makes a blocked accept return at
        // once (and every later one fail), with no connection to make.
        std::lock_guard<std::mutex> lock(m_handleLock);
        if (m_listening && m_socket.HasHandle()) {
            shutdown(m_socket.GetHandle(), SHUT_RDWR);
        }
    }
    // Called after the lock is released, because the thread may still need it to get past its
    // listen step.
    ThreadedObject::Destroy();
}

// Runs with m_handleLock held by ObjectThreadMethod, so it must not lock again. The bare throw
// keeps the exception's type, which selects the handler there and skips AcceptLoop.
void ListenTCPSocketThread::ListenOrRecord()
{
    try {
        m_socket.Listen(m_host, m_port);
    } catch (const std::exception& e) {
        m_listenFailure = e.what();
        throw;
    }
}

std::string ListenTCPSocketThread::GetListenFailure()
{
    // The thread holds this lock while it sets up listening, so a call made meanwhile waits for
    // the outcome.
    std::lock_guard<std::mutex> lock(m_handleLock);
    return m_listenFailure;
}

void ListenTCPSocketThread::Pause(int milliseconds)
{
    m_stopSignal.Wait(milliseconds);
}

int ListenTCPSocketThread::ObjectThreadMethod()
{
    try {
        BeforeListen();
        {
            std::lock_guard<std::mutex> lock(m_handleLock);
            if (!m_stop) {
                ListenOrRecord();
                // The port is stored before m_listening turns true, so whoever sees the flag finds
                // the port set.
                m_listenPort = m_socket.GetLocalPort();
                m_listening = true;
            }
        }
        m_listenSignal.Stop();
        AcceptLoop();
    } catch (const TCPSocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "ListenTCPSocketThread::ObjectThreadMethod - TCPSocketException - %s", e.what());
    } catch (const SocketException& e) {
        fwk::Logger::Log(fwk::kLogError, "ListenTCPSocketThread::ObjectThreadMethod - SocketException - %s", e.what());
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "ListenTCPSocketThread::ObjectThreadMethod - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "ListenTCPSocketThread::ObjectThreadMethod - exception - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "Unknown error in ListenTCPSocketThread::ObjectThreadMethod");
    }
    // Nothing will listen any more: a Start still waiting need not wait on.
    m_listenSignal.Stop();
    fwk::Logger::Log(fwk::kLogInfo, "ListenTCPSocketThread::ObjectThreadMethod - stopped");
    return 0;
}

void ListenTCPSocketThread::AcceptLoop()
{
    // Kept outside the loop so that one spell of congestion is logged once and not on each pass.
    bool congestionLogged = false;
    while (m_running && !m_stop) {
        // When RunPass throws, its assignment does not happen and kContinue stands, so the loop
        // goes on unless OnAcceptFailure decides otherwise.
        PassResult result = PassResult::kContinue;
        try {
            result = RunPass(congestionLogged);
        } catch (const TCPSocketException& e) {
            fwk::Logger::Log(fwk::kLogError, "ListenTCPSocketThread::AcceptLoop - TCPSocketException - %s", e.what());
        } catch (const SocketException& e) {
            result = OnAcceptFailure(e);
        } catch (const StdException& e) {
            fwk::Logger::Log(fwk::kLogError, "ListenTCPSocketThread::AcceptLoop - StdException - %s", e.what());
        } catch (const std::exception& e) {
            fwk::Logger::Log(fwk::kLogError, "ListenTCPSocketThread::AcceptLoop - exception - %s", e.what());
        } catch (...) {
            fwk::Logger::Log(fwk::kLogError, "Unknown error in ListenTCPSocketThread::AcceptLoop");
        }
        if (result == PassResult::kLeave) {
            break;
        }
    }
}

ListenTCPSocketThread::PassResult ListenTCPSocketThread::OnAcceptFailure(const SocketException& failure)
{
    // Tested first, because the shutdown in Destroy makes accept fail and that is no error to log.
    if (m_stop) {
        return PassResult::kLeave;  // Destroy woke the accept
    }
    fwk::Logger::Log(fwk::kLogError, "ListenTCPSocketThread::OnAcceptFailure - SocketException - %s", failure.what());
    if (IsDeadSocket(failure.GetErrorCode())) {
        return PassResult::kLeave;
    }
    if (IsResourceShortage(failure.GetErrorCode())) {
        Pause(kResourcePauseMs);
    }
    return PassResult::kContinue;
}

void ListenTCPSocketThread::WaitWhileFull()
{
    // With 3 waits of 100 ms this holds the listener for about 300 ms at most, logs before the
    // third pause and then lets the pass go on even if still full.
    for (int wait = 1; wait <= m_limits.maximumFullWaits && m_running && !m_stop && IsMaxChannelReached(); ++wait) {
        if (wait == m_limits.maximumFullWaits) {
            fwk::Logger::Log(fwk::kLogError, "ListenTCPSocketThread::WaitWhileFull - force stop max channel reached");
        }
        Pause(m_limits.congestionPauseMs);
    }
}

ListenTCPSocketThread::PassResult ListenTCPSocketThread::RunPass(bool& congestionLogged)
{
    if (m_waitWhenFull) {
        WaitWhileFull();
    }
    // The wait above may have ended because of a stop.
    if (m_stop) {
        return PassResult::kLeave;
    }
    // The channel is made before the accept, so without one no connection is taken and callers
    // stay in the kernel's queue. If Accept throws, the unique_ptr deletes the unused channel.
    std::unique_ptr<IChannel> channel = CreateChannel();
    if (!channel) {
        WaitForFreeChannel(m_limits.congestionPauseMs);
        if (!congestionLogged) {
            fwk::Logger::Log(fwk::kLogDebug, "ListenTCPSocketThread::RunPass - Managing congestion");
            congestionLogged = true;
        }
        return PassResult::kContinue;
    }
    int handle = Socket::kNoHandle;
    m_socket.Accept(handle);
    // A stop can arrive while accept is returning a connection. The channel does not own the
    // handle yet, so it is closed here.
    if (m_stop) {
        ::close(handle);
        return PassResult::kLeave;
    }
    congestionLogged = false;
    fwk::Logger::Log(fwk::kLogDebug, "ListenTCPSocketThread::RunPass - Connected IP(%s)",
                     m_socket.GetPeerText().c_str());
    // From here on the channel owns itself and the handle.
    channel.release()->Create(handle, m_socket.GetPeerAddress(), m_nonBlocking, m_tls);
    return PassResult::kContinue;
}
