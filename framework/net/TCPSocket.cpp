#include "framework/net/TCPSocket.h"

#include "framework/Logger.h"
#include "framework/StdSystemException.h"
#include "framework/StringFormat.h"
#include "framework/Trim.h"
#include "framework/net/IPAddress.h"
#include "framework/net/SocketException.h"
#include "framework/net/TCPPacketSniffer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

constexpr const char* kHostTrim = " \t\r\n";
constexpr const char* kLineEnd = "\r\n";
// ReadBytes never asks for more than this in one read, whatever length a
// peer announced: memory grows only with bytes that really arrive.
constexpr size_t kMaximumReadBytesChunk = 65536;
constexpr size_t kDrainChunk = 16384;
constexpr long long kMillisecondsPerSecond = 1000;
// The receive time-out of a handle this object did not set.
constexpr int kReceiveWaitUnknown = -1;

std::atomic<int> g_plainChunk{TCPSocket::kDefaultPlainChunkSize};
std::atomic<int> g_tlsChunk{TCPSocket::kDefaultTLSChunkSize};

const char* Direction(bool reading)
{
    return reading ? "reading from" : "writing to";
}

std::string HostAndPort(uint32_t address, uint16_t portNetworkOrder)
{
    return IPToString(address) + ":" + std::to_string(ntohs(portNetworkOrder));
}

}  // namespace

TCPSocket::TCPSocket(int handle, int timeoutMs) : Socket(handle, timeoutMs) {}

void TCPSocket::SetChunkSizes(int plain, int tls)
{
    if (plain > 0) {
        g_plainChunk = plain;
    }
    if (tls > 0) {
        g_tlsChunk = tls;
    }
}

int TCPSocket::GetChunkSize(bool tls)
{
    return tls ? g_tlsChunk.load() : g_plainChunk.load();
}

void TCPSocket::SetSniffer(bool use, const std::string& fileName)
{
    m_useSniffer = use;
    m_snifferFile = fileName;
}

