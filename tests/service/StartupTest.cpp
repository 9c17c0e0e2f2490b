// The real zarn program started and stopped: console runs ended by the end
// of standard input, service runs ended by a signal, and a start-up that
// cannot open its database.

#include "database/DatabaseUpgrade.h"
#include "database/SqlLite.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/LogMessages.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/TmpfsMount.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/support/ZarnProcess.h"

#include <csignal>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <utility>
#include <ctime>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testing::HasSubstr;
using testing::Not;

namespace {

constexpr auto kStartLimit = testsupport::kHangGuard;
constexpr auto kStopLimit = 2 * testsupport::kHangGuard;

const std::vector<std::string> kStartupMessages = {
    "Info: starting zarn version 3.0.0.21 {W}",
    "Info: environment....",
    "Info: Initialising database....",
    "Info: Initialising WebManager....",
    "Info: Starting StatThread....",
    "Info: Starting DigestReportThread....",
    "Info: Starting FilterManagerThreads....",
    "Info: Started MTA proxy....",
    "Info: Starting HouseKeepingTask....",
    "Info: Initialising Auto-reporting....",
};

// The mail port is closed first: no session is taken while the rest stops.
const std::vector<std::string> kShutdownMessages = {
    "Info: Shutdown MTA proxy....",
    "Info: Shutdown DigestReportThread....",
    "Info: Shutdown Auto-reporting....",
    "Info: Shutdown HouseKeepingTask....",
    "Info: Shutdown WebManager....",
    "Info: Shutdown FilterManagerThreads....",
    "Info: Shutdown StatThread....",
    "Info: Close database....",
    "Info: Ending ZARN....",
};

// Lines that said nothing true of this system or of a cloud service that is off.
const std::vector<std::string> kNoiseMessages = {
    "Info: Successfully initialised windows sockets....",
    "Info: De-register windows sockets....",
    "Info: Checking authentication",
};

std::vector<std::string> Joined(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class StartupTest : public testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directory(DatabaseFolder()); }

    std::string LogFolder() const { return m_dir.Path(); }
    std::string DatabaseFolder() const { return m_dir.File("db/"); }
    std::string SettingsFile() const { return m_dir.File("zarn.conf"); }

    void WriteSettings(const std::string& extra = "", const std::string& databaseFolder = "")
    {
        // Any free port: tests run side by side, each on a new database.
        testsupport::WriteFile(SettingsFile(), "logging=" + LogFolder() + "\nlog_level=3\ntest_proxy_port=0\n" +
                                                   "test_web_port=0\ndatabase_location=" +
                                                   (databaseFolder.empty() ? DatabaseFolder() : databaseFolder) +
                                                   "\n" + testsupport::kTestSettings + extra);
    }

    std::vector<std::string> Messages() const { return testsupport::ReadLogMessages(LogFolder()); }

    void ExpectInOrder(const std::vector<std::string>& wanted) const
    {
        std::string missing;
        EXPECT_TRUE(testsupport::ContainsInOrder(Messages(), wanted, missing))
            << "not logged in order: " << missing << "\n"
            << testing::PrintToString(Messages());
    }

    void ExpectLoggedOnce(const std::string& message) const
    {
        const auto messages = Messages();
        EXPECT_EQ(std::count(messages.begin(), messages.end(), message), 1) << message;
    }

    testsupport::TempDir m_dir;
};

// Shows that nothing has ended the program so far: two signals that it
// logs and ignores, the second sent once the first was logged. A stop it
// was asked for before them (an earlier signal, the end of its input
// read along with the first) is acted on before the second is taken, so
// the second would never be logged.
void ExpectRunsOn(testsupport::ZarnProcess& process, const std::string& logFolder)
{
    for (const auto& [number, name] : {std::pair{SIGUSR1, "SIGUSR1"}, std::pair{SIGUSR2, "SIGUSR2"}}) {
        process.Signal(number);
        ASSERT_TRUE(testsupport::WaitForLogMessage(logFolder, std::string("(") + name + ") from process", kStartLimit))
            << name;
    }
    EXPECT_FALSE(process.WaitForExit(std::chrono::milliseconds(0)).has_value());
}

// One value of the configure table of the database the program made.
std::string ConfigureValue(const std::string& databaseFile, const std::string& name)
{
    sqlite3* handle = nullptr;
    std::string value = "<unreadable>";
    if (sqlite3_open_v2(databaseFile.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle, "select value from configure where name = ?;", -1, &statement, nullptr) ==
            SQLITE_OK) {
            sqlite3_bind_text(statement, 1, name.c_str(), -1, SQLITE_TRANSIENT);
            value = sqlite3_step(statement) == SQLITE_ROW
                        ? reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))
                        : "<missing>";
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(handle);
    return value;
}

void SetConfigureValue(const std::string& databaseFile, const std::string& name, const std::string& value)
{
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open_v2(databaseFile.c_str(), &handle, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(handle, "update configure set value = ? where name = ?;", -1, &statement, nullptr),
              SQLITE_OK);
    sqlite3_bind_text(statement, 1, value.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_finalize(statement);
    EXPECT_EQ(sqlite3_changes(handle), 1);
    sqlite3_close(handle);
}

// The names in a folder, sorted.
std::set<std::string> FolderNames(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

size_t Occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

TEST_F(StartupTest, ConsoleRunStartsCreatesTheDatabaseAndStopsAtTheEndOfInput)
{
    WriteSettings();
    const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    ExpectInOrder(Joined(kStartupMessages, kShutdownMessages));
    for (const std::string& message : Joined(kStartupMessages, kShutdownMessages)) {
        ExpectLoggedOnce(message);
    }
    for (const std::string& message : kNoiseMessages) {
        EXPECT_THAT(Messages(), Not(testing::Contains(message)));
    }
    const std::string database = DatabaseFolder() + "zarn.db";
    ASSERT_TRUE(std::filesystem::exists(database));
    EXPECT_EQ(ConfigureValue(database, "proxy_port"), "25");
    // Seeded with the settings file's iteration count.
    EXPECT_THAT(ConfigureValue(database, "admin_password"), testing::StartsWith("pbkdf2-sha256$1000$"));
    EXPECT_THAT(Messages(), testing::Contains("Info: Create database - " + database));
}

TEST_F(StartupTest, SecondStartOpensTheExistingDatabase)
{
    WriteSettings();
    ASSERT_EQ(testsupport::RunZarn(SettingsFile(), {"/console"}).exitStatus, 0);
    const auto second = testsupport::RunZarn(SettingsFile(), {"/console"});

    EXPECT_EQ(second.exitStatus, 0) << second.standardError;
    const auto messages = Messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.rfind("Info: Create database - ", 0) == 0; }),
              1);
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Info: Ending ZARN...."), 2);
}

TEST_F(StartupTest, SettingsThatChangeThePathStillLogEveryLineInOrder)
{
    const char* variants[] = {
        "log_async=0\n",
        "log_async=1\n",
        "maxProcessThreads=0\n",
        "maxProcessThreads=4\n",
        "maxProcessThreads=-2\n",
    };
    for (const char* variant : variants) {
        SCOPED_TRACE(variant);
        testsupport::TempDir run;
        std::filesystem::create_directory(run.File("db"));
        testsupport::WriteFile(run.File("zarn.conf"), "logging=" + run.Path() + "\ntest_proxy_port=0\ndatabase_location=" +
                                                          run.File("db/") + "\n" + testsupport::kTestSettings +
                                                          variant);
        const auto result = testsupport::RunZarn(run.File("zarn.conf"), {"/console"});
        EXPECT_EQ(result.exitStatus, 0) << result.standardError;
        std::string missing;
        EXPECT_TRUE(testsupport::ContainsInOrder(testsupport::ReadLogMessages(run.Path()),
                                                 Joined(kStartupMessages, kShutdownMessages), missing))
            << missing;
    }
}

