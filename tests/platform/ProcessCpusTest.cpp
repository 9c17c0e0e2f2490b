// The CPUs the process may use: its affinity mask and the cgroup v2 quota
// of its cgroup and those above it.

#include "platform/ProcessCpus.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

using platform::ProcessCpus;

namespace {

TEST(ProcessCpusTest, ACpuMaxTextGrantsItsQuotaRoundedUp)
{
    struct Case {
        const char* text;
        std::optional<size_t> cpus;
    };
    const Case cases[] = {
        {"max 100000\n", std::nullopt},
        {"200000 100000\n", 2},
        {"150000 100000", 2},
        {"50000 100000\n", 1},
        {"400000 100000", 4},
        {"", std::nullopt},
        {"100000", std::nullopt},
        {"100000 0", std::nullopt},
        {"-1 100000", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProcessCpus::QuotaCpus(c.text), c.cpus) << c.text;
    }
}

// A cgroup tree in a folder of its own: the smallest quota on the way up
// counts, and a tree without one sets no bound.
TEST(ProcessCpusTest, TheSmallestQuotaFromTheOwnCgroupUpCounts)
{
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("zarn-cgroup-" + std::to_string(getpid()));
    std::filesystem::create_directories(root / "system.slice" / "zarn.service");
    const auto write = [](const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    };
    const std::string own = (root / "cgroup").string();
    write(own, "0::/system.slice/zarn.service\n");
    EXPECT_EQ(ProcessCpus::CgroupQuota(root.string(), own), std::nullopt);

    write(root / "system.slice" / "zarn.service" / "cpu.max", "max 100000\n");
    write(root / "system.slice" / "cpu.max", "300000 100000\n");
    EXPECT_EQ(ProcessCpus::CgroupQuota(root.string(), own), 3u) << "a parent's quota";
    write(root / "system.slice" / "zarn.service" / "cpu.max", "200000 100000\n");
    EXPECT_EQ(ProcessCpus::CgroupQuota(root.string(), own), 2u);
    EXPECT_EQ(ProcessCpus::Usable(root.string(), own), std::min<size_t>(2, *ProcessCpus::AffinityCpus()));

    write(own, "12:cpu:/old\n");
    EXPECT_EQ(ProcessCpus::CgroupQuota(root.string(), own), std::nullopt) << "no cgroup v2 line";
    std::filesystem::remove_all(root);
}

// A thread bound to one CPU may use one, whatever the machine has.
TEST(ProcessCpusTest, TheAffinityMaskBoundsTheCount)
{
    std::optional<size_t> bound;
    std::thread([&bound] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof(one), &one) == 0) {
            bound = ProcessCpus::Usable();
        }
    }).join();
    ASSERT_TRUE(bound);
    EXPECT_EQ(*bound, 1u);
    EXPECT_GE(ProcessCpus::Usable(), 1u);
}

}  // namespace
