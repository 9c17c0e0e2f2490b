#include "framework/net/Socket.h"

#include "framework/Mutex.h"
#include "framework/StdSystemException.h"
#include "framework/StringUtils.h"
#include "framework/net/IPv4Address.h"
#include "framework/net/SocketException.h"
#include "framework/net/SystemHostResolver.h"

#include <arpa/inet.h>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr int kMaximumPort = 65535;

struct ProcessState {
    MutexInstance startupLock;
    int startupCount = 0;
    std::mutex resolverLock;
    std::shared_ptr<HostResolver> resolver;
};

ProcessState& State()
{
    static ProcessState state;
    return state;
}

bool IsAllDigits(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A port number, or a service name the system lists; network byte order.
uint16_t ResolveService(const std::string& service)
{
    if (service.empty() || service == "0") {
        return 0;
    }
    if (IsAllDigits(service)) {
        if (service.size() > 5 || std::stoi(service) > kMaximumPort) {
            throw SocketException(Socket::ErrorText("Socket::Resolve", EINVAL) + " - port(" + service + ")", EINVAL);
        }
        return htons(static_cast<uint16_t>(std::stoi(service)));
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* list = nullptr;
    const int result = getaddrinfo(nullptr, service.c_str(), &hints, &list);
    if (result != 0 || list == nullptr) {
        throw SocketException(Socket::ErrorText("Socket::Resolve", ENOENT) + " - service(" + service + ")", ENOENT);
    }
    const uint16_t port = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_port;
    freeaddrinfo(list);
    return port;
}

ResolvedAddress MakeAddress(uint32_t address, uint16_t port, const std::string& name)
{
    ResolvedAddress resolved;
    resolved.family = AF_INET;
    resolved.socketType = SOCK_STREAM;
    resolved.protocol = 0;
    resolved.addressLength = sizeof(sockaddr_in);
    resolved.address.sin_family = AF_INET;
    resolved.address.sin_port = port;
    resolved.address.sin_addr.s_addr = address;
    resolved.canonicalName = name;
    return resolved;
}

timeval ToTimeval(int milliseconds)
{
    timeval value{};
    value.tv_sec = milliseconds / 1000;
    value.tv_usec = (milliseconds % 1000) * 1000;
    return value;
}

}  // namespace

bool WinsockStartup()
{
    ProcessState& state = State();
    Mutex lock(state.startupLock);
    if (state.startupCount == 0) {
        // Writes use MSG_NOSIGNAL; this also covers writes made by libraries.
        std::signal(SIGPIPE, SIG_IGN);
        state.startupCount = 1;
    }
    return true;
}

void WinsockCleanup()
{
    ProcessState& state = State();
    Mutex lock(state.startupLock);
    if (state.startupCount > 0 && --state.startupCount == 0) {
        std::signal(SIGPIPE, SIG_DFL);
    }
}

Socket::Socket(int handle, int timeoutMs) : m_handle(handle > 0 ? handle : kNoHandle), m_timeoutMs(timeoutMs) {}

Socket::~Socket()
{
    try {
        Socket::Destroy();
    } catch (...) {
        // A failed shutdown must not leak the handle.
        Socket::Close();
    }
}

void Socket::SocketNonBlocking(bool on)
{
    const int flags = fcntl(m_handle, F_GETFL, 0);
    if (flags < 0 || fcntl(m_handle, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) < 0) {
        ThrowSocketException("Socket::SocketNonBlocking - ioctlsocket", 0);
    }
    m_nonBlocking = on;
}

void Socket::SetSocketOptionsReadWrite()
{
    if (m_timeoutMs <= 0) {
        ++m_timeoutMs;
    }
    const timeval value = ToTimeval(m_timeoutMs);
    if (setsockopt(m_handle, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value)) != 0 ||
        setsockopt(m_handle, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value)) != 0) {
        ThrowSocketException("SetSocketOptionsReadWrite", 0);
    }
}