TEST_F(StartupTest, ANumberBeyondAnIntIsWarnedOfOnceAtStart)
{
    // A reader that wrapped would take -1: no SPF check could ask anything.
    WriteSettings("spf_timeout=4294967295\n");
    const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    ExpectLoggedOnce("Warning: Config::LogSettings - spf_timeout=\"4294967295\" is out of the integer range: the "
                     "default 10000 applies");
    ExpectInOrder({"Info: environment....", "Info: spf_timeout::4294967295",
                   "Warning: Config::LogSettings - spf_timeout=\"4294967295\" is out of the integer range: the "
                   "default 10000 applies",
                   "Info: Initialising database...."});
}

// A start with no MTA answering at the configured address says so once, on
// the console and in the log, rather than leaving every mail's 451 to say
// it; an MTA that greets hears the check's QUIT and no word is said. Each
// run stops once the check has its answer: a stop before leaves the check.
TEST_F(StartupTest, AStartWithNoMTAAnsweringSaysSoOnceOnTheConsoleAndInTheLog)
{
    WriteSettings();
    ASSERT_EQ(testsupport::RunZarn(SettingsFile(), {"/console"}).exitStatus, 0);
    testsupport::FakeSMTPServer mta;
    SetConfigureValue(DatabaseFolder() + "zarn.db", "mta_port", mta.PortText());
    const std::string warning =
        "no MTA answers at 127.0.0.1:" + mta.PortText() + ": mail is deferred (451) until one does";
    const auto runUntil = [&](const std::function<bool()>& answered) {
        // The check is on here, unlike in the tests whose fake MTA counts connections.
        testsupport::ZarnProcess process(SettingsFile(), {"/console"}, testsupport::kWithMtaCheck);
        EXPECT_TRUE(testsupport::WaitUntil(answered));
        process.CloseInput();
        const std::optional<int> status = process.WaitForExit(kStopLimit);
        return testsupport::ProcessResult{status.value_or(-1), process.StandardError(), process.StandardOutput()};
    };
    const auto logged = [&](const std::string& message) {
        return [this, message] {
            const auto messages = Messages();
            return std::find(messages.begin(), messages.end(), message) != messages.end();
        };
    };

    mta.SetDown(true);
    const auto down = runUntil(logged("Warning: OrvikPro::Initialise - " + warning));
    EXPECT_EQ(down.exitStatus, 0) << down.standardError;
    EXPECT_EQ(Occurrences(down.standardError, "Warning: " + warning + "\n"), 1) << down.standardError;
    ExpectLoggedOnce("Warning: OrvikPro::Initialise - " + warning);

    mta.SetDown(false);
    const auto up = runUntil([&] { return !mta.Lines().empty(); });
    EXPECT_EQ(up.exitStatus, 0) << up.standardError;
    EXPECT_THAT(up.standardError, Not(HasSubstr("no MTA answers")));
    ExpectLoggedOnce("Warning: OrvikPro::Initialise - " + warning);
    EXPECT_EQ(mta.Lines(), std::vector<std::string>{"QUIT"});

    // An MTA that greets the gateway with a refusal takes no mail from it.
    mta.SetGreeting("554 5.7.1 gateway.test not welcome here");
    const std::string refusal = "the MTA at 127.0.0.1:" + mta.PortText() +
                                " refuses the gateway (554 5.7.1 gateway.test not welcome here): mail is deferred "
                                "(451) until it greets it with 220";
    const auto refused = runUntil(logged("Warning: OrvikPro::Initialise - " + refusal));
    EXPECT_EQ(refused.exitStatus, 0) << refused.standardError;
    EXPECT_EQ(Occurrences(refused.standardError, "Warning: " + refusal + "\n"), 1) << refused.standardError;
    ExpectLoggedOnce("Warning: OrvikPro::Initialise - " + refusal);
}

// A stop while the start's MTA check still waits for the MTA, whether its
// connect hangs (the MTA's listener takes no more connections) or the MTA
// never greets: the check is left, as a delivery's hanging connect is, and
// the log says so. The check's time-out lies beyond the stop's hang guard:
// a stop that waited for it would not end.
TEST_F(StartupTest, AStopLeavesTheStartsMTACheckThatHasNoAnswerYet)
{
    struct Case {
        const char* name;
        bool accepted;  // else the listener's queue is full: the connect hangs
    };
    const Case cases[] = {{"the connect hangs", false}, {"the MTA never greets", true}};
    WriteSettings("mta_timeout=" + std::to_string(10 * testsupport::kHangGuardMs) + "\n");
    ASSERT_EQ(testsupport::RunZarn(SettingsFile(), {"/console"}).exitStatus, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A backlog of 0 queues one connection: the one made here.
        testsupport::LoopbackListener mta("127.0.0.1", 0, c.accepted ? 16 : 0);
        const testsupport::UniqueFd queued =
            c.accepted ? testsupport::UniqueFd() : testsupport::ConnectTo("127.0.0.1", mta.Port());
        SetConfigureValue(DatabaseFolder() + "zarn.db", "mta_port", mta.PortText());
        const size_t logged = Messages().size();
        testsupport::ZarnProcess process(SettingsFile(), {"/console"}, testsupport::kWithMtaCheck);
        testsupport::UniqueFd silent;
        if (c.accepted) {
            silent = mta.Accept();
            ASSERT_TRUE(silent.IsValid());
        }
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            const std::vector<std::string> messages = Messages();
            return std::find(messages.begin() + static_cast<long>(std::min(logged, messages.size())), messages.end(),
                             "Info: Initialising Auto-reporting....") != messages.end();
        }));

        process.CloseInput();
        const std::optional<int> status = process.WaitForExit(kStopLimit);

        ASSERT_TRUE(status.has_value()) << "the stop waits for the check";
        EXPECT_EQ(*status, 0) << process.StandardError();
        EXPECT_THAT(process.StandardError(), Not(HasSubstr("no MTA answers")));
        const std::vector<std::string> messages = Messages();
        std::string missing;
        EXPECT_TRUE(testsupport::ContainsInOrder(
            std::vector<std::string>(messages.begin() + static_cast<long>(logged), messages.end()),
            {"Info: Shutdown MTA proxy....",
             "Info: Shutdown MTA proxy - the MTA check at 127.0.0.1:" + mta.PortText() +
                 " had no answer yet and is left: the stop does not wait for it",
             "Info: Ending ZARN...."},
            missing))
            << missing;
    }
}

TEST_F(StartupTest, DatabaseFolderThatCannotHoldTheDatabaseFailsTheStart)
{
    // A regular file where the folder should be: unwritable for root too.
    testsupport::WriteFile(m_dir.File("not-a-folder"), "");
    std::vector<std::string> folders = {m_dir.File("not-a-folder/"), m_dir.File("not-a-folder/db/")};
    if (geteuid() != 0) {
        const std::string readOnly = m_dir.File("read-only/");
        std::filesystem::create_directory(readOnly);
        chmod(readOnly.c_str(), 0500);
        folders.push_back(readOnly);
    }
    for (const std::string& folder : folders) {
        SCOPED_TRACE(folder);
        testsupport::TempDir logs;
        testsupport::WriteFile(SettingsFile(), "logging=" + logs.Path() + "\ndatabase_location=" + folder + "\n");

        const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

        EXPECT_NE(result.exitStatus, 0);
        EXPECT_THAT(result.standardError, HasSubstr("Start-up failed"));
        EXPECT_THAT(result.standardError, HasSubstr(folder));
        // The reason is on the console, not only in the log.
        EXPECT_THAT(result.standardError, HasSubstr("Not a directory"));
        EXPECT_FALSE(std::filesystem::exists(folder + "zarn.db"));
        const auto messages = testsupport::ReadLogMessages(logs.Path());
        std::string missing;
        // The shutdown still runs, harmlessly, over what never started.
        EXPECT_TRUE(testsupport::ContainsInOrder(
            messages, Joined({"Info: Initialising database...."}, kShutdownMessages), missing))
            << missing;
        EXPECT_THAT(messages, Not(testing::Contains("Info: Initialising WebManager....")));
    }
}

