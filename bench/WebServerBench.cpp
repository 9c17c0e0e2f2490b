// Requests per second of the web server over loopback: a static file and a
// small page, each on kept-alive connections (one client and several in
// parallel), the small page again while 60 slow clients of another address
// hold what they can of the server, and a static file on a new connection
// per request. The items_per_second counter is the request rate.

#include "framework/Config.h"
#include "framework/Pointer.h"
#include "web/WebConfigure.h"
#include "web/WebDynamicContentHandler.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"
#include "web/WebServer.h"
#include "web/WebServlet.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class SmallPage : public WebServlet {
public:
    Pointer<WebServlet> Clone() override { return MakePointer<SmallPage>(); }

protected:
    void OnGet() override
    {
        const std::string page = "<!DOCTYPE html><title>[$Title]</title><h1>[$Title]</h1><p>[$Text]</p>[$Unfilled]";
        m_response->Send(SetTag(SetAllTags(page, "Title", "Status"), "Text", m_request->GetParameter("x", "")), true);
    }
};

// One server for the whole run, over a web root in a temporary folder.
class Server {
public:
    Server()
    {
        char folder[] = "/tmp/zarn-web-bench-XXXXXX";
        m_root = std::string(mkdtemp(folder)) + "/";
        std::ofstream(m_root + "style.css") << std::string(2048, 'c');
        Config::Set("max_web_channel", "50");
        // The slow clients connect from 127.0.0.1, which this makes an
        // outside address; the measured clients use 127.0.0.2.
        Config::Set("test_client_ip", "203.0.113.7");
        WebConfigure::SetDocumentRoot(m_root);
        WebConfigure::AddContentHandler("srv", &m_servlets);
        WebDynamicContentHandler::AddServlet("/Status.srv", MakePointer<SmallPage>());
        m_server.Start("127.0.0.1", "0", true, false, false);
    }
    ~Server()
    {
        m_server.Destroy();
        WebServer::WaitForChannels(10000);
        std::filesystem::remove_all(m_root);
    }

    uint16_t Port() const { return m_server.GetListenPort(); }

private:
    std::string m_root;
    WebConfigure m_configure;
    WebDynamicContentHandler m_servlets;
    WebServer m_server;
};

Server& TheServer()
{
    static Server server;
    return server;
}

constexpr const char* kMeasuredSource = "127.0.0.2";
constexpr const char* kSlowSource = "127.0.0.1";

int Connect(uint16_t port, const char* source = kMeasuredSource)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // The port is chosen at connect, as without a bind: a bind would search
    // the ports past every connection still in TIME_WAIT.
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        close(fd);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Sends one request and reads its whole answer; false on any failure.
bool Exchange(int fd, const std::string& request, std::string& buffer)
{
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return false;
    }
    buffer.clear();
    size_t headEnd = std::string::npos;
    size_t total = 0;
    char chunk[16384];
    while (true) {
        const ssize_t count = recv(fd, chunk, sizeof(chunk), 0);
        if (count <= 0) {
            return false;
        }
        buffer.append(chunk, static_cast<size_t>(count));
        if (headEnd == std::string::npos) {
            headEnd = buffer.find("\r\n\r\n");
            if (headEnd == std::string::npos) {
                continue;
            }
            const size_t length = buffer.find("Content-Length: ");
            total = headEnd + 4 + std::strtoul(buffer.c_str() + length + 16, nullptr, 10);
        }
        if (buffer.size() >= total) {
            return buffer.compare(0, 12, "HTTP/1.1 200") == 0;
        }
    }
}

