#pragma once
// Owns one socket handle and its options: mode, time-outs, address reuse,
// shutdown and close. TCPSocket, UDPSocket and their subclasses build on it.
// The destructor shuts the connection down and closes the handle, so an
// owner never closes a handle itself.
//
// A socket object belongs to one thread at a time; nothing in it is locked.
// The process-wide parts (start-up count, host resolver) are locked.

#include "framework/net/HostResolver.h"

#include <cstdint>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <string>
#include <vector>

// Prepares the process for sockets once (a broken connection must not raise
// SIGPIPE). True when ready, also when it already was.
bool WinsockStartup();
// Undoes WinsockStartup when its count drops to 0.
void WinsockCleanup();

// One address of Socket::Resolve, ready for bind or connect.
struct ResolvedAddress {
    int family = AF_INET;
    int socketType = 0;
    int protocol = 0;
    int addressLength = 0;
    sockaddr_in address{};
    std::string canonicalName;
};

class Socket {
public:
    static constexpr int kNoHandle = -1;
    // Connections wait here while the channel limit holds accepts back; a
    // short queue drops bursts of clients, who then retry a second later.
    static constexpr int kBacklog = SOMAXCONN;

    // A handle of 0 or less means none (callers pass 0); an accepted handle
    // is adopted with AttachSocket.
    Socket(int handle, int timeoutMs);
    virtual ~Socket();

    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Adopts a handle and sets its mode; in blocking mode also its receive
    // and send time-outs.
    virtual void AttachSocket(int handle, bool nonBlocking);
    // Shuts both directions down, then closes. Throws SocketException when the
    // shutdown fails for another reason than "not connected" (the handle then
    // stays open).
    virtual void Destroy();
    virtual void CreateSocket(int family, int type, int protocol, bool nonBlocking);
    virtual void Close();

    void SocketNonBlocking(bool on);
    // SO_RCVTIMEO and SO_SNDTIMEO from the time-out; a time-out of 0 or less
    // is raised by one first, so 0 becomes 1 ms.
    void SetSocketOptionsReadWrite();
    void SetSocketOptionsReUseAddress();

    // "<context>() failed with code <code>: <system text>"; code 0 takes errno.
    static std::string ErrorText(const std::string& context, int code);
    // "<what> failed with code <code>: <system text>", for a what that names
    // the action and its peer ("TCPSocket::Connect - connect to 10.0.0.1:25").
    static std::string FailureText(const std::string& what, int code);
    [[noreturn]] static void ThrowSocketException(const std::string& context, int code);

    // The addresses to bind (passive) or connect to (active): an empty host is
    // the wildcard (passive) or 127.0.0.1 (active); a dotted quad stands for
    // itself (IPv4Address, a leading zero read as decimal); another form the
    // C library reads as an address ("127.1", "0x7f.0.0.1") is refused; any
    // other name goes to the host resolver. The service is a
    // port number or a service name; "" and "0" give port 0. Records the port.
    // Throws SocketException "Socket::Resolve...".
    std::vector<ResolvedAddress> Resolve(const std::string& host, const std::string& service, bool passive);

    bool HasHandle() const { return m_handle != kNoHandle; }
    int GetHandle() const { return m_handle; }
    int GetTimeout() const { return m_timeoutMs; }
    void SetTimeout(int timeoutMs) { m_timeoutMs = timeoutMs; }
    // The port of the last Resolve, in network byte order; 0 before.
    uint16_t GetPort() const { return m_port; }

    // Replaces the resolver of host names for the whole process; null puts
    // the machine's resolver back. For tests and start-up only.
    static void SetHostResolver(std::shared_ptr<HostResolver> resolver);
    static std::shared_ptr<HostResolver> GetHostResolver();

protected:
    // WaitReady's answer when the abandon handle was ready first.
    static constexpr int kAbandoned = 2;

    // Waits until the handle shows one of the poll events for at most
    // timeoutMs (no limit when 0 or less), repeating an interrupted wait.
    // Answers 1 when ready, 0 on time-out, -1 on failure with errno set;
    // kAbandoned as soon as abandonHandle (when not kNoHandle) can be read.
    static int WaitReady(int handle, short events, int timeoutMs, int abandonHandle = kNoHandle);

    int m_backlog = kBacklog;
    int m_handle = kNoHandle;
    int m_timeoutMs;
    bool m_nonBlocking = false;
    uint16_t m_port = 0;
};
