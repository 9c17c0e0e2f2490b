#include "tests/support/Gateway.h"

#include "database/BlackListingTable.h"
#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/DomainTable.h"
#include "database/WhiteListingTable.h"
#include "framework/Logger.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/LogMessages.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TextFile.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace testsupport {
namespace {

// The program writes while the test reads: a lock is waited for, never
// failed on, unless it hangs.
constexpr int kBusyTimeoutMs = testsupport::kHangGuardMs;
constexpr const char* kPortInUse = "Address already in use";
constexpr const char* kWebNotListening = "WebManager::Start - web server cannot listen on";

// One connection of this process to the program's database file.
class Connection {
public:
    explicit Connection(const std::string& file)
    {
        if (sqlite3_open_v2(file.c_str(), &m_handle, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            const std::string error = m_handle != nullptr ? sqlite3_errmsg(m_handle) : "out of memory";
            sqlite3_close(m_handle);
            throw std::runtime_error("cannot open " + file + ": " + error);
        }
        sqlite3_busy_timeout(m_handle, kBusyTimeoutMs);
    }
    ~Connection() { sqlite3_close(m_handle); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::vector<std::string> Rows(const std::string& sql)
    {
        std::vector<std::string> rows;
        char* error = nullptr;
        const int result = sqlite3_exec(m_handle, sql.c_str(), &Connection::AddRow, &rows, &error);
        if (result != SQLITE_OK) {
            const std::string text = error != nullptr ? error : "unknown error";
            sqlite3_free(error);
            throw std::runtime_error(sql + ": " + text);
        }
        return rows;
    }

private:
    static int AddRow(void* target, int count, char** values, char**)
    {
        std::string row;
        for (int index = 0; index < count; ++index) {
            row += (index == 0 ? "" : "|") + std::string(values[index] != nullptr ? values[index] : "");
        }
        static_cast<std::vector<std::string>*>(target)->push_back(row);
        return 0;
    }

    sqlite3* m_handle = nullptr;
};

}  // namespace

Gateway::Gateway() = default;

Gateway::~Gateway()
{
    if (m_process) {
        Stop();
    }
}

std::string Gateway::DatabaseFile() const
{
    return m_dir.File("db/") + DatabaseManager::kFileName;
}

bool Gateway::Seed(uint16_t mtaPort, const GatewaySetup& setup)
{
    std::filesystem::create_directories(m_dir.File("db/"));
    std::filesystem::create_directories(m_dir.File("log/"));
    std::filesystem::create_directories(m_dir.File("seed-log/"));
    fwk::Logger::SetSettings(m_dir.File("seed-log/"), 3, false, false);
    if (!DatabaseManager::Create(DatabaseFile())) {
        m_failure = "the database could not be created";
        return false;
    }
    ConfigureTable settings;
    bool written = settings.Update("proxy_hostname", "127.0.0.1") && settings.Update("mta_hostname", "127.0.0.1") &&
                   settings.Update("mta_port", std::to_string(mtaPort));
    if (setup.pages) {
        written = written && settings.Update("web_hostname", "127.0.0.1");
    }
    for (const auto& [name, value] : setup.database) {
        written = written && settings.Update(name, value);
    }
    for (const std::string& domain : setup.domains) {
        DomainTable().New(domain);
    }
    for (const std::string& pattern : setup.blackListed) {
        BlackListingTable().New(pattern);
    }
    for (const std::string& pattern : setup.whiteListed) {
        WhiteListingTable().New(pattern);
    }
    if (setup.seed) {
        setup.seed();
    }
    DatabaseManager().Close();
    fwk::Logger::SetSettings("", 1, true, true);
    if (!written) {
        m_failure = "the settings could not be written";
    }
    return written;
}

namespace {

// A gateway whose pages no test reads still serves them: on a free port,
// so that gateways running side by side never meet at the shipped one.
std::string NoPagesPort(bool pages)
{
    return pages ? "" : "test_web_port=0\n";
}

}  // namespace

bool Gateway::Start(uint16_t mtaPort, const GatewaySetup& setup)
{
    if (!Seed(mtaPort, setup)) {
        return false;
    }
    WriteFile(m_dir.File("zarn.conf"), "logging=" + m_dir.File("log/") + "\nlog_level=1\ndatabase_location=" +
                                           m_dir.File("db/") + "\nmaxProcessThreads=0\nuse_dns_servers=1\ndns_server1=" +
                                           m_dns.Server() + "\n" + kTestSettings + NoPagesPort(setup.pages) +
                                           setup.settings);
    m_binary = setup.binary;
    m_environment = setup.environment;
    m_pages = setup.pages;
    m_service = setup.service;
    return LaunchOnFreePorts();
}

// The database's ports are read by the pages too (the self-check connects
// to proxy_port), so they are picked before the start rather than bound by
// the program at any port; their leases keep other tests from them, but
// nothing keeps another program from taking one between the pick and the
// program's bind, so a start that found one taken is tried again on others.
bool Gateway::LaunchOnFreePorts()
{
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        if (!PickPorts()) {
            return false;
        }
        const auto before = LogMessages();
        const size_t webFailuresBefore = static_cast<size_t>(
            std::count_if(before.begin(), before.end(), [](const std::string& line) {
                return line.find(kWebNotListening) != std::string::npos;
            }));
        if (Launch() && !PortWasTaken(webFailuresBefore)) {
            return true;
        }
        if (!PortWasTaken(webFailuresBefore) || attempt == kAttempts) {
            if (m_failure.empty()) {
                m_failure = "the pages' port was in use at every try";
            }
            return false;
        }
        Kill();
        m_failure.clear();
    }
}

bool Gateway::PickPorts()
{
    m_proxyPort = UnusedPort();
    m_webPort = m_pages ? UnusedPort() : 0;
    fwk::Logger::SetSettings(m_dir.File("seed-log/"), 3, false, false);
    bool written = DatabaseManager::Create(DatabaseFile());
    ConfigureTable settings;
    written = written && settings.Update("proxy_port", std::to_string(m_proxyPort));
    if (m_pages) {
        written = written && settings.Update("web_port", std::to_string(m_webPort));
    }
    DatabaseManager().Close();
    fwk::Logger::SetSettings("", 1, true, true);
    if (!written) {
        m_failure = "the ports could not be written";
    }
    return written;
}

uint16_t Gateway::AnnouncedSecurePort() const
{
    constexpr std::string_view kSecure = " and https port ";
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    while (m_process && std::chrono::steady_clock::now() < limit) {
        const std::string output = m_process->StandardOutput();
        const size_t start = output.find(kSecure);
        if (start != std::string::npos && output.find('\n', start) != std::string::npos) {
            return static_cast<uint16_t>(std::stoi(output.substr(start + kSecure.size())));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

bool Gateway::PortWasTaken(size_t webFailuresBefore) const
{
    const std::string error = m_process ? m_process->StandardError() : m_failure;
    if (error.find(kPortInUse) != std::string::npos) {
        return true;
    }
    if (!m_pages) {
        return false;
    }
    const auto messages = LogMessages();
    return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [](const std::string& line) {
               return line.find(kWebNotListening) != std::string::npos;
           })) > webFailuresBefore;
}

bool Gateway::Launch()
{
    constexpr const char* kStarted = "Info: Started MTA proxy....";
    constexpr auto kPoll = std::chrono::milliseconds(20);
    m_process = std::make_unique<ZarnProcess>(m_dir.File("zarn.conf"),
                                              m_service ? std::vector<std::string>{} : std::vector<std::string>{"/console"},
                                              m_environment, m_binary);
    // Earlier starts logged the same line into the same files: this start
    // is the next one of them.
    const auto limit = std::chrono::steady_clock::now() + kStartLimit;
    while (true) {
        const auto messages = ReadLogMessages(m_dir.File("log/"));
        if (static_cast<size_t>(std::count(messages.begin(), messages.end(), kStarted)) > m_starts) {
            ++m_starts;
            return true;
        }
        if (m_process->StandardError().find(kPortInUse) != std::string::npos) {
            m_failure = "a port is in use: " + m_process->StandardError();
            return false;
        }
        const std::optional<int> ended = m_process->WaitForExit(kPoll);
        if (ended || std::chrono::steady_clock::now() >= limit) {
            m_failure = (ended ? "ended with " + std::to_string(*ended) : std::string("not started")) + ": " +
                        m_process->StandardError();
            if (m_process->EndingSignal() != 0) {
                m_failure += " (ended by signal " + std::to_string(m_process->EndingSignal()) + ")";
            }
            m_failure += "; the log ends with:" + LogTail();
            return false;
        }
    }
}

std::string Gateway::LogTail() const
{
    constexpr size_t kTailLines = 20;
    const std::vector<std::string> messages = LogMessages();
    std::string tail;
    for (size_t index = messages.size() > kTailLines ? messages.size() - kTailLines : 0; index < messages.size();
         ++index) {
        tail += "\n  " + messages[index];
    }
    return tail;
}

// kill() returns before the kernel has taken the program down, and until
// then it holds its listening sockets: a start in between would find its
// port in use. Any supervisor restarts on the child's exit too.
void Gateway::Kill()
{
    if (!m_process) {
        return;
    }
    m_process->Signal(SIGKILL);
    m_process->WaitForExit(kStopLimit);
    m_lastError = m_process->StandardError();
    m_process.reset();
}

bool Gateway::Restart()
{
    return Launch();
}

int Gateway::Stop()
{
    if (!m_process) {
        return -2;
    }
    if (m_service) {
        m_process->Signal(SIGTERM);
    } else {
        m_process->CloseInput();
    }
    const int status = m_process->WaitForExit(kStopLimit).value_or(-2);
    m_lastError = m_process->StandardError();
    m_lastOutput = m_process->StandardOutput();
    m_process.reset();
    return status;
}

void Gateway::Signal(int signalNumber)
{
    if (m_process) {
        m_process->Signal(signalNumber);
    }
}

void Gateway::CloseInput()
{
    if (m_process) {
        m_process->CloseInput();
    }
}

std::unique_ptr<SMTPTestClient> Gateway::Client() const
{
    return std::make_unique<SMTPTestClient>(m_proxyPort);
}

std::vector<std::string> Gateway::Query(const std::string& sql) const
{
    Connection connection(DatabaseFile());
    return connection.Rows(sql);
}

void Gateway::Execute(const std::string& sql) const
{
    Connection connection(DatabaseFile());
    connection.Rows(sql);
}

std::string Gateway::Setting(const std::string& name) const
{
    std::string quoted;
    for (char c : name) {
        quoted += c == '\'' ? "''" : std::string(1, c);
    }
    const auto rows = Query("select value from configure where name = '" + quoted + "';");
    return rows.empty() ? "<missing>" : rows.front();
}

pid_t Gateway::ProcessId() const
{
    return m_process ? m_process->Pid() : -1;
}

std::vector<std::string> Gateway::LogMessages() const
{
    return ReadLogMessages(m_dir.File("log/"));
}

std::string Gateway::LogFolder() const
{
    return m_dir.File("log/");
}

std::string Gateway::StandardError() const
{
    return m_process ? m_process->StandardError() : m_lastError;
}

std::string Gateway::StandardOutput() const
{
    return m_process ? m_process->StandardOutput() : m_lastOutput;
}

}  // namespace testsupport
