/*
 * Works out how many CPUs the process may use: the smaller of its scheduler affinity and its
 * cgroup v2 quota, but at least one. The quota comes from cpu.max in the process's own cgroup
 * folder and in each folder above it up to the root. A quota that cannot be read or parsed counts
 * as no limit.
 */
#include "platform/ProcessCpus.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace platform {

namespace {

// The path of the process's cgroup v2 ("0::/path"), empty when it has none.
std::string OwnCgroupPath(const std::string& ownCgroup)
{
    std::ifstream file(ownCgroup);
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind("0::", 0) == 0) {
            return line.substr(3);
        }
    }
    return {};
}

std::optional<uint64_t> Number(std::string_view text)
{
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number; an empty text, a word or trailing characters give none.
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

size_t ProcessCpus::Usable(const std::string& cgroupRoot, const std::string& ownCgroup)
{
    // hardware_concurrency may return 0 when the count is unknown; the lower bound at the end
    // turns that into 1.
    size_t cpus = AffinityCpus().value_or(std::thread::hardware_concurrency());
    if (const std::optional<size_t> quota = CgroupQuota(cgroupRoot, ownCgroup)) {
        cpus = std::min(cpus, *quota);
    }
    return std::max<size_t>(cpus, 1);
}

std::optional<size_t> ProcessCpus::QuotaCpus(std::string_view cpuMax)
{
    while (!cpuMax.empty() && (cpuMax.back() == '\n' || cpuMax.back() == ' ')) {
        cpuMax.remove_suffix(1);
    }
    const size_t blank = cpuMax.find(' ');
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<uint64_t> quota = Number(cpuMax.substr(0, blank));
    const std::optional<uint64_t> period = Number(cpuMax.substr(blank + 1));
    // A cpu.max of "max 100000" sets no limit, and its first word fails as a number.
    if (!quota || !period || *period == 0) {
        return std::nullopt;
    }
    // Rounds up: "150000 100000" gives (150000 + 99999) / 100000 = 2.
    return std::max<size_t>(1, static_cast<size_t>((*quota + *period - 1) / *period));
}

std::optional<size_t> ProcessCpus::CgroupQuota(const std::string& cgroupRoot, const std::string& ownCgroup)
{
    const std::string own = OwnCgroupPath(ownCgroup);
    if (own.empty()) {
        return std::nullopt;
    }
    std::optional<size_t> smallest;
    const std::filesystem::path root(cgroupRoot);
    // The leading '/' must go, since joining an absolute path would replace the root. "/a/b"
    // visits "a/b", "a" and the root itself; the smallest quota wins because a parent's limit also
    // binds its children.
    for (std::filesystem::path folder = std::filesystem::path(own).relative_path();; folder = folder.parent_path()) {
        std::ifstream file(root / folder / "cpu.max");
        std::stringstream text;
        // A missing file leaves the text empty, which yields no quota.
        text << file.rdbuf();
        if (const std::optional<size_t> quota = QuotaCpus(text.str())) {
            smallest = smallest ? std::min(*smallest, *quota) : *quota;
        }
        if (folder.empty()) {
            return smallest;
        }
    }
}

std::optional<size_t> ProcessCpus::AffinityCpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // The 0 stands for the calling thread. The call fails when the kernel's mask is larger than
    // the set.
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return std::nullopt;
    }
    const int count = CPU_COUNT(&set);
    return count > 0 ? std::optional<size_t>(static_cast<size_t>(count)) : std::nullopt;
}

}  // namespace platform
