#include "framework/LogFile.h"
#include "framework/LogInstance.h"
#include "framework/Logger.h"
#include "framework/DateTime.h"
#include "framework/Regex.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/HeldClock.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <vector>

using fwk::Logger;
using testsupport::ReadLines;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

class LoggerTest : public testing::Test {
protected:
    void SetUp() override { Logger::SetSettings(m_dir.Path(), 0, true, true); }
    void TearDown() override
    {
        Logger::SetSyslogMode(false);
        Logger::SetConsoleEcho(false);
        Logger::SetSettings("", 1, true, true);
    }

    std::vector<std::string> Lines() const { return ReadLines(fwk::LogFile::GetFileName()); }

    testsupport::TempDir m_dir;
};

// A descriptor of this process names the file.
bool HeldOpen(const std::string& path)
{
    const std::filesystem::path wanted = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == wanted) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST_F(LoggerTest, LineHasTimeThreadIdLevelAndMessage)
{
    Logger::Log(fwk::kLogInfo, "hello %s %d", "world", 42);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    const Regex form(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \[[ \d]{2}\d+\] Info: hello world 42$)");
    EXPECT_TRUE(form.IsMatch(lines[0])) << lines[0];
    EXPECT_THAT(lines[0], HasSubstr("[" + std::to_string(ThreadedObject::CurrentThreadId()) + "]"));
}

TEST_F(LoggerTest, FileIsNamedByTodaysDate)
{
    EXPECT_EQ(fwk::LogFile::GetFileName(), m_dir.Path() + fwk::DateTime::Now().ToDateString() + ".log");
}

TEST_F(LoggerTest, LevelNamesAndFiltering)
{
    Logger::SetSettings(m_dir.Path(), 2, false, false);
    Logger::Log(1, "dropped");
    Logger::Log(-1, "dropped too");
    Logger::Log(2, "tracking");
    Logger::Log(3, "info");
    Logger::Log(4, "warning");
    Logger::Log(5, "error");
    Logger::Log(7, "no prefix");
    EXPECT_THAT(Lines(), ElementsAre("Tracking: tracking", "Info: info", "Warning: warning", "Error: error",
                                     "no prefix"));
    Logger::SetMinimumLevel(0);
    Logger::Log(0, "thread");
    Logger::Log(1, "debug");
    EXPECT_EQ(Lines().back(), "Debug: debug");
    EXPECT_EQ(Lines()[Lines().size() - 2], "DebugThread: thread");
}

TEST_F(LoggerTest, NothingIsWrittenWithoutDirectory)
{
    Logger::SetSettings("", 0, true, true);
    Logger::Log(5, "lost");
    Logger::LogSync(5, "lost");
    Logger::SetSettings(m_dir.Path(), 0, true, true);
    EXPECT_TRUE(Lines().empty());
}

TEST_F(LoggerTest, ThreadIdWithoutTimestamp)
{
    Logger::SetSettings(m_dir.Path(), 0, false, true);
    Logger::Log(3, "x");
    const Regex form(R"(^\[[ \d]{2}\d+\] Info: x$)");
    EXPECT_TRUE(form.IsMatch(Lines().at(0))) << Lines().at(0);
}

TEST_F(LoggerTest, SyslogModeWritesNoFileAndEchoesBareLines)
{
    Logger::SetSyslogMode(true);
    Logger::SetConsoleEcho(true);
    testing::internal::CaptureStdout();
    Logger::Log(3, "to the console");
    const std::string echoed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(echoed, "Info: to the console\n");
    EXPECT_TRUE(Lines().empty());
}

TEST_F(LoggerTest, LongMessageIsCut)
{
    Logger::SetSettings(m_dir.Path(), 0, false, false);
    const std::string longText(5000, 'm');
    Logger::Log(7, "%s", longText.c_str());
    EXPECT_EQ(Lines().at(0), std::string(Logger::kMessageBufferSize - 1, 'm'));
}

TEST_F(LoggerTest, UnwritableDirectoryLosesLinesQuietly)
{
    // A file where the folder should be: no folder can be made there, for
    // root too.
    const std::string blocker = m_dir.Path() + "blocked";
    const std::string folder = blocker + "/logs/";
    testsupport::WriteFile(blocker, "not a folder");
    Logger::SetSettings(folder, 0, false, false);
    testing::internal::CaptureStderr();
    Logger::Log(fwk::kLogError, "lost error");
    Logger::Log(fwk::kLogInfo, "lost info");
    Logger::LogSync(fwk::kLogInfo, "lost sync");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "");
    EXPECT_FALSE(std::filesystem::exists(folder));

    std::filesystem::remove(blocker);
    std::filesystem::create_directories(folder);
    Logger::Log(fwk::kLogInfo, "later");
    Logger::Log(fwk::kLogError, "and later");
    EXPECT_EQ(fwk::LogFile::GetFileName().rfind(folder, 0), 0u);
    EXPECT_THAT(Lines(), ElementsAre("Info: later", "Error: and later"));
}

