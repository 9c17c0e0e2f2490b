#pragma once
// Runs the real zarn program for end-to-end tests: with a settings file
// chosen by the test, its standard input closed, and its output captured.

#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exitStatus = -1;  // the exit code, or -1 when killed by a signal
    std::string standardError;
};

// Runs the program to its end with ZARN_SETTINGS set to settingsPath.
ProcessResult RunZarn(const std::string& settingsPath, const std::vector<std::string>& arguments);

// The path of the zarn binary under test.
std::string ZarnBinary();

}  // namespace testsupport
