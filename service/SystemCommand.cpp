#include "service/SystemCommand.h"

#include "framework/StdSystemException.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kDefaultSearchPath = "/usr/sbin:/usr/bin:/sbin:/bin";

bool IsExecutableFile(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> SystemCommand::Find(const std::string& program)
{
    const char* variable = std::getenv("PATH");
    std::string_view folders = variable != nullptr ? variable : kDefaultSearchPath;
    while (!folders.empty()) {
        const size_t end = folders.find(':');
        const std::string_view folder = folders.substr(0, end);
        folders = end == std::string_view::npos ? std::string_view() : folders.substr(end + 1);
        // An empty entry would mean the working folder: never run a program from there.
        if (folder.empty()) {
            continue;
        }
        std::string candidate(folder);
        if (candidate.back() != '/') {
            candidate += '/';
        }
        candidate += program;
        if (IsExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

int SystemCommand::Run(const std::string& path, const std::vector<std::string>& arguments)
{
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t child = ::fork();
    if (child < 0) {
        throw StdSystemException("fork");
    }
    if (child == 0) {
        const int input = ::open("/dev/null", O_RDONLY);
        if (input >= 0) {
            ::dup2(input, STDIN_FILENO);
        }
        ::execv(path.c_str(), argv.data());
        ::_exit(kExecFailedStatus);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            throw StdSystemException("waitpid");
        }
    }
    if (WIFSIGNALED(status)) {
        return kSignalStatusBase + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}
