/*
 * Runs the real program with "/console" and checks what a start leaves behind: the settings in the
 * day's log, or an error that names the settings file when it is missing. Each test has a
 * temporary folder of its own, and the log is read only after the program has ended.
 */
#include "framework/DateTime.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/support/ZarnProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::HasSubstr;
using testing::Not;

TEST(MainTest, LogsTheSettingsAtStart)
{
    testsupport::TempDir dir;
    const std::string settings = dir.File("zarn.conf");
    testsupport::WriteFile(settings, "logging=" + dir.Path() +
                                         "\nlog_level=3\nsmtp_password=secret\ntest_proxy_port=0\ntest_web_port=0\n"
                                         "database_location=" +
                                         dir.Path() + "\n" + testsupport::kTestSettings);
    const auto result = testsupport::RunZarn(settings, {"/console"});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // The log file is named after the current date, inside the folder that "logging" sets.
    const std::string log = testsupport::ReadFile(dir.Path() + fwk::DateTime::Now().ToDateString() + ".log");
    EXPECT_THAT(log, HasSubstr("Info: starting zarn version 3.0.0.21 {W}"));
    EXPECT_THAT(log, HasSubstr("Info: log_level::3"));
    // "secret" is the value given to smtp_password above: settings are logged, but this value must
    // not appear.
    EXPECT_THAT(log, Not(HasSubstr("secret")));
}

TEST(MainTest, MissingSettingsFileEndsWithAClearMessage)
{
    testsupport::TempDir dir;
    const auto result = testsupport::RunZarn(dir.File("absent.conf"), {"/console"});
    EXPECT_NE(result.exitStatus, 0);
    // The message has to contain the full path, so that the user sees which file was looked for.
    EXPECT_THAT(result.standardError, HasSubstr(dir.File("absent.conf")));
}