// The TCP sockets the process listens on: its socket handles found among
// the listening entries of the machine's TCP tables.
size_t ListeningSockets(pid_t pid)
{
    std::set<std::string> inodes;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* folder = ::opendir(fds.c_str())) {
        while (const dirent* entry = ::readdir(folder)) {
            char target[256] = {};
            const ssize_t length = ::readlink((fds + "/" + entry->d_name).c_str(), target, sizeof(target) - 1);
            const std::string link(target, length > 0 ? static_cast<size_t>(length) : 0);
            if (link.rfind("socket:[", 0) == 0) {
                inodes.insert(link.substr(8, link.size() - 9));
            }
        }
        ::closedir(folder);
    }
    constexpr const char* kListening = "0A";
    size_t listening = 0;
    for (const char* tablePath : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream table(tablePath);
        std::string line;
        std::getline(table, line);  // the titles
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string field[10];
            for (std::string& value : field) {
                fields >> value;
            }
            if (field[3] == kListening && inodes.count(field[9]) != 0) {
                ++listening;
            }
        }
    }
    return listening;
}

// A file of the version before this program's: a current one without what
// the last upgrade step adds, packed so that no free page inside it leaves
// room for that step.
void MakeVersionBefore(const std::string& current, const std::string& older)
{
    ASSERT_TRUE(std::filesystem::copy_file(current, older));
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(older.c_str(), &handle), SQLITE_OK);
    std::vector<std::string> triggers;
    sqlite3_exec(
        handle, "select name from sqlite_master where type = 'trigger';",
        [](void* out, int, char** values, char**) {
            static_cast<std::vector<std::string>*>(out)->push_back(values[0]);
            return 0;
        },
        &triggers, nullptr);
    std::string sql;
    for (const std::string& trigger : triggers) {
        sql += "drop trigger \"" + trigger + "\";";
    }
    sql += "drop table list_change; update configure set value = '" +
           std::to_string(DatabaseUpgrade::kCurrentVersion - 1) + "' where name = 'database_version'; vacuum;";
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(handle);
    sqlite3_close(handle);
}

// What a start on a copy of the fixture on a disk of that size did.
struct DiskRun {
    std::optional<int> status;
    std::string standardError;
    size_t listening = 0;                // sockets seen listening while it ran
    std::vector<std::string> messages;  // logged by this start
};

