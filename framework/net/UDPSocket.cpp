/*
 * Sends and receives IPv4 datagrams for one remembered peer, m_peer, which Connect sets and each
 * successful receive replaces with the sender. Read and Write loop alike: wait for readiness where
 * needed, make one system call through OnReceive or OnSend, and on a negative count let
 * CheckSocketStatus either throw or allow another round. That check reads errno, so nothing may
 * disturb errno between the system call and the check. A peer must be set, by Connect or a
 * received datagram, before Write has a destination.
 */
#include "framework/net/UDPSocket.h"

#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/WholeNumber.h"
#include "framework/net/SocketException.h"
#include "framework/net/UDPSocketException.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr int kMaximumPort = 65535;

const char* Direction(bool reading)
{
    return reading ? "reading from" : "writing to";
}

// "address:port" of the peer, for error texts.
std::string PeerName(const sockaddr_in& peer)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    return std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
}

}  // namespace

UDPSocket::UDPSocket(int handle, int timeoutMs) : Socket(handle, timeoutMs) {}

void UDPSocket::Connect(const std::string& ipText, const std::string& portText, bool nonBlocking)
{
    in_addr address{};
    // Both texts are checked before Destroy, so a bad address or port leaves the present socket
    // and peer as they were.
    if (inet_pton(AF_INET, ipText.c_str(), &address) != 1 || address.s_addr == 0) {
        throw UDPSocketException("UDPSocket::Connect - inet_addr() failed");
    }
    const std::optional<int> port = WholeNumber::Read(portText, 1, kMaximumPort);
    if (!port) {
        throw UDPSocketException("UDPSocket::Connect - invalid port(" + portText + ")");
    }
    Destroy();
    m_port = htons(static_cast<uint16_t>(*port));
    CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nonBlocking);
    m_peer = sockaddr_in{};
    m_peer.sin_family = AF_INET;
    m_peer.sin_port = m_port;
    m_peer.sin_addr = address;
}

void UDPSocket::Destroy()
{
    Close();
}

void UDPSocket::SelectReadWrite(int handle, bool reading, int timeoutMs)
{
    // A negative handle does not reach WaitReady, so errno would be left from some earlier call;
    // EBADF is used for it below.
    const int result = handle < 0 ? -1 : WaitReady(handle, reading ? POLLIN : POLLOUT, timeoutMs);
    if (result < 0) {
        const int error = handle < 0 ? EBADF : errno;
        if (error == 0) {
            return;
        }
        const std::string what =
            StringFormat("UDPSocket::SelectReadWrite - waiting for %s %s", Direction(reading), PeerName(m_peer).c_str())
                .ToString();
        throw SocketException(FailureText(what, error), error);
    }
    // With a limit of 0 or less, a result of 0 is no time-out: control returns and the caller goes
    // on to its system call.
    if (result == 0 && timeoutMs > 0) {
        throw UDPSocketTimeoutException(StringFormat("UDPSocket::SelectReadWrite - timed out after %d ms %s %s",
                                                     timeoutMs, Direction(reading), PeerName(m_peer).c_str())
                                            .ToString());
    }
}

void UDPSocket::CheckSocketStatus(bool reading)
{
    // Saved at once, because building the error text below could change errno.
    const int error = errno;
    if (error == 0 || error == EINTR || error == EAGAIN || error == EWOULDBLOCK) {
        return;
    }
    const std::string what =
        StringFormat("UDPSocket::CheckSocketStatus - %s %s", Direction(reading), PeerName(m_peer).c_str()).ToString();
    throw SocketException(FailureText(what, error), error);
}

int UDPSocket::Read(char* buffer, int length, int& received, int timeoutMs, bool)
{
    received = 0;
    while (true) {
        // A datagram handle carries no receive time-out of its own: always wait
        // here, so the time-out holds in both modes.
        SelectReadWrite(m_handle, true, timeoutMs);
        const int count = OnReceive(buffer, length, timeoutMs);
        // With length 512 and a datagram of 700 bytes, recvfrom fills 512 and answers 700, so this
        // throws with received still 0. The rest of the datagram is lost. OnReceive has already
        // set m_peer, so the text names the sender.
        if (count > length) {
            const std::string what =
                StringFormat("UDPSocket::Read - %s %s", Direction(true), PeerName(m_peer).c_str()).ToString();
            throw SocketException(FailureText(what, EMSGSIZE), EMSGSIZE);
        }
        // 0 is an empty datagram and a valid result, not the end of a stream.
        if (count >= 0) {
            received = count;
            return count;
        }
        CheckSocketStatus(true);
        // Interrupted, or readiness without a datagram: wait again.
    }
}

int UDPSocket::Write(const char* data, int length, int& sent, int timeoutMs)
{
    sent = 0;
    // A negative length would turn into a huge size_t in OnSend.
    if (length <= 0) {
        return 0;
    }
    while (true) {
        // A blocking handle skips this wait, since sendto itself waits there.
        if (m_nonBlocking) {
            SelectReadWrite(m_handle, false, timeoutMs);
        }
        const int count = OnSend(data, length, timeoutMs);
        if (count >= 0) {
            sent = count;
            return count;
        }
        CheckSocketStatus(false);
    }
}

int UDPSocket::OnReceive(char* buffer, int length, int)
{
    sockaddr_in sender{};
    socklen_t senderLength = sizeof(sender);
    // MSG_TRUNC answers the datagram's real size, so an oversized one is seen.
    const ssize_t count = recvfrom(m_handle, buffer, static_cast<size_t>(length), MSG_TRUNC,
                                   reinterpret_cast<sockaddr*>(&sender), &senderLength);
    // After a failure the old peer stays; after a success the next Write goes to whoever sent this
    // datagram.
    if (count >= 0) {
        m_peer = sender;
    }
    return static_cast<int>(count);
}

int UDPSocket::OnSend(const char* data, int length, int)
{
    return static_cast<int>(sendto(m_handle, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&m_peer), sizeof(m_peer)));
}
