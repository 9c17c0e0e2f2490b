#include "tests/support/PortLease.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace testsupport {

const char* const kLeaseFolder = "/tmp/zarn-port-leases";

namespace {

constexpr int kLowest = 20000;
constexpr int kHighest = 32767;  // the ephemeral range starts above
constexpr int kAttempts = 1000;
// Any user's test run may lease: the folder is shared as /tmp is.
constexpr mode_t kFolderMode = 01777;
constexpr mode_t kFileMode = 0666;

// The lock files this process holds: never closed, the kernel lets go of
// them when the process ends.
struct Leases {
    std::mutex lock;
    std::vector<int> handles;
};

Leases& Held()
{
    static Leases leases;
    return leases;
}

void MakeFolder()
{
    if (::mkdir(kLeaseFolder, kFolderMode) == 0) {
        // The umask took bits off: the folder must take every user's files.
        ::chmod(kLeaseFolder, kFolderMode);
        return;
    }
    if (errno != EEXIST) {
        throw std::runtime_error(std::string("cannot make ") + kLeaseFolder + ": " + std::strerror(errno));
    }
}

// The lock file's handle with its lock held, or -1 when another process
// holds the port.
int TakeLock(uint16_t port)
{
    const std::string path = std::string(kLeaseFolder) + "/" + std::to_string(port) + ".lock";
    const int handle = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, kFileMode);
    if (handle < 0) {
        return -1;
    }
    if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
        ::close(handle);
        return -1;
    }
    return handle;
}

// Nothing is bound to the port on any address now.
bool IsFree(uint16_t port)
{
    const int handle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool bound = ::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(handle);
    return bound;
}

}  // namespace

uint16_t UnusedPort()
{
    MakeFolder();
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> pick(kLowest, kHighest);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const auto port = static_cast<uint16_t>(pick(random));
        const int lock = TakeLock(port);
        if (lock < 0) {
            continue;
        }
        if (!IsFree(port)) {
            ::close(lock);
            continue;
        }
        Leases& leases = Held();
        const std::lock_guard<std::mutex> guard(leases.lock);
        leases.handles.push_back(lock);
        return port;
    }
    throw std::runtime_error("no unused loopback port found");
}

}  // namespace testsupport
