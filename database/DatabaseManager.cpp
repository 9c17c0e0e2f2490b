#include "database/DatabaseManager.h"

#include "database/BayesianTable.h"
#include "database/BlackListingIPTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/ConfigureTable.h"
#include "database/DatabaseSchema.h"
#include "database/DatabaseUpgrade.h"
#include "database/DeliveredTable.h"
#include "database/DomainTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/GrayListingTable.h"
#include "database/QuarantinedTable.h"
#include "database/RblListingTable.h"
#include "database/StatTable.h"
#include "database/TrackTable.h"
#include "database/TrustedIPTable.h"
#include "database/UserTable.h"
#include "database/WhiteListingIPTable.h"
#include "database/WhiteListingTable.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StdSystemException.h"
#include "framework/StringFormat.h"
#include "framework/TraceInstance.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The mode of a new database file: it holds the account password hashes.
constexpr mode_t kDatabaseFileMode = 0600;
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};

using TableObject = std::unique_ptr<ZarnDatabase>;
using TableInitialiser = TableObject (*)();

template <class Table>
TableObject CreateTable()
{
    auto table = std::make_unique<Table>();
    table->Create();
    return table;
}

// The mail tables render rows; at start-up they get an empty row template.
template <class Table>
TableObject CreateMailTable()
{
    auto table = std::make_unique<Table>("");
    table->Create();
    return table;
}

// The quarantine cache's switch is set once, right after its table.
TableObject CreateQuarantinedTable()
{
    TableObject table = CreateMailTable<QuarantinedTable>();
    QuarantinedTable::InitialiseCacheSwitch();
    return table;
}

struct InitialiseStep {
    const char* logLine;
    TableInitialiser initialise;  // steps without one are skipped
};

constexpr InitialiseStep kInitialiseSteps[] = {
    {"Initialising database configure table....", &CreateTable<ConfigureTable>},
    {"Initialising database white listing table....", &CreateTable<WhiteListingTable>},
    {"Initialising database black listing table....", &CreateTable<BlackListingTable>},
    {"Initialising database filter black listing table....", &CreateTable<FilterBlackListingTable>},
    {"Initialising database filter white listing table....", &CreateTable<FilterWhiteListingTable>},
    {"Initialising database rbl listing table....", &CreateTable<RblListingTable>},
    {"Initialising database quarantined table....", &CreateQuarantinedTable},
    {"Initialising database gray listing table....", &CreateMailTable<GrayListingTable>},
    {"Initialising database white listing ip table....", &CreateTable<WhiteListingIPTable>},
    {"Initialising database black listing ip table....", &CreateTable<BlackListingIPTable>},
    {"Initialising database user table....", &CreateTable<UserTable>},
    {"Initialising database Gray listing friends table....", &CreateTable<GrayListingFriendsTable>},
    {"Initialising database Domain table....", &CreateTable<DomainTable>},
    {"Initialising database stat tables....", &CreateTable<StatTable>},
    {"Initialising database delivered table....", &CreateTable<DeliveredTable>},
    {"Initialising database trusted ip table....", &CreateTable<TrustedIPTable>},
    {"Initialising database track table....", &CreateMailTable<TrackTable>},
    {"Initialising database bypass table....", &CreateTable<BypassTable>},
    {"Initialising database bayesian table....", &CreateTable<BayesianTable>},
};

std::mutex g_failureLock;
std::string g_failureReason;

void KeepReason(const std::string& text)
{
    const std::lock_guard<std::mutex> lock(g_failureLock);
    g_failureReason = text;
}

// Logs a failure of Create; the reason is kept for GetFailureReason unless
// an earlier line of the same attempt said more.
void LogFailure(const std::string& text, bool isReason = true)
{
    fwk::Logger::Log(fwk::kLogError, "DatabaseManager::Create - failed - %s", text.c_str());
    if (isReason) {
        KeepReason(text);
    }
}

// An error's first line: the SQL that SQLite's errors add stays in the log.
std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// Runs every creation step in one transaction: the file holds the whole
// schema or none of it.
void BuildSchema()
{
    DatabaseManager database;
    database.RunInTransaction([&] {
        for (const DatabaseSchema::CreationStep& step : DatabaseSchema::CreationSteps()) {
            fwk::Logger::Log(fwk::kLogInfo, "%s", step.logLine);
            std::string text;
            for (SchemaTable table : step.tables) {
                text += DatabaseSchema::CreationText(table);
            }
            database.Execute(text);
        }
    });
}

// Closes the connection to a file this process just made and removes the
// file, so the next start creates it again instead of finding it half made.
void DiscardNewFile(const std::string& path)
{
    ZarnDatabase::CloseConnections();
    ZarnDatabase::SetDatabasePath("");
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    for (const char* suffix : kCompanionSuffixes) {
        std::filesystem::remove(path + suffix, ignored);
    }
}

}  // namespace

bool DatabaseManager::Create(const std::string& path)
{
    TraceInstance trace("DatabaseManager::Create");
    {
        const std::lock_guard<std::mutex> lock(g_failureLock);
        g_failureReason.clear();
    }
    if (!IsThreadSafe()) {
        LogFailure("Not Thread Safe");
        return false;
    }
    SetDatabasePath(path);
    try {
        SqlLite probe;
        probe.CheckDatabaseExist(path);
        // A file in another layout would lose rows to missing tables, and
        // one whose settings went unread would run on built-in defaults.
        const bool upgraded = UpgradeDatabase();
        if (!upgraded) {
            LogFailure(GetFailureReason());
        }
        if (!upgraded || IsNewer()) {
            DatabaseManager().Close();
            return false;
        }
        Initialise();
        return true;
    } catch (const std::exception& e) {
        LogFailure(e.what());
    }
    return CreateDatabase(path);
}