TEST_F(LoggerTest, LogInstanceLogsStartAndEnd)
{
    Logger::SetSettings(m_dir.Path(), 0, false, false);
    {
        fwk::LogInstance scope("Class::Method", 3);
        Logger::Log(3, "inside");
    }
    EXPECT_THAT(Lines(), ElementsAre("Info: Class::Method - Start", "Info: inside", "Info: Class::Method - End"));
}

TEST_F(LoggerTest, ConcurrentThreadsLoseAndInterleaveNothing)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 500;
    Logger::SetSettings(m_dir.Path(), 0, false, false);
    const std::string padding(300, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &padding] {
            for (int i = 0; i < kLines; ++i) {
                Logger::Log(3, "t%d-%d %s", t, i, padding.c_str());
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
    std::set<std::string> seen;
    std::vector<int> nextPerThread(kThreads, 0);
    for (const auto& line : lines) {
        int thread = -1;
        int index = -1;
        int consumed = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "Info: t%d-%d %n", &thread, &index, &consumed), 2) << line;
        ASSERT_TRUE(thread >= 0 && thread < kThreads) << line;
        ASSERT_EQ(line.substr(static_cast<size_t>(consumed)), padding) << line;
        EXPECT_EQ(index, nextPerThread[thread]++) << "lines of one thread keep their order";
        seen.insert(line);
    }
    EXPECT_EQ(seen.size(), lines.size());
}

TEST_F(LoggerTest, ARemovedLogFolderIsMadeAgainAndSaidOnceOnStandardError)
{
    const std::string folder = m_dir.Path() + "logs/deeper/";
    std::filesystem::create_directories(folder);
    Logger::SetSettings(folder, 0, false, false);
    Logger::Log(3, "before");
    std::filesystem::remove_all(m_dir.Path() + "logs/");

    // Lines written before the next check go to the removed file; the
    // folder is back once a line finds the file gone.
    testing::internal::CaptureStderr();
    const auto limit = std::chrono::steady_clock::now() + testsupport::kHangGuard;
    int line = 0;
    while (!std::filesystem::exists(folder) && std::chrono::steady_clock::now() < limit) {
        Logger::Log(3, "after %d", line++);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Logger::Log(3, "later");
    Logger::Log(3, "and later");
    const std::string said = testing::internal::GetCapturedStderr();

    ASSERT_TRUE(std::filesystem::exists(folder));
    EXPECT_THAT(Lines(), ElementsAre(HasSubstr("Info: after "), "Info: later", "Info: and later"));
    EXPECT_EQ(said, "LogFile - the log folder " + folder + " was missing and has been made again\n");
    struct stat status {};
    ASSERT_EQ(stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}

// The first file of a log finds its folder missing on a new machine: made,
// not "made again"; that is said only of a folder gone since a file was
// written in it.
TEST_F(LoggerTest, AMissingLogFolderIsSaidToBeMadeAndAVanishedOneMadeAgain)
{
    const std::string folder = m_dir.Path() + "new/log/";
    const std::string path = folder + "day.log";
    fwk::LogFile file;
    const std::pair<const char*, const char*> opens[] = {
        {"first file", " was missing and has been made\n"},
        {"folder removed since", " was missing and has been made again\n"},
    };
    for (const auto& [name, said] : opens) {
        std::filesystem::remove_all(m_dir.Path() + "new/");
        testing::internal::CaptureStderr();
        file.Open(path);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "LogFile - the log folder " + folder + said) << name;
        EXPECT_TRUE(std::filesystem::exists(path)) << name;
    }
}

TEST_F(LoggerTest, TheFileStaysOpenAndLinesFollowItWhenRotationTakesItAway)
{
    struct Case {
        const char* name;
        bool moved;  // else removed
    };
    for (const Case& c : {Case{"moved away", true}, Case{"removed", false}}) {
        SCOPED_TRACE(c.name);
        testsupport::HeldClock clock;
        testsupport::TempDir dir;
        Logger::SetSettings(dir.Path(), 0, false, false);
        Logger::Log(3, "before");
        const std::string path = fwk::LogFile::GetFileName();
        EXPECT_TRUE(HeldOpen(path)) << "the file is opened again for every line";
        const std::string rotated = path + ".1";
        if (c.moved) {
            std::filesystem::rename(path, rotated);
        } else {
            std::filesystem::remove(path);
        }
        // Lines written before the next check still go to the old file.
        clock.Advance(fwk::LogFile::kCheckInterval - std::chrono::milliseconds(1));
        Logger::Log(3, "before the check");
        EXPECT_FALSE(std::filesystem::exists(path));
        clock.Advance(std::chrono::milliseconds(1));
        Logger::Log(3, "after");
        Logger::Log(3, "and later");
        EXPECT_THAT(ReadLines(path), ElementsAre("Info: after", "Info: and later"));
        if (c.moved) {
            EXPECT_THAT(ReadLines(rotated), ElementsAre("Info: before", "Info: before the check"));
        }
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u);
    }
}
