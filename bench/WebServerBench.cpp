// Requests per second of the web server over loopback: a static file and a
// small page, each on kept-alive connections (one client and several in
// parallel), and a static file on a new connection per request. The
// items_per_second counter is the request rate.

#include "framework/Config.h"
#include "framework/Pointer.h"
#include "web/WebConfigure.h"
#include "web/WebDynamicContentHandler.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"
#include "web/WebServer.h"
#include "web/WebServlet.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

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
        Config::Set("max_web_channel", "64");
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

int Connect(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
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

void BM_StaticFileNewConnection(benchmark::State& state)
{
    const std::string request = "GET /style.css HTTP/1.1\r\nHost: bench\r\n\r\n";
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
BENCHMARK(BM_StaticFileNewConnection)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
