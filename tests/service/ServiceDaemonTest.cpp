/*
 * Tests the service base class without systemd: parsing of switches, the text of the unit file,
 * stop controls, and the path of Run through Initialise, waiting and Shutdown. FakeService
 * supplies the start-up result and counts calls, and InputPipe decides when a console run sees the
 * end of its input. The stop controls act on the process-wide ServiceStopSemaphore, so the order
 * of calls matters where its state is checked.
 */
#include "service/ServiceDaemon.h"
#include "service/ServiceException.h"
#include "framework/StdException.h"

#include <array>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// A service whose start-up does what the test asks and that counts its calls.
class FakeService : public ServiceDaemon {
public:
    explicit FakeService(std::function<bool()> initialise)
        : ServiceDaemon("zarn-test", "zarn-test", "Test", "Test service"), m_initialise(std::move(initialise))
    {
    }

    bool Initialise() override
    {
        // Counted before the start-up function runs, so that a start which throws is counted too.
        ++initialiseCalls;
        return m_initialise();
    }
    bool Shutdown() override
    {
        // Counted before the possible throw, so a test can tell a swallowed exception from a call
        // that never happened.
        ++shutdownCalls;
        if (shutdownThrows) {
            throw std::runtime_error("shutdown failed");
        }
        return true;
    }

    int initialiseCalls = 0;
    int shutdownCalls = 0;
    bool shutdownThrows = false;

private:
    std::function<bool()> m_initialise;
};

// Standard input replaced by a pipe for the test's lifetime.
class InputPipe {
public:
    // Keeps a copy of the real standard input and puts the pipe's read end in its place. The
    // original read handle is closed because standard input now refers to the same end. That
    // leaves m_writeEnd as the only write handle here, and closing it is what gives the reader its
    // end of input.
    InputPipe()
    {
        std::array<int, 2> handles{};
        if (pipe(handles.data()) != 0) {
            throw std::runtime_error("pipe failed");
        }
        m_savedInput = dup(STDIN_FILENO);
        dup2(handles[0], STDIN_FILENO);
        close(handles[0]);
        m_writeEnd = handles[1];
    }
    ~InputPipe()
    {
        CloseWriteEnd();
        // Puts the saved input back under its old number, which also closes the pipe's read end,
        // and then drops the extra copy.
        dup2(m_savedInput, STDIN_FILENO);
        close(m_savedInput);
    }
    void CloseWriteEnd()
    {
        // The value -1 marks the end as closed. The destructor calls this again after a test has
        // closed it, and must not close a number that may by then belong to another file.
        if (m_writeEnd >= 0) {
            close(m_writeEnd);
            m_writeEnd = -1;
        }
    }
    // The tests write before anything reads, so the text has to fit into the pipe's buffer or the
    // write would block.
    void Write(const std::string& text) { ASSERT_EQ(write(m_writeEnd, text.data(), text.size()), ssize_t(text.size())); }

private:
    int m_savedInput = -1;
    int m_writeEnd = -1;
};

TEST(ServiceDaemonTest, SwitchesAreExactAndCaseSensitive)
{
    using Flag = bool ServiceDaemon::Switches::*;
    struct Case {
        const char* argument;
        // A pointer to the member of Switches that this argument must set.
        Flag flag;  // nullptr: not recognised
    };
    const Case cases[] = {
        {"/console", &ServiceDaemon::Switches::console},
        {"/quiet", &ServiceDaemon::Switches::quiet},
        {"/register", &ServiceDaemon::Switches::registerService},
        {"/unregister", &ServiceDaemon::Switches::unregisterService},
        {"/start", &ServiceDaemon::Switches::start},
        {"/stop", &ServiceDaemon::Switches::stop},
        {"/debug", &ServiceDaemon::Switches::debug},
        {"/Console", nullptr},
        {"/DEBUG", nullptr},
        {"/register ", nullptr},
        {"register", nullptr},
        {"-start", nullptr},
        {"/stopp", nullptr},
        {"", nullptr},
    };
    // Every flag is checked for every argument, so a switch that also set a second flag would
    // fail. A new switch has to be added here to be covered.
    const Flag allFlags[] = {&ServiceDaemon::Switches::console,           &ServiceDaemon::Switches::quiet,
                             &ServiceDaemon::Switches::registerService,   &ServiceDaemon::Switches::unregisterService,
                             &ServiceDaemon::Switches::start,             &ServiceDaemon::Switches::stop,
                             &ServiceDaemon::Switches::debug};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const auto switches = ServiceDaemon::ParseSwitches({c.argument});
        for (const Flag flag : allFlags) {
            EXPECT_EQ(switches.*flag, flag == c.flag);
        }
        // An argument that is not recognised ends up in skipped instead of raising an error.
        EXPECT_EQ(switches.skipped.size(), c.flag == nullptr ? 1u : 0u);
    }
}

