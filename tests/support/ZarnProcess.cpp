/*
 * Starts the program with fork and execv, its input on a pipe and its output in two temporary
 * files, and follows it by polling waitpid. WaitForExit is where the exit status gets recorded;
 * once m_exitStatus is set the child has been reaped, and Signal and the destructor leave its
 * process id alone. The output files live as long as the ZarnProcess, so output has to be read
 * before it is destroyed.
 */
#include "tests/support/ZarnProcess.h"

#include "tests/support/BoundedWait.h"
#include "tests/support/TextFile.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <linux/capability.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testsupport {
namespace {

constexpr auto kRunLimit = 2 * testsupport::kHangGuard;
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// A new empty file for the child's output; its path.
std::string MakeOutputFile(const char* name)
{
    // mkstemp replaces the X characters in place, so pattern ends up holding the real path, such
    // as one starting with "zarn-stdout-".
    std::string pattern = (std::filesystem::temp_directory_path() / "zarn-").string() + name + "-XXXXXX";
    const int handle = mkstemp(pattern.data());
    if (handle < 0) {
        throw std::runtime_error("mkstemp failed");
    }
    close(handle);
    return pattern;
}

// An exit with code 3 gives 3; a death by signal gives -1, and WaitForExit keeps the signal number
// separately.
int DecodeStatus(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The rights by which root passes over file modes.
constexpr int kModeOverrides[] = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH};

// Called in the child before exec: the program starts without them, as
// they leave the bounding set of the capabilities exec grants root.
void GiveUpModeOverrides()
{
    // Results are not looked at here; CanHoldToFileModes tells a test beforehand whether the drop
    // is permitted.
    for (const int capability : kModeOverrides) {
        prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
    }
}

// The process's effective capabilities, as /proc tells them.
uint64_t EffectiveCapabilities()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) == 0) {
            // The value after the seven characters of "CapEff:" is hexadecimal; stoull skips the
            // tab before it.
            return std::stoull(line.substr(7), nullptr, 16);
        }
    }
    return 0;
}

}  // namespace

bool CanHoldToFileModes()
{
    // Only root needs to give rights up, and only with CAP_SETPCAP may it.
    return geteuid() != 0 || (EffectiveCapabilities() & (uint64_t{1} << CAP_SETPCAP)) != 0;
}

std::string ZarnBinary()
{
    return ZARN_BINARY_PATH;
}

ProcessResult RunZarn(const std::string& settingsPath, const std::vector<std::string>& arguments,
                      const Environment& environment)
{
    ZarnProcess process(settingsPath, arguments, environment);
    // Closing the pipe at once gives the program end of file on standard input.
    process.CloseInput();
    ProcessResult result;
    // A program still running at the limit also reads as -1, and the destructor kills it when this
    // function returns.
    result.exitStatus = process.WaitForExit(kRunLimit).value_or(-1);
    result.standardError = process.StandardError();
    result.standardOutput = process.StandardOutput();
    return result;
}

ZarnProcess::ZarnProcess(const std::string& settingsPath, const std::vector<std::string>& arguments,
                         const Environment& environment, const std::string& binaryPath, FileModes modes)
    : m_outputPath(MakeOutputFile("stdout")), m_errorPath(MakeOutputFile("stderr"))
{
    std::array<int, 2> inputPipe{};
    // O_CLOEXEC keeps the pipe's own descriptors out of the started program. If it inherited the
    // write end, it would hold its own input open and never see end of file after CloseInput.
    if (pipe2(inputPipe.data(), O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const std::string binary = binaryPath.empty() ? ZarnBinary() : binaryPath;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    // execv finds the end of the arguments by this null pointer. The array is built before fork
    // and points into binary and arguments, which outlive the call.
    argv.push_back(nullptr);

    m_child = fork();
    if (m_child < 0) {
        throw std::runtime_error("fork failed");
    }
    if (m_child == 0) {
        // The copy made by dup2 does not carry the close-on-exec flag, so standard input survives
        // execv.
        dup2(inputPipe[0], STDIN_FILENO);
        const int output = open(m_outputPath.c_str(), O_WRONLY | O_TRUNC);
        const int error = open(m_errorPath.c_str(), O_WRONLY | O_TRUNC);
        dup2(output, STDOUT_FILENO);
        dup2(error, STDERR_FILENO);
        // The test runner may ignore or block signals; the program starts clean.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGTERM, SIG_DFL);
        signal(SIGINT, SIG_DFL);
        setenv("ZARN_SETTINGS", settingsPath.c_str(), 1);
        setenv(kSkipMtaCheckVariable, "1", 1);
        // The test's values are set last and so win over those above: kWithMtaCheck turns the "1"
        // just set back into "0".
        for (const auto& [name, value] : environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        if (modes == FileModes::kModesHold) {
            GiveUpModeOverrides();
        }
        execv(binary.c_str(), argv.data());
        // Reached only when execv fails, which the test then sees as exit code 127. _exit skips
        // the test runner's exit handlers and buffered output, which the child copied in fork.
        _exit(127);
    }
    close(inputPipe[0]);
    m_input = inputPipe[1];
}

ZarnProcess::~ZarnProcess()
{
    CloseInput();
    // SIGKILL cannot be caught or ignored, so the blocking waitpid that follows is not left
    // waiting on a program that refuses to stop.
    if (m_child > 0 && !m_exitStatus) {
        kill(m_child, SIGKILL);
        int status = 0;
        waitpid(m_child, &status, 0);
    }
    unlink(m_outputPath.c_str());
    unlink(m_errorPath.c_str());
}

void ZarnProcess::CloseInput()
{
    if (m_input >= 0) {
        close(m_input);
        m_input = -1;
    }
}

void ZarnProcess::Signal(int signalNumber)
{
    // After the child is reaped the system may give its process id to another process, which must
    // not get the signal.
    if (m_child > 0 && !m_exitStatus) {
        kill(m_child, signalNumber);
    }
}

std::optional<int> ZarnProcess::WaitForExit(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A status recorded by an earlier call is returned at once; a second waitpid for a reaped
    // child would fail.
    while (!m_exitStatus) {
        int status = 0;
        const pid_t ended = waitpid(m_child, &status, WNOHANG);
        if (ended == m_child) {
            m_exitStatus = DecodeStatus(status);
            m_endingSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            break;
        }
        if (ended < 0 && errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
        // The deadline is checked after waitpid, so even a limit of zero looks at the child once.
        if (std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kPollInterval);
    }
    return m_exitStatus;
}

std::string ZarnProcess::StandardOutput() const
{
    return ReadFile(m_outputPath);
}

std::string ZarnProcess::StandardError() const
{
    return ReadFile(m_errorPath);
}

}  // namespace testsupport
