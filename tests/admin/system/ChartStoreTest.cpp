// The monitor's charts held in memory under the name of their content: the
// newest ones are found, an older one is gone, and a chart kept again is
// the newest once more.

#include "admin/system/ChartStore.h"
#include "framework/MD5.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Images of this run only: the store lives as long as the process.
std::string ChartImage(int number)
{
    static int run = 0;
    static const int thisRun = ++run;
    return "image " + std::to_string(thisRun) + "/" + std::to_string(number);
}

TEST(ChartStoreTest, HoldsTheNewestChartsUnderTheirContentsName)
{
    const std::string first = ChartStore::Keep(ChartImage(0));
    EXPECT_EQ(first, MD5Hex(ChartImage(0)));
    EXPECT_EQ(ChartStore::Find(first), ChartImage(0));
    EXPECT_FALSE(ChartStore::Find(MD5Hex("never kept")).has_value());
    EXPECT_FALSE(ChartStore::Find("").has_value());

    // Kept again, the first chart is the newest: the next ones push out the
    // second instead.
    const std::string second = ChartStore::Keep(ChartImage(1));
    for (size_t i = 2; i < ChartStore::kKept; ++i) {
        ChartStore::Keep(ChartImage(static_cast<int>(i)));
    }
    EXPECT_EQ(ChartStore::Keep(ChartImage(0)), first);
    ChartStore::Keep(ChartImage(100));
    EXPECT_EQ(ChartStore::Find(first), ChartImage(0));
    EXPECT_FALSE(ChartStore::Find(second).has_value());
    EXPECT_EQ(ChartStore::Find(MD5Hex(ChartImage(100))), ChartImage(100));
}

TEST(ChartStoreTest, PagesDrawingAtOnceNeverGetAnotherPagesChart)
{
    // Each thread keeps its charts and looks each up at once, while the
    // others keep theirs: a chart may have been pushed out meanwhile, but
    // a name never gives other bytes than its own.
    std::vector<std::thread> pages;
    std::vector<int> wrong(4, 0);
    for (size_t t = 0; t < wrong.size(); ++t) {
        pages.emplace_back([t, &wrong] {
            for (int i = 0; i < 200; ++i) {
                const std::string image = ChartImage(1000 * static_cast<int>(t + 1) + i);
                const std::optional<std::string> found = ChartStore::Find(ChartStore::Keep(image));
                wrong[t] += found && *found != image ? 1 : 0;
            }
        });
    }
    for (std::thread& page : pages) {
        page.join();
    }
    for (const int count : wrong) {
        EXPECT_EQ(count, 0);
    }
    const std::string last = ChartImage(5000);
    EXPECT_EQ(ChartStore::Find(ChartStore::Keep(last)), last);
}

}  // namespace