TEST(ServiceDaemonTest, OnlyTheFourControlSwitchesMakeAControlRun)
{
    EXPECT_FALSE(ServiceDaemon::ParseSwitches({"/console", "/quiet", "/debug", "other"}).HasControlAction());
    for (const char* control : {"/register", "/unregister", "/start", "/stop"}) {
        EXPECT_TRUE(ServiceDaemon::ParseSwitches({"/console", control}).HasControlAction()) << control;
    }
    // Skipped arguments keep the order they were given in.
    EXPECT_THAT(ServiceDaemon::ParseSwitches({"a", "/console", "b"}).skipped, ElementsAre("a", "b"));
}

TEST(ServiceDaemonTest, UnitValuesAreQuotedSoSystemdReadsThemLiterally)
{
    const std::string text =
        ServiceDaemon::UnitFileText("100% \"spam\" free", "/opt/my zarn/$HOME/a\\b%n", "/etc/zarn/50% \"x\".conf",
                                    std::chrono::seconds(90));

    // A description stands unquoted, so its quotation marks stay as they are. Only the percent
    // sign is doubled, as systemd would otherwise read it as the start of a specifier.
    EXPECT_THAT(text, HasSubstr("\nDescription=100%% \"spam\" free\n"));
    // In the quoted ExecStart value a dollar sign is doubled against variable expansion and a
    // backslash against escapes, so "$HOME" becomes "$$HOME" and "a\b" becomes "a\\b".
    EXPECT_THAT(text, HasSubstr("\nExecStart=\"/opt/my zarn/$$HOME/a\\\\b%%n\"\n"));
    EXPECT_THAT(text, HasSubstr("\nEnvironment=\"ZARN_SETTINGS=/etc/zarn/50%% \\\"x\\\".conf\"\n"));
    // With an empty settings path the Environment line is left out altogether.
    EXPECT_THAT(ServiceDaemon::UnitFileText("d", "/usr/sbin/zarn", "", std::chrono::seconds(90)), testing::Not(HasSubstr("Environment=")));
}

TEST(ServiceDaemonTest, UnitValuesWithControlCharactersAreRefused)
{
    // A line break would let the value add lines of its own to a root unit.
    const char* const values[] = {"/tmp/x\n[Service]\nExecStartPre=/bin/evil", "/tmp/x\r", "/tmp/\tx"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        // Puts the bad value in turn into the description, the program path and the settings path,
        // while the other two stay valid. Each of them must be refused by itself.
        for (int field = 0; field < 3; ++field) {
            try {
                (void)ServiceDaemon::UnitFileText(field == 0 ? value : "d", field == 1 ? value : "/usr/sbin/zarn",
                                                  field == 2 ? value : "/etc/zarn/zarn.conf", std::chrono::seconds(90));
                ADD_FAILURE() << "accepted in field " << field;
            } catch (const ServiceException& e) {
                EXPECT_EQ(e.GetErrorCode(), ServiceException::kCreateFailed);
            }
        }
    }
}

TEST(ServiceDaemonTest, OnlyStopAndShutdownControlsStopTheService)
{
    // These controls come first because the shutdown control below leaves the semaphore stopped,
    // after which a wrong reaction to them could not be seen.
    for (const int ignored : {0, 2, 3, 4, 6, 0x80}) {
        ServiceDaemon::ControlHandler(ignored);
        EXPECT_FALSE(ServiceStopSemaphore.IsStopped()) << ignored;
    }
    ServiceDaemon::ControlHandler(ServiceDaemon::kControlShutdown);
    EXPECT_TRUE(ServiceStopSemaphore.IsStopped());
}

