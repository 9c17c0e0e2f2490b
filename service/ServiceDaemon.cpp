/*
 * Runs a program as a foreground systemd service or on a console, and registers, unregisters,
 * starts or stops that service through systemctl. Run sorts the arguments and picks one of these
 * paths. In a run, a watcher thread turns a signal or the end of standard input into a stop
 * control that releases ServiceStopSemaphore, while the main thread goes through initialise, a
 * wait on that semaphore, and shutdown. The watcher has to exist before the derived class makes
 * threads, because only threads made later inherit its signal mask. The control actions write or
 * remove the unit file themselves, and their exceptions become the exit status.
 */
#include "service/ServiceDaemon.h"

#include "framework/SettingsTable.h"
#include "service/RunningLock.h"
#include "service/ServiceException.h"
#include "service/SystemCommand.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/StdSystemException.h"
#include "platform/SettingsFile.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <string_view>
#include <thread>
#include <unistd.h>

// Process-wide, since the static ControlHandler and IsStopAsked reach it without an object.
// Nothing here resets it, so one stop request holds for the rest of the process.
WaitSemaphore ServiceStopSemaphore;

namespace {

// Both hints only go into the debug log and limit nothing; the stop's real limit is the unit's
// TimeoutStopSec.
constexpr int kStartWaitHintMs = 10000;
constexpr int kStopWaitHintMs = 10000;
constexpr int kOtherFailureStatus = 1;
constexpr const char* kSystemctl = "systemctl";
constexpr const char* kUnitSuffix = ".service";
// Added to the unit's full path, so the temporary file lies in the same folder and the rename
// stays within one file system. The name then no longer ends in ".service", so systemd does not
// take it for a unit.
constexpr const char* kTemporarySuffix = ".new";
// Debian's folder for lock files: writable by everyone, sticky.
constexpr const char* kRunningLockFolder = "/run/lock/";
constexpr const char* kRunningSuffix = "-running";
constexpr mode_t kUnitFileMode = 0644;
constexpr size_t kInputChunk = 4096;

const char* StateName(ServiceDaemon::ServiceState state)
{
    switch (state) {
    case ServiceDaemon::ServiceState::kStartPending: return "START_PENDING";
    case ServiceDaemon::ServiceState::kRunning: return "RUNNING";
    case ServiceDaemon::ServiceState::kStopPending: return "STOP_PENDING";
    case ServiceDaemon::ServiceState::kStopped: return "STOPPED";
    }
    return "";
}

// Installed by Run. It must not return, and abort ends the process by a signal, which
// Restart=on-failure counts as a failure.
[[noreturn]] void OnTerminate()
{
    fwk::Logger::LogSync(fwk::kLogError, "ServiceDaemon - unhandled exception, the program ends");
    std::abort();
}

// A line on standard error that is no failure: what the administrator must
// still do by hand.
void Notice(const std::string& text)
{
    fwk::Logger::Log(fwk::kLogWarning, "ServiceDaemon - %s", text.c_str());
    std::fprintf(stderr, "%s\n", text.c_str());
}

std::string UnitName(const std::string& name)
{
    return name + kUnitSuffix;
}

// A read-only file system counts as missing permission too, so Register and Unregister answer
// kAccessDenied for it.
bool IsPermissionError(int code)
{
    return code == EACCES || code == EPERM || code == EROFS;
}

// lstat looks at the name itself, so a link whose target is gone still counts as existing. Any
// error of the call answers false.
bool FileExists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

// What a failed file call leaves: errno and the call's name.
struct FileFailure {
    // 0 means success, and callers test this field alone; the call's name matters only beside a
    // non-zero code.
    int code = 0;
    const char* call = "";
};

// A write may take only part of the text: if 200 of 300 bytes go out, the next round writes 100
// from offset 200. Empty text goes straight to fsync.
FileFailure WriteAll(int handle, const std::string& text)
{
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t count = ::write(handle, text.data() + written, text.size() - written);
        if (count < 0) {
            // An interrupted call wrote nothing, so the same range is tried again.
            if (errno == EINTR) {
                continue;
            }
            return {errno, "write"};
        }
        written += static_cast<size_t>(count);
    }
    // The contents must be on disk before WriteFileWhole renames the file; otherwise a crash could
    // leave the final name on an incomplete unit.
    if (::fsync(handle) != 0) {
        return {errno, "fsync"};
    }
    return {};
}