bool DatabaseManager::IsNewer()
{
    const int version = ConfigureTable::Int(setting::kDatabaseVersion);
    if (version <= DatabaseUpgrade::kCurrentVersion) {
        return false;
    }
    // Its layout is unknown here, and rows written in this version's way
    // could spoil it for the program that upgraded it.
    LogFailure(StringFormat("its version %d is newer than this program's version %d: an older program does not run "
                            "on a file a newer one upgraded",
                            version, DatabaseUpgrade::kCurrentVersion)
                   .ToString());
    return true;
}

std::string DatabaseManager::GetFailureReason()
{
    const std::lock_guard<std::mutex> lock(g_failureLock);
    return g_failureReason;
}

bool DatabaseManager::CreateDatabase(const std::string& path)
{
    fwk::Logger::Log(fwk::kLogInfo, "Create database - %s", path.c_str());
    // Only a file made here may be removed again: an existing file that
    // could not be read is left as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDatabaseFileMode);
    if (fd < 0) {
        const int code = errno;
        // A file that exists was refused above, for the reason said there.
        LogFailure(StringFormat("%s - %s", path.c_str(), FormatSystemError("open", code).c_str()).ToString(),
                   code != EEXIST);
        SetDatabasePath("");
        return false;
    }
    ::close(fd);
    try {
        BuildSchema();
    } catch (const std::exception& e) {
        LogFailure(e.what());
        DiscardNewFile(path);
        return false;
    }
    try {
        Initialise();
    } catch (const std::exception& e) {
        LogFailure(e.what());
        return false;
    }
    return true;
}

void DatabaseManager::Initialise()
{
    TraceInstance trace("DatabaseManager::Initialise");
    fwk::Logger::Log(fwk::kLogInfo, "Open database....");
    DatabaseManager database;
    std::vector<TableObject> tables;
    for (const InitialiseStep& step : kInitialiseSteps) {
        if (step.initialise == nullptr) {
            continue;
        }
        fwk::Logger::Log(fwk::kLogInfo, "%s", step.logLine);
        tables.push_back(step.initialise());
    }
    while (!tables.empty()) {
        tables.pop_back();
    }
}

bool DatabaseManager::UpgradeDatabase()
{
    TraceInstance trace("DatabaseManager::UpgradeDatabase");
    try {
        fwk::Logger::Log(fwk::kLogInfo, "Initialising database configure table....");
        ConfigureTable settings;
        // Without its rows the version is unknown, and so is every setting.
        const std::string unread = settings.Load();
        if (!unread.empty()) {
            KeepReason("its settings cannot be read - " + unread +
                       ": the file stays as it is, and the next start reads it again");
            return false;
        }
        const int version = ConfigureTable::Int(setting::kDatabaseVersion);
        if (version < DatabaseUpgrade::kFirstVersion || version > DatabaseUpgrade::kCurrentVersion) {
            fwk::Logger::Log(fwk::kLogError, "DatabaseManager::UpgradeDatabase - failed - unknown version %d", version);
            return true;
        }
        if (version == DatabaseUpgrade::kCurrentVersion) {
            fwk::Logger::Log(fwk::kLogInfo, "DatabaseManager::UpgradeDatabase - version %d ok", version);
        } else {
            // Every upgrade says where it starts and how it ended, so that
            // the operator finds it in the log by this method's name.
            fwk::Logger::Log(fwk::kLogInfo, "DatabaseManager::UpgradeDatabase - version %d to %d", version,
                             DatabaseUpgrade::kCurrentVersion);
            DatabaseUpgrade::Run(version);
            fwk::Logger::Log(fwk::kLogInfo, "DatabaseManager::UpgradeDatabase - version %d to %d done", version,
                             DatabaseUpgrade::kCurrentVersion);
        }
        const std::vector<std::string> added = DatabaseUpgrade::AddMissingSettings();
        if (!added.empty()) {
            std::string names;
            for (const std::string& name : added) {
                names += (names.empty() ? "" : ", ") + name;
            }
            fwk::Logger::Log(fwk::kLogInfo, "DatabaseManager::UpgradeDatabase - settings given a row: %s",
                             names.c_str());
        }
    } catch (const std::exception& e) {
        const int stays = ConfigureTable::Int(setting::kDatabaseVersion);
        fwk::Logger::Log(fwk::kLogError, "DatabaseManager::UpgradeDatabase - failed - %s", e.what());
        fwk::Logger::Log(fwk::kLogError,
                         "DatabaseManager::UpgradeDatabase - the file stays at version %d: the next start runs the "
                         "upgrade again from there",
                         stays);
        KeepReason(StringFormat("it could not be brought to this program's layout (version %d) - %s: the file stays "
                                "at version %d, and the next start runs the upgrade again from there",
                                DatabaseUpgrade::kCurrentVersion, FirstLine(e.what()).c_str(), stays)
                       .ToString());
        return false;
    }
    return true;
}

void DatabaseManager::Close()
{
    TraceInstance trace("DatabaseManager::Close");
    CloseConnections();
    SqlLite::Close();
    SetDatabasePath("");
}
