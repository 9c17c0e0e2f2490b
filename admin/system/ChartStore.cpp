#include "admin/system/ChartStore.h"

#include "framework/MD5.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <utility>

namespace {

struct Held {
    std::mutex lock;
    std::deque<std::pair<std::string, std::string>> charts;  // name, image; oldest first
};

Held& TheCharts()
{
    static Held held;
    return held;
}

}  // namespace

std::string ChartStore::Keep(const std::string& png)
{
    std::string name = MD5Hex(png);
    Held& held = TheCharts();
    const std::lock_guard<std::mutex> guard(held.lock);
    std::erase_if(held.charts, [&name](const auto& chart) { return chart.first == name; });
    held.charts.emplace_back(name, png);
    while (held.charts.size() > kKept) {
        held.charts.pop_front();
    }
    return name;
}

std::optional<std::string> ChartStore::Find(const std::string& name)
{
    Held& held = TheCharts();
    const std::lock_guard<std::mutex> guard(held.lock);
    const auto found = std::find_if(held.charts.begin(), held.charts.end(),
                                    [&name](const auto& chart) { return chart.first == name; });
    if (found == held.charts.end()) {
        return std::nullopt;
    }
    return found->second;
}