// Through a temporary file and a rename: systemd never reads half a unit,
// and a unit that exists already is replaced whole.
FileFailure WriteFileWhole(const std::string& path, const std::string& text)
{
    const std::string temporary = path + kTemporarySuffix;
    // O_TRUNC clears what an interrupted earlier run may have left under this name, and O_NOFOLLOW
    // makes the open fail if the name is a symbolic link.
    const int handle = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, kUnitFileMode);
    if (handle < 0) {
        return {errno, "open"};
    }
    FileFailure failure;
    // The mode given to open is cut by the umask (0644 under 077 becomes 0600) and does not apply
    // to a file that already exists; fchmod sets it exactly.
    if (::fchmod(handle, kUnitFileMode) != 0) {
        failure = {errno, "fchmod"};
    } else {
        failure = WriteAll(handle, text);
    }
    // The handle is closed on every path, but a close error is kept only if nothing failed
    // earlier, so the first cause is the one reported.
    if (::close(handle) != 0 && failure.code == 0) {
        failure = {errno, "close"};
    }
    // Until this rename succeeds, a unit already at the path is untouched.
    if (failure.code == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = {errno, "rename"};
    }
    if (failure.code != 0) {
        ::unlink(temporary.c_str());
    }
    return failure;
}

// Text for the log and for messages only. The command itself gets the arguments as separate
// strings, so nothing is quoted here.
std::string JoinArguments(const std::vector<std::string>& arguments)
{
    std::string text = kSystemctl;
    for (const std::string& argument : arguments) {
        text += ' ';
        text += argument;
    }
    return text;
}

// Runs systemctl with the arguments and answers its exit status.
int RunSystemctl(const std::string& systemctl, const std::vector<std::string>& arguments)
{
    fwk::Logger::Log(fwk::kLogInfo, "ServiceDaemon - %s", JoinArguments(arguments).c_str());
    return SystemCommand::Run(systemctl, arguments);
}

std::string CommandFailure(const std::vector<std::string>& arguments, int status)
{
    return JoinArguments(arguments) + " failed with exit status " + std::to_string(status);
}

// For steps that must succeed. IsActive and ReloadUnits call RunSystemctl directly, because a
// non-zero status is an answer or a mere notice to them.
void RequireSuccess(const std::string& systemctl, const std::vector<std::string>& arguments)
{
    const int status = RunSystemctl(systemctl, arguments);
    if (status != 0) {
        throw ServiceException(ServiceException::kCallFailed, CommandFailure(arguments, status));
    }
}

// Reloading only tells a running systemd about the change; without it the
// unit is still read at the next boot, so a failure is reported, not fatal.
void ReloadUnits(const std::string& systemctl)
{
    const std::vector<std::string> arguments{"daemon-reload"};
    const int status = RunSystemctl(systemctl, arguments);
    if (status != 0) {
        Notice(CommandFailure(arguments, status));
    }
}

// For Start and Stop, which can do nothing without systemctl; the action only completes the
// message. Register and Unregister look for it themselves, as they can still handle the file.
std::string FindSystemctlOrThrow(const std::string& action, const std::string& name)
{
    const auto systemctl = SystemCommand::Find(kSystemctl);
    if (!systemctl) {
        throw ServiceException(ServiceException::kCallFailed,
                               "systemctl not found: cannot " + action + " " + UnitName(name));
    }
    return *systemctl;
}

void RequireUnitFile(const std::string& name)
{
    if (!FileExists(ServiceDaemon::UnitFilePath(name))) {
        throw ServiceException(ServiceException::kServiceDoesNotExist, "The specified service does not exist");
    }
}

