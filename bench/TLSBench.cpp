// TLS on loopback: full handshakes per second (each HTTPS connection of the
// web server pays one) and the throughput of an established TLS stream.

#include "framework/net/SSLTCPSocket.h"
#include "framework/net/SocketException.h"
#include "tests/support/FakeHostResolver.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TempDir.h"
#include "tests/support/ThrowAwayCertificate.h"

#include <arpa/inet.h>
#include <atomic>
#include <benchmark/benchmark.h>
#include <thread>

namespace {

// Also limits how long the server thread can stay in one read or write when a client falls silent.
constexpr int kTimeoutMs = 10000;

// A TLS echo server on its own thread: every connection is shaken hands
// with and then echoes lines until the client leaves.
class EchoServer {
public:
    // The order matters: the certificate, key and CA paths are set before InitialiseSSL, and the
    // resolver is in place before a client connects by name. The certificate is also its own CA,
    // so no other issuer is needed. The thread starts last, when everything it uses exists.
    EchoServer()
    {
        WinsockStartup();
        m_certificate = testsupport::ThrowAwayCertificate::Make(m_dir.Path(), {"localhost"}, {"127.0.0.1"}, "");
        SSLTCPSocket::SetCertificateFile(m_certificate.certificateFile);
        SSLTCPSocket::SetPrivateKeyFile(m_certificate.keyFile);
        SSLTCPSocket::SetCAList(m_certificate.certificateFile);
        SSLTCPSocket::InitialiseSSL(true);
        auto resolver = std::make_shared<testsupport::FakeHostResolver>();
        resolver->Add("localhost", {"127.0.0.1"});
        Socket::SetHostResolver(resolver);
        m_thread = std::thread([this] { Run(); });
    }

    // The thread is joined before the TLS state is released, because it may still be using it. Run
    // reads m_stop only between connections, so clients should be gone by now; both benchmarks
    // declare the client after the server, which destroys it first.
    ~EchoServer()
    {
        m_stop = true;
        m_thread.join();
        Socket::SetHostResolver(nullptr);
        SSLTCPSocket::ReleaseSSL();
    }

    std::string Port() const { return m_listener.PortText(); }

private:
    void Run()
    {
        while (!m_stop) {
            // The short wait lets the loop look at m_stop again when nobody connects.
            testsupport::UniqueFd accepted = m_listener.Accept(50);
            if (!accepted.IsValid()) {
                continue;
            }
            SSLTCPSocket server(0, kTimeoutMs);
            // Release gives up the descriptor, so that only the socket object closes it.
            server.Attach(accepted.Release(), htonl(INADDR_LOOPBACK), true, true);
            try {
                server.SSL_Attach();
                // Only an exception leaves this loop, from a closed connection or a timeout. The
                // handshake sits in the same try block, so a failed one ends that connection and
                // not the thread.
                while (true) {
                    server.WriteLine(server.ReadLine(kTimeoutMs), kTimeoutMs);
                }
            } catch (const std::exception&) {
                // The client left.
            }
        }
    }

    testsupport::TempDir m_dir;
    testsupport::ThrowAwayCertificate m_certificate;
    testsupport::LoopbackListener m_listener;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void BM_TLSHandshake(benchmark::State& state)
{
    EchoServer server;
    for (auto _ : state) {
        SSLTCPSocket client(0, kTimeoutMs);
        client.Connect("localhost", server.Port(), true, kTimeoutMs, true);
        // The server can answer only after its own side of the handshake is done, so the echoed
        // line makes each round cover both sides.
        client.WriteLine("x", kTimeoutMs);
        benchmark::DoNotOptimize(client.ReadLine(kTimeoutMs));
    }
    state.SetItemsProcessed(state.iterations());
}
// Real time is used because half of the work happens on the server's thread, which the CPU time of
// this thread would miss.
BENCHMARK(BM_TLSHandshake)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TLSEcho(benchmark::State& state)
{
    EchoServer server;
    const std::string line(static_cast<size_t>(state.range(0)), 'z');
    SSLTCPSocket client(0, kTimeoutMs);
    client.Connect("localhost", server.Port(), true, kTimeoutMs, true);
    for (auto _ : state) {
        client.WriteLine(line, kTimeoutMs);
        benchmark::DoNotOptimize(client.ReadLine(kTimeoutMs));
    }
    // Each line travels both ways, so a 1024-byte line counts as 2048 bytes. The connection is
    // made before the loop and its handshake is not timed.
    state.SetBytesProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_TLSEcho)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
