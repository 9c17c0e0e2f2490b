// Costs that every mail pays: log calls (dropped and written), the queue
// hand-over between threads and message formatting.
#include "framework/BlockingQueue.h"
#include "framework/Logger.h"
#include "framework/StringFormat.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>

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