// "is-active" exits with 0 only for an active unit, so an inactive, failed or unknown one answers
// false alike.
bool IsActive(const std::string& systemctl, const std::string& name)
{
    return RunSystemctl(systemctl, {"is-active", "--quiet", UnitName(name)}) == 0;
}

// The settings file of this run, absolute, for the unit to hand on; empty
// when the default path applies.
std::string SettingsPathForUnit()
{
    const char* path = std::getenv(platform::SettingsFile::kPathVariable);
    // An empty variable is treated like an unset one, and UnitFileText then writes no Environment
    // line.
    if (path == nullptr || *path == '\0') {
        return "";
    }
    std::error_code ignored;
    // The service will not run in the caller's working folder, so a relative path must be resolved
    // now: "conf/a.conf" given in /srv becomes /srv/conf/a.conf. If that fails the result is empty
    // and the value is handed on as it was.
    const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    return absolute.empty() ? std::string(path) : absolute.string();
}

bool HasControlCharacter(const std::string& text)
{
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass for less than 0x20;
        // the cast lets UTF-8 text through.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return true;
        }
    }
    return false;
}

// A line break inside a value would end its unit line and make the rest a directive of its own, so
// such a value is refused, not escaped.
void RequirePlainValue(const std::string& what, const std::string& value)
{
    if (HasControlCharacter(value)) {
        throw ServiceException(ServiceException::kCreateFailed,
                               "CreateService failed: the " + what + " holds a control character");
    }
}

// systemd expands "%" specifiers in every value below.
std::string EscapeSpecifiers(const std::string& value)
{
    // "50% load" becomes "50%% load", which systemd reads back as the single sign.
    std::string escaped;
    for (const char c : value) {
        escaped += c;
        if (c == '%') {
            escaped += '%';
        }
    }
    return escaped;
}

