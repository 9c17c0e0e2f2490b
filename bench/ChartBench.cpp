// The monitor page redraws both pie charts on every visit: the cost of one
// chart, drawn and written to its PNG file, or drawn into memory as the
// page serves it.
#include "admin/system/PieChart3D.h"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kNames = {"Emails(ok)",  "Vantrel",          "RBL",      "Black listed", "Custom filter",
                                         "Grey listed", "Empty Email Body", "Reported", "Bayesian"};

void BM_PieChartDraw(benchmark::State& state)
{
    const auto sectors = static_cast<size_t>(state.range(0));
    const std::vector<std::string> labels(kNames.begin(), kNames.begin() + static_cast<long>(sectors));
    std::vector<double> values;
    for (size_t i = 0; i < sectors; ++i) {
        values.push_back(static_cast<double>(1000 / (i + 1)));
    }
    const auto path = (std::filesystem::temp_directory_path() / "zarn-bench-chart.png").string();
    PieChart3D chart;
    for (auto _ : state) {
        chart.Draw(path, "", labels, values);
    }
    std::filesystem::remove(path);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PieChartDraw)->Arg(2)->Arg(9)->Unit(benchmark::kMillisecond);

void BM_PieChartDrawPng(benchmark::State& state)
{
    const auto sectors = static_cast<size_t>(state.range(0));
    const std::vector<std::string> labels(kNames.begin(), kNames.begin() + static_cast<long>(sectors));
    std::vector<double> values;
    for (size_t i = 0; i < sectors; ++i) {
        values.push_back(static_cast<double>(1000 / (i + 1)));
    }
    PieChart3D chart;
    for (auto _ : state) {
        benchmark::DoNotOptimize(chart.DrawPng("", labels, values));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PieChartDrawPng)->Arg(2)->Arg(9)->Unit(benchmark::kMillisecond);

}  // namespace
