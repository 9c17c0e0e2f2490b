#pragma once
// Ports that a test names for another process (the program under test, a
// peer it starts) are kept from every other test process on the machine
// until the test ends: test commands from several clones run side by side,
// and a port that was merely free when one picked it could be bound by
// another before the program it was meant for got to it.
//
// A lease is an flock on a lock file per port in one shared folder
// (kLeaseFolder, the same for every clone and for the scripts' own picker),
// held open by the process that took it. The kernel drops it when that
// process ends, however it ends. The picker skips ports that another
// process holds, and takes a port only when it can be bound now.
//
// Every test case runs in a process of its own, so a lease that lasts the
// process lasts the test. Safe from any thread.

#include <cstdint>

namespace testsupport {

// Shared by every test process of this user; the browser test's picker
// takes its leases there too.
extern const char* const kLeaseFolder;

// A loopback port nothing listens on now, leased until this process ends.
// It lies below the system's range of ephemeral ports, so no outgoing
// connection takes it meanwhile.
uint16_t UnusedPort();

}  // namespace testsupport
