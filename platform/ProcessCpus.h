#pragma once
// How many CPUs this process may run on: those of its affinity mask
// (taskset, a container's cpuset), fewer where a cgroup v2 CPU quota
// (cpu.max of its cgroup or one above it) allows less time than that, at
// least one. The machine's core count says nothing of either.
//
// Reads the kernel's files on each call; safe from any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class ProcessCpus {
public:
    static constexpr const char* kCgroupRoot = "/sys/fs/cgroup";
    static constexpr const char* kOwnCgroup = "/proc/self/cgroup";

    // The CPUs of the process (at least one).
    [[nodiscard]] static size_t Usable(const std::string& cgroupRoot = kCgroupRoot,
                                       const std::string& ownCgroup = kOwnCgroup);
    // The CPUs a cpu.max text ("<quota> <period>", or "max <period>") grants,
    // rounded up; none for no quota or a text that is not one.
    [[nodiscard]] static std::optional<size_t> QuotaCpus(std::string_view cpuMax);
    // The smallest quota on the way from the cgroup of the process up to the
    // root; none where none is set.
    [[nodiscard]] static std::optional<size_t> CgroupQuota(const std::string& cgroupRoot,
                                                           const std::string& ownCgroup);
    // The CPUs of the affinity mask; none when it cannot be read.
    [[nodiscard]] static std::optional<size_t> AffinityCpus();
};

}  // namespace platform