// A full disk wherever the start meets it: a version-1 database with too
// little room to bring it to the program's layout (120 kB) or even to read
// it (72 kB: no room for its -wal and -shm files), a current one with no
// room for those files, a file one version old with room for its upgrade
// and none for the start's own rows after it, and no database yet on a disk
// too small to make it. The start ends before anything listens, with one
// line on standard error that names the file, the full disk and what to
// do; the log names the version the file stays at; the folder holds what
// it held, the file its rows and version. With room, the same folder
// serves a start, which upgrades or makes the file.
TEST_F(StartupTest, AFullDiskFailsTheStartSayingMakeRoomAndTheNextStartGoesOn)
{
    // The disk's size: given, or the file's and a little more, or the
    // least in which the start's upgrade step ends.
    enum class Room { kGiven, kLittleMore, kForTheUpgradeOnly };
    struct Case {
        const char* name;
        std::string fixture;  // copied in as the database; empty: none
        Room room;
        size_t bytes;                // the disk's size when given
        std::string version;         // the file's version after the refused start; empty: no file
        std::set<std::string> kept;  // kept beside it: a log of what the start committed
    };
    const std::string versionOne = m_dir.File("version-1.db");
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(versionOne.c_str(), &handle), SQLITE_OK);
    const std::string fixture = testsupport::ReadFile(std::string(ZARN_TEST_DATA_DIR) + "/database/version-1.sql");
    EXPECT_EQ(sqlite3_exec(handle, fixture.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(handle);
    WriteSettings();
    ASSERT_EQ(testsupport::RunZarn(SettingsFile(), {"/console"}).exitStatus, 0);
    const std::string current = m_dir.File("current.db");
    ASSERT_TRUE(std::filesystem::copy_file(DatabaseFolder() + "zarn.db", current));
    const std::string previous = m_dir.File("previous.db");
    MakeVersionBefore(current, previous);
    const std::string currentVersion = std::to_string(DatabaseUpgrade::kCurrentVersion);
    const std::string log = "zarn.db-wal";
    const std::string index = "zarn.db-shm";
    const Case cases[] = {
        {"an upgrade", versionOne, Room::kGiven, 120 * 1024, "1", {index, log}},
        {"the settings of an old file", versionOne, Room::kGiven, 72 * 1024, "1", {}},
        {"the settings of a current file", current, Room::kLittleMore, 0, currentVersion, {}},
        {"room for the upgrade, none after it", previous, Room::kForTheUpgradeOnly, 0, currentVersion, {index, log}},
        {"no file yet", "", Room::kGiven, 64 * 1024, "", {}},
    };
    // Less than SQLite's index of the write-ahead log takes.
    constexpr size_t kLittleRoom = 16 * 1024;
    constexpr size_t kPage = 4096;
    // Room for the upgrade and the start's rows many times over.
    constexpr size_t kRoomForTheStart = 1 << 20;
    constexpr size_t kPlenty = 16 << 20;
    int disks = 0;
    // A start on a disk of its own with a copy of the fixture; the disk is
    // left mounted for the caller when it passes one.
    const auto run = [&](const Case& c, size_t bytes, std::unique_ptr<testsupport::TmpfsMount>* keep) {
        DiskRun result;
        const std::string folder = m_dir.File("disk-" + std::to_string(disks++) + "/");
        auto disk = std::make_unique<testsupport::TmpfsMount>(folder, bytes);
        if (!disk->IsMounted()) {
            return result;
        }
        if (!c.fixture.empty()) {
            EXPECT_TRUE(std::filesystem::copy_file(c.fixture, folder + "zarn.db"));
        }
        WriteSettings("", folder);
        const size_t before = Messages().size();
        testsupport::ZarnProcess process(SettingsFile(), {"/console"});
        process.CloseInput();
        const auto limit = std::chrono::steady_clock::now() + kStopLimit;
        while (!result.status && std::chrono::steady_clock::now() < limit) {
            result.listening += ListeningSockets(process.Pid());
            result.status = process.WaitForExit(std::chrono::milliseconds(20));
        }
        result.standardError = process.StandardError();
        const std::vector<std::string> messages = Messages();
        result.messages.assign(messages.begin() + static_cast<long>(before), messages.end());
        if (keep != nullptr) {
            *keep = std::move(disk);
        }
        return result;
    };
    const std::string upgraded = "Info: DatabaseManager::UpgradeDatabase - version " +
                                 std::to_string(DatabaseUpgrade::kCurrentVersion - 1) + " to " + currentVersion +
                                 " done";
    const auto upgradeEnded = [&](const DiskRun& result) {
        return std::find(result.messages.begin(), result.messages.end(), upgraded) != result.messages.end();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t bytes = c.bytes;
        if (c.room == Room::kLittleMore) {
            bytes = std::filesystem::file_size(c.fixture) + kLittleRoom;
        } else if (c.room == Room::kForTheUpgradeOnly) {
            // Found as the least number of pages beyond the file's own in
            // which the upgrade ends: one page less, and it does not.
            size_t none = std::filesystem::file_size(c.fixture);
            size_t enough = none + kRoomForTheStart;
            const DiskRun roomy = run(c, enough, nullptr);
            if (!roomy.status) {
                GTEST_SKIP() << "mounting a file system is not permitted here";
            }
            ASSERT_TRUE(upgradeEnded(roomy)) << testing::PrintToString(roomy.messages);
            while (enough - none > kPage) {
                const size_t middle = none + (enough - none) / kPage / 2 * kPage;
                (upgradeEnded(run(c, middle, nullptr)) ? enough : none) = middle;
            }
            bytes = enough;
        }
        std::unique_ptr<testsupport::TmpfsMount> disk;
        const std::string folder = m_dir.File("disk-" + std::to_string(disks) + "/");
        const DiskRun failed = run(c, bytes, &disk);
        if (!disk) {
            GTEST_SKIP() << "mounting a file system is not permitted here";
        }
        const std::string database = folder + "zarn.db";

        ASSERT_TRUE(failed.status.has_value()) << "the program runs on";
        EXPECT_NE(*failed.status, 0);
        EXPECT_EQ(failed.listening, 0u);
        EXPECT_EQ(failed.standardError, "Start-up failed: OrvikPro::Initialise - database " + database +
                                            " cannot be used - its disk is full: make room on it, then start again "
                                            "(the next start goes on from where this one stopped)\n");
        for (const char* step : {"Info: Initialising WebManager....", "Info: Started MTA proxy...."}) {
            EXPECT_THAT(failed.messages, Not(testing::Contains(step)));
        }
        if (c.room == Room::kForTheUpgradeOnly) {
            EXPECT_TRUE(upgradeEnded(failed)) << "the upgrade did not end";
        }
        if (!c.version.empty()) {
            EXPECT_THAT(failed.messages,
                        testing::Contains(HasSubstr("the file stays at version " + c.version + ":")));
        }
        std::set<std::string> namesAfter = c.fixture.empty() ? std::set<std::string>{} : std::set<std::string>{"zarn.db"};
        namesAfter.insert(c.kept.begin(), c.kept.end());
        EXPECT_EQ(FolderNames(folder), namesAfter);

        // Read with room: a reader of the file needs its -shm too.
        ASSERT_TRUE(disk->Resize(kPlenty));
        if (!c.version.empty()) {
            EXPECT_EQ(ConfigureValue(database, "database_version"), c.version);
        }
        EXPECT_EQ(testsupport::RunZarn(SettingsFile(), {"/console"}).exitStatus, 0);
        EXPECT_EQ(ConfigureValue(database, "database_version"), currentVersion);
    }
}

TEST_F(StartupTest, ServiceRunStopsOnSignal)
{
    for (const int stopSignal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(stopSignal);
        testsupport::TempDir run;
        std::filesystem::create_directory(run.File("db"));
        testsupport::WriteFile(run.File("zarn.conf"),
                               "logging=" + run.Path() + "\ntest_proxy_port=0\ndatabase_location=" + run.File("db/") +
                                   "\n" + testsupport::kTestSettings);
        testsupport::ZarnProcess process(run.File("zarn.conf"), {});
        ASSERT_TRUE(testsupport::WaitForLogMessage(run.Path(), "Initialising Auto-reporting....", kStartLimit));
        // A service does not stop when its input ends.
        process.CloseInput();
        ExpectRunsOn(process, run.Path());

        process.Signal(stopSignal);

        EXPECT_EQ(process.WaitForExit(kStopLimit), std::optional<int>(0)) << process.StandardError();
        std::string missing;
        EXPECT_TRUE(testsupport::ContainsInOrder(testsupport::ReadLogMessages(run.Path()),
                                                 Joined(kStartupMessages, kShutdownMessages), missing))
            << missing;
    }
}

TEST_F(StartupTest, ConsoleRunIgnoresTheTerminationSignal)
{
    WriteSettings();
    testsupport::ZarnProcess process(SettingsFile(), {"/console"});
    ASSERT_TRUE(testsupport::WaitForLogMessage(LogFolder(), "Initialising Auto-reporting....", kStartLimit));

    process.Signal(SIGTERM);
    process.Signal(SIGINT);
    ExpectRunsOn(process, LogFolder());

    process.CloseInput();
    EXPECT_EQ(process.WaitForExit(kStopLimit), std::optional<int>(0));
    ExpectInOrder(kShutdownMessages);
}

// The signals that people and tools send out of habit (SIGHUP to reopen a
// log, Ctrl-\ on a console, the user signals) would end the program at
// once, without the orderly stop: each is logged and changes nothing, and
// the program still stops in order when asked. (A hang-up stops a console
// run in order: see the shutdown tests.)
TEST_F(StartupTest, SignalsSentOutOfHabitAreLoggedAndIgnored)
{
    struct Case {
        bool console;
        std::vector<std::pair<int, const char*>> signals;
    };
    const Case cases[] = {
        {true, {{SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGQUIT, "SIGQUIT"}}},
        {false, {{SIGHUP, "SIGHUP"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}, {SIGQUIT, "SIGQUIT"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.console ? "console" : "service");
        testsupport::TempDir run;
        std::filesystem::create_directory(run.File("db"));
        testsupport::WriteFile(run.File("zarn.conf"),
                               "logging=" + run.Path() + "\ntest_proxy_port=0\ndatabase_location=" + run.File("db/") +
                                   "\n" + testsupport::kTestSettings);
        testsupport::ZarnProcess process(run.File("zarn.conf"),
                                         c.console ? std::vector<std::string>{"/console"} : std::vector<std::string>{});
        ASSERT_TRUE(testsupport::WaitForLogMessage(run.Path(), "Initialising Auto-reporting....", kStartLimit));
        for (const auto& [number, name] : c.signals) {
            SCOPED_TRACE(name);
            process.Signal(number);
            ASSERT_TRUE(testsupport::WaitForLogMessage(run.Path(), std::string("(") + name + ") from process",
                                                       kStartLimit));
        }
        EXPECT_FALSE(process.WaitForExit(std::chrono::milliseconds(0)).has_value());

        if (c.console) {
            process.CloseInput();
        } else {
            process.Signal(SIGTERM);
        }
        EXPECT_EQ(process.WaitForExit(kStopLimit), std::optional<int>(0)) << process.StandardError();
        std::string missing;
        EXPECT_TRUE(testsupport::ContainsInOrder(testsupport::ReadLogMessages(run.Path()), kShutdownMessages, missing))
            << missing;
    }
}

TEST_F(StartupTest, DebugEchoesEveryLogLineOnStandardOutput)
{
    WriteSettings();
    testsupport::ZarnProcess process(SettingsFile(), {"/debug", "/console"});
    process.CloseInput();
    ASSERT_EQ(process.WaitForExit(kStopLimit), std::optional<int>(0));

    const std::string output = process.StandardOutput();
    std::vector<std::string> lines;
    for (const auto& entry : std::filesystem::directory_iterator(LogFolder())) {
        if (entry.path().extension() == ".log") {
            for (const std::string& line : testsupport::ReadLines(entry.path().string())) {
                lines.push_back(line);
            }
        }
    }
    ASSERT_FALSE(lines.empty());
    for (const std::string& line : lines) {
        EXPECT_THAT(output, HasSubstr(line + "\n"));
    }
}

// Only the start line, which says where mail is taken and relayed to and
// where the pages are: here the defaults of a new database, whose open
// set-up wizard has its code said first.
TEST_F(StartupTest, WithoutDebugOnlyTheStartLineIsWritten)
{
    WriteSettings();
    testsupport::ZarnProcess process(SettingsFile(), {"/console"});
    process.CloseInput();
    ASSERT_EQ(process.WaitForExit(kStopLimit), std::optional<int>(0));
    EXPECT_THAT(process.StandardOutput(),
                testing::MatchesRegex("zarn: the set-up wizard's set-up code for this run is [0-9a-f]{32}\n"
                                      "zarn: taking mail on \\*:[0-9]+, relaying to 127.0.0.1:26, pages on port "
                                      "[0-9]+ of every address\n\n"));
}

// With the pages up, a taken mail port is mended there: the program runs on
// and says why on standard error, in the log and on the status line.
TEST_F(StartupTest, ProxyPortInUseKeepsThePagesRunningNamingHostPortAndReason)
{
    testsupport::LoopbackListener taken;
    const uint16_t webPort = testsupport::UnusedPort();
    WriteSettings("test_proxy_port=" + taken.PortText() + "\ntest_web_port=" + std::to_string(webPort) + "\n");

    testsupport::ZarnProcess process(SettingsFile(), {"/console"});
    ASSERT_TRUE(testsupport::WaitForLogMessage(LogFolder(), "Initialising Auto-reporting....", kStartLimit));
    {
        const testsupport::UniqueFd page = testsupport::ConnectTo("127.0.0.1", webPort);
        ASSERT_TRUE(page.IsValid());
        ASSERT_TRUE(testsupport::SendText(page.Get(), "GET /Main.srv HTTP/1.1\r\nConnection: close\r\n\r\n"));
        EXPECT_THAT(testsupport::ReceiveUntilClosed(page.Get(), testsupport::kHangGuardMs),
                    HasSubstr("MTA proxy cannot listen on *:" + taken.PortText() + " - "));
    }
    // It ran on after the failed bind was on its status line; its stop
    // below is the orderly one (a failed start ends non-zero).
    EXPECT_FALSE(process.WaitForExit(std::chrono::milliseconds(0)).has_value());
    process.CloseInput();
    EXPECT_EQ(process.WaitForExit(kStopLimit), std::optional<int>(0));

    const std::string failure = "MTA proxy cannot listen on *:" + taken.PortText() + " - ";
    EXPECT_THAT(process.StandardError(), HasSubstr(failure));
    EXPECT_THAT(process.StandardError(), HasSubstr("Address already in use"));
    EXPECT_THAT(Messages(), testing::Contains(testing::AllOf(HasSubstr("Error: OrvikPro::Initialise - " + failure),
                                                             HasSubstr("Address already in use"))));
    EXPECT_THAT(Messages(), Not(testing::Contains("Info: Started MTA proxy....")));
    EXPECT_THAT(process.StandardOutput(), HasSubstr("zarn: taking no mail (the port could not be bound), relaying to "));
    ExpectInOrder(kShutdownMessages);
}

// Neither mail nor pages: nothing could mend the setting, so the start fails.
TEST_F(StartupTest, ProxyAndWebPortsInUseFailTheStartNamingHostPortAndReason)
{
    testsupport::LoopbackListener taken;
    testsupport::LoopbackListener takenWeb;
    WriteSettings("test_proxy_port=" + taken.PortText() + "\ntest_web_port=" + takenWeb.PortText() + "\n");

    const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

    EXPECT_NE(result.exitStatus, 0);
    EXPECT_THAT(result.standardError, HasSubstr("Start-up failed"));
    EXPECT_THAT(result.standardError, HasSubstr("cannot listen on *:" + taken.PortText() + " - "));
    EXPECT_THAT(result.standardError, HasSubstr("Address already in use"));
    EXPECT_THAT(Messages(), Not(testing::Contains("Info: Started MTA proxy....")));
    ExpectInOrder(kShutdownMessages);
}

// A file where a folder should be: unwritable for root too. The one line
// on standard error gives the true reason, and nothing claims a folder was made.
TEST_F(StartupTest, LogFolderThatCannotBeWrittenFailsTheStartWithTheTrueReason)
{
    testsupport::WriteFile(m_dir.File("not-a-folder"), "");
    for (const std::string& folder : {m_dir.File("not-a-folder/"), m_dir.File("not-a-folder/log/")}) {
        SCOPED_TRACE(folder);
        testsupport::WriteFile(SettingsFile(), "logging=" + folder + "\ntest_proxy_port=0\ndatabase_location=" +
                                                   DatabaseFolder() + "\n" + testsupport::kTestSettings);

        const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

        EXPECT_NE(result.exitStatus, 0);
        EXPECT_EQ(result.standardError, "Start-up failed: OrvikPro::Initialise - log folder " + folder +
                                            " cannot be written - Not a directory\n");
        EXPECT_FALSE(std::filesystem::exists(DatabaseFolder() + "zarn.db"));
    }
}

// The first start on a new machine: the log folder is made (owner only)
// and the start goes on, with every line in the new folder.
TEST_F(StartupTest, AMissingLogFolderIsMadeAndTheStartGoesOn)
{
    const std::string folder = m_dir.File("new/log/");
    testsupport::WriteFile(SettingsFile(), "logging=" + folder + "\ntest_proxy_port=0\ntest_web_port=0\n" +
                                               "database_location=" + DatabaseFolder() + "\n" +
                                               testsupport::kTestSettings);

    const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_THAT(result.standardError, Not(HasSubstr("Start-up failed")));
    EXPECT_EQ(Occurrences(result.standardError, "the log folder " + folder + " was missing and has been made\n"), 1)
        << result.standardError;
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    std::string missing;
    EXPECT_TRUE(testsupport::ContainsInOrder(testsupport::ReadLogMessages(folder),
                                             Joined(kStartupMessages, kShutdownMessages), missing))
        << missing;
    EXPECT_TRUE(std::filesystem::exists(DatabaseFolder() + "zarn.db"));
}

// The default database folder does not exist on a new machine: it is made
// as the log folder is (owner only) and the start goes on.
TEST_F(StartupTest, AMissingDatabaseFolderIsMadeOwnerOnlyAndTheStartGoesOn)
{
    const std::string folder = m_dir.File("new/db/");
    WriteSettings("", folder);

    const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(Occurrences(result.standardError, "the database folder " + folder + " was missing and has been made\n"),
              1)
        << result.standardError;
    for (const std::string& made : {m_dir.File("new"), folder}) {
        struct stat status {};
        ASSERT_EQ(::stat(made.c_str(), &status), 0) << made;
        EXPECT_EQ(status.st_mode & 0777, 0700u) << made;
    }
    EXPECT_TRUE(std::filesystem::exists(folder + "zarn.db"));
}

// The name a day's log file has, for a time.
std::string LogFileName(const std::string& folder, std::time_t when)
{
    std::tm local{};
    localtime_r(&when, &local);
    char day[16] = {};
    std::strftime(day, sizeof(day), "%Y-%m-%d", &local);
    return folder + day + ".log";
}

// A folder that takes files, where only the day's file cannot be written
// (a folder in its place: unwritable for root too): the file is named.
TEST_F(StartupTest, ALogFileThatCannotBeWrittenIsNamedNotItsFolder)
{
    // Today's and tomorrow's, so that the start may cross midnight.
    const std::time_t now = std::time(nullptr);
    const std::string today = LogFileName(LogFolder(), now);
    const std::string tomorrow = LogFileName(LogFolder(), now + 24 * 60 * 60);
    std::filesystem::create_directory(today);
    std::filesystem::create_directory(tomorrow);
    WriteSettings();

    const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

    EXPECT_NE(result.exitStatus, 0);
    const std::string said = result.standardError;
    EXPECT_TRUE(said == "Start-up failed: OrvikPro::Initialise - log file " + today +
                            " cannot be written - Is a directory\n" ||
                said == "Start-up failed: OrvikPro::Initialise - log file " + tomorrow +
                            " cannot be written - Is a directory\n")
        << said;
}

// A second start while the first runs finds its ports taken and fails: it
// writes no set-up code to the log they share, where the first one's is.
TEST_F(StartupTest, AFailedSecondStartWritesNoSetUpCode)
{
    const uint16_t proxyPort = testsupport::UnusedPort();
    const uint16_t webPort = testsupport::UnusedPort();
    WriteSettings("test_proxy_port=" + std::to_string(proxyPort) + "\ntest_web_port=" + std::to_string(webPort) + "\n");
    testsupport::ZarnProcess first(SettingsFile(), {"/console"});
    ASSERT_TRUE(testsupport::WaitForLogMessage(LogFolder(), "Initialising Auto-reporting....", kStartLimit));
    const auto codeLines = [this] {
        const auto messages = Messages();
        return std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
            return message.find("set-up code for this run is") != std::string::npos;
        });
    };
    ASSERT_EQ(codeLines(), 1);

    testsupport::ZarnProcess second(SettingsFile(), {"/console"});
    second.CloseInput();
    const std::optional<int> secondStatus = second.WaitForExit(kStopLimit);

    EXPECT_TRUE(secondStatus.has_value() && *secondStatus != 0) << second.StandardError();
    EXPECT_THAT(second.StandardError(), HasSubstr("Start-up failed"));
    EXPECT_THAT(second.StandardOutput(), Not(HasSubstr("set-up code")));
    first.CloseInput();
    EXPECT_EQ(first.WaitForExit(kStopLimit), std::optional<int>(0));
    EXPECT_EQ(codeLines(), 1);
}

// Started by hand, the operator reads the console: each settings Warning
// of the start is on standard error too, as in the log.
TEST_F(StartupTest, SettingsWarningsReachStandardErrorInConsoleMode)
{
    WriteSettings("max_smtp_chanel=4\nmax_smtp_channel=0\nuse_is_routable=yes\nqpv_port=70000\nlog_level=9\n"
                  "[extra]\nuse_is_routable=0\n");
    const std::vector<std::string> warnings = {
        "qpv_port=\"70000\" is not a port number from 1 to 65535: the default 4051 applies",
        "log_level=\"9\" is out of its bounds 0 to 5: the default 3 applies",
        "max_smtp_chanel is not a setting: did you mean max_smtp_channel?",
        "use_is_routable in [extra] has no effect there: only the lines before the first [section] are read",
        "max_smtp_channel=\"0\" is below its least value 1: the default 8 applies",
        "use_is_routable=\"yes\" is not 0 or 1: the default 1 applies",
    };

    const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    for (const std::string& warning : warnings) {
        EXPECT_EQ(Occurrences(result.standardError, "Warning: " + warning + "\n"), 1) << result.standardError;
        ExpectLoggedOnce("Warning: Config::LogSettings - " + warning);
    }
}

// As for a taken mail port: the host, the port and the reason, on standard
// error and in the log, and the mail is still taken.
TEST_F(StartupTest, WebPortInUseNamesHostPortAndReason)
{
    testsupport::LoopbackListener takenWeb;
    WriteSettings("test_web_port=" + takenWeb.PortText() + "\n");

    const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    const std::string failure = "web server cannot listen on *:" + takenWeb.PortText() + " - ";
    EXPECT_THAT(result.standardError, HasSubstr(failure));
    EXPECT_THAT(result.standardError, HasSubstr("Address already in use; running without the administration pages\n"));
    EXPECT_THAT(Messages(), testing::Contains(testing::AllOf(HasSubstr("Error: WebManager::Start - " + failure),
                                                             HasSubstr("Address already in use"))));
    EXPECT_THAT(Messages(), testing::Contains("Info: Started MTA proxy...."));
    // The pages are another program's: a code of this run would not open them.
    EXPECT_THAT(Messages(), Not(testing::Contains(HasSubstr("set-up code"))));
}

// Browsers ask for the icon of every page: it is served, and no Warning
// fills the log with it.
TEST_F(StartupTest, TheIconIsServedWithoutAWarning)
{
    const uint16_t webPort = testsupport::UnusedPort();
    WriteSettings("test_web_port=" + std::to_string(webPort) + "\n");
    testsupport::ZarnProcess process(SettingsFile(), {"/console"});
    ASSERT_TRUE(testsupport::WaitForLogMessage(LogFolder(), "Initialising Auto-reporting....", kStartLimit));
    {
        const testsupport::UniqueFd page = testsupport::ConnectTo("127.0.0.1", webPort);
        ASSERT_TRUE(page.IsValid());
        ASSERT_TRUE(testsupport::SendText(page.Get(), "GET /favicon.ico HTTP/1.1\r\nConnection: close\r\n\r\n"));
        const std::string reply = testsupport::ReceiveUntilClosed(page.Get(), testsupport::kHangGuardMs);
        EXPECT_THAT(reply, testing::StartsWith("HTTP/1.1 200 "));
        EXPECT_THAT(reply, HasSubstr("Content-Type: image/x-icon\r\n"));
    }
    process.CloseInput();
    ASSERT_EQ(process.WaitForExit(kStopLimit), std::optional<int>(0));
    for (const std::string& message : Messages()) {
        EXPECT_THAT(message, Not(testing::AllOf(testing::StartsWith("Warning: "), HasSubstr("favicon")))) << message;
    }
}

TEST_F(StartupTest, ReadOnlyDatabaseFailsTheStart)
{
    testsupport::TmpfsMount disk(DatabaseFolder(), 16 << 20);
    if (!disk.IsMounted()) {
        GTEST_SKIP() << "mounting a file system is not permitted here";
    }
    WriteSettings();
    ASSERT_EQ(testsupport::RunZarn(SettingsFile(), {"/console"}).exitStatus, 0);
    ASSERT_TRUE(disk.SetReadOnly(true));

    const auto result = testsupport::RunZarn(SettingsFile(), {"/console"});

    EXPECT_NE(result.exitStatus, 0);
    EXPECT_THAT(result.standardError, HasSubstr("Start-up failed"));
    EXPECT_THAT(result.standardError, HasSubstr(DatabaseFolder() + "zarn.db"));
    EXPECT_THAT(result.standardError, HasSubstr("read-only"));
    ASSERT_TRUE(disk.SetReadOnly(false));
}

constexpr const char* kUnreadable = "<unreadable>";

// Every row of every table, for telling that a file's rows did not change.
std::string TableRows(const std::string& databaseFile)
{
    sqlite3* handle = nullptr;
    std::string rows;
    if (sqlite3_open_v2(databaseFile.c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(handle);
        return kUnreadable;
    }
    std::vector<std::string> tables;
    const auto collect = [](void* out, int columns, char** values, char**) {
        std::string line;
        for (int i = 0; i < columns; ++i) {
            line += std::string(values[i] != nullptr ? values[i] : "NULL") + "|";
        }
        static_cast<std::vector<std::string>*>(out)->push_back(line);
        return 0;
    };
    if (sqlite3_exec(handle, "select name from sqlite_master where type = 'table' order by name;", collect, &tables,
                     nullptr) != SQLITE_OK) {
        rows = kUnreadable;
    }
    for (std::string table : tables) {
        table.pop_back();  // the separator
        std::vector<std::string> lines;
        sqlite3_exec(handle, ("select * from \"" + table + "\";").c_str(), collect, &lines, nullptr);
        rows += table + ":\n";
        for (const std::string& line : lines) {
            rows += line + "\n";
        }
    }
    sqlite3_close(handle);
    return rows;
}

// What stands at the database's path: its kind, and a file's rows (its
// size when it holds none).
std::string FileState(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return "<missing>";
    }
    if (S_ISDIR(status.st_mode)) {
        return "<directory>";
    }
    if (status.st_size == 0) {
        return "<empty>";
    }
    return TableRows(path);
}

// FileState, without the -wal and -shm files the reading itself left.
std::string ReadState(const std::string& databaseFile)
{
    const std::string folder = std::filesystem::path(databaseFile).parent_path().string();
    const std::set<std::string> names = FolderNames(folder);
    const std::string state = FileState(databaseFile);
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::filesystem::path companion = databaseFile + suffix;
        if (names.count(companion.filename().string()) == 0 && std::filesystem::is_regular_file(companion)) {
            std::filesystem::remove(companion);
        }
    }
    return state;
}

