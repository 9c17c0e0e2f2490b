// The command line of the real zarn program: the service-control switches
// against a fake systemctl that records its calls, the unit file that
// "/register" writes, "/quiet", and arguments that are not switches.

#include "tests/support/BoundedWait.h"
#include "tests/support/LogMessages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/support/ZarnProcess.h"

#include <csignal>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

namespace {

constexpr auto kStartLimit = testsupport::kHangGuard;
constexpr auto kStopLimit = 2 * testsupport::kHangGuard;

// Records each call; "is-active" answers from the file "active", which
// "start" fills and "stop" empties; a file "fail-<command>" makes that
// command fail. Shell built-ins only: PATH holds nothing else.
constexpr const char* kFakeSystemctl = R"(#!/bin/sh
echo "$*" >> "@DIR@systemctl.log"
if [ -f "@DIR@fail-$1" ]; then exit 1; fi
case "$1" in
  is-active) state=; [ -f "@DIR@active" ] && read -r state < "@DIR@active"; [ "$state" = yes ]; exit $? ;;
  start) echo yes > "@DIR@active" ;;
  stop) echo no > "@DIR@active" ;;
esac
exit 0
)";

// Calls reads exactly two entries from each of these groups, so a group must keep that length. A
// stop first asks whether the unit is active. With --no-block, systemctl queues the job and
// returns without waiting for it to finish.
const char* const kStopCalls[] = {"is-active --quiet zarn.service", "stop --no-block zarn.service"};
const char* const kUnregisterCalls[] = {"disable zarn.service", "daemon-reload"};
// The reload comes first so that systemd knows the newly written unit by the time it is enabled.
const char* const kRegisterCalls[] = {"daemon-reload", "enable zarn.service"};
const char* const kStartCalls[] = {"is-active --quiet zarn.service", "start --no-block zarn.service"};

// Gives each test its own folder with a database folder, a unit folder, a settings file that names
// them and a fake systemctl. Run starts the real program with PATH pointing at that fake or at an
// empty folder. Tests then compare the exit status, the output, the unit file and the calls the
// fake logged. The unit file and the file "active" are the service state that carries over from
// one run to the next.
class CommandLineTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(m_dir.File("db"));
        std::filesystem::create_directory(UnitFolder());
        std::filesystem::create_directory(m_dir.File("bin"));
        std::filesystem::create_directory(m_dir.File("empty-bin"));
        WriteSettings(UnitFolder());
        std::string script = kFakeSystemctl;
        // Every "@DIR@" becomes the test folder's path, and 5 is the length of that mark. The
        // script puts file names directly behind the mark, so the path has to end in a slash for
        // the log to land where SystemctlCalls reads it.
        for (size_t at = script.find("@DIR@"); at != std::string::npos; at = script.find("@DIR@", at)) {
            script.replace(at, 5, m_dir.Path());
        }
        testsupport::WriteFile(m_dir.File("bin/systemctl"), script);
        // Without the execute bits, a search of PATH could not run the script.
        chmod(m_dir.File("bin/systemctl").c_str(), 0755);
    }

    // Control actions alone meet no time-out; the unit's stop time is made
    // of the shipped ones.
    void WriteSettings(const std::string& unitFolder)
    {
        // The unit folder is a parameter so that a test can name one that does not exist.
        testsupport::WriteFile(SettingsFile(), "logging=" + m_dir.Path() + "\ndatabase_location=" +
                                                   m_dir.File("db/") + "\nservice_unit_dir=" + unitFolder + "\n" +
                                                   testsupport::kFastHashSettings);
    }

    std::string SettingsFile() const { return m_dir.File("zarn.conf"); }
    std::string UnitFolder() const { return m_dir.File("units/"); }
    std::string UnitFile() const { return UnitFolder() + "zarn.service"; }

    testsupport::ProcessResult Run(const std::vector<std::string>& arguments, bool withSystemctl = true)
    {
        return testsupport::RunZarn(SettingsFile(), arguments, Environment(withSystemctl));
    }

    testsupport::Environment Environment(bool withSystemctl) const
    {
        // The empty folder makes systemctl impossible to find through PATH even on a machine that
        // has a real one.
        return {{"PATH", m_dir.File(withSystemctl ? "bin" : "empty-bin")}};
    }

    // The fake creates the log on its first call. A run that never reaches systemctl leaves no
    // file, and tests expect an empty list then.
    std::vector<std::string> SystemctlCalls() const { return testsupport::ReadLines(m_dir.File("systemctl.log")); }

    // A unit file at the configured place is what makes the service count as registered, and its
    // content does not matter here. Without the file "active", the fake's is-active leaves its
    // state empty and exits with 1, so the service counts as stopped.
    void MakeRegistered(bool active)
    {
        testsupport::WriteFile(UnitFile(), "[Unit]\n");
        if (active) {
            testsupport::WriteFile(m_dir.File("active"), "yes\n");
        }
    }

    testsupport::TempDir m_dir;
};