uint16_t TCPSocket::GetLocalPort() const
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (!HasHandle() || getsockname(m_handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

bool TCPSocket::Listen(const std::string& host, const std::string& port)
{
    if (HasHandle()) {
        return true;
    }
    const std::vector<ResolvedAddress> addresses = Resolve(host, port, true);
    SocketException lastFailure("TCPSocket::Listen - no address to listen on for host(" + host + ") port(" + port +
                                ")");
    for (const ResolvedAddress& address : addresses) {
        const std::string where = HostAndPort(address.address.sin_addr.s_addr, address.address.sin_port);
        try {
            CreateSocket(address.family, address.socketType, address.protocol, false);
            SetSocketOptionsReUseAddress();
            if (bind(m_handle, reinterpret_cast<const sockaddr*>(&address.address), address.addressLength) != 0) {
                const int error = errno;
                throw SocketException(FailureText("TCPSocket::Listen - bind to " + where, error), error);
            }
            if (listen(m_handle, m_backlog) != 0) {
                const int error = errno;
                throw SocketException(FailureText("TCPSocket::Listen - listen on " + where, error), error);
            }
            return true;
        } catch (const SocketException& e) {
            lastFailure = e;
            Close();
        }
    }
    throw lastFailure;
}

bool TCPSocket::Accept(int& handle)
{
    sockaddr_in address{};
    while (true) {
        socklen_t length = sizeof(address);
        const int accepted = accept4(m_handle, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (accepted >= 0) {
            handle = accepted;
            break;
        }
        if (errno != EINTR) {
            ThrowSocketException("TCPSocket::Accept", 0);
        }
    }
    m_peerAddress = address.sin_addr.s_addr;
    m_peerText = IPToString(m_peerAddress);
    return true;
}

void TCPSocket::Attach(int handle, uint32_t peerAddress, bool nonBlocking)
{
    m_peerAddress = peerAddress;
    m_peerText = IPToString(peerAddress);
    AttachSocket(handle, nonBlocking);
    SetStreamHandle();
}

void TCPSocket::SetStreamHandle()
{
    m_readHandle = m_handle;
    m_writeHandle = m_handle;
    // A new stream: bytes left from an earlier connection of this object must
    // never be read as this peer's.
    ClearBuffer();
    m_waitInReceive = false;
    m_receiveWaitMs = kReceiveWaitUnknown;
    const int on = 1;
    // Fails only for a handle that is not TCP; nothing to do about it then.
    (void)setsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    if (!m_nonBlocking) {
        SetSocketOptionsReadWrite();
    }
}

void TCPSocket::ClearHosts()
{
    m_hosts = DelimiterLine();
    m_hostIndex = 0;
}

std::string TCPSocket::NextHost()
{
    const size_t count = m_hosts.GetFieldCount();
    if (count == 0) {
        return {};
    }
    m_hostIndex = static_cast<int>((static_cast<size_t>(m_hostIndex) + 1) % count);
    return m_hosts.GetField(static_cast<size_t>(m_hostIndex));
}

std::string TCPSocket::ResolveAll(const std::string& host, const std::string& port)
{
    std::string all;
    for (const ResolvedAddress& address : Resolve(host, port, false)) {
        all += IPToString(address.address.sin_addr.s_addr);
        all += ";";
    }
    if (!all.empty()) {
        all.pop_back();
    }
    return all;
}

void TCPSocket::Connect(const std::string& hosts, const std::string& port, bool, int, bool)
{
    if (HasHandle()) {
        return;
    }
    if (m_hosts.GetFieldCount() == 0) {
        if (hosts.empty()) {
            m_hosts.AddField("");
        } else {
            m_hosts.Parse(hosts, ';', kHostTrim);
            if (m_hosts.GetFieldCount() == 1) {
                const std::string all = ResolveAll(m_hosts.GetField(0), port);
                if (!all.empty()) {
                    m_hosts = DelimiterLine(all, ';', kHostTrim);
                }
            }
        }
    }

    std::string errorText;
    int errorCode = 0;
    const size_t tries = m_hosts.GetFieldCount();
    for (size_t attempt = 0; attempt < tries; ++attempt) {
        errorText.clear();
        const std::string host = NextHost();
        try {
            ConnectHost(host, port, true, m_timeoutMs);
            break;
        } catch (const SocketAbandonedException&) {
            throw;
        } catch (const SocketException& e) {
            fwk::Logger::Log(fwk::kLogDebug, "TCPSocket::Connect - url(%s), %s", host.c_str(), e.what());
            errorText = e.what();
            errorCode = e.GetErrorCode();
        } catch (...) {
            fwk::Logger::Log(fwk::kLogError, "TCPSocket::Connect - url(%s), something wrong, me thinks?", host.c_str());
        }
    }
    if (!errorText.empty()) {
        // The text already says what failed, where and why.
        throw SocketException(errorText, errorCode);
    }
    if (!HasHandle()) {
        throw SocketException("TCPSocket::Connect - dup failed");
    }
    SetStreamHandle();
}

void TCPSocket::ConnectHost(const std::string& host, const std::string& port, bool nonBlocking, int timeoutMs)
{
    if (HasHandle()) {
        throw SocketException("Socket already connected");
    }
    m_nonBlocking = nonBlocking;
    const std::vector<ResolvedAddress> addresses = Resolve(host, port, false);
    int lastError = 0;
    std::string lastPeer = host + ":" + port;
    for (const ResolvedAddress& address : addresses) {
        lastPeer = HostAndPort(address.address.sin_addr.s_addr, address.address.sin_port);
        try {
            CreateSocket(address.family, address.socketType, address.protocol, nonBlocking);
            m_peerAddress = address.address.sin_addr.s_addr;
            m_peerText = IPToString(m_peerAddress);
            if (connect(m_handle, reinterpret_cast<const sockaddr*>(&address.address), address.addressLength) == 0) {
                return;
            }
            const int error = errno;
            if (error != EINPROGRESS && error != EWOULDBLOCK) {
                lastError = error;
                Close();
                continue;
            }
            const int ready = WaitReady(m_handle, POLLIN | POLLOUT, timeoutMs, m_abandonHandle);
            if (ready == kAbandoned) {
                Close();
                throw SocketAbandonedException("TCPSocket::Connect - the connect to " + lastPeer + " was abandoned");
            }
            if (ready == 0) {
                lastError = ETIMEDOUT;
                Close();
                continue;
            }
            if (ready < 0) {
                const int waitError = errno;
                Destroy();
                throw SocketException(FailureText("TCPSocket::Connect - waiting for " + lastPeer, waitError),
                                      waitError);
            }
            int pending = 0;
            socklen_t length = sizeof(pending);
            if (getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) {
                pending = errno;
            }
            if (pending == 0) {
                return;
            }
            lastError = pending;
            Close();
        } catch (const SocketAbandonedException&) {
            throw;
        } catch (...) {
            lastError = EIO;
            Close();
        }
    }
    Destroy();
    throw SocketException(FailureText("TCPSocket::Connect - connect to " + lastPeer, lastError), lastError);
}

std::string TCPSocket::PeerName() const
{
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (HasHandle() && getpeername(m_handle, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        return HostAndPort(address.sin_addr.s_addr, address.sin_port);
    }
    return m_peerText;
}

void TCPSocket::ThrowTimeout(const char* context, int timeoutMs, bool reading)
{
    throw TCPSocketTimeoutException(
        StringFormat(context, Direction(reading), PeerName().c_str(), timeoutMs).ToString());
}

void TCPSocket::ThrowAbandoned(const char* context, bool reading)
{
    throw SocketAbandonedException(
        StringFormat("%s - %s %s abandoned", context, Direction(reading), PeerName().c_str()).ToString());
}

void TCPSocket::SelectReadWrite(int handle, bool reading, int timeoutMs)
{
    if (handle < 0) {
        const std::string what =
            StringFormat("TCPSocket::SelectReadWrite - %s %s", Direction(reading), m_peerText.c_str()).ToString();
        throw SocketException(FailureText(what, EBADF), EBADF);
    }
    const int result = WaitReady(handle, reading ? POLLIN : POLLOUT, timeoutMs, m_abandonHandle);
    if (result == kAbandoned) {
        ThrowAbandoned("TCPSocket::SelectReadWrite", reading);
    }
    if (result < 0) {
        const int error = errno;
        if (error == 0) {
            return;
        }
        const std::string what =
            StringFormat("TCPSocket::SelectReadWrite - waiting for %s %s", Direction(reading), PeerName().c_str())
                .ToString();
        throw SocketException(FailureText(what, error), error);
    }
    if (result == 0 && timeoutMs > 0) {
        ThrowTimeout("TCPSocket::SelectReadWrite - %s %s timed out after %d ms", timeoutMs, reading);
    }
}

void TCPSocket::CheckSocketStatus(bool reading)
{
    const int error = errno;
    fwk::Logger::Log(fwk::kLogDebug, "TCPSocket::CheckSocketStatus - socket errno(%d) description(%s)", error,
                     GetSystemErrorText(error).c_str());
    const bool wouldBlock = error == EAGAIN || error == EWOULDBLOCK;
    if (error == 0 || error == EINTR || (wouldBlock && m_nonBlocking)) {
        return;
    }
    if (wouldBlock) {
        // The receive or send time-out of a blocking handle ran out.
        ThrowTimeout("TCPSocket::CheckSocketStatus - %s %s timed out after %d ms", m_timeoutMs, reading);
    }
    const std::string what =
        StringFormat("TCPSocket::CheckSocketStatus - %s %s", Direction(reading), PeerName().c_str()).ToString();
    throw SocketException(FailureText(what, error), error);
}

int TCPSocket::Read(char* buffer, int length, int& received, int timeoutMs, bool readAll)
{
    // A plain stream of a non-blocking socket waits in its first receive,
    // under SO_RCVTIMEO: one system call instead of a poll and a receive.
    // A TLS stream waits first unless its layer holds bytes already (the
    // layer retries on its own). A blocking handle waits in the receive.
    // A wait that may be abandoned polls, the abandon handle with it.
    const bool waitInReceive = m_nonBlocking && !m_tls && m_abandonHandle == kNoHandle;
    if (waitInReceive) {
        PrepareWaitingReceive(timeoutMs);
    } else if (m_nonBlocking && !HasBufferedInput()) {
        SelectReadWrite(m_readHandle, true, timeoutMs);
    }
    // The receive's time-out restarts whole after a signal and may be
    // shorter than the wait: what counts is the time since the read began.
    const auto started = waitInReceive ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    int total = 0;
    while (total < length) {
        const int count = waitInReceive ? ReceiveWaiting(buffer + total, length - total, total == 0)
                                        : OnReceive(buffer + total, length - total, timeoutMs);
        if (count == 0) {
            break;
        }
        if (count > 0) {
            total += count;
            if (!readAll) {
                break;
            }
            continue;
        }
        const int error = errno;
        const bool wouldBlock = error == EAGAIN || error == EWOULDBLOCK;
        if ((error == EINTR || wouldBlock) && waitInReceive && total == 0) {
            WaitOn(timeoutMs, started);
            continue;
        }
        if (error == EINTR) {
            continue;
        }
        if (wouldBlock && total > 0) {
            break;
        }
        if (wouldBlock && m_nonBlocking) {
            // Readiness without data: wait again rather than report a close.
            SelectReadWrite(m_readHandle, true, timeoutMs);
            continue;
        }
        CheckSocketStatus(true);
        break;
    }
    received = total;
    return total;
}

int TCPSocket::ReceiveWaiting(char* buffer, int length, bool first)
{
    // Only the first receive waits: after some bytes, what is there.
    return static_cast<int>(::recv(m_readHandle, buffer, static_cast<size_t>(length), first ? 0 : MSG_DONTWAIT));
}

void TCPSocket::WaitOn(int timeoutMs, std::chrono::steady_clock::time_point started)
{
    if (timeoutMs <= 0) {
        SetReceiveTimeout(0);  // no limit
        return;
    }
    const long long waitedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    if (waitedMs >= timeoutMs) {
        ThrowTimeout("TCPSocket::WaitOn - %s %s timed out after %d ms", timeoutMs, true);
    }
    SetReceiveTimeout(static_cast<int>(timeoutMs - waitedMs));
}

void TCPSocket::PrepareWaitingReceive(int timeoutMs)
{
    if (!m_waitInReceive) {
        const int flags = fcntl(m_readHandle, F_GETFL, 0);
        if (flags < 0 || fcntl(m_readHandle, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            ThrowSocketException("TCPSocket::PrepareWaitingReceive - fcntl", 0);
        }
        m_waitInReceive = true;
    }
    const int wanted = std::max(timeoutMs, 0);
    // A time-out somewhat shorter than the wait is kept: the receive then
    // ends early and waits again for the rest. A deadline's wait shrinks
    // from one read to the next, and setting it each time would cost a
    // system call per read, as much as the poll this saves.
    const bool fits = m_receiveWaitMs == wanted || (wanted > 0 && m_receiveWaitMs > 0 && m_receiveWaitMs <= wanted &&
                                                    wanted - m_receiveWaitMs <= m_receiveWaitMs);
    if (!fits) {
        SetReceiveTimeout(wanted);
    }
}

void TCPSocket::SetReceiveTimeout(int timeoutMs)
{
    constexpr int kMicrosecondsPerMillisecond = 1000;
    timeval value{};
    value.tv_sec = timeoutMs / kMillisecondsPerSecond;
    value.tv_usec = (timeoutMs % kMillisecondsPerSecond) * kMicrosecondsPerMillisecond;
    if (setsockopt(m_readHandle, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) != 0) {
        m_receiveWaitMs = kReceiveWaitUnknown;
        ThrowSocketException("TCPSocket::SetReceiveTimeout - setsockopt", 0);
    }
    m_receiveWaitMs = timeoutMs;
}

int TCPSocket::Write(const char* data, int length, int& sent, int timeoutMs)
{
    sent = 0;
    // As with reads, a plain stream waits only when the send would block.
    if (m_nonBlocking && (m_tls || length <= 0)) {
        SelectReadWrite(m_writeHandle, false, timeoutMs);
    }
    if (length <= 0) {
        return 0;
    }
    int total = 0;
    while (total < length) {
        const int count = OnSend(data + total, length - total, timeoutMs);
        if (count == 0) {
            break;
        }
        if (count > 0) {
            total += count;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        CheckSocketStatus(false);
        if (m_nonBlocking) {
            SelectReadWrite(m_writeHandle, false, timeoutMs);
        }
    }
    sent = total;
    return total;
}

void TCPSocket::WriteLine(const std::string& text, int timeoutMs)
{
    const std::string line = text + kLineEnd;
    int sent = 0;
    Write(line.data(), static_cast<int>(line.size()), sent, timeoutMs);
}

void TCPSocket::ReceiveChunk(int timeoutMs)
{
    const int chunk = GetChunkSize(m_tls);
    if (m_chunk.size() < static_cast<size_t>(chunk)) {
        m_chunk.resize(static_cast<size_t>(chunk));
    }
    int received = 0;
    Read(m_chunk.data(), chunk, received, timeoutMs, false);
    if (received == 0) {
        return;
    }
    const std::string_view bytes(m_chunk.data(), static_cast<size_t>(received));
    m_readBuffer.append(bytes);
    TCPPacketSniffer sniffer(m_useSniffer, m_snifferFile);
    sniffer.Append(bytes);
    if (sniffer.IsEnabled()) {
        sniffer.WriteFile();
    }
}

void TCPSocket::CompactBuffer()
{
    if (m_readStart > 0) {
        m_readBuffer.erase(0, m_readStart);
        m_readStart = 0;
    }
}

void TCPSocket::CheckLineLength(size_t length, size_t bound, size_t uncounted)
{
    if (length <= bound + uncounted) {
        return;
    }
    ClearBuffer();
    throw SocketException(StringFormat("TCPSocket::CheckLineLength - line longer than %zu bytes from %s",
                                       bound, PeerName().c_str())
                              .ToString(),
                          EMSGSIZE);
}

void TCPSocket::CheckPartialLineLength(size_t bound, size_t uncounted)
{
    const size_t buffered = GetBufferedSize();
    CheckLineLength(buffered > 0 && m_readBuffer.back() == '\r' ? buffered - 1 : buffered, bound, uncounted);
}

size_t TCPSocket::UncountedOfBufferedLine(LineBound bound) const
{
    const bool stuffed = bound == LineBound::kDotStuffed && GetBufferedSize() > 0 && m_readBuffer[m_readStart] == '.';
    return stuffed ? 1 : 0;
}

std::string TCPSocket::ReadLine(int timeoutMs)
{
    size_t lineEnd = m_readBuffer.find('\n', m_readStart);
    while (lineEnd == std::string::npos) {
        CompactBuffer();
        CheckPartialLineLength();
        const size_t searched = m_readBuffer.size();
        ReceiveChunk(timeoutMs);
        if (m_readBuffer.size() == searched) {
            break;  // the peer closed
        }
        lineEnd = m_readBuffer.find('\n', searched);
    }
    std::string line;
    if (lineEnd == std::string::npos) {
        line = m_readBuffer.substr(m_readStart);
        ClearBuffer();
    } else {
        const size_t length = lineEnd - m_readStart;
        CheckLineLength(length > 0 && m_readBuffer[lineEnd - 1] == '\r' ? length - 1 : length);
        line.assign(m_readBuffer, m_readStart, length);
        m_readStart = lineEnd + 1;
        if (m_readStart == m_readBuffer.size()) {
            ClearBuffer();
        }
    }
    return Trim(line, kLineEnd).ToString();
}

std::string TCPSocket::ReadWholeLine(int timeoutMs)
{
    std::string line;
    ReadWholeLine(line, timeoutMs);
    return line;
}

void TCPSocket::ReadWholeLine(std::string& line, int timeoutMs, LineBound bound, size_t maximumLength)
{
    using Clock = std::chrono::steady_clock;
    const bool limited = timeoutMs > 0;
    const auto limit = std::chrono::milliseconds(timeoutMs);
    // A line's time starts with its first byte, so a peer that trickles
    // bytes cannot hold the connection longer than one line's time.
    // A line already whole in the buffer needs no clock.
    const bool begun = limited && GetBufferedSize() > 0;
    std::optional<Clock::time_point> deadline;
    size_t lineEnd = m_readBuffer.find('\n', m_readStart);
    while (lineEnd == std::string::npos) {
        if (begun && !deadline) {
            deadline = Clock::now() + limit;
        }
        CompactBuffer();
        CheckPartialLineLength(maximumLength, UncountedOfBufferedLine(bound));
        int waitMs = timeoutMs;
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
            if (left <= 0) {
                ThrowTimeout("TCPSocket::ReadWholeLine - %s %s: no line end within %d ms", timeoutMs, true);
            }
            waitMs = static_cast<int>(left);
        }
        const size_t searched = m_readBuffer.size();
        ReceiveChunk(waitMs);
        if (m_readBuffer.size() == searched) {
            const std::string peer = PeerName();
            ClearBuffer();
            throw SocketClosedException("TCPSocket::ReadWholeLine - " + peer + " closed the connection");
        }
        if (limited && !deadline) {
            deadline = Clock::now() + limit;
        }
        lineEnd = m_readBuffer.find('\n', searched);
    }
    size_t length = lineEnd - m_readStart;
    m_lastLineCrLf = length > 0 && m_readBuffer[lineEnd - 1] == '\r';
    if (m_lastLineCrLf) {
        --length;
    }
    // The last receive may have brought the line past the bound with its end.
    CheckLineLength(length, maximumLength, UncountedOfBufferedLine(bound));
    line.assign(m_readBuffer, m_readStart, length);
    m_readStart = lineEnd + 1;
    if (m_readStart == m_readBuffer.size()) {
        ClearBuffer();
    }
}

void TCPSocket::BufferAtLeast(size_t length, int timeoutMs)
{
    CompactBuffer();
    while (m_readBuffer.size() < length) {
        const size_t wanted = std::min(length - m_readBuffer.size(), kMaximumReadBytesChunk);
        std::string scratch(wanted, '\0');
        int received = 0;
        Read(scratch.data(), static_cast<int>(wanted), received, timeoutMs, true);
        if (received == 0) {
            return;
        }
        m_readBuffer.append(scratch.data(), static_cast<size_t>(received));
    }
}

std::string TCPSocket::ReadBytes(size_t length, int timeoutMs)
{
    BufferAtLeast(length, timeoutMs);
    std::string result;
    result.swap(m_readBuffer);
    m_readStart = 0;
    return result;
}

// Hands out up to length bytes from the front of the compacted buffer.
std::string TCPSocket::TakeBuffered(size_t length)
{
    const size_t taken = std::min(length, m_readBuffer.size());
    std::string result = m_readBuffer.substr(0, taken);
    m_readStart = taken;
    if (m_readStart == m_readBuffer.size()) {
        ClearBuffer();
    }
    return result;
}

std::string TCPSocket::ReadExactly(size_t length, int timeoutMs)
{
    BufferAtLeast(length, timeoutMs);
    return TakeBuffered(length);
}

void TCPSocket::WaitForPeer(int timeoutMs)
{
    if (GetBufferedSize() > 0 || HasBufferedInput()) {
        return;
    }
    SelectReadWrite(m_readHandle, true, timeoutMs);
}

bool TCPSocket::WaitForInput(int timeoutMs)
{
    if (GetBufferedSize() > 0) {
        return true;
    }
    CompactBuffer();
    ReceiveChunk(timeoutMs);
    return GetBufferedSize() > 0;
}

int TCPSocket::TimeLeft(Deadline deadline, const char* context)
{
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
        ThrowTimeout(context, 0, true);
    }
    return static_cast<int>(left);
}

bool TCPSocket::ReceiveChunkBefore(Deadline deadline, const char* context)
{
    try {
        ReceiveChunk(TimeLeft(deadline, context));
        return true;
    } catch (const TCPSocketTimeoutException&) {
        // The wait counts whole milliseconds and may end a little early:
        // only the deadline itself ends the read.
        TimeLeft(deadline, context);
        return false;
    }
}

std::optional<std::string> TCPSocket::ReadLineBefore(Deadline deadline, size_t maximumBytes)
{
    constexpr const char* kContext = "TCPSocket::ReadLineBefore - %s %s: the line did not end in time (%d ms left)";
    size_t searched = 0;  // from the read offset on
    while (true) {
        const size_t window = std::min(GetBufferedSize(), maximumBytes);
        const char* start = m_readBuffer.data() + m_readStart;
        if (const void* end = std::memchr(start + searched, '\n', window - searched)) {
            const size_t length = static_cast<size_t>(static_cast<const char*>(end) - start);
            // Only the CR of the line end goes: a CR anywhere else stays for
            // the caller to judge.
            const size_t kept = length > 0 && start[length - 1] == '\r' ? length - 1 : length;
            std::string line(start, kept);
            m_readStart += length + 1;
            if (m_readStart == m_readBuffer.size()) {
                ClearBuffer();
            }
            return line;
        }
        if (window == maximumBytes) {
            return std::nullopt;
        }
        searched = window;
        CompactBuffer();
        const size_t before = m_readBuffer.size();
        if (!ReceiveChunkBefore(deadline, kContext)) {
            continue;
        }
        if (m_readBuffer.size() == before) {
            const std::string peer = PeerName();
            ClearBuffer();
            throw SocketClosedException("TCPSocket::ReadLineBefore - " + peer + " closed the connection");
        }
    }
}

std::string TCPSocket::ReadExactlyBefore(size_t length, Deadline deadline)
{
    constexpr const char* kContext = "TCPSocket::ReadExactlyBefore - %s %s: the bytes did not arrive in time (%d ms left)";
    // The bytes go straight into the result, sized once: a long message is
    // held once, and the read buffer does not grow to its size for the
    // rest of the connection.
    std::string bytes;
    bytes.reserve(length);
    const size_t buffered = std::min(length, GetBufferedSize());
    bytes.append(m_readBuffer, m_readStart, buffered);
    m_readStart += buffered;
    if (m_readStart == m_readBuffer.size()) {
        ClearBuffer();
    }
    while (bytes.size() < length) {
        const size_t have = bytes.size();
        const size_t wanted = std::min(length - have, kMaximumReadBytesChunk);
        // Within the reserved size: no reallocation.
        bytes.resize(have + wanted);
        int received = 0;
        try {
            Read(bytes.data() + have, static_cast<int>(wanted), received, TimeLeft(deadline, kContext), false);
        } catch (const TCPSocketTimeoutException&) {
            bytes.resize(have);
            TimeLeft(deadline, kContext);  // a wait may end a little early
            continue;
        }
        bytes.resize(have + static_cast<size_t>(received));
        if (received == 0) {
            break;
        }
    }
    return bytes;
}

void TCPSocket::ShutdownAndDrain(int timeoutMs, size_t maximumBytes, int idleMs, long long minimumRate)
{
    ClearBuffer();
    if (!HasHandle() || ::shutdown(m_handle, SHUT_WR) != 0) {
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::milliseconds(timeoutMs);
    char scratch[kDrainChunk];
    size_t drained = 0;
    while (drained < maximumBytes) {
        const auto now = std::chrono::steady_clock::now();
        long long left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        if (idleMs > 0) {
            left = std::min<long long>(left, idleMs);
        }
        if (minimumRate > 0) {
            const long long pacedMs = idleMs + static_cast<long long>(drained) * kMillisecondsPerSecond / minimumRate;
            const auto paced = start + std::chrono::milliseconds(pacedMs);
            left = std::min<long long>(left, std::chrono::ceil<std::chrono::milliseconds>(paced - now).count());
        }
        if (left <= 0) {
            return;
        }
        if (WaitReady(m_readHandle, POLLIN, static_cast<int>(left)) <= 0) {
            return;
        }
        const ssize_t count = ::recv(m_readHandle, scratch, sizeof(scratch), MSG_DONTWAIT);
        if (count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return;
        }
        drained += count > 0 ? static_cast<size_t>(count) : 0;
    }
}

void TCPSocket::ClearBuffer()
{
    m_readBuffer.clear();
    m_readStart = 0;
}

void TCPSocket::Destroy()
{
    m_readHandle = kNoHandle;
    m_writeHandle = kNoHandle;
    Socket::Destroy();
}

int TCPSocket::OnReceive(char* buffer, int length, int)
{
    return static_cast<int>(recv(m_readHandle, buffer, static_cast<size_t>(length), 0));
}

int TCPSocket::OnSend(const char* data, int length, int)
{
    // Sends never wait in the call: a full buffer is waited for by a poll
    // with the write's time-out, also when receives wait in theirs.
    const int flags = MSG_NOSIGNAL | (m_waitInReceive ? MSG_DONTWAIT : 0);
    return static_cast<int>(send(m_writeHandle, data, static_cast<size_t>(length), flags));
}