// Undoes what spoilt a database when the row's check is done.
using Spoiler = std::shared_ptr<void>;

Spoiler ChangeRows(const std::string& databaseFile, const std::string& sql)
{
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(databaseFile.c_str(), &handle), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(handle);
    return nullptr;
}

// A connection of another program that holds the write lock, an insert
// not yet committed; given up (rolled back) at the row's end.
Spoiler HoldWriteLock(const std::string& databaseFile)
{
    sqlite3* handle = nullptr;
    EXPECT_EQ(sqlite3_open(databaseFile.c_str(), &handle), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(handle, "begin exclusive; insert into domains(domain) values('lock.example');", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    return Spoiler(handle, [](void* held) { sqlite3_close_v2(static_cast<sqlite3*>(held)); });
}

// A directory where SQLite keeps one of its files beside the database.
Spoiler CompanionDirectory(const std::string& databaseFile, const char* suffix)
{
    const std::string companion = databaseFile + suffix;
    EXPECT_TRUE(std::filesystem::create_directory(companion));
    return Spoiler(new std::string(companion), [](void* path) {
        std::unique_ptr<std::string> folder(static_cast<std::string*>(path));
        std::filesystem::remove(*folder);
    });
}

// A -shm file on a read-only mount of its own: unwritable for root too.
// Nothing (the row is not run) where mounting is not permitted.
std::optional<Spoiler> ReadOnlyShm(const std::string& databaseFile)
{
    const std::string shm = databaseFile + "-shm";
    testsupport::WriteFile(shm, "");
    if (::mount(shm.c_str(), shm.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return std::nullopt;
    }
    if (::mount(nullptr, shm.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        ::umount2(shm.c_str(), MNT_DETACH);
        return std::nullopt;
    }
    return Spoiler(new std::string(shm), [](void* path) {
        std::unique_ptr<std::string> file(static_cast<std::string*>(path));
        ::umount2(file->c_str(), MNT_DETACH);
        std::filesystem::remove(*file);
    });
}

// The file's mode, until the row's end.
Spoiler ModeOf(const std::string& databaseFile, mode_t mode)
{
    struct stat status {};
    EXPECT_EQ(::stat(databaseFile.c_str(), &status), 0);
    EXPECT_EQ(::chmod(databaseFile.c_str(), mode), 0);
    return Spoiler(new std::pair<std::string, mode_t>(databaseFile, status.st_mode & 07777), [](void* held) {
        std::unique_ptr<std::pair<std::string, mode_t>> file(static_cast<std::pair<std::string, mode_t>*>(held));
        ::chmod(file->first.c_str(), file->second);
    });
}

// The user the program runs as: the one the tests run as.
std::string ProgramUser()
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::geteuid());
}

Spoiler ReplaceFile(const std::string& databaseFile, bool directory, const std::string& content)
{
    std::filesystem::remove(databaseFile);
    if (directory) {
        std::filesystem::create_directory(databaseFile);
    } else {
        testsupport::WriteFile(databaseFile, content);
    }
    return nullptr;
}

// A current database spoilt in each way a start cannot use: the start
// ends with one line on standard error that names the database, the
// culprit and what to do, nothing ever listens, no set-up code is drawn,
// the file keeps its rows and the folder holds no new file (no -wal or
// -shm the start made). The program's input stays open: one that started
// would run on. Where another program holds the write lock, the start
// gives up after one busy wait.
TEST_F(StartupTest, ADatabaseTheStartCannotUseEndsItInOneLineBeforeAnythingListens)
{
    struct Case {
        const char* name;
        std::function<std::optional<Spoiler>(const std::string&)> spoil;
        std::string said;  // after "cannot be used - "
        // The spoilt file cannot be read beside it: its rows are compared
        // with the file's before the spoiling.
        bool hidesRows = false;
        testsupport::FileModes modes = testsupport::FileModes::kAsTheTestRuns;
    };
    const std::string readOnly = "it is read-only (attempt to write a readonly database): no mail could be tracked";
    const std::string database = DatabaseFolder() + "zarn.db";
    const std::string replace =
        "restore the database's backup in its place, or remove it and the next start makes a "
        "new database; the file stays as it is";
    const std::string current = std::to_string(DatabaseUpgrade::kCurrentVersion);
    const std::string newer = std::to_string(DatabaseUpgrade::kCurrentVersion + 1);
    const std::string user = ProgramUser();
    const std::vector<Case> cases = {
        {"a newer program's version",
         [&](const std::string& db) {
             return ChangeRows(db, "update configure set value = '" + newer + "' where name = 'database_version';");
         },
         "its version " + newer + " is newer than this program's version " + current +
             ": an older program does not run on a file a newer one upgraded; run the newer program, or restore the "
             "backup made before the upgrade in its place (the mail rows written since are lost); the file stays as "
             "it is\n"},
        {"a file its user may not read (mode 000)", [](const std::string& db) { return ModeOf(db, 0); },
         "it cannot be read (open() failed with code 13: Permission denied): let the program's user " + user +
             " read and write it, its folder and its -wal and -shm files (for example chown " + user +
             " and chmod 600 on the file); the file stays as it is\n",
         false, testsupport::FileModes::kModesHold},
        {"version row deleted",
         [](const std::string& db) { return ChangeRows(db, "delete from configure where name = 'database_version';"); },
         "it records no database version (it knows versions 1 to "},
        {"version 0",
         [](const std::string& db) {
             return ChangeRows(db, "update configure set value = '0' where name = 'database_version';");
         },
         "its database version \"0\" is unknown to this program"},
        {"version abc",
         [](const std::string& db) {
             return ChangeRows(db, "update configure set value = 'abc' where name = 'database_version';");
         },
         "its database version \"abc\" is unknown to this program"},
        {"configure emptied", [](const std::string& db) { return ChangeRows(db, "delete from configure;"); },
         "it records no database version (it knows versions 1 to " + std::to_string(DatabaseUpgrade::kCurrentVersion) +
             "): " + replace},
        {"configure dropped", [](const std::string& db) { return ChangeRows(db, "drop table configure;"); },
         "it has no configure table, so it records no database version (it knows versions 1 to " +
             std::to_string(DatabaseUpgrade::kCurrentVersion) + "): " + replace},
        {"a directory as -wal", [](const std::string& db) { return CompanionDirectory(db, "-wal"); },
         database + "-wal, the place of its write-ahead log, is a directory, not a file: remove it (it holds nothing "
                    "of the database), then start again; the file stays as it is",
         true},
        {"a directory as -shm", [](const std::string& db) { return CompanionDirectory(db, "-shm"); },
         database + "-shm, the place of its shared-memory index, is a directory, not a file: remove it (it holds "
                    "nothing of the database), then start again; the file stays as it is",
         true},
        {"a read-only -shm", [](const std::string& db) { return ReadOnlyShm(db); }, readOnly},
        {"another program writing", [](const std::string& db) { return HoldWriteLock(db); },
         "another program is writing it (database is locked; waited 30 s): end that program's transaction"},
        {"a directory in its place", [](const std::string& db) { return ReplaceFile(db, true, ""); },
         "it is a directory, not a database file: restore the database's backup"},
        {"an empty file", [](const std::string& db) { return ReplaceFile(db, false, ""); },
         "the file is empty (0 bytes): restore the database's backup"},
        {"no database", [](const std::string& db) { return ReplaceFile(db, false, std::string(8192, 'x')); },
         "it is no database or a damaged one (file is not a database): restore its backup"},
    };
    WriteSettings();
    ASSERT_EQ(testsupport::RunZarn(SettingsFile(), {"/console"}).exitStatus, 0);
    const std::string made = m_dir.File("current.db");
    ASSERT_TRUE(std::filesystem::copy_file(database, made));
    ASSERT_FALSE(std::filesystem::exists(database + "-wal")) << "the first run left its log";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.modes == testsupport::FileModes::kModesHold && !testsupport::CanHoldToFileModes()) {
            std::printf("not run: %s (root may not give up its rights over file modes here)\n", c.name);
            continue;
        }
        for (const char* suffix : {"", "-wal", "-shm"}) {
            std::filesystem::remove_all(database + suffix);
        }
        ASSERT_TRUE(std::filesystem::copy_file(made, database));
        const std::string pristine = ReadState(database);
        std::optional<Spoiler> spoilt = c.spoil(database);
        if (!spoilt) {
            std::printf("not run: %s (mounting is not permitted here)\n", c.name);
            continue;
        }
        const std::string before = c.hidesRows ? pristine : ReadState(database);
        const std::set<std::string> namesBefore = FolderNames(DatabaseFolder());
        const size_t logged = Messages().size();

        testsupport::ZarnProcess process(SettingsFile(), {"/console"}, {}, "", c.modes);
        std::optional<int> status;
        size_t listening = 0;
        // Sampled until it ends: one busy wait at most, and the hang guard.
        const auto limit = std::chrono::steady_clock::now() + SqlLite::kBusyTimeout + kStartLimit;
        while (!status && std::chrono::steady_clock::now() < limit) {
            listening += ListeningSockets(process.Pid());
            status = process.WaitForExit(std::chrono::milliseconds(20));
        }

        ASSERT_TRUE(status.has_value()) << "the program runs on";
        EXPECT_NE(*status, 0);
        EXPECT_EQ(listening, 0u);
        const std::string said = process.StandardError();
        EXPECT_THAT(said, testing::StartsWith("Start-up failed: OrvikPro::Initialise - database " + database +
                                              " cannot be used - " + c.said));
        EXPECT_EQ(Occurrences(said, "\n"), 1u) << said;
        EXPECT_THAT(said, testing::EndsWith("\n"));
        EXPECT_THAT(process.StandardOutput(), Not(HasSubstr("set-up code")));
        const std::vector<std::string> messages = Messages();
        EXPECT_THAT(std::vector<std::string>(messages.begin() + static_cast<long>(logged), messages.end()),
                    Not(testing::Contains(HasSubstr("set-up code"))));
        EXPECT_EQ(FolderNames(DatabaseFolder()), namesBefore);
        spoilt->reset();
        EXPECT_EQ(ReadState(database), before);
    }
}