// Joins the groups in the order given into one flat list, which is compared with the log line by
// line. For example, Calls({kStopCalls, kStartCalls}) gives four entries: is-active, stop,
// is-active, start.
std::vector<std::string> Calls(std::initializer_list<const char* const*> groups)
{
    std::vector<std::string> calls;
    for (const char* const* group : groups) {
        calls.push_back(group[0]);
        calls.push_back(group[1]);
    }
    return calls;
}

// A control run writes nothing on standard output (a script that calls it
// reads nothing there), whatever its actions.
TEST_F(CommandLineTest, ControlActionsRunStopUnregisterRegisterStartWhateverTheirOrder)
{
    // A case marked as registered also starts out active, because the loop calls
    // MakeRegistered(true). The stop cases need this, as a stop of an inactive service fails.
    struct Case {
        std::vector<std::string> arguments;
        bool registered;
        std::vector<std::string> calls;
    };
    // The expected calls follow the fixed order and not the arguments: "/start /register
    // /unregister /stop" still gives stop, unregister, register, start. In the stop and start case
    // the fake writes "no" on stop, so the second is-active fails and the start may go ahead.
    const Case cases[] = {
        {{"/register"}, false, Calls({kRegisterCalls})},
        {{"/register", "/start"}, false, Calls({kRegisterCalls, kStartCalls})},
        {{"/start", "/register"}, false, Calls({kRegisterCalls, kStartCalls})},
        {{"/start", "/register", "/unregister", "/stop"},
         true,
         Calls({kStopCalls, kUnregisterCalls, kRegisterCalls, kStartCalls})},
        {{"/unregister", "/stop"}, true, Calls({kStopCalls, kUnregisterCalls})},
        {{"/stop", "/start"}, true, Calls({kStopCalls, kStartCalls})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // The cases share one folder and the fake appends to its log, so calls, unit or active
        // state left by one case would change the next one's result.
        std::filesystem::remove(m_dir.File("systemctl.log"));
        std::filesystem::remove(UnitFile());
        std::filesystem::remove(m_dir.File("active"));
        if (c.registered) {
            MakeRegistered(true);
        }

        const auto result = Run(c.arguments);

        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        EXPECT_THAT(SystemctlCalls(), ElementsAreArray(c.calls));
        EXPECT_EQ(result.standardOutput, "");
    }
}

TEST_F(CommandLineTest, ControlRunNeitherStartsNorOpensTheDatabase)
{
    // "/console" asks for a normal run, but a control action beside it takes precedence: the unit
    // is written and the service itself never starts.
    const auto result = Run({"/console", "/register"});

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_TRUE(std::filesystem::exists(UnitFile()));
    EXPECT_FALSE(std::filesystem::exists(m_dir.File("db/zarn.db")));
    EXPECT_THAT(testsupport::ReadLogMessages(m_dir.Path()), Not(testing::Contains("Info: Initialising database....")));
}

TEST_F(CommandLineTest, RegisterWritesTheUnitFile)
{
    // An older unit is replaced whole.
    testsupport::WriteFile(UnitFile(), "[Unit]\nDescription=old\nExecStart=/old/zarn\n");

    const auto result = Run({"/register"});

    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    // ExecStart is expected to hold the program's absolute path with links resolved, so the test
    // binary's path is resolved the same way before comparing.
    const std::string program = std::filesystem::canonical(testsupport::ZarnBinary()).string();
    // Comparing the whole text also shows that neither the old description nor the old ExecStart
    // line survives. ZARN_SETTINGS carries the settings path of the registering run into the
    // service.
    EXPECT_EQ(testsupport::ReadFile(UnitFile()),
              "[Unit]\n"
              "Description=The core Brevanta Enterprise Server processing engine\n"
              "After=network-online.target\n"
              "Wants=network-online.target\n"
              "\n[Service]\n"
              "Type=simple\n"
              "Environment=\"ZARN_SETTINGS=" +
                  SettingsFile() +
                  "\"\n"
                  "ExecStart=\"" +
                  program +
                  "\"\n"
                  "Restart=on-failure\n"
                  "RestartSec=5\n"
                  "TimeoutStopSec=970\n"
                  "\n[Install]\n"
                  "WantedBy=multi-user.target\n");
    // The mask 0777 drops the file type bits from st_mode. The remaining 0644 lets everyone read
    // the unit but only its owner write it.
    struct stat status {};
    ASSERT_EQ(stat(UnitFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    // Nothing may be left beside the finished unit under the ".new" name.
    EXPECT_FALSE(std::filesystem::exists(UnitFile() + ".new"));
}

// systemd kills a service whose stop outlasts the unit's stop time-out: the
// unit gives the bound the program keeps itself, the wait for mail under way
// and six MTA time-outs for a delivery's steps before its end of data, the
// step under way then (at the longest a connect's 120 s and its greeting),
// the reply to the end of data, and 30 s for the rest.
TEST_F(CommandLineTest, TheUnitLetsAStopTakeAsLongAsTheSettingsAllow)
{
    struct Case {
        const char* settings;
        const char* timeout;
    };
    // The second case adds 0.5 s of waiting, 6 steps of 1 s, 121 s for a connect and its greeting,
    // 2 s for the last reply and 30 s for the rest. That makes 159.5 s, rounded up to 160. The
    // third adds 30, 360, 180, 1200 and 30 s, which is 1800. The first sets none of these values
    // and so checks the defaults.
    const Case cases[] = {
        {"", "TimeoutStopSec=970\n"},
        {"mta_timeout=1000\nmta_data_done_timeout=2000\nsmtp_shutdown_wait=500\n", "TimeoutStopSec=160\n"},
        {"mta_timeout=60000\nmta_data_done_timeout=1200000\nsmtp_shutdown_wait=30000\n", "TimeoutStopSec=1800\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        // The settings are written out here because each case appends lines of its own. The unit
        // needs no removal between cases, since "/register" replaces it.
        testsupport::WriteFile(SettingsFile(), "logging=" + m_dir.Path() + "\ndatabase_location=" + m_dir.File("db/") +
                                                   "\nservice_unit_dir=" + UnitFolder() + "\n" +
                                                   testsupport::kFastHashSettings + c.settings);
        const auto result = Run({"/register"});
        ASSERT_EQ(result.exitStatus, 0) << result.standardError;
        // Starting the match at the preceding RestartSec line and ending it with a line break pins
        // the whole time-out line, so a longer number cannot pass.
        EXPECT_THAT(testsupport::ReadFile(UnitFile()), HasSubstr("\nRestartSec=5\n" + std::string(c.timeout)));
    }
}

TEST_F(CommandLineTest, WithoutSystemctlRegisterWritesTheUnitAndSaysSo)
{
    const auto result = Run({"/register"}, false);

    // A missing systemctl is no failure for "/register": the unit is still written, and the
    // message tells the user that it is not enabled. Starting and stopping without systemctl do
    // fail, as the failure table below shows.
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(std::filesystem::exists(UnitFile()));
    EXPECT_THAT(result.standardError, HasSubstr("systemctl not found: wrote " + UnitFile() + " but did not enable it"));
}

TEST_F(CommandLineTest, UnregisterRemovesTheUnitAndIgnoresAMissingOne)
{
    // The service is registered but inactive, and the expected calls hold no is-active or stop:
    // unregistering alone does not stop anything.
    MakeRegistered(false);
    const auto removed = Run({"/unregister"});
    EXPECT_EQ(removed.exitStatus, 0) << removed.standardError;
    EXPECT_FALSE(std::filesystem::exists(UnitFile()));
    EXPECT_THAT(SystemctlCalls(), ElementsAreArray(Calls({kUnregisterCalls})));

    // Clearing the log lets the second run be judged by its own calls. With the unit already gone
    // it makes none and still exits with 0.
    std::filesystem::remove(m_dir.File("systemctl.log"));
    const auto again = Run({"/unregister"});
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_THAT(again.standardError, Not(HasSubstr("Fatal error")));
    EXPECT_THAT(SystemctlCalls(), IsEmpty());
}

TEST_F(CommandLineTest, FailedActionsExitWithTheirCodeAndStopTheRest)
{
    // One failing run: the state it starts from, the systemctl command made to fail, if any, and
    // the status and message it must end with.
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool registered;
        bool active;
        bool withSystemctl;
        const char* failingCommand;  // nullptr: none
        int exitStatus;
        const char* message;
    };
    // A missing unit gives 3, a start of a running service 4 and a stop of a stopped one 5. A
    // systemctl command that fails or cannot be found gives 1.
    const Case cases[] = {
        {"start unknown", {"/start"}, false, false, true, nullptr, 3, "The specified service does not exist"},
        {"stop unknown", {"/stop"}, false, false, true, nullptr, 3, "The specified service does not exist"},
        {"start running", {"/start"}, true, true, true, nullptr, 4, "The specified service is already running"},
        {"stop stopped", {"/stop"}, true, false, true, nullptr, 5, "The specified service is not currently running"},
        {"start fails", {"/start"}, true, false, true, "start", 1,
         "systemctl start --no-block zarn.service failed with exit status 1"},
        {"enable fails", {"/register"}, false, false, true, "enable", 1,
         "systemctl enable zarn.service failed with exit status 1"},
        {"start without systemctl", {"/start"}, true, false, false, nullptr, 1,
         "systemctl not found: cannot start zarn.service"},
        {"stop without systemctl", {"/stop"}, true, true, false, nullptr, 1,
         "systemctl not found: cannot stop zarn.service"},
        // The failed stop ends the run: start is never tried.
        {"stop then start", {"/start", "/stop"}, false, false, true, nullptr, 3,
         "The specified service does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(m_dir.File("systemctl.log"));
        std::filesystem::remove(m_dir.File("active"));
        std::filesystem::remove(UnitFile());
        // These are the commands the table makes fail. A case that fails another one needs it
        // added here, or its marker file would still be there for the cases after it.
        for (const char* command : {"start", "enable"}) {
            std::filesystem::remove(m_dir.File(std::string("fail-") + command));
        }
        if (c.registered) {
            MakeRegistered(c.active);
        }
        if (c.failingCommand != nullptr) {
            testsupport::WriteFile(m_dir.File(std::string("fail-") + c.failingCommand), "");
        }

        // Both runs use the same state without a reset. This works because these failures leave
        // the state that decides the outcome unchanged: the fake, for example, exits on its fail
        // file before it would write "active". "/quiet" removes the message but not the exit
        // status.
        for (const bool quiet : {false, true}) {
            auto arguments = c.arguments;
            if (quiet) {
                arguments.push_back("/quiet");
            }
            const auto result = Run(arguments, c.withSystemctl);
            EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardError;
            if (quiet) {
                EXPECT_THAT(result.standardError, Not(HasSubstr(c.message)));
            } else {
                EXPECT_THAT(result.standardError, HasSubstr(std::string("Fatal error: ") + c.message));
            }
        }
        // Only the case with both "/start" and "/stop" has more than one argument of its own,
        // since "/quiet" was added to a copy. The check covers the calls of both runs together.
        if (c.arguments.size() > 1) {
            EXPECT_THAT(SystemctlCalls(), Not(testing::Contains("start --no-block zarn.service")));
        }
    }
}

TEST_F(CommandLineTest, RegisterIntoAMissingFolderFails)
{
    WriteSettings(m_dir.File("no-such-folder/"));
    const auto result = Run({"/register"});

    // The status 6 is distinct from the 1 of a failed systemctl command. The empty call list shows
    // that a unit which cannot be written ends the run before any reload or enable.
    EXPECT_EQ(result.exitStatus, 6);
    EXPECT_THAT(result.standardError, HasSubstr("Fatal error: CreateService failed: " + m_dir.File("no-such-folder/")));
    EXPECT_THAT(SystemctlCalls(), IsEmpty());
}

// Anything but the exact switches runs nothing, not even with a switch
// beside it: the usage text, and a status that says the call failed.
TEST_F(CommandLineTest, UnrecognisedArgumentsGetTheUsageAndRunNothing)
{
    // Switches are matched with their exact case and leading slash, so "/Register" and "-register"
    // are refused. The pairs show that one wrong argument also cancels the valid switch before it.
    const std::vector<std::vector<std::string>> commandLines = {
        {"--help"}, {"/bogus"}, {"/Register"}, {"/REGISTER"}, {"register"}, {"-register"},
        {"/registerx"}, {"/Console"}, {"--console"}, {"/console", "/bogus"}, {"/register", "extra"}};
    for (const auto& arguments : commandLines) {
        // The lists hold at most two arguments, so front and back name the whole command line.
        SCOPED_TRACE(arguments.front() + (arguments.size() > 1 ? " " + arguments.back() : ""));
        const testsupport::ProcessResult result = Run(arguments);
        EXPECT_EQ(result.exitStatus, 2);
        EXPECT_THAT(result.standardError, testing::StartsWith("usage: zarn [/console]"));
        EXPECT_FALSE(std::filesystem::exists(UnitFile()));
        EXPECT_THAT(SystemctlCalls(), IsEmpty());
        EXPECT_TRUE(std::filesystem::is_empty(m_dir.File("db"))) << "no database was opened";
    }
    // The usage needs no settings file.
    const testsupport::ProcessResult bare = testsupport::RunZarn(m_dir.File("absent.conf"), {"--help"});
    // The settings path names a file that was never created, so the arguments must be judged
    // before the settings are read.
    EXPECT_EQ(bare.exitStatus, 2);
    EXPECT_THAT(bare.standardError, HasSubstr("/unregister"));
}

}  // namespace
