#pragma once
// Runs the real zarn program for end-to-end tests: with a settings file
// chosen by the test, extra environment values, and its output captured.
// RunZarn runs it to its end with standard input closed; ZarnProcess keeps
// it running so a test can close its input or signal it when it chooses.

#include "tests/support/HangGuardTimeouts.h"

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace testsupport {

struct ProcessResult {
    int exitStatus = -1;  // the exit code, or -1 when killed by a signal
    std::string standardError;
    std::string standardOutput;
};

using Environment = std::vector<std::pair<std::string, std::string>>;

// The shipped count of password hash iterations costs a third of a second
// a hash: a line for every zarn a test starts.
inline constexpr const char* kFastHashSettings = "pbkdf2_iterations=1000\n";
// Lines for the settings file of every zarn a test starts: the fast hash,
// and every time-out a test session can meet at the hang guard (a test of
// one sets it on a later line).
inline const std::string kTestSettings = kFastHashSettings + HangGuardTimeoutLines();

// Every zarn a test starts skips the MTA check at start, which would be a
// connection of its own to a test's fake MTA; this environment puts it back.
inline constexpr const char* kSkipMtaCheckVariable = "ZARN_TEST_SKIP_MTA_CHECK";
inline const Environment kWithMtaCheck = {{kSkipMtaCheckVariable, "0"}};

// Runs the program to its end with ZARN_SETTINGS set to settingsPath.
ProcessResult RunZarn(const std::string& settingsPath, const std::vector<std::string>& arguments,
                      const Environment& environment = {});

// The path of the zarn binary under test.
std::string ZarnBinary();

// Which file modes hold the program back. Tests run as root, whom no mode
// refuses; kModesHold runs the program without root's rights to pass over
// them (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH), so a file's mode refuses it
// as it would refuse a service's own user.
enum class FileModes { kAsTheTestRuns, kModesHold };

// Whether a program started with FileModes::kModesHold is held back by a
// mode that refuses its user: true unless the test runs as root and may not
// give those rights up.
bool CanHoldToFileModes();

class ZarnProcess {
public:
    // Starts the program (binary, else the one under test); its standard
    // input is a pipe held open until CloseInput. Standard output and
    // error go to files read back later.
    ZarnProcess(const std::string& settingsPath, const std::vector<std::string>& arguments,
                const Environment& environment = {}, const std::string& binary = "",
                FileModes modes = FileModes::kAsTheTestRuns);
    // A program still running is killed (SIGKILL) and reaped.
    ~ZarnProcess();

    ZarnProcess(const ZarnProcess&) = delete;
    ZarnProcess& operator=(const ZarnProcess&) = delete;

    void CloseInput();
    void Signal(int signalNumber);
    // The exit code once the program ended within the limit (-1 when a
    // signal ended it), or nothing while it still runs.
    std::optional<int> WaitForExit(std::chrono::milliseconds limit);
    // The signal that ended the program; 0 while it runs or after an exit.
    int EndingSignal() const { return m_endingSignal; }

    // The program's process id while it runs (its /proc entry).
    pid_t Pid() const { return m_child; }

    std::string StandardOutput() const;
    std::string StandardError() const;

private:
    pid_t m_child = -1;
    int m_input = -1;
    std::optional<int> m_exitStatus;
    int m_endingSignal = 0;
    std::string m_outputPath;
    std::string m_errorPath;
};

}  // namespace testsupport
