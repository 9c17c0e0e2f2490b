// A port a test names is kept from every other test process until the
// process that leased it ends, however it ends.

#include "tests/support/PortLease.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::kLeaseFolder;

std::string LockFile(uint16_t port)
{
    return std::string(kLeaseFolder) + "/" + std::to_string(port) + ".lock";
}

// Whether another process could lease the port now, as the picker would.
bool FreeForAnotherProcess(uint16_t port)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int handle = ::open(LockFile(port).c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0666);
        ::_exit(handle >= 0 && ::flock(handle, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
        ADD_FAILURE() << "the other process did not run";
        return false;
    }
    return WEXITSTATUS(status) == 0;
}

// A port leased by a process that then ends: killed, it never lets go
// itself.
uint16_t LeasedByAProcessThatEnds()
{
    int pipe[2];
    if (::pipe(pipe) != 0) {
        ADD_FAILURE() << "no pipe";
        return 0;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        const uint16_t port = testsupport::UnusedPort();
        (void)!::write(pipe[1], &port, sizeof(port));
        ::pause();
        ::_exit(0);
    }
    ::close(pipe[1]);
    uint16_t port = 0;
    const bool told = ::read(pipe[0], &port, sizeof(port)) == sizeof(port);
    ::close(pipe[0]);
    EXPECT_TRUE(told) << "the other process leased nothing";
    if (told) {
        EXPECT_FALSE(FreeForAnotherProcess(port)) << "leased while its holder lives";
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    return port;
}

TEST(PortLeaseTest, ALeasedPortIsKeptFromOtherProcessesUntilItsHolderEnds)
{
    const uint16_t port = testsupport::UnusedPort();
    EXPECT_FALSE(FreeForAnotherProcess(port));

    const uint16_t ended = LeasedByAProcessThatEnds();
    ASSERT_NE(ended, 0);
    EXPECT_TRUE(FreeForAnotherProcess(ended)) << "the lease outlived its process";
}

}  // namespace
