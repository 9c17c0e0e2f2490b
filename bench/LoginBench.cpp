// How long a login takes while others guess passwords: the real login pages
// on a web server over loopback, a database whose passwords are hashed as
// the service hashes them, and 40 threads that post wrong passwords for the
// administrator as fast as the server answers them, from one address or
// from 40; or that flood the server with names of nobody from ever new
// addresses, each used for its five free tries, so that every try costs a
// hash. Meanwhile a mail user logs in from the address she logged in from
// before, through the login form; the benchmark's time is that login's
// answer (the post of the form), so the mean and the max_ms counter say how
// long the owner of an account waits during an attack on another.
// guesses_per_second counts the attackers' answers, turned_away_per_second
// those among them refused at once (429) while too many were checked. The attacking threads run in this process, on the
// same cores as the server, at the lowest priority (their work would be
// another machine's); the server's threads that answer them run as usual.
//
// BM_AdministratorLoginWhileAUserLogsInAgainAndAgain times the
// administrator's login from his usual address while 40 threads post
// alice's right password from her four usual addresses.
// BM_LoginFromANewAddressDuringAFlood times mary's login from an address
// she never used while 40 threads post names of nobody; refused_share is
// the share of her logins turned away (429).

#include "bench/BenchDatabase.h"
#include "database/UserTable.h"
#include "framework/Config.h"
#include "framework/Pointer.h"
#include "web/PendingPage.h"
#include "web/WebConfigure.h"
#include "web/WebDynamicContentHandler.h"
#include "web/WebServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kAttackers = 40;
constexpr const char* kUserAddress = "127.0.0.3";
constexpr int kAttackerNice = 19;
constexpr int kFreeTries = 5;

// One server and database for the whole run.
class Server {
public:
    Server()
    {
        Config::Set("max_web_channel", "64");
        WebConfigure::SetDocumentRoot(ZARN_WEBROOT_DIR);  // the shipped templates
        WebConfigure::AddContentHandler("srv", &m_servlets);
        WebDynamicContentHandler::AddServlet("/Main.srv", MakePointer<PendingPage>("Main.srv", "Main", false));
        WebDynamicContentHandler::AddServlet("/Quarantined.srv",
                                             MakePointer<PendingPage>("Quarantined.srv", "Quarantined", true));
        m_ready = m_database.IsReady() &&
                  UserTable().New("mary", "mary-secret", "mary@example.org", "mary@example.org", "1") &&
                  m_server.Start("127.0.0.1", "0", true, false, false);
    }
    ~Server()
    {
        m_server.Destroy();
        WebServer::WaitForChannels(10000);
    }

    bool IsReady() const { return m_ready; }
    uint16_t Port() const { return m_server.GetListenPort(); }

private:
    bench::BenchDatabase m_database;
    WebConfigure m_configure;
    WebDynamicContentHandler m_servlets;
    WebServer m_server;
    bool m_ready = false;
};

Server& TheServer()
{
    static Server server;
    return server;
}

// The whole answer in the buffer: its head and Content-Length bytes.
bool Complete(const std::string& buffer)
{
    const size_t headEnd = buffer.find("\r\n\r\n");
    const size_t length = buffer.find("Content-Length: ");
    return headEnd != std::string::npos && length != std::string::npos &&
           buffer.size() >= headEnd + 4 + std::strtoul(buffer.c_str() + length + 16, nullptr, 10);
}

// A connection from the source address to the server; -1 on failure.
int Connect(const std::string& source)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(TheServer().Port());
    remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof(remote)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// One request on the connection; the whole answer, or "" on any failure.
std::string Exchange(int fd, const std::string& request)
{
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return answer;
    }
    char chunk[16384];
    while (!Complete(answer)) {
        const ssize_t count = recv(fd, chunk, sizeof(chunk), 0);
        if (count <= 0) {
            return "";
        }
        answer.append(chunk, static_cast<size_t>(count));
    }
    return answer;
}

// One request on a new connection from the source address.
std::string Exchange(const std::string& source, const std::string& request)
{
    const int fd = Connect(source);
    const std::string answer = fd < 0 ? "" : Exchange(fd, request);
    close(fd);
    return answer;
}

// The token of the login form a page answers with.
std::string LoginToken(const std::string& source, const std::string& path)
{
    const std::string page = Exchange(source, "GET " + path + " HTTP/1.1\r\nHost: bench\r\n\r\n");
    const std::string mark = "name=\"token\" value=\"";
    const size_t at = page.find(mark);
    return at == std::string::npos ? ""
                                   : page.substr(at + mark.size(), page.find('"', at + mark.size()) - at - mark.size());
}

