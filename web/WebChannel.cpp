#include "web/WebChannel.h"

#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StopSignal.h"
#include "framework/net/AbandonedBy.h"
#include "framework/net/SocketException.h"
#include "web/WebConfigure.h"
#include "web/PageWork.h"
#include "web/WebContentHandler.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <optional>
#include <unistd.h>
#include <utility>

namespace {

constexpr int kInternalServerError = 500;
// After an answer that ends the connection, what the client still sends is
// read past for this long at most, so the answer reaches it.
constexpr int kLingerMs = 1000;
constexpr size_t kLingerBytes = 1024 * 1024;

static_assert(setting::kWebHandshakeTimeout.DefaultInt() == SSLTCPSocket::kHandshakeWaitMs);

std::atomic<int> g_liveChannels{0};
// Told when a channel ends, for a stop that waits for the last one.
std::mutex g_channelEndLock;
std::condition_variable g_channelEnded;
std::atomic<int> g_channelLimit{WebChannel::kInitialChannelLimit};
std::atomic<bool> g_stopped{false};

// Raised by StopAll: a connection that waits for its handshake or for a
// request holds nothing a stop should wait for.
fwk::StopSignal& Stop()
{
    static fwk::StopSignal signal;
    return signal;
}

// Raised by CutAll: a request being answered holds the stop only so long.
fwk::StopSignal& Cut()
{
    static fwk::StopSignal signal;
    return signal;
}

}  // namespace

WebChannel::WebChannel() : m_socket(0, kSocketTimeoutMs), m_id(g_liveChannels.fetch_add(1) + 1) {}

WebChannel::~WebChannel()
{
    {
        const std::lock_guard<std::mutex> lock(g_channelEndLock);
        g_liveChannels.fetch_sub(1);
    }
    g_channelEnded.notify_all();
}

int WebChannel::GetLiveCount()
{
    return g_liveChannels.load();
}

bool WebChannel::WaitForNoChannels(fwk::Clock::SteadyTime deadline)
{
    std::unique_lock<std::mutex> lock(g_channelEndLock);
    return fwk::Clock::WaitUntil(g_channelEnded, lock, deadline, [] { return g_liveChannels.load() == 0; });
}

int WebChannel::GetChannelLimit()
{
    return g_channelLimit.load();
}

void WebChannel::StopAll()
{
    g_stopped = true;
    Stop().Raise();
    GetPool().Stop();
}

void WebChannel::CutAll()
{
    Cut().Raise();
    PageWork::Cut();
}

void WebChannel::Reopen()
{
    g_stopped = false;
    Stop().Lower();
    Cut().Lower();
    PageWork::Reopen();
    GetPool().Open();
}

WebChannel::Pool& WebChannel::GetPool()
{
    static Pool pool;
    return pool;
}

bool WebChannel::IsStopped()
{
    return g_stopped.load();
}

void WebChannel::updateEnvironment()
{
    g_channelLimit = Config::Int(setting::kMaxWebChannel);
    m_poolSize = Config::Int(setting::kWebThreadPoolMax);
}

void WebChannel::Create(int handle, uint32_t peerAddress, bool nonBlocking, bool useTLS)
{
    std::unique_ptr<WebChannel> self(this);
    std::optional<WebAddressLimit::Slot> slot = WebAddressLimit::Take(peerAddress);
    if (!slot) {
        ::close(handle);
        return;
    }
    Pool& pool = GetPool();
    PooledConnection connection{handle, peerAddress, useTLS, std::move(*slot)};
    if (Config::Int(setting::kWebThreadPoolMax) != 0 && pool.GetWaiting() > 0 && pool.HandOff(connection)) {
        fwk::Logger::Log(fwk::kLogDebug, "WebChannel::Create - use channelID(%d)", m_id);
        return;
    }
    m_slot = std::move(connection.slot);
    m_nonBlocking = nonBlocking;
    m_tls = useTLS;
    fwk::Logger::Log(fwk::kLogDebug, "WebChannel::Create - new channelID(%d)", m_id);
    try {
        m_socket.Attach(handle, peerAddress, nonBlocking, useTLS);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "WebChannel::Create - channelID(%d), StdException - %s", m_id, e.what());
        if (!m_socket.HasHandle()) {
            ::close(handle);
        }
        return;
    }
    if (!ThreadedObject::CreateAutoDeleteThread(std::unique_ptr<ThreadedObject>(self.release()))) {
        fwk::Logger::Log(fwk::kLogError, "WebChannel::Create - channelID(%d), the thread could not be started", m_id);
    }
}

void WebChannel::Destroy()
{
    m_socket.Destroy();
    ThreadedObject::Destroy();
}

int WebChannel::ObjectThreadMethod()
{
    fwk::Logger::Log(fwk::kLogDebug, "WebChannel::ObjectThreadMethod - start channelID(%d)", m_id);
    while (ServeConnection()) {
        CloseSocket();
        if (!TakeNextConnection()) {
            fwk::Logger::Log(fwk::kLogDebug, "WebChannel::ObjectThreadMethod - end");
            break;
        }
    }
    CloseSocket();
    fwk::Logger::Log(fwk::kLogDebug, "WebChannel::ObjectThreadMethod - end channelID(%d)", m_id);
    return 0;
}