void Socket::SetSocketOptionsReUseAddress()
{
    const int on = 1;
    if (setsockopt(m_handle, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        ThrowSocketException("SetSocketOptionsReUseAddress", 0);
    }
}

void Socket::CreateSocket(int family, int type, int protocol, bool nonBlocking)
{
    // The mode comes with the handle: no further calls to set it.
    const int handle = socket(family, type | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), protocol);
    if (handle < 0) {
        ThrowSocketException("Socket::CreateSocket - socket", 0);
    }
    m_handle = handle;
    m_nonBlocking = nonBlocking;
}

void Socket::AttachSocket(int handle, bool nonBlocking)
{
    m_handle = handle;
    SocketNonBlocking(nonBlocking);
    if (!nonBlocking) {
        SetSocketOptionsReadWrite();
    }
}

void Socket::Close()
{
    if (HasHandle()) {
        ::close(m_handle);
        m_handle = kNoHandle;
    }
}

void Socket::Destroy()
{
    if (!HasHandle()) {
        return;
    }
    if (shutdown(m_handle, SHUT_RDWR) != 0 && errno != ENOTCONN) {
        ThrowSocketException("Socket::Destroy() - shutdown", 0);
    }
    Close();
}

std::string Socket::ErrorText(const std::string& context, int code)
{
    return FormatSystemError(context, code == 0 ? errno : code);
}

std::string Socket::FailureText(const std::string& what, int code)
{
    return what + " failed with code " + std::to_string(code) + ": " + GetSystemErrorText(code);
}

void Socket::ThrowSocketException(const std::string& context, int code)
{
    const int error = code == 0 ? errno : code;
    throw SocketException(ErrorText(context, error), error);
}

std::vector<ResolvedAddress> Socket::Resolve(const std::string& host, const std::string& service, bool passive)
{
    m_port = 0;
    m_port = ResolveService(service);

    if (host.empty()) {
        return {MakeAddress(passive ? htonl(INADDR_ANY) : htonl(INADDR_LOOPBACK), m_port, "")};
    }
    // A setting stored before leading zeros were refused means the decimal
    // numbers it shows.
    if (const std::optional<uint32_t> dotted = IPv4Address::Read(host, IPv4Address::LeadingZeros::kDecimal)) {
        return {MakeAddress(htonl(*dotted), m_port, "")};
    }
    // The system resolver would read an octal, hex or short form as some
    // other address.
    if (IPv4Address::IsLooseForm(host)) {
        throw SocketException("Socket::Resolve() failed for host(" + host + "): not a dotted IPv4 address", EINVAL);
    }
    const HostLookup lookup = GetHostResolver()->Resolve(host);
    if (lookup.addresses.empty()) {
        throw SocketException("Socket::Resolve() failed for host(" + host + "): " + lookup.error, ENOENT);
    }
    std::vector<ResolvedAddress> addresses;
    for (const uint32_t address : lookup.addresses) {
        addresses.push_back(MakeAddress(address, m_port, lookup.canonicalName));
    }
    return addresses;
}

void Socket::SetHostResolver(std::shared_ptr<HostResolver> resolver)
{
    ProcessState& state = State();
    std::lock_guard<std::mutex> lock(state.resolverLock);
    state.resolver = std::move(resolver);
}

std::shared_ptr<HostResolver> Socket::GetHostResolver()
{
    ProcessState& state = State();
    std::lock_guard<std::mutex> lock(state.resolverLock);
    if (!state.resolver) {
        state.resolver = std::make_shared<SystemHostResolver>();
    }
    return state.resolver;
}

int Socket::WaitReady(int handle, short events, int timeoutMs, int abandonHandle)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::array<pollfd, 2> entries{};
    entries[0].fd = handle;
    entries[0].events = events;
    entries[1].fd = abandonHandle;
    entries[1].events = POLLIN;
    const nfds_t count = abandonHandle == kNoHandle ? 1 : 2;
    while (true) {
        int wait = -1;
        if (timeoutMs > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = left > 0 ? static_cast<int>(left) : 0;
        }
        const int result = poll(entries.data(), count, wait);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        if (result > 0 && count > 1 && entries[1].revents != 0) {
            return kAbandoned;
        }
        return result < 0 ? -1 : (result == 0 ? 0 : 1);
    }
}