std::string LoginPost(const std::string& path, const std::string& user, const std::string& password,
                      const std::string& token, bool keepAlive = false)
{
    const std::string form = "userid=" + user + "&password=" + password + "&token=" + token;
    return "POST " + path + " HTTP/1.1\r\nHost: bench\r\nContent-Type: application/x-www-form-urlencoded\r\n" +
           std::string(keepAlive ? "Connection: keep-alive\r\n" : "") +
           "Content-Length: " + std::to_string(form.size()) + "\r\n\r\n" + form;
}

enum class AttackKind { kNone, kOneAddress, kFortyAddresses, kFloodOfNobody, kOwnersRightPassword };

constexpr const char* kAdminAddress = "127.0.0.4";
constexpr int kAliceAddresses = 4;

std::string AliceAddress(int n)
{
    return "127.0.3." + std::to_string(n % kAliceAddresses + 1);
}

// Guesses on 40 threads until stopped.
class Attack {
public:
    explicit Attack(AttackKind kind)
    {
        for (int t = 0; t < kAttackers; ++t) {
            if (kind == AttackKind::kFloodOfNobody) {
                m_threads.emplace_back([this, t] { Flood(t); });
                continue;
            }
            if (kind == AttackKind::kOwnersRightPassword) {
                m_threads.emplace_back([this, t] { Guess(AliceAddress(t), "alice", "alice-secret"); });
                continue;
            }
            const std::string source =
                kind == AttackKind::kFortyAddresses ? "127.0.1." + std::to_string(t + 1) : "127.0.0.2";
            m_threads.emplace_back([this, source] { Guess(source, "admin", ""); });
        }
    }
    ~Attack()
    {
        m_stop = true;
        for (std::thread& thread : m_threads) {
            thread.join();
        }
    }

    long Answers() const { return m_answers.load(); }
    long TurnedAway() const { return m_turnedAway.load(); }

private:
    // Names of nobody, five from each address, then the next address: the
    // throttle never holds a try back, so each asks for a hash.
    void Flood(int thread)
    {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kAttackerNice);
        for (int n = 0; !m_stop; ++n) {
            const std::string source = "127." + std::to_string(10 + thread) + "." + std::to_string(n / 250 % 250) +
                                       "." + std::to_string(n % 250 + 1);
            const std::string token = LoginToken(source, "/Main.srv");
            for (int i = 0; i < kFreeTries && !m_stop; ++i) {
                const std::string name = "nobody" + std::to_string(thread) + "x" + std::to_string(n * kFreeTries + i);
                const std::string answer = Exchange(source, LoginPost("/Main.srv", name, "guess", token));
                if (answer.empty()) {
                    continue;
                }
                ++m_answers;
                if (answer.rfind("HTTP/1.1 429", 0) == 0) {
                    ++m_turnedAway;
                }
            }
        }
    }

    // As a determined client would: on a kept connection, a new one
    // whenever the server closes it.
    // password: the one posted every time; empty for ever new wrong ones.
    void Guess(const std::string& source, const std::string& user, const std::string& password)
    {
        // The attacker's own work belongs to another machine: here it runs
        // last, so what the figures show is the server's share.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kAttackerNice);
        const std::string token = LoginToken(source, "/Main.srv");
        int fd = -1;
        for (int n = 0; !m_stop; ++n) {
            if (fd < 0) {
                fd = Connect(source);
            }
            if (fd >= 0 &&
                !Exchange(fd, LoginPost("/Main.srv", user, password.empty() ? "guess" + std::to_string(n) : password,
                                        token, true))
                     .empty()) {
                ++m_answers;
                continue;
            }
            close(fd);
            fd = -1;
        }
        close(fd);
    }

    std::atomic<bool> m_stop{false};
    std::atomic<long> m_answers{0};
    std::atomic<long> m_turnedAway{0};
    std::vector<std::thread> m_threads;
};

struct Timed {
    double seconds = 0.0;
    std::string answer;
};

// One login through the form of the page from the address, timed from the post.
Timed TimeLogin(const std::string& source, const std::string& path, const std::string& user,
                const std::string& password)
{
    const std::string token = LoginToken(source, path);
    const auto sent = std::chrono::steady_clock::now();
    Timed timed;
    timed.answer = Exchange(source, LoginPost(path, user, password, token));
    timed.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
    return timed;
}

bool LoggedIn(const Timed& timed, const std::string& path)
{
    return timed.answer.find(path + "?Logout=yes") != std::string::npos;
}

// The mail user's login; its answer's time in seconds, or a negative one
// when it failed.
double TimedLogin()
{
    const Timed timed = TimeLogin(kUserAddress, "/Quarantined.srv", "mary", "mary-secret");
    return LoggedIn(timed, "Quarantined.srv") ? timed.seconds : -1.0;
}

// The timed logins' spread: shortest, median and longest.
void ReportSpread(benchmark::State& state, std::vector<double> seconds)
{
    if (seconds.empty()) {
        return;
    }
    std::sort(seconds.begin(), seconds.end());
    state.counters["min_ms"] = seconds.front() * 1000.0;
    state.counters["median_ms"] = seconds[seconds.size() / 2] * 1000.0;
}