void RunKeptAlive(benchmark::State& state, const std::string& request)
{
    const int fd = Connect(TheServer().Port());
    std::string buffer;
    for (auto _ : state) {
        if (!Exchange(fd, request, buffer)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    close(fd);
    state.SetItemsProcessed(state.iterations());
}

void RunNewConnections(benchmark::State& state, const std::string& request)
{
    std::string buffer;
    for (auto _ : state) {
        const int fd = Connect(TheServer().Port());
        const bool ok = fd >= 0 && Exchange(fd, request, buffer);
        close(fd);
        if (!ok) {
            state.SkipWithError("request failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_StaticFileKeepAlive(benchmark::State& state)
{
    RunKeptAlive(state, "GET /style.css HTTP/1.1\r\nHost: bench\r\nConnection: keep-alive\r\n\r\n");
}
BENCHMARK(BM_StaticFileKeepAlive)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SmallPageKeepAlive(benchmark::State& state)
{
    RunKeptAlive(state, "GET /Status.srv?x=running HTTP/1.1\r\nHost: bench\r\nConnection: keep-alive\r\n\r\n");
}
BENCHMARK(BM_SmallPageKeepAlive)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SmallPageNewConnection(benchmark::State& state)
{
    RunNewConnections(state, "GET /Status.srv?x=running HTTP/1.1\r\nHost: bench\r\n\r\n");
}
BENCHMARK(BM_SmallPageNewConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_StaticFileNewConnection(benchmark::State& state)
{
    RunNewConnections(state, "GET /style.css HTTP/1.1\r\nHost: bench\r\n\r\n");
}
BENCHMARK(BM_StaticFileNewConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);

// 60 clients of one address that send a header line now and then and
// never end their heads; each connects again as soon as it is dropped.
// All are connected before the measured clients begin.
class SlowClients {
public:
    static constexpr int kCount = 60;

    explicit SlowClients(uint16_t port) : m_port(port), m_fds(kCount, -1)
    {
        for (int& fd : m_fds) {
            Open(fd);
        }
        m_thread = std::thread([this] { Run(); });
    }
    ~SlowClients()
    {
        m_stop = true;
        m_thread.join();
        for (const int fd : m_fds) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    SlowClients(const SlowClients&) = delete;
    SlowClients& operator=(const SlowClients&) = delete;

private:
    void Open(int& fd) const
    {
        fd = Connect(m_port, kSlowSource);
        SendLine(fd, "GET /Status.srv HTTP/1.1\r\n");
    }

    void Run()
    {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            for (int& fd : m_fds) {
                if (fd >= 0 && SendLine(fd, "X-Slow: 1\r\n") && !IsClosed(fd)) {
                    continue;
                }
                if (fd >= 0) {
                    close(fd);
                }
                Open(fd);
            }
        }
    }

    static bool SendLine(int fd, const std::string& line)
    {
        return fd >= 0 && send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    }

    // An answer (a refusal) or the close: either way the connection is over.
    static bool IsClosed(int fd)
    {
        char byte = 0;
        const ssize_t count = recv(fd, &byte, 1, MSG_DONTWAIT);
        return count >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }

    uint16_t m_port;
    std::atomic<bool> m_stop{false};
    std::vector<int> m_fds;
    std::thread m_thread;
};

std::unique_ptr<SlowClients> g_slowClients;

void StartSlowClients(const benchmark::State&)
{
    g_slowClients = std::make_unique<SlowClients>(TheServer().Port());
}

void StopSlowClients(const benchmark::State&)
{
    g_slowClients.reset();
}

void BM_SmallPageKeepAliveBesideSlowClients(benchmark::State& state)
{
    RunKeptAlive(state, "GET /Status.srv?x=running HTTP/1.1\r\nHost: bench\r\nConnection: keep-alive\r\n\r\n");
}
BENCHMARK(BM_SmallPageKeepAliveBesideSlowClients)
    ->Setup(StartSlowClients)
    ->Teardown(StopSlowClients)
    ->Threads(1)
    ->Threads(4)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_SmallPageNewConnectionBesideSlowClients(benchmark::State& state)
{
    RunNewConnections(state, "GET /Status.srv?x=running HTTP/1.1\r\nHost: bench\r\n\r\n");
}
BENCHMARK(BM_SmallPageNewConnectionBesideSlowClients)
    ->Setup(StartSlowClients)
    ->Teardown(StopSlowClients)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
