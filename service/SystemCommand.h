#pragma once
// Runs a system program (systemctl) with fork and exec, never through a
// shell, so no argument is ever interpreted. The child reads nothing (its
// standard input is /dev/null) and writes to our standard output and error.
// Stateless; safe from any thread.

#include <optional>
#include <string>
#include <vector>

class SystemCommand {
public:
    // The exit status of a child that ended by a signal: 128 + the signal.
    static constexpr int kSignalStatusBase = 128;
    // The exit status of a child that could not exec the program.
    static constexpr int kExecFailedStatus = 127;

    // The full path of an executable regular file of that name in one of the
    // PATH folders (empty entries skipped), or nothing.
    [[nodiscard]] static std::optional<std::string> Find(const std::string& program);

    // Runs the program at path with the arguments that follow argv[0] and
    // waits for it. Answers its exit status. Throws StdSystemException when
    // no child process can be made.
    [[nodiscard]] static int Run(const std::string& path, const std::vector<std::string>& arguments);
};