void Report(benchmark::State& state, const Attack& attack, std::chrono::steady_clock::time_point start, double longest)
{
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["max_ms"] = longest * 1000.0;
    state.counters["guesses_per_second"] = static_cast<double>(attack.Answers()) / elapsed;
    state.counters["turned_away_per_second"] = static_cast<double>(attack.TurnedAway()) / elapsed;
}

// range(0): an AttackKind.
void BM_LoginDuringAnAttackOnAnotherAccount(benchmark::State& state)
{
    if (!TheServer().IsReady() || TimedLogin() < 0.0) {  // her address is known from then on
        state.SkipWithError("no server");
        return;
    }
    const auto kind = static_cast<AttackKind>(state.range(0));
    const std::unique_ptr<Attack> attack = kind == AttackKind::kNone ? nullptr : std::make_unique<Attack>(kind);
    const auto start = std::chrono::steady_clock::now();
    double longest = 0.0;
    std::vector<double> times;
    for (auto _ : state) {
        const double seconds = TimedLogin();
        if (seconds < 0.0) {
            state.SkipWithError("the login failed");
            break;
        }
        state.SetIterationTime(seconds);
        longest = std::max(longest, seconds);
        times.push_back(seconds);
    }
    ReportSpread(state, times);
    if (attack) {
        Report(state, *attack, start, longest);
    }
}
BENCHMARK(BM_LoginDuringAnAttackOnAnotherAccount)
    ->Arg(static_cast<int>(AttackKind::kNone))
    ->Arg(static_cast<int>(AttackKind::kOneAddress))
    ->Arg(static_cast<int>(AttackKind::kFortyAddresses))
    ->Arg(static_cast<int>(AttackKind::kFloodOfNobody))
    ->UseManualTime()
    ->MinTime(5.0)
    ->Unit(benchmark::kMillisecond);

void BM_AdministratorLoginWhileAUserLogsInAgainAndAgain(benchmark::State& state)
{
    static const bool ready = [] {
        if (!TheServer().IsReady() || !UserTable().New("alice", "alice-secret", "alice@example.org",
                                                       "alice@example.org", "1")) {
            return false;
        }
        // Their usual addresses from then on.
        for (int n = 0; n < kAliceAddresses; ++n) {
            if (!LoggedIn(TimeLogin(AliceAddress(n), "/Quarantined.srv", "alice", "alice-secret"),
                          "Quarantined.srv")) {
                return false;
            }
        }
        return LoggedIn(TimeLogin(kAdminAddress, "/Main.srv", "admin", "quinzelt"), "Main.srv");
    }();
    if (!ready) {
        state.SkipWithError("no server");
        return;
    }
    const Attack attack(AttackKind::kOwnersRightPassword);
    const auto start = std::chrono::steady_clock::now();
    double longest = 0.0;
    std::vector<double> times;
    for (auto _ : state) {
        const Timed timed = TimeLogin(kAdminAddress, "/Main.srv", "admin", "quinzelt");
        if (!LoggedIn(timed, "Main.srv")) {
            state.SkipWithError("the login failed");
            break;
        }
        state.SetIterationTime(timed.seconds);
        longest = std::max(longest, timed.seconds);
        times.push_back(timed.seconds);
    }
    Report(state, attack, start, longest);
    ReportSpread(state, times);
}
BENCHMARK(BM_AdministratorLoginWhileAUserLogsInAgainAndAgain)->UseManualTime()->MinTime(5.0)->Unit(benchmark::kMillisecond);

void BM_LoginFromANewAddressDuringAFlood(benchmark::State& state)
{
    if (!TheServer().IsReady()) {
        state.SkipWithError("no server");
        return;
    }
    const Attack attack(AttackKind::kFloodOfNobody);
    const auto start = std::chrono::steady_clock::now();
    static int fresh = 0;
    double longest = 0.0;
    std::vector<double> times;
    long refused = 0;
    long tries = 0;
    for (auto _ : state) {
        const std::string source = "127.0." + std::to_string(100 + fresh / 250) + "." + std::to_string(fresh % 250 + 1);
        ++fresh;
        const Timed timed = TimeLogin(source, "/Quarantined.srv", "mary", "mary-secret");
        ++tries;
        if (!LoggedIn(timed, "Quarantined.srv")) {
            ++refused;
        }
        state.SetIterationTime(timed.seconds);
        longest = std::max(longest, timed.seconds);
        times.push_back(timed.seconds);
    }
    Report(state, attack, start, longest);
    ReportSpread(state, times);
    state.counters["refused_share"] = tries == 0 ? 0.0 : static_cast<double>(refused) / static_cast<double>(tries);
}
BENCHMARK(BM_LoginFromANewAddressDuringAFlood)->UseManualTime()->MinTime(5.0)->Unit(benchmark::kMillisecond);

}  // namespace
