#pragma once
// The program's time-outs that a test session can meet, each at the hang
// guard: a test that does not test one of them never meets it, however
// slowly a busy machine runs the test (a test process stopped for seconds
// while the program it talks to runs on). A test of one sets that one
// itself, after these: in a settings file the last line of a name wins.

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// Name and value, in the unit of each setting.
const std::vector<std::pair<std::string, std::string>>& HangGuardTimeouts();

// The same as settings file lines, each ended by a line feed.
std::string HangGuardTimeoutLines();

// The same in this process's settings store, for a server of the program
// that a test runs inside its own process.
void SetHangGuardTimeouts();

}  // namespace testsupport