TEST(ServiceDaemonTest, StopControlStopsTheService)
{
    ServiceDaemon::ControlHandler(ServiceDaemon::kControlStop);
    EXPECT_TRUE(ServiceStopSemaphore.IsStopped());
}

TEST(ServiceDaemonTest, CallInitialiseTurnsEveryFailureIntoFalse)
{
    // The four ways to fail are a plain false, the program's own exception, a standard one and a
    // thrown int. The int is no exception object, so only a catch-all handler can stop it.
    const std::function<bool()> starts[] = {
        [] { return false; },
        []() -> bool { throw StdException("no database"); },
        []() -> bool { throw std::runtime_error("standard"); },
        []() -> bool { throw 42; },
    };
    for (const auto& start : starts) {
        FakeService service(start);
        EXPECT_FALSE(service.CallInitialise());
    }
    FakeService good([] { return true; });
    EXPECT_TRUE(good.CallInitialise());
}

// A reason that carries more lines (an SQL error's statement) is said in
// one line on standard error.
TEST(ServiceDaemonTest, AFailedStartIsSaidInOneLine)
{
    FakeService service([]() -> bool { throw StdException("the reason\n   sql: PRAGMA journal_mode=WAL;"); });
    testing::internal::CaptureStderr();
    EXPECT_FALSE(service.CallInitialise());
    // The message ends at the reason's first line break, so the "sql:" line does not reach
    // standard error.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Start-up failed: the reason\n");
}

TEST(ServiceDaemonTest, CallShutdownSwallowsExceptions)
{
    FakeService service([] { return true; });
    service.shutdownThrows = true;
    EXPECT_NO_THROW(service.CallShutdown());
    EXPECT_EQ(service.shutdownCalls, 1);
}

TEST(ServiceDaemonTest, ConsoleRunReadsInputToItsEnd)
{
    InputPipe input;
    input.Write("some text the service does not read as commands\n");
    // With the write end closed, the run reads the text and then meets the end of input, which
    // ends it normally. If it stayed open, Run would keep waiting.
    input.CloseWriteEnd();
    FakeService service([] { return true; });

    EXPECT_EQ(service.Run({"/console"}), 0);
    EXPECT_FALSE(service.IsServiceMode());
    EXPECT_EQ(service.initialiseCalls, 1);
    EXPECT_EQ(service.shutdownCalls, 1);
}

TEST(ServiceDaemonTest, FailedConsoleStartShutsDownWithoutReadingInput)
{
    // The input stays open: reading it would never end.
    InputPipe input;
    FakeService service([] { return false; });

    // Shutdown runs even though the start failed, and the start-up status is still what Run
    // returns.
    EXPECT_EQ(service.Run({"/console", "/debug"}), ServiceDaemon::kStartupFailedStatus);
    EXPECT_TRUE(service.IsDebug());
    EXPECT_EQ(service.shutdownCalls, 1);
}

TEST(ServiceDaemonTest, StopSignalDuringStartUpStopsTheServiceOnceStarted)
{
    // The signal comes while Initialise runs; the run must still end.
    FakeService service([] {
        // The process signals itself, so the stop request arrives before the service has begun to
        // wait. It has to be remembered until then, or Run would never return.
        kill(getpid(), SIGTERM);
        return true;
    });

    // Without "/console" the run is in service mode, where a signal ends it and not the end of
    // input.
    EXPECT_EQ(service.Run({}), 0);
    EXPECT_TRUE(service.IsServiceMode());
    EXPECT_EQ(service.shutdownCalls, 1);
}

TEST(ServiceDaemonTest, FailedServiceStartShutsDownAndExitsNonZero)
{
    FakeService service([]() -> bool { throw StdException("no database"); });

    // An exception from Initialise must lead to the same status and the same single Shutdown call
    // as a start that returns false.
    EXPECT_EQ(service.Run({}), ServiceDaemon::kStartupFailedStatus);
    EXPECT_EQ(service.shutdownCalls, 1);
}

}  // namespace
