// The logger thread exists at most once per process, so its whole life is
// one test in a program of its own.
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

using fwk::Logger;
using testsupport::ReadLines;

// Errors are written at once, but never ahead of the lines logged before
// them: the file keeps the order in which things happened.
TEST(LoggerAsyncTest, QueueDrainsInOrderAndErrorsAreWrittenAtOnceAfterEarlierLines)
{
    testsupport::TempDir dir;
    Logger::SetSettings(dir.Path(), 0, false, false);
    Logger::CreateThread(true);

    constexpr int kQueued = 500;
    for (int i = 0; i < kQueued; ++i) {
        Logger::Log(3, "queued %d", i);
    }
    Logger::Log(5, "urgent");
    // The caller wrote the error line itself before Log returned, after
    // every line queued before it.
    auto lines = ReadLines(fwk::LogFile::GetFileName());
    const auto urgent = std::find(lines.begin(), lines.end(), "Error: urgent");
    ASSERT_NE(urgent, lines.end());
    EXPECT_EQ(std::count_if(lines.begin(), urgent, [](const std::string& line) {
                  return line.rfind("Info: queued ", 0) == 0;
              }),
              kQueued);
    Logger::Log(3, "after urgent");
    Logger::LogSync(3, "synchronous");
    lines = ReadLines(fwk::LogFile::GetFileName());
    const auto after = std::find(lines.begin(), lines.end(), "Info: after urgent");
    ASSERT_NE(after, lines.end());
    EXPECT_EQ(std::next(after) == lines.end() ? "" : *std::next(after), "Info: synchronous");

    Logger::DestroyThread();
    Logger::Log(3, "after destroy");
    lines = ReadLines(fwk::LogFile::GetFileName());
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Info: after destroy");

    std::vector<std::string> queued;
    for (const auto& line : lines) {
        if (line.rfind("Info: queued ", 0) == 0) {
            queued.push_back(line);
        }
    }
    ASSERT_EQ(queued.size(), static_cast<size_t>(kQueued));
    for (int i = 0; i < kQueued; ++i) {
        EXPECT_EQ(queued[i], "Info: queued " + std::to_string(i));
    }
    for (const char* expected : {"Info: Logger::ObjectThreadMethod - start", "Info: Logger::ObjectThreadMethod - end",
                                 "Info: Logger::DestroyThread - end"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    }
}
