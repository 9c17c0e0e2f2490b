// Costs that every mail pays: log calls (dropped and written), the queue
// hand-over between threads, message formatting and reading a mail's lines
// from a socket.
#include "framework/BlockingQueue.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"
#include "framework/net/SMTPDataReader.h"
#include "framework/net/TCPSocket.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <filesystem>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::string BenchLogDirectory()
{
    const auto path = std::filesystem::temp_directory_path() / "zarn-bench-log/";
    std::filesystem::create_directories(path);
    return path.string();
}

void BM_LogDroppedLine(benchmark::State& state)
{
    fwk::Logger::SetSettings(BenchLogDirectory(), 3, true, true);
    for (auto _ : state) {
        fwk::Logger::Log(fwk::kLogDebug, "dropped %s %d", "line", 42);
    }
}
BENCHMARK(BM_LogDroppedLine);

void BM_LogWrittenLine(benchmark::State& state)
{
    fwk::Logger::SetSettings(BenchLogDirectory(), 0, true, true);
    for (auto _ : state) {
        fwk::Logger::Log(fwk::kLogInfo, "SMTPChannel::Track - %s %d", "someone@example.com", 250);
    }
    std::filesystem::remove_all(BenchLogDirectory());
}
BENCHMARK(BM_LogWrittenLine);

// Lines handed to the logger thread by concurrent sessions, as the
// tracking line of every mail is: the cost the sessions see.
void BM_LogQueuedLine(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        fwk::Logger::SetSettings(BenchLogDirectory(), 0, true, true);
        fwk::Logger::CreateThread(true);
    }
    for (auto _ : state) {
        fwk::Logger::Log(fwk::kLogInfo, "SMTPChannel::Track - %s %d", "someone@example.com", 250);
    }
}
BENCHMARK(BM_LogQueuedLine)->Threads(1)->Threads(8)->UseRealTime();

// A connected loopback pair: the accepted end goes to the socket under
// test (non-blocking, as the proxy runs it), the other end is returned.
int ConnectedPair(TCPSocket& reader)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const int writer = socket(AF_INET, SOCK_STREAM, 0);
    connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    reader.Attach(accept(listener, nullptr, nullptr), htonl(INADDR_LOOPBACK), true);
    close(listener);
    return writer;
}

// A 10 KB mail of 100-byte lines, sent as one write and read back line by
// line, as the proxy reads a client's data.
void BM_ReadMailLines(benchmark::State& state)
{
    TCPSocket reader(0, 10000);
    const int writer = ConnectedPair(reader);
    const std::string line = std::string(98, 'x') + "\r\n";
    constexpr int kLines = 100;
    std::string mail;
    for (int i = 0; i < kLines; ++i) {
        mail += line;
    }
    SMTPDataReader lines(reader);
    lines.Start();
    std::string read;
    for (auto _ : state) {
        send(writer, mail.data(), mail.size(), MSG_NOSIGNAL);
        for (int i = 0; i < kLines; ++i) {
            benchmark::DoNotOptimize(lines.ReadLine(read, 10000));
            benchmark::DoNotOptimize(read.data());
        }
    }
    close(writer);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(mail.size()));
}
BENCHMARK(BM_ReadMailLines);

void BM_QueuePushPop(benchmark::State& state)
{
    BlockingQueue<std::string> queue;
    for (auto _ : state) {
        queue.Push("line");
        benchmark::DoNotOptimize(queue.Pop(1));
    }
}
BENCHMARK(BM_QueuePushPop);

void BM_StringFormat(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(StringFormat("%s::%s - %d", "GrayListingTable", "Add", 7).ToString());
    }
}
BENCHMARK(BM_StringFormat);

}  // namespace
