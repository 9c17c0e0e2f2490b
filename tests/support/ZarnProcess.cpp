#include "tests/support/ZarnProcess.h"

#include <array>
#include <fcntl.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

std::string ZarnBinary()
{
    return ZARN_BINARY_PATH;
}

ProcessResult RunZarn(const std::string& settingsPath, const std::vector<std::string>& arguments)
{
    std::array<int, 2> errorPipe{};
    if (pipe(errorPipe.data()) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string binary = ZarnBinary();
    const pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (child == 0) {
        const int devNull = open("/dev/null", O_RDONLY);
        dup2(devNull, STDIN_FILENO);
        dup2(errorPipe[1], STDERR_FILENO);
        close(errorPipe[0]);
        setenv("ZARN_SETTINGS", settingsPath.c_str(), 1);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(binary.c_str()));
        for (const auto& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(binary.c_str(), argv.data());
        _exit(127);
    }
    close(errorPipe[1]);
    ProcessResult result;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = read(errorPipe[0], buffer, sizeof(buffer))) > 0) {
        result.standardError.append(buffer, static_cast<size_t>(count));
    }
    close(errorPipe[0]);
    int status = 0;
    waitpid(child, &status, 0);
    result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace testsupport
