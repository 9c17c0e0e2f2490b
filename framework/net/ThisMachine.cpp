/*
 * Answers questions about hosts, addresses and ports through system calls and keeps nothing
 * between calls. Resolve handles an empty or dotted host directly and gives a name to a detached
 * thread, waiting for it up to a limit. Reaches builds on HasAddress, which consults the interface
 * list last. Listenable binds a probe socket and, when the address is in use, searches this
 * process's own descriptors for a listener on the port. Addresses are handled in host order and
 * converted where they meet the socket structures.
 */
#include "framework/net/ThisMachine.h"

#include "framework/net/HostResolver.h"
#include "framework/net/Socket.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// 127.0.0.0/8, in host order.
constexpr uint32_t kLoopbackNet = 0x7F000000U;
constexpr uint32_t kLoopbackMask = 0xFF000000U;
constexpr const char* kOwnDescriptors = "/proc/self/fd";

// The answer of a look-up that may outlive the wait for it.
struct PendingLookup {
    // Guards answered and lookup, which the look-up thread writes and the waiting caller reads.
    std::mutex lock;
    std::condition_variable done;
    bool answered = false;
    HostLookup lookup;
};

// Closes its descriptor at scope end, on every return path. Copying is deleted because two owners
// would close the same number twice, and the second close could hit a descriptor opened since.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

// A resolver has no time-out of its own: the look-up runs on a thread of
// its own, which may finish after the wait has given up.
std::optional<HostLookup> LookUp(const std::string& name, std::chrono::milliseconds limit)
{
    // Shared by the caller and the thread, so it lasts until the later of the two is finished; a
    // local object would be gone when a late answer is written.
    auto pending = std::make_shared<PendingLookup>();
    try {
        std::thread([pending, name, resolver = Socket::GetHostResolver()] {
            // Resolved before the lock is taken: wait_for must hold the lock again to return, so a
            // resolver running under it would defeat the limit.
            HostLookup lookup = resolver->Resolve(name);
            std::lock_guard<std::mutex> lock(pending->lock);
            pending->lookup = std::move(lookup);
            pending->answered = true;
            pending->done.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock<std::mutex> lock(pending->lock);
    // The predicate is tested before waiting, so an answer that came before the wait began is not
    // missed.
    if (!pending->done.wait_for(lock, limit, [&pending] { return pending->answered; })) {
        return std::nullopt;
    }
    return pending->lookup;
}

bool IsInterfaceAddress(uint32_t address)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // An entry can lack an address, and the family must be known before the cast to
        // sockaddr_in.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr) == address) {
            return true;
        }
    }
    return false;
}

// A descriptor of this process listens on the port.
bool IsHeldHere(uint16_t port)
{
    std::error_code error;
    std::filesystem::directory_iterator entry(kOwnDescriptors, error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        int fd = -1;
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) {
            continue;
        }
        int listening = 0;
        socklen_t length = sizeof(listening);
        // SO_ACCEPTCONN is non-zero only for a socket that listens, so files, pipes and connected
        // sockets with the same local port are passed over.
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0) {
            continue;
        }
        sockaddr_in address{};
        socklen_t addressLength = sizeof(address);
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &addressLength) == 0 &&
            address.sin_family == AF_INET && ntohs(address.sin_port) == port) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<std::vector<uint32_t>> ThisMachine::Resolve(const std::string& host, bool listening,
                                                          std::chrono::milliseconds limit)
{
    if (host.empty()) {
        return std::vector<uint32_t>{listening ? INADDR_ANY : INADDR_LOOPBACK};
    }
    in_addr dotted{};
    if (inet_pton(AF_INET, host.c_str(), &dotted) == 1) {
        return std::vector<uint32_t>{ntohl(dotted.s_addr)};
    }
    const std::optional<HostLookup> lookup = LookUp(host, limit);
    if (!lookup || lookup->addresses.empty()) {
        return std::nullopt;
    }
    std::vector<uint32_t> addresses;
    for (const uint32_t address : lookup->addresses) {
        addresses.push_back(ntohl(address));
    }
    return addresses;
}

bool ThisMachine::HasAddress(uint32_t address)
{
    return address == INADDR_ANY || (address & kLoopbackMask) == kLoopbackNet || IsInterfaceAddress(address);
}

bool ThisMachine::Reaches(uint32_t address, uint32_t listenAddress)
{
    const uint32_t target = address == INADDR_ANY ? INADDR_LOOPBACK : address;
    return listenAddress == INADDR_ANY ? HasAddress(target) : target == listenAddress;
}

ThisMachine::PortUse ThisMachine::Listenable(uint32_t address, uint16_t port)
{
    const Descriptor probe(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    // SO_REUSEADDR lets the bind succeed despite old connections in TIME_WAIT, while a listening
    // socket still makes it fail.
    if (probe.Get() < 0 || setsockopt(probe.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
        return PortUse::kFree;
    }
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(address);
    where.sin_port = htons(port);
    if (bind(probe.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof(where)) == 0 || errno != EADDRINUSE) {
        return PortUse::kFree;
    }
    return IsHeldHere(port) ? PortUse::kHeldHere : PortUse::kHeldElsewhere;
}
