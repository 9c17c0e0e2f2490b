#pragma once
// The base of the service object: reads the command line and decides what
// the process does. A service-control switch registers, unregisters, starts
// or stops the systemd service and the process ends. Otherwise it runs the
// derived class's Initialise, waits, and runs its Shutdown: as a service
// (in the foreground until SIGTERM or SIGINT; SIGHUP, SIGUSR1, SIGUSR2 and
// SIGQUIT are logged and ignored) or, with "/console", until standard input ends
// or the terminal hangs up (SIGHUP).
//
// Thread safety: Run is called once, on the main thread. ControlHandler and
// the stop semaphore are safe from any thread; the stop watcher (the
// signals, and the console's input) calls ControlHandler from its own
// thread, from before the start on.

#include "framework/WaitSemaphore.h"

#include <chrono>
#include <string>
#include <vector>

// Released (stopped) by a stop request; the service run waits on it. A stop
// that comes before the wait makes the wait return at once.
extern WaitSemaphore ServiceStopSemaphore;

class ServiceDaemon {
public:
    // The switches are compared exactly and case-sensitively.
    static constexpr const char* kConsoleSwitch = "/console";
    static constexpr const char* kQuietSwitch = "/quiet";
    static constexpr const char* kRegisterSwitch = "/register";
    static constexpr const char* kUnregisterSwitch = "/unregister";
    static constexpr const char* kStartSwitch = "/start";
    static constexpr const char* kStopSwitch = "/stop";
    static constexpr const char* kDebugSwitch = "/debug";

    static constexpr int kControlStop = 1;
    static constexpr int kControlShutdown = 5;
    // systemd's own stop time-out, for a service that says nothing longer.
    static constexpr std::chrono::seconds kDefaultLongestStop{90};
    // The exit status of a run whose start-up failed.
    static constexpr int kStartupFailedStatus = 1;
    // The exit status of a command line holding anything but the switches.
    static constexpr int kUsageStatus = 2;
    static constexpr const char* kUsage =
        "usage: zarn [/console] [/debug] [/quiet] [/register] [/unregister] [/start] [/stop]\n"
        "  (no switch)  run as a service in the foreground until SIGTERM or SIGINT\n"
        "               (SIGHUP, SIGUSR1, SIGUSR2 and SIGQUIT are ignored)\n"
        "  /console     run until standard input ends (Ctrl-D) or the terminal hangs up;\n"
        "               Ctrl-C and Ctrl-\\ are ignored\n"
        "  /debug       also write every log line to standard output\n"
        "  /register    write the systemd unit into service_unit_dir and enable it\n"
        "  /unregister  remove the systemd unit\n"
        "  /start       start the service through systemctl\n"
        "  /stop        stop the service through systemctl\n"
        "  /quiet       no message when one of the four above fails\n"
        "The settings file is $ZARN_SETTINGS, else /etc/zarn/zarn.conf.\n";

    enum class ServiceState { kStartPending, kRunning, kStopPending, kStopped };

    // The switches found on a command line; anything else is skipped.
    struct Switches {
        bool console = false;
        bool quiet = false;
        bool registerService = false;
        bool unregisterService = false;
        bool start = false;
        bool stop = false;
        bool debug = false;
        std::vector<std::string> skipped;

        bool HasControlAction() const { return registerService || unregisterService || start || stop; }
    };

    ServiceDaemon(std::string name, std::string secondName, std::string displayName, std::string description);
    virtual ~ServiceDaemon() = default;

    ServiceDaemon(const ServiceDaemon&) = delete;
    ServiceDaemon& operator=(const ServiceDaemon&) = delete;

    // Does what the arguments (without the program name) ask. Answers the
    // exit status: 0 after a control run or an orderly stop;
    // kStartupFailedStatus when start-up failed; for a failed control action
    // the ServiceException code, or 1 for any other failure.
    virtual int Run(const std::vector<std::string>& arguments);

    virtual bool Initialise() = 0;
    virtual bool Shutdown() = 0;
    // The longest an orderly stop may take: the unit gives systemd this
    // long before it kills the program.
    virtual std::chrono::seconds LongestStop() const { return kDefaultLongestStop; }

    static Switches ParseSwitches(const std::vector<std::string>& arguments);

    // Initialise, with any exception logged and turned into false.
    bool CallInitialise();
    // Shutdown, with any exception logged and swallowed.
    void CallShutdown();

    // The control actions. Each throws ServiceException on failure.
    // Register writes the unit file into the folder of the setting
    // service_unit_dir and enables it when systemctl exists; an empty command
    // means this program.
    static void Register(const std::string& name, const std::string& displayName, const std::string& description,
                         const std::string& command, std::chrono::seconds longestStop);
    // Disables and removes the unit; a service that does not exist is no error.
    static void Unregister(const std::string& name);
    // Ask systemd to start or stop the service; neither waits for it.
    static void Start(const std::string& name);
    static void Stop(const std::string& name);

    // Stop and shutdown controls stop ServiceStopSemaphore; others are ignored.
    static void ControlHandler(int control);
    // A stop was asked for (it may come while the program starts).
    [[nodiscard]] static bool IsStopAsked();

    static std::string UnitFilePath(const std::string& name);
    // The unit text: automatic start, restarted 5 s after a failure, a stop
    // given longestStop before systemd kills the program. The settings
    // path, when not empty, is handed on in ZARN_SETTINGS. Throws
    // ServiceException for a value that would break the unit's syntax.
    static std::string UnitFileText(const std::string& description, const std::string& command,
                                    const std::string& settingsPath, std::chrono::seconds longestStop);
    // The full path of the running program.
    static std::string ModulePath();
    // The fatal message: a line on standard error, and in the log.
    static void FatalError(const std::string& text);

    const std::string& GetName() const { return m_name; }
    bool IsServiceMode() const { return m_serviceMode; }
    bool IsDebug() const { return m_debug; }

protected:
    // The service run between its status reports: Initialise, the wait for
    // a stop, Shutdown. False when start-up failed.
    bool ServiceMain();
    void SetStatus(ServiceState state, int waitHintMs);

private:
    int RunControlActions(const Switches& switches);
    int RunService();
    int RunConsole();
    std::string RunningLockPath() const;

    std::string m_name;
    std::string m_secondName;
    std::string m_displayName;
    std::string m_description;
    bool m_serviceMode = true;
    bool m_debug = false;
};
