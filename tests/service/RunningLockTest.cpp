/*
 * Checks the lock file that marks the service as running. Several RunningLock objects can hold it
 * at once, while an outside attempt at an exclusive lock fails until the last of them is gone. A
 * lock that cannot be had shows only in IsHeld, without waiting or throwing.
 */
#include "service/RunningLock.h"
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Whether an exclusive lock on the file could be taken at once (as a tool
// that asks whether the service runs would try).
bool CanLockExclusively(const std::string& path)
{
    // flock ties a lock to the open file description, so this separate open conflicts with locks
    // held elsewhere in the same process.
    const int handle = open(path.c_str(), O_RDONLY);
    // A file that cannot be opened counts as not lockable, so a true result also proves that the
    // file exists.
    if (handle < 0) {
        return false;
    }
    const bool locked = flock(handle, LOCK_EX | LOCK_NB) == 0;
    // Closing the only handle also releases the lock, so the probe leaves nothing behind.
    close(handle);
    return locked;
}

TEST(RunningLockTest, MarksTheServiceRunningWithoutStoppingASecondOne)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("zarn-running");
    {
        RunningLock first(path);
        RunningLock second(path);
        EXPECT_TRUE(first.IsHeld());
        EXPECT_TRUE(second.IsHeld());
        EXPECT_FALSE(CanLockExclusively(path));
    }
    EXPECT_TRUE(CanLockExclusively(path));
}

TEST(RunningLockTest, NeverWaitsForAnotherHolder)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("zarn-running");
    const int other = open(path.c_str(), O_RDONLY | O_CREAT, 0644);
    // This exclusive lock stays until the close below. A constructor that waited for it would hang
    // the test.
    ASSERT_EQ(flock(other, LOCK_EX), 0);

    RunningLock lock(path);

    EXPECT_FALSE(lock.IsHeld());
    close(other);
}

TEST(RunningLockTest, NeitherFollowsALinkNorNeedsTheFolder)
{
    testsupport::TempDir dir;
    const std::string target = dir.File("elsewhere");
    // The link points to a file that does not exist. Opening through it with creation would make
    // that file, which the check on the target would reveal.
    std::filesystem::create_symlink(target, dir.File("zarn-running"));

    RunningLock linked(dir.File("zarn-running"));
    RunningLock missing(dir.File("no-folder/zarn-running"));

    EXPECT_FALSE(linked.IsHeld());
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(missing.IsHeld());
}

}  // namespace