bool WebChannel::ServeConnection()
{
    try {
        Serve();
        return true;  // the server stops: a parked channel wakes and ends
    } catch (const SocketAbandonedException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "WebChannel::ServeConnection - the server stops - %s", e.what());
    } catch (const TCPSocketTimeoutException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "WebChannel::ServeConnection - TCPSocketTimeoutException - %s", e.what());
        return true;
    } catch (const TCPSocketException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "WebChannel::ServeConnection - TCPSocketException - %s", e.what());
    } catch (const SocketException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "WebChannel::ServeConnection - SocketException - %s", e.what());
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "WebChannel::ServeConnection - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "WebChannel::ServeConnection - exception - %s", e.what());
    } catch (...) {
        fwk::Logger::Log(fwk::kLogError, "Unknown error in WebChannel::ServeConnection");
    }
    return false;
}

void WebChannel::CloseSocket()
{
    m_slot.Release();
    try {
        m_socket.Destroy();
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogDebug, "WebChannel::CloseSocket - close - %s", e.what());
    }
}

bool WebChannel::TakeNextConnection()
{
    std::optional<PooledConnection> next = GetPool().Park(m_poolSize);
    if (!next) {
        return false;
    }
    m_slot = std::move(next->slot);
    m_tls = next->useTLS;
    try {
        m_socket.Attach(next->handle, next->peerAddress, m_nonBlocking, next->useTLS);
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "WebChannel::TakeNextConnection - channelID(%d), StdException - %s", m_id,
                         e.what());
        if (!m_socket.HasHandle()) {
            ::close(next->handle);
        }
        return false;
    }
    return true;
}

void WebChannel::Serve()
{
    m_socket.SetHandshakeWait(Config::Int(setting::kWebHandshakeTimeout));
    {
        const AbandonedBy handshake(m_socket, Stop().Handle());
        m_socket.SSL_Attach();
    }
    updateEnvironment();
    while (!IsStopped() && ServeOne()) {
    }
}

void WebChannel::AwaitRequest()
{
    const AbandonedBy waiting(m_socket, Stop().Handle());
    m_socket.WaitForPeer(Config::Int(setting::kWebrequestTimeout));
}

bool WebChannel::ServeOne()
{
    // The wait for a request and its head: a request whose head is
    // complete is answered.
    AwaitRequest();
    // Known to the stop until the answer is written.
    const PageWork::Scope work(m_socket.GetHandle());
    WebRequest request(m_socket, m_tls, Stop().Handle(), Cut().Handle(), WebConfigure::GetBodyBound());
    PageWork::SetStep(PageWork::Step::kBuilding);
    const AbandonedBy answering(m_socket, Cut().Handle());
    WebResponse response(request, m_socket);
    if (request.GetFailureCode() != 0) {
        if (request.MustClose()) {
            response.EndConnection();
        }
        response.SendError(request.GetFailureCode(), WebResponse::EscapeHtml(request.GetFailureText()));
    } else {
        Answer(request, response);
    }
    if (!response.EndsConnection()) {
        return true;
    }
    // Said in the answer, so done now: a client reading to the end would
    // otherwise wait for the idle time-out, and what it still sends is read
    // past so the answer reaches it; a body refused for its length as long
    // as it keeps the pace a body must keep, silent no longer than a
    // request may be (a stall of a slow link would otherwise reset the
    // connection and take the answer with it). The pace is what was sent,
    // not the length claimed: a trickle holds no channel for hours.
    const size_t unread = request.GetUnreadBody();
    if (unread > kLingerBytes) {
        const int readTimeoutMs = Config::Int(setting::kWebrequestTimeout);
        m_socket.ShutdownAndDrain(WebRequest::BodyTimeMs(unread, readTimeoutMs), unread, readTimeoutMs,
                                  WebRequest::kMinimumBodyRate);
    } else {
        m_socket.ShutdownAndDrain(kLingerMs, kLingerBytes);
    }
    return false;
}

void WebChannel::Answer(WebRequest& request, WebResponse& response)
{
    try {
        WebConfigure::GetContentHandler(request)->DoRequest(request, response);
    } catch (const SocketAbandonedException&) {
        throw;
    } catch (const TCPSocketTimeoutException&) {
        throw;
    } catch (const TCPSocketException&) {
        throw;
    } catch (const SocketException&) {
        throw;
    } catch (const std::exception& e) {
        // A page failed before it answered: the client hears of it, and the
        // connection ends as it would have without the answer.
        fwk::Logger::Log(fwk::kLogError, "WebChannel::Answer - exception - %s", e.what());
        const bool sent = response.IsSent();
        response.EndConnection();
        if (!sent) {
            response.SendError(kInternalServerError, "The page could not be built.");
        }
    }
}
