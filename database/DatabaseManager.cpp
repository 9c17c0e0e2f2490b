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
#include "framework/WholeNumber.h"
#include "database/SQLiteException.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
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

// An error's first line: the SQL that SQLite's errors add stays in the log.
std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

// The reason is said in one line on standard error.
void KeepReason(const std::string& text)
{
    const std::lock_guard<std::mutex> lock(g_failureLock);
    g_failureReason = FirstLine(text);
}

// Logs a failure of Create and keeps it for GetFailureReason.
void LogFailure(const std::string& text)
{
    fwk::Logger::Log(fwk::kLogError, "DatabaseManager::Create - failed - %s", text.c_str());
    KeepReason(text);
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

// Closes the connections without opening one (a table object would open
// the file again) and forgets the path.
void Forget()
{
    ZarnDatabase::CloseConnections();
    ZarnDatabase::SetDatabasePath("");
}

// Closes the connection to a file this process just made and removes the
// file, so the next start creates it again instead of finding it half made.
void DiscardNewFile(const std::string& path)
{
    Forget();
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
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return CreateDatabase(path);
    }
    if (const std::optional<std::string> refusal = RefuseFileKind(status)) {
        LogFailure(*refusal);
        SetDatabasePath("");
        return false;
    }
    // A file in another layout would lose rows to missing tables, and one
    // whose settings went unread would run on built-in defaults.
    const bool usable = OpenExisting() && UpgradeDatabase() && !IsNewer();
    if (!usable) {
        LogFailure(GetFailureReason());
        Forget();
        return false;
    }
    try {
        Initialise();
    } catch (const std::exception& e) {
        LogFailure(FirstLine(e.what()));
        Forget();
        return false;
    }
    return true;
}

bool DatabaseManager::OpenExisting()
{
    try {
        DatabaseManager database;
        // A file SQLite opened for reading only (the file, its folder or its
        // mount) would leave every mail untracked.
        if (database.IsReadOnly()) {
            KeepReason(ReadOnlyReason(ResultText(kResultReadOnly)));
            return false;
        }
    } catch (const SQLiteException& e) {
        KeepReason(ExplainFailure(e).value_or("it cannot be opened - " + FirstLine(e.what()) +
                                              ": the file stays as it is"));
        return false;
    }
    return true;
}

std::string DatabaseManager::ReadOnlyReason(const std::string& detail)
{
    return "it is read-only (" + detail +
           "): no mail could be tracked or quarantined; let the program's user write the file, its folder and its "
           "-wal and -shm files";
}

std::optional<std::string> DatabaseManager::ExplainFailure(const SQLiteException& e)
{
    const int code = e.GetCode();
    const std::string said = ResultText(code);
    switch (code) {
    case kResultBusy:
    case kResultLocked:
        return StringFormat("another program is writing it (%s; %s): end that program's transaction, then start "
                            "again; the file stays as it is",
                            said.c_str(),
                            WaitEndedByStop() ? "the stop asked for ended the wait"
                                              : StringFormat("waited %lld s", static_cast<long long>(
                                                                                  kBusyTimeout.count() / 1000))
                                                    .ToString()
                                                    .c_str())
            .ToString();
    case kResultReadOnly: return ReadOnlyReason(said);
    case kResultNotADatabase:
    case kResultCorrupt:
        return "it is no database or a damaged one (" + said +
               "): restore its backup, or remove it and the next start makes a new database; the file stays as it "
               "is";
    default: return std::nullopt;
    }
}

std::optional<std::string> DatabaseManager::RefuseFileKind(const struct stat& status)
{
    constexpr const char* kRemedy =
        ": restore the database's backup in its place, or remove it and the next start makes a new database";
    if (S_ISDIR(status.st_mode)) {
        return std::string("it is a directory, not a database file") + kRemedy;
    }
    if (!S_ISREG(status.st_mode)) {
        return std::string("it is not a regular file") + kRemedy;
    }
    // SQLite would take an empty file for a new database and write its
    // first page, though the file's rows are what was lost.
    if (status.st_size == 0) {
        return std::string("the file is empty (0 bytes)") + kRemedy + "; the file stays as it is";
    }
    return std::nullopt;
}

bool DatabaseManager::IsNewer()
{
    const int version = ConfigureTable::Int(setting::kDatabaseVersion);
    if (version <= DatabaseUpgrade::kCurrentVersion) {
        return false;
    }
    // Its layout is unknown here, and rows written in this version's way
    // could spoil it for the program that upgraded it.
    KeepReason(StringFormat("its version %d is newer than this program's version %d: an older program does not run "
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
        LogFailure(StringFormat("%s - %s", path.c_str(), FormatSystemError("open", code).c_str()).ToString());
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
        const std::optional<int> version = KnownVersion();
        if (!version) {
            return false;
        }
        if (*version > DatabaseUpgrade::kCurrentVersion) {
            return true;  // refused by IsNewer, and left as it is
        }
        if (!ProbeWrite()) {
            return false;
        }
        if (*version == DatabaseUpgrade::kCurrentVersion) {
            fwk::Logger::Log(fwk::kLogInfo, "DatabaseManager::UpgradeDatabase - version %d ok", *version);
        } else {
            // Every upgrade says where it starts and how it ended, so that
            // the operator finds it in the log by this method's name.
            fwk::Logger::Log(fwk::kLogInfo, "DatabaseManager::UpgradeDatabase - version %d to %d", *version,
                             DatabaseUpgrade::kCurrentVersion);
            DatabaseUpgrade::Run(*version);
            fwk::Logger::Log(fwk::kLogInfo, "DatabaseManager::UpgradeDatabase - version %d to %d done", *version,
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

std::optional<int> DatabaseManager::KnownVersion()
{
    const std::string stored = ConfigureTable::Get(std::string(setting::kDatabaseVersion.name), "");
    const std::optional<int> version = WholeNumber::ReadInt(stored);
    if (version && *version >= DatabaseUpgrade::kFirstVersion) {
        return version;
    }
    // Neither a layout this program uses nor one it can upgrade: its
    // tables and settings would be taken for what they are not.
    // The stored text is shown only where it keeps the line one line.
    constexpr size_t kLongestShown = 32;
    const bool shown = stored.size() <= kLongestShown &&
                       std::all_of(stored.begin(), stored.end(), [](char c) { return c >= ' ' && c <= '~'; });
    const std::string what = stored.empty() ? std::string("it records no database version")
                             : shown        ? "its database version \"" + stored + "\" is unknown to this program"
                                            : std::string("its database version is unknown to this program");
    fwk::Logger::Log(fwk::kLogError, "DatabaseManager::UpgradeDatabase - failed - %s", what.c_str());
    KeepReason(StringFormat("%s (it knows versions %d to %d): restore the database's backup in its place, or remove "
                            "it and the next start makes a new database; the file stays as it is",
                            what.c_str(), DatabaseUpgrade::kFirstVersion, DatabaseUpgrade::kCurrentVersion)
                   .ToString());
    return std::nullopt;
}

bool DatabaseManager::ProbeWrite()
{
    // Takes the write lock once and gives it back: a file another program
    // is writing, or one SQLite can only read (a -shm it cannot write), is
    // found here, before anything listens, after one busy wait at most.
    DatabaseManager database;
    try {
        database.RunInTransaction([] {});
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "DatabaseManager::UpgradeDatabase - failed - %s", e.what());
        KeepReason(ExplainFailure(e).value_or("it cannot be written - " + FirstLine(e.what()) +
                                              ": the file stays as it is"));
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