// One double-quoted word of a unit line. ExecStart also expands "$".
std::string QuoteWord(const std::string& value, bool expandsVariables)
{
    // With expandsVariables, /opt/a$b becomes "/opt/a$$b", and without it the "$" stays single.
    // The specifiers are doubled first; that adds only "%", which this loop copies unchanged.
    std::string quoted = "\"";
    for (const char c : EscapeSpecifiers(value)) {
        if (c == '\\' || c == '"') {
            quoted += '\\';
        } else if (c == '$' && expandsVariables) {
            quoted += '$';
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// Used only in log lines that print the number as well, so the general word for other signals
// loses nothing.
const char* SignalName(uint32_t number)
{
    switch (number) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGQUIT: return "SIGQUIT";
    default: return "signal";
    }
}

// Blocks the signals it is given in every thread made afterwards (make it
// before any other thread) and hands them over one at a time through a
// handle that poll can wait on: a signal handler could not safely touch
// the stop semaphore, and a signal's default action would end the program
// without the orderly stop. A stop signal is logged as one; any other is
// logged and ignored.
class SignalReader {
public:
    SignalReader(std::initializer_list<int> stopSignals, std::initializer_list<int> ignoredSignals)
    {
        sigemptyset(&m_signals);
        sigemptyset(&m_stopSignals);
        // A stop signal goes into both sets: m_signals says what is blocked and read,
        // m_stopSignals what TakeStop answers true for.
        for (const int number : stopSignals) {
            sigaddset(&m_signals, number);
            sigaddset(&m_stopSignals, number);
        }
        for (const int number : ignoredSignals) {
            sigaddset(&m_signals, number);
        }
        // pthread_sigmask returns its error code instead of setting errno, hence the exception
        // built from the code.
        if (const int code = pthread_sigmask(SIG_BLOCK, &m_signals, nullptr); code != 0) {
            throw StdSystemException(code, FormatSystemError("pthread_sigmask", code));
        }
        // The mask must be set first: a signal that is not blocked would take its normal action
        // instead of waiting to be read here. The -1 asks for a new handle.
        m_handle = ::signalfd(-1, &m_signals, SFD_CLOEXEC);
        if (m_handle < 0) {
            throw StdSystemException("signalfd");
        }
    }

    // The signals stay blocked: one that comes while the process ends is
    // dropped instead of killing it half-way.
    ~SignalReader() { ::close(m_handle); }

    SignalReader(const SignalReader&) = delete;
    SignalReader& operator=(const SignalReader&) = delete;

    int GetHandle() const { return m_handle; }

    // Takes the signal that is waiting; true when it asks for a stop.
    bool TakeStop() const
    {
        signalfd_siginfo info{};
        // One read takes one whole record. The handle is blocking, so this is called only after
        // poll has reported it; a failed or short read counts as no stop.
        if (::read(m_handle, &info, sizeof(info)) != static_cast<ssize_t>(sizeof(info))) {
            return false;
        }
        const auto number = static_cast<int>(info.ssi_signo);
        // sigismember can also answer -1 for an invalid number, so the test is for exactly 1.
        if (sigismember(&m_stopSignals, number) == 1) {
            fwk::Logger::Log(fwk::kLogInfo, "ServiceDaemon - signal %u (%s) - stopping", info.ssi_signo,
                             SignalName(info.ssi_signo));
            return true;
        }
        fwk::Logger::Log(fwk::kLogWarning, "ServiceDaemon - signal %u (%s) from process %u ignored", info.ssi_signo,
                         SignalName(info.ssi_signo), info.ssi_pid);
        return false;
    }

private:
    sigset_t m_signals{};
    sigset_t m_stopSignals{};
    int m_handle = -1;
};

// Turns what asks the program to stop into a stop control, on a thread of
// its own, from before the start to the end of the run, so that a stop
// asked for while the program starts is seen then.
// A service run: SIGTERM and SIGINT stop it; SIGHUP, SIGUSR1, SIGUSR2 and
// SIGQUIT, which people and tools send out of habit (the log file is
// reopened without one), are logged and ignored.
// A console run: the end of standard input stops it, and so does a
// hang-up (SIGHUP), which takes the console away; SIGUSR1, SIGUSR2 and
// SIGQUIT are logged and ignored.
class StopSignalWatcher {
public:
    StopSignalWatcher(std::initializer_list<int> stopSignals, std::initializer_list<int> ignoredSignals,
                      bool watchInput)
        : m_signals(stopSignals, ignoredSignals), m_watchInput(watchInput)
    {
        // The destructor's way to wake the thread, whose poll has no time-out.
        m_wakeHandle = ::eventfd(0, EFD_CLOEXEC);
        if (m_wakeHandle < 0) {
            throw StdSystemException("eventfd");
        }
        // Started last, since Watch uses both handles at once and the thread must inherit the
        // signal mask that m_signals has set.
        m_thread = std::thread([this] { Watch(); });
    }

    ~StopSignalWatcher()
    {
        const uint64_t one = 1;
        // An eventfd takes eight bytes at a time, and a value above 0 makes it readable. If the
        // thread has already ended after a stop, the write does no harm.
        while (::write(m_wakeHandle, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        // The join comes before the close, so that the thread never polls a closed handle.
        m_thread.join();
        ::close(m_wakeHandle);
    }

    StopSignalWatcher(const StopSignalWatcher&) = delete;
    StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;

private:
    void Watch()
    {
        // The input's place is last: once it has ended it is no longer watched.
        std::array<pollfd, 3> handles{
            {{m_wakeHandle, POLLIN, 0}, {m_signals.GetHandle(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}}};
        // poll looks at this many entries from the front. A service's standard input is normally
        // /dev/null, which would read as ended at once, so a service run leaves it out.
        const nfds_t watched = m_watchInput ? 3 : 2;
        while (true) {
            if (::poll(handles.data(), watched, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                fwk::Logger::Log(fwk::kLogError, "ServiceDaemon - %s", FormatSystemError("poll", errno).c_str());
                return;
            }
            // Checked first, so that the destructor's request ends the thread even when a signal
            // or input is waiting too.
            if (handles[0].revents != 0) {
                return;
            }
            // An ignored signal makes TakeStop answer false, and the input is then still checked
            // in the same pass. The thread ends after the first stop; later signals stay blocked.
            if ((handles[1].revents != 0 && m_signals.TakeStop()) || (m_watchInput && InputEnded(handles[2]))) {
                ServiceDaemon::ControlHandler(ServiceDaemon::kControlStop);
                return;
            }
        }
    }

    // Reads what is waiting on standard input; true at its end.
    static bool InputEnded(const pollfd& input)
    {
        if (input.revents == 0) {
            return false;
        }
        char buffer[kInputChunk];
        // What was typed is thrown away, but it has to be read, or poll would return for it again
        // at once.
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof(buffer));
        // 0 is the end of the input. An interrupted read or one with no data keeps the watch
        // going; any other error, such as a terminal that is gone, counts as the end.
        return count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN);
    }

    // Declared first, so its mask is in place before the thread is made; its handle is closed only
    // after the destructor's body has joined the thread.
    SignalReader m_signals;
    bool m_watchInput;
    int m_wakeHandle = -1;
    std::thread m_thread;
};

}  // namespace

ServiceDaemon::ServiceDaemon(std::string name, std::string secondName, std::string displayName,
                             std::string description)
    : m_name(std::move(name)),
      m_secondName(std::move(secondName)),
      m_displayName(std::move(displayName)),
      m_description(std::move(description))
{
}

// The order on the command line is lost here: "/start /stop" gives the same result as "/stop
// /start", and a repeated switch changes nothing.
ServiceDaemon::Switches ServiceDaemon::ParseSwitches(const std::vector<std::string>& arguments)
{
    Switches switches;
    for (const std::string& argument : arguments) {
        if (argument == kConsoleSwitch) {
            switches.console = true;
        } else if (argument == kQuietSwitch) {
            switches.quiet = true;
        } else if (argument == kRegisterSwitch) {
            switches.registerService = true;
        } else if (argument == kUnregisterSwitch) {
            switches.unregisterService = true;
        } else if (argument == kStartSwitch) {
            switches.start = true;
        } else if (argument == kStopSwitch) {
            switches.stop = true;
        } else if (argument == kDebugSwitch) {
            switches.debug = true;
        } else {
            switches.skipped.push_back(argument);
        }
    }
    return switches;
}

int ServiceDaemon::Run(const std::vector<std::string>& arguments)
{
    // Set before any thread is made, so it also covers an exception that escapes from one.
    std::set_terminate(&OnTerminate);
    const Switches switches = ParseSwitches(arguments);
    for (const std::string& argument : switches.skipped) {
        fwk::Logger::Log(fwk::kLogWarning, "ServiceDaemon::Run - argument not recognised - %s", argument.c_str());
    }
    // Both flags are set before the derived class runs, so IsServiceMode and IsDebug are right
    // inside Initialise.
    m_serviceMode = !switches.console;
    m_debug = switches.debug;
    // A control action wins over a run: "/console /stop" only stops the service and ends.
    if (switches.HasControlAction()) {
        return RunControlActions(switches);
    }
    return m_serviceMode ? RunService() : RunConsole();
}

// The order is fixed whatever the command line says: the old service is stopped and removed before
// the new one is registered and started. The first failure skips the rest.
int ServiceDaemon::RunControlActions(const Switches& switches)
{
    try {
        if (switches.stop) {
            Stop(m_name);
        }
        if (switches.unregisterService) {
            Unregister(m_name);
        }
        if (switches.registerService) {
            // The empty command stands for this program's own path. LongestStop is virtual, so the
            // derived class's limit reaches the unit.
            Register(m_name, m_displayName, m_description, "", LongestStop());
        }
        if (switches.start) {
            Start(m_name);
        }
    } catch (const ServiceException& e) {
        // FatalError writes both the log line and the standard error line, so "/quiet" drops both
        // here; the exit status still tells. Other exceptions are reported regardless.
        if (!switches.quiet) {
            FatalError(e.what());
        }
        return e.GetErrorCode();
    } catch (const std::exception& e) {
        FatalError(e.what());
        return kOtherFailureStatus;
    }
    return 0;
}

int ServiceDaemon::RunService()
{
    try {
        // The watcher comes before the lock and before Initialise, so a stop during start-up is
        // kept. Locals are destroyed in reverse: the lock is released first, then the watcher's
        // thread is joined.
        StopSignalWatcher watcher({SIGTERM, SIGINT}, {SIGHUP, SIGUSR1, SIGUSR2, SIGQUIT}, false);
        RunningLock running(RunningLockPath());
        return ServiceMain() ? 0 : kStartupFailedStatus;
    } catch (const std::exception& e) {
        FatalError(e.what());
        return kOtherFailureStatus;
    }
}

int ServiceDaemon::RunConsole()
{
    // The console's interrupt would end the process without a shutdown:
    // the end of standard input is the way to stop, and a hang-up, which
    // takes the console away, stops the same way.
    std::signal(SIGINT, SIG_IGN);
    // SIGTERM is ignored as well, which leaves a console run only the two ways to stop that the
    // watcher handles.
    std::signal(SIGTERM, SIG_IGN);
    // Optional, because making the watcher may throw inside the try block while the object must
    // live until the end of the run.
    std::optional<StopSignalWatcher> watcher;
    try {
        watcher.emplace(std::initializer_list<int>{SIGHUP}, std::initializer_list<int>{SIGUSR1, SIGUSR2, SIGQUIT},
                        true);
    } catch (const std::exception& e) {
        FatalError(e.what());
        return kOtherFailureStatus;
    }
    RunningLock running(RunningLockPath());
    const bool started = CallInitialise();
    if (started) {
        ServiceStopSemaphore.Wait();
    }
    // Runs after a failed start too, so a derived Shutdown must cope with an Initialise that got
    // only part of the way.
    CallShutdown();
    return started ? 0 : kStartupFailedStatus;
}

// For the name "abc" this is /run/lock/abc-running.
std::string ServiceDaemon::RunningLockPath() const
{
    return kRunningLockFolder + m_name + kRunningSuffix;
}

bool ServiceDaemon::ServiceMain()
{
    SetStatus(ServiceState::kStartPending, kStartWaitHintMs);
    const bool started = CallInitialise();
    if (started) {
        SetStatus(ServiceState::kRunning, 0);
        // Returns at once if the stop came during Initialise.
        ServiceStopSemaphore.Wait();
    }
    SetStatus(ServiceState::kStopPending, kStopWaitHintMs);
    CallShutdown();
    SetStatus(ServiceState::kStopped, 0);
    return started;
}

// The unit is Type=simple, so systemd is told nothing; the states show only in the debug log.
void ServiceDaemon::SetStatus(ServiceState state, int waitHintMs)
{
    fwk::Logger::Log(fwk::kLogDebug, "ServiceDaemon::SetStatus - %s (wait hint %d ms)", StateName(state), waitHintMs);
}

bool ServiceDaemon::IsStopAsked()
{
    return ServiceStopSemaphore.IsStopped();
}

void ServiceDaemon::ControlHandler(int control)
{
    if (control == kControlStop || control == kControlShutdown) {
        // Only releases the waiting run. The shutdown itself happens on the main thread, in
        // ServiceMain or RunConsole.
        ServiceStopSemaphore.Stop();
    }
}

bool ServiceDaemon::CallInitialise()
{
    // Without this line a failed start would leave no trace but its exit status.
    // Standard error gets one line; the log keeps the whole text (an SQL
    // error's statement, say).
    auto fail = [](const char* kind, const char* text) {
        fwk::Logger::LogSync(fwk::kLogError, "ServiceDaemon::CallInitialise - %s - %s", kind, text);
        const std::string_view said(text);
        // Without a line break find answers npos and substr keeps the whole text; "query
        // failed\nSELECT 1" is cut to "query failed".
        const std::string_view firstLine = said.substr(0, said.find('\n'));
        // The view is not ended by a null at the cut, so the length is passed along, as the int
        // that "%.*s" requires.
        std::fprintf(stderr, "Start-up failed: %.*s\n", static_cast<int>(firstLine.size()), firstLine.data());
        return false;
    };
    try {
        // fail runs only when Initialise answered false, and it returns false itself, so the
        // result stays false.
        return Initialise() || fail("failed", "Initialise answered false");
    } catch (const StdException& e) {
        return fail("StdException", e.what());
    } catch (const std::exception& e) {
        return fail("exception", e.what());
    } catch (...) {
        return fail("Unknown Exception", "unknown error");
    }
}

void ServiceDaemon::CallShutdown()
{
    try {
        // The answer is dropped: the exit status depends on the start alone. No exception gets
        // out, so ServiceMain still reports kStopped.
        Shutdown();
    } catch (const StdException& e) {
        fwk::Logger::LogSync(fwk::kLogError, "ServiceDaemon::CallShutdown - StdException - %s", e.what());
    } catch (const std::exception& e) {
        fwk::Logger::LogSync(fwk::kLogError, "ServiceDaemon::CallShutdown - exception - %s", e.what());
    } catch (...) {
        fwk::Logger::LogSync(fwk::kLogError, "ServiceDaemon::CallShutdown - Unknown Exception");
    }
}

std::string ServiceDaemon::UnitFilePath(const std::string& name)
{
    // No separator is added here, so the folder has to end with one. The control actions all build
    // the path this way and must run with the same setting to find the unit.
    return Config::Path(setting::kServiceUnitDir) + UnitName(name);
}

std::string ServiceDaemon::UnitFileText(const std::string& description, const std::string& command,
                                        const std::string& settingsPath, std::chrono::seconds longestStop)
{
    // Checked before any text is built, so a refused value makes Register fail with no file
    // written.
    RequirePlainValue("description", description);
    RequirePlainValue("program path", command);
    RequirePlainValue("settings path", settingsPath);
    std::string text;
    text += "[Unit]\n";
    text += "Description=" + EscapeSpecifiers(description) + "\n";
    // After only sets the order and Wants only pulls the target in; both are needed to start once
    // the network is up.
    text += "After=network-online.target\n";
    text += "Wants=network-online.target\n";
    text += "\n[Service]\n";
    text += "Type=simple\n";
    if (!settingsPath.empty()) {
        // The quotes enclose the name and the value together, so a path with spaces stays one
        // assignment.
        text += "Environment=" + QuoteWord(std::string(platform::SettingsFile::kPathVariable) + "=" + settingsPath, false) +
                "\n";
    }
    // The command is quoted as one word, so it can only be a program path: a value with arguments
    // would be taken as one file name.
    text += "ExecStart=" + QuoteWord(command, true) + "\n";
    // A run that ends with 0 after an orderly stop is left alone; one that ends with
    // kStartupFailedStatus is started again.
    text += "Restart=on-failure\n";
    text += "RestartSec=5\n";
    text += "TimeoutStopSec=" + std::to_string(longestStop.count()) + "\n";
    // "systemctl enable" acts on this section; without it there would be no automatic start.
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
    return text;
}

std::string ServiceDaemon::ModulePath()
{
    std::error_code error;
    // The kernel's link gives the full path however the program was called, which a name found
    // through PATH would not.
    const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        throw StdSystemException(error.value(), FormatSystemError("readlink", error.value()));
    }
    return path.string();
}

void ServiceDaemon::FatalError(const std::string& text)
{
    fwk::Logger::LogSync(fwk::kLogError, "ServiceDaemon::FatalError - %s", text.c_str());
    std::fprintf(stderr, "Fatal error: %s\n", text.c_str());
}

void ServiceDaemon::Register(const std::string& name, const std::string& displayName, const std::string& description,
                             const std::string& command, std::chrono::seconds longestStop)
{
    const std::string program = command.empty() ? ModulePath() : command;
    // The settings path comes from the environment of the registering process, so the service
    // later reads the same file.
    const std::string text = UnitFileText(description, program, SettingsPathForUnit(), longestStop);
    const std::string path = UnitFilePath(name);
    const FileFailure failure = WriteFileWhole(path, text);
    if (failure.code != 0) {
        if (IsPermissionError(failure.code)) {
            throw ServiceException(ServiceException::kAccessDenied,
                                   "You do not have the necessary permissions to register services.");
        }
        throw ServiceException(ServiceException::kCreateFailed,
                               "CreateService failed: " + path + " - " + FormatSystemError(failure.call, failure.code));
    }
    fwk::Logger::Log(fwk::kLogInfo, "ServiceDaemon::Register - wrote %s", path.c_str());
    const auto systemctl = SystemCommand::Find(kSystemctl);
    // Not a failure: the unit file is in place, and the notice tells what is left to do.
    if (!systemctl) {
        Notice("systemctl not found: wrote " + path + " but did not enable it");
        return;
    }
    // A running systemd must read the new file before it is enabled. If enabling fails the
    // exception goes up, but the unit file stays. Nothing is started here.
    ReloadUnits(*systemctl);
    RequireSuccess(*systemctl, {"enable", UnitName(name)});
}

void ServiceDaemon::Unregister(const std::string& name)
{
    const std::string path = UnitFilePath(name);
    if (!FileExists(path)) {
        return;
    }
    const auto systemctl = SystemCommand::Find(kSystemctl);
    // Disabling comes first, while systemctl can still find the unit file. If it fails, the file
    // is not removed.
    if (systemctl) {
        RequireSuccess(*systemctl, {"disable", UnitName(name)});
    }
    if (::unlink(path.c_str()) != 0) {
        // Saved at once, since later calls may change errno.
        const int code = errno;
        if (IsPermissionError(code)) {
            throw ServiceException(ServiceException::kAccessDenied,
                                   "You do not have the necessary permissions to unregister services.");
        }
        throw ServiceException(ServiceException::kCallFailed,
                               "DeleteService failed: " + path + " - " + FormatSystemError("unlink", code));
    }
    fwk::Logger::Log(fwk::kLogInfo, "ServiceDaemon::Unregister - removed %s", path.c_str());
    if (!systemctl) {
        Notice("systemctl not found: removed " + path + " without disabling it");
        return;
    }
    // Comes last, so that systemd drops the unit whose file is now gone.
    ReloadUnits(*systemctl);
}

void ServiceDaemon::Start(const std::string& name)
{
    const std::string systemctl = FindSystemctlOrThrow("start", name);
    RequireUnitFile(name);
    // systemctl itself accepts starting an active unit, so only this check can answer
    // kAlreadyRunning.
    if (IsActive(systemctl, name)) {
        throw ServiceException(ServiceException::kAlreadyRunning, "The specified service is already running");
    }
    // With "--no-block" success means that the start was queued, not that the service is up.
    RequireSuccess(systemctl, {"start", "--no-block", UnitName(name)});
}

void ServiceDaemon::Stop(const std::string& name)
{
    const std::string systemctl = FindSystemctlOrThrow("stop", name);
    RequireUnitFile(name);
    // Stopping an inactive unit would also pass as success, so the caller learns of it only
    // through this check.
    if (!IsActive(systemctl, name)) {
        throw ServiceException(ServiceException::kNotRunning, "The specified service is not currently running");
    }
    // Does not wait for the orderly stop, which may take as long as the unit's TimeoutStopSec.
    RequireSuccess(systemctl, {"stop", "--no-block", UnitName(name)});
}