// A stop asked for while the start waits for another program's write lock
// (the end of a console's input, SIGTERM to a service) ends the wait and
// the start, which says so; nothing has listened.
TEST_F(StartupTest, AStopAskedForWhileTheStartWaitsForAnotherWriterEndsTheStart)
{
    WriteSettings();
    ASSERT_EQ(testsupport::RunZarn(SettingsFile(), {"/console"}).exitStatus, 0);
    const std::string database = DatabaseFolder() + "zarn.db";
    const std::string before = TableRows(database);
    for (const bool console : {true, false}) {
        SCOPED_TRACE(console ? "console" : "service");
        Spoiler held = HoldWriteLock(database);
        const size_t logged = Messages().size();
        testsupport::ZarnProcess process(SettingsFile(),
                                         console ? std::vector<std::string>{"/console"} : std::vector<std::string>{});
        // Logged right before the settings are read and the lock is asked for.
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            const std::vector<std::string> messages = Messages();
            return std::find(messages.begin() + static_cast<long>(std::min(logged, messages.size())), messages.end(),
                             "Info: Initialising database configure table....") != messages.end();
        }));
        if (console) {
            process.CloseInput();
        } else {
            process.Signal(SIGTERM);
        }
        const std::optional<int> status = process.WaitForExit(kStopLimit);

        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        EXPECT_EQ(process.StandardError(),
                  "Start-up failed: OrvikPro::Initialise - database " + database +
                      " cannot be used - another program is writing it (database is locked; the stop asked for "
                      "ended the wait): end that program's transaction, then start again; the file stays as it is\n");
        const std::vector<std::string> messages = Messages();
        EXPECT_THAT(std::vector<std::string>(messages.begin() + static_cast<long>(logged), messages.end()),
                    Not(testing::Contains("Info: Initialising WebManager....")));
        held.reset();
    }
    EXPECT_EQ(TableRows(database), before);
}

