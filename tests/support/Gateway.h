#pragma once
// The real zarn program set up for end-to-end mail tests: the database is
// made in this process first (the proxy on a free port of 127.0.0.1, the
// MTA at a fake one, a local domain, any further settings, list entries),
// then the program is started in console mode with a settings file of the
// test's choosing. Its DNS questions (block lists, SPF) go to a DNS server
// of its own on 127.0.0.1, which knows no name until a test adds records;
// the machine's resolver is never asked. While it runs, the database file
// can be read and changed through its own SQLite connection.
//
// One object per test, used from the test's thread; clients it makes may
// be handed to other threads.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeDNSServer.h"
#include "tests/support/SMTPTestClient.h"
#include "tests/support/TempDir.h"
#include "tests/support/ZarnProcess.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

struct GatewaySetup {
    // Lines for the settings file, after the log and database folders.
    std::string settings{};
    // configure table values.
    std::vector<std::pair<std::string, std::string>> database{};
    std::vector<std::string> domains = {"local.test"};
    std::vector<std::string> blackListed{};  // sender patterns
    std::vector<std::string> whiteListed{};  // sender patterns
    // Further rows, written while the new database is open.
    std::function<void()> seed{};
    // Another copy of the program to run, e.g. one installed elsewhere.
    std::string binary{};
    // Serve the pages on 127.0.0.1 at a port of their own (WebPort()).
    bool pages = false;
    // Run as a service (no "/console"): SIGTERM, not the end of input,
    // stops it.
    bool service = false;
    // Further environment variables of the program.
    Environment environment{};
};

class Gateway {
public:
    static constexpr auto kStartLimit = testsupport::kHangGuard;
    // A stop waits for its sessions within bounds of its own first.
    static constexpr auto kStopLimit = 2 * testsupport::kHangGuard;

    Gateway();
    // A program still running is stopped.
    ~Gateway();

    Gateway(const Gateway&) = delete;
    Gateway& operator=(const Gateway&) = delete;

    // Seeds a new database for an MTA on mtaPort and starts the program;
    // false, with the reason in Failure(), when it did not come up.
    [[nodiscard]] bool Start(uint16_t mtaPort, const GatewaySetup& setup);
    // Ends the program's input (a service: sends SIGTERM) and waits: its
    // exit code, or -2 when it did not end in time.
    int Stop();
    // Ends the program's input, as Ctrl-D on its console does, and returns
    // at once; Stop then waits for the end.
    void CloseInput();
    // Sends the program the signal and returns at once.
    void Signal(int signalNumber);
    // Sends the program SIGKILL, as a crash or `kill -9` would, and
    // returns once it has ended: its ports are free only then.
    void Kill();
    // Starts the program again on the database and settings it had, with
    // no pause; false, with the reason in Failure(), when this start did
    // not come up.
    [[nodiscard]] bool Restart();
    bool IsRunning() const { return m_process != nullptr; }
    const std::string& Failure() const { return m_failure; }

    uint16_t ProxyPort() const { return m_proxyPort; }
    // The pages' port with GatewaySetup::pages, else 0.
    uint16_t WebPort() const { return m_webPort; }
    // The HTTPS port the running program names in its start line
    // (web_port_ssl=0 lets it take any free one); 0 when it names none
    // within the start limit.
    uint16_t AnnouncedSecurePort() const;
    std::unique_ptr<SMTPTestClient> Client() const;

    // Rows of a query on the database file, each row's values joined by
    // "|" (NULL as ""). Throws std::runtime_error on an SQL error.
    std::vector<std::string> Query(const std::string& sql) const;
    void Execute(const std::string& sql) const;
    // One value of the configure table, "<missing>" without a row.
    std::string Setting(const std::string& name) const;

    // The running program's process id, -1 when none runs.
    pid_t ProcessId() const;

    std::vector<std::string> LogMessages() const;
    // The folder of the program's daily log files.
    std::string LogFolder() const;
    // The program's output, also after Stop.
    std::string StandardError() const;
    std::string StandardOutput() const;
    std::string DatabaseFile() const;
    // The program's DNS server.
    FakeDNSServer& DNS() { return m_dns; }

private:
    bool Seed(uint16_t mtaPort, const GatewaySetup& setup);
    // Picks the ports, writes them to the database and starts the program;
    // a port another program took in the meantime gets another try.
    bool LaunchOnFreePorts();
    bool PickPorts();
    bool Launch();
    // Whether the start that Launch just saw failed for a port in use.
    bool PortWasTaken(size_t webFailuresBefore) const;
    // The last messages of the log, one per line, to say why a start failed.
    std::string LogTail() const;

    TempDir m_dir;
    FakeDNSServer m_dns;
    uint16_t m_proxyPort = 0;
    uint16_t m_webPort = 0;
    bool m_pages = false;
    bool m_service = false;
    std::unique_ptr<ZarnProcess> m_process;
    std::string m_failure;
    std::string m_lastError;
    std::string m_lastOutput;
    // The program that Restart starts again.
    std::string m_binary;
    Environment m_environment;
    // Completed starts, each logged once in the same log folder.
    size_t m_starts = 0;
};

}  // namespace testsupport
