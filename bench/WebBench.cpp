// The web server's per-request work without the network: parsing a typical
// browser request, and writing a page answer with its header block, ETag
// and placeholder removal. Both run over a socket pair.

#include "framework/Config.h"
#include "framework/net/TCPSocket.h"
#include "web/WebConfigure.h"
#include "web/WebRequest.h"
#include "web/WebResponse.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const std::string kBrowserRequest =
    "GET /Quarantined.srv?menu=2&page=3&sort=date HTTP/1.1\r\n"
    "Host: gateway.example.org:4044\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Accept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate\r\n"
    "Referer: http://gateway.example.org:4044/Main.srv\r\n"
    "Connection: keep-alive\r\n"
    "Cookie: sessionid=00112233445566778899aabbccddeeff; theme=plain\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "Cache-Control: max-age=0\r\n"
    "\r\n";

// A socket pair: the server end as the web connection, the client end read
// and written directly.
class Pair {
public:
    Pair() : m_server(0, 3000)
    {
        int ends[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        const int size = 1 << 20;
        setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
        setsockopt(ends[1], SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        m_client = ends[1];
        m_server.Attach(ends[0], htonl(INADDR_LOOPBACK), true);
    }
    ~Pair() { ::close(m_client); }

    TCPSocket& Server() { return m_server; }
    void Send(const std::string& text) { (void)::send(m_client, text.data(), text.size(), 0); }
    // The answer is complete in the pair once Send returned.
    void Drain()
    {
        char buffer[65536];
        while (::recv(m_client, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
        }
    }

private:
    TCPSocket m_server;
    int m_client;
};

void BM_ParseBrowserRequest(benchmark::State& state)
{
    const WebConfigure configure;
    Pair pair;
    for (auto _ : state) {
        pair.Send(kBrowserRequest);
        const WebRequest request(pair.Server());
        benchmark::DoNotOptimize(request.GetParameter("page", ""));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseBrowserRequest)->Unit(benchmark::kMicrosecond);

void BM_WritePageResponse(benchmark::State& state)
{
    const WebConfigure configure;
    Pair pair;
    pair.Send(kBrowserRequest);
    const WebRequest request(pair.Server());
    std::string page;
    for (int row = 0; row < 40; ++row) {
        page += "<tr id=\"[$RowId]\"><td>sender" + std::to_string(row) +
                "@example.org</td><td>A subject line of ordinary length</td><td>2026-12-14 11:00:00</td>"
                "<td>[$Unfilled]</td></tr>\n";
    }
    size_t written = 0;
    for (auto _ : state) {
        WebResponse response(request, pair.Server());
        response.Send(page, true);
        pair.Drain();
        written += page.size();
    }
    state.SetBytesProcessed(static_cast<int64_t>(written));
}
BENCHMARK(BM_WritePageResponse)->Unit(benchmark::kMicrosecond);

}  // namespace