// A stop while another program holds the database's write lock (an open
// sqlite3 transaction): the closing tasks that write (the auto-report's
// time of the stop, the statistics) wait for it once in all, one busy
// time-out, and the log names the wait and says when it ran out.
TEST_F(StartupTest, AStopWhileAnotherProgramHoldsTheWriteLockWaitsForItOnce)
{
    WriteSettings();
    ASSERT_EQ(testsupport::RunZarn(SettingsFile(), {"/console"}).exitStatus, 0);
    const size_t logged = Messages().size();
    testsupport::ZarnProcess process(SettingsFile(), {"/console"});
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        const std::vector<std::string> messages = Messages();
        return std::find(messages.begin() + static_cast<long>(std::min(logged, messages.size())), messages.end(),
                         "Info: Initialising Auto-reporting....") != messages.end();
    }));
    Spoiler held = HoldWriteLock(DatabaseFolder() + "zarn.db");

    process.CloseInput();
    const std::optional<int> status = process.WaitForExit(kStopLimit);
    held.reset();

    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0) << process.StandardError();
    const std::vector<std::string> messages = Messages();
    const std::vector<std::string> stopped(messages.begin() + static_cast<long>(logged), messages.end());
    const std::string waiting =
        "Warning: Shutdown - waiting for the database's write lock, which another program "
        "holds (an open sqlite3 transaction?): the stop waits 30 s for it in all";
    const std::string spent =
        "Warning: Shutdown - the database's write lock is still held after 30 s: what the stop still writes is not "
        "written";
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), waiting), 1);
    EXPECT_EQ(std::count(stopped.begin(), stopped.end(), spent), 1);
    std::string missing;
    EXPECT_TRUE(testsupport::ContainsInOrder(
        stopped, {"Info: Shutdown MTA proxy....", waiting, spent, "Info: Ending ZARN...."}, missing))
        << missing;
}

}  // namespace
