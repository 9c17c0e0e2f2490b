#include "database/DatabaseManager.h"

#include "database/BayesianTable.h"
#include "database/BlackListingIPTable.h"
#include "database/BlackListingTable.h"
#include "database/BypassTable.h"
#include "database/ConfigureTable.h"
#include "database/DatabaseSchema.h"
#include "database/ListReader.h"
#include "database/DatabaseUpgrade.h"
#include "database/DeliveredTable.h"
#include "database/DomainTable.h"
#include "database/FilterBlackListingTable.h"
#include "database/FilterWhiteListingTable.h"
#include "database/GrayListingFriendsTable.h"
#include "database/ListChangeWatch.h"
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
#include "database/SchemaProbe.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The mode of a new database file: it holds the account password hashes.
constexpr mode_t kDatabaseFileMode = 0600;
constexpr const char* kCompanionSuffixes[] = {"-wal", "-shm", "-journal"};
constexpr const char* kWalSuffix = "-wal";
constexpr const char* kShmSuffix = "-shm";

// The files SQLite makes beside the database when it opens it in WAL mode.
struct Companion {
    const char* suffix;
    const char* what;
};
constexpr Companion kWalCompanions[] = {{kWalSuffix, "write-ahead log"}, {kShmSuffix, "shared-memory index"}};

// A full disk gets one text wherever the start meets it: the remedy is the
// same, and the next start goes on from the step that failed.
constexpr const char* kDiskFullReason =
    "its disk is full: make room on it, then start again (the next start goes on from where this one stopped)";
// The table that holds the settings and the database's version.
constexpr const char* kSettingsTable = "configure";
// For a file that is no usable database of this program.
constexpr const char* kReplaceRemedy =
    "restore the database's backup in its place, or remove it and the next start makes a new database; the file "
    "stays as it is";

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
// Whether this start's log named the version the file stays at.
bool g_versionLogged = false;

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

// The name of the user the program runs as, for the remedies that name it.
std::string ProgramUser()
{
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

bool Exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool IsDiskFull(int systemError)
{
    return systemError == ENOSPC || systemError == EDQUOT;
}

// SQLite says "database or disk is full" when a write finds no room, and
// "disk I/O error" when its -shm file cannot grow.
bool IsDiskFull(const SQLiteException& e)
{
    return e.GetCode() == SqlLite::kResultFull || IsDiskFull(e.GetSystemError());
}

bool IsDiskFull(const std::exception& e)
{
    const auto* sqlite = dynamic_cast<const SQLiteException*>(&e);
    return sqlite != nullptr && IsDiskFull(*sqlite);
}

// A start that met a full disk names in the log the version the file stays
// at, where the next start with room goes on from.
void LogVersionStays(const std::string& version)
{
    g_versionLogged = true;
    if (version.empty()) {
        fwk::Logger::Log(fwk::kLogError, "DatabaseManager::Create - the file's version could not be read");
        return;
    }
    fwk::Logger::Log(fwk::kLogError,
                     "DatabaseManager::Create - the file stays at version %s: once there is room the next start goes "
                     "on from there",
                     version.c_str());
}

// The version as the start read it; without its settings, as the file
// itself holds it.
std::string StoredVersion(const std::string& path)
{
    const std::string read = ConfigureTable::Get(std::string(setting::kDatabaseVersion.name), "");
    if (!read.empty()) {
        return read;
    }
    return SqlLite::ReadFileSetting(path, std::string(setting::kDatabaseVersion.name)).value_or("");
}

// What a failed step leaves at the database's path.
enum class FileLeft { kStays, kRemoved };

// Logs a failure of the start's own steps, and keeps its reason: for a full
// disk its one text, with the SQLite text and, when the file stays, the
// version it stays at in the log before it.
void LogStepFailure(const char* step, const std::exception& e, const std::string& reason, FileLeft left)
{
    if (!IsDiskFull(e)) {
        LogFailure(reason);
        return;
    }
    fwk::Logger::Log(fwk::kLogError, "DatabaseManager::%s - failed - %s", step, e.what());
    if (left == FileLeft::kStays) {
        LogVersionStays(StoredVersion(ZarnDatabase::GetDatabasePath()));
    }
    LogFailure(kDiskFullReason);
}

// Something other than a file where SQLite keeps its write-ahead log or its
// index of it: SQLite could open neither, whatever the database holds.
std::optional<std::string> RefuseCompanions(const std::string& path)
{
    for (const Companion& companion : kWalCompanions) {
        const std::string name = path + companion.suffix;
        struct stat status {};
        if (::stat(name.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
            continue;
        }
        return StringFormat(
                   "%s, the place of its %s, is %s, not a file: remove it (it holds nothing of the "
                   "database), then start again; the file stays as it is",
                   name.c_str(), companion.what, S_ISDIR(status.st_mode) ? "a directory" : "no regular file")
            .ToString();
    }
    return std::nullopt;
}

// The write-ahead files present before the start opened the database.
struct PresentCompanions {
    explicit PresentCompanions(const std::string& path) : wal(Exists(path + kWalSuffix)), shm(Exists(path + kShmSuffix))
    {
    }
    bool wal;
    bool shm;
};

uint32_t BigEndian32(const unsigned char* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | static_cast<uint32_t>(bytes[3]);
}

// True unless the write-ahead log surely holds no committed transaction:
// no frame of its current run (the salts of its header) ends one. Such a
// log may hold rows the file lacks, or pages a checkpoint that failed half
// way has written into the file already: without it the file would lose
// them or be torn.
bool MayHoldCommits(const std::string& wal)
{
    constexpr size_t kHeaderSize = 32;
    constexpr size_t kFrameHeaderSize = 24;
    constexpr uint32_t kMagic = 0x377f0682;
    constexpr uint32_t kLargestPage = 65536;
    std::ifstream log(wal, std::ios::binary);
    unsigned char header[kHeaderSize] = {};
    if (!log.read(reinterpret_cast<char*>(header), kHeaderSize)) {
        return log.gcount() != 0;  // empty: nothing; cut short: unknown
    }
    if ((BigEndian32(header) & ~1u) != kMagic) {
        return true;
    }
    const uint32_t encodedPage = BigEndian32(header + 8);
    const uint32_t pageSize = encodedPage == 1 ? kLargestPage : encodedPage;
    unsigned char frame[kFrameHeaderSize] = {};
    while (log.read(reinterpret_cast<char*>(frame), kFrameHeaderSize)) {
        const bool current = std::equal(frame + 8, frame + 16, header + 16);
        if (current && BigEndian32(frame + 4) != 0) {
            return true;
        }
        log.seekg(pageSize, std::ios::cur);
    }
    return false;
}

// After a refused start: closes the file and removes the write-ahead files
// this start made, so the folder is as it was. A log that may hold
// committed frames is kept (see MayHoldCommits), and the index with it.
void LeaveAsItWas(const std::string& path, const PresentCompanions& before)
{
    Forget();
    std::error_code ignored;
    const std::string wal = path + kWalSuffix;
    if (!before.wal && std::filesystem::is_regular_file(wal, ignored)) {
        if (MayHoldCommits(wal)) {
            fwk::Logger::Log(fwk::kLogWarning,
                             "DatabaseManager::Create - %s may hold what this start committed: it is kept, and the "
                             "next start takes it in",
                             wal.c_str());
        } else {
            std::filesystem::remove(wal, ignored);
        }
    }
    if (!before.shm && !Exists(wal)) {
        std::filesystem::remove(path + kShmSuffix, ignored);
    }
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

bool DatabaseManager::Create(const std::string& path, const std::function<void()>& startWrites)
{
    TraceInstance trace("DatabaseManager::Create");
    {
        const std::lock_guard<std::mutex> lock(g_failureLock);
        g_failureReason.clear();
    }
    g_versionLogged = false;
    if (!IsThreadSafe()) {
        LogFailure("Not Thread Safe");
        return false;
    }
    // A start builds its lists again, whatever the last stop abandoned.
    ListReader::ResumeBuilds();
    SetDatabasePath(path);
    if (const std::optional<std::string> refusal = RefuseCompanions(path)) {
        LogFailure(*refusal);
        SetDatabasePath("");
        return false;
    }
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return CreateDatabase(path, startWrites);
    }
    if (const std::optional<std::string> refusal = RefuseFileKind(status)) {
        LogFailure(*refusal);
        SetDatabasePath("");
        return false;
    }
    if (const std::optional<std::string> refusal = RefuseUnreadable(path)) {
        LogFailure(*refusal);
        SetDatabasePath("");
        return false;
    }
    const PresentCompanions before(path);
    // A file in another layout would lose rows to missing tables, and one
    // whose settings went unread would run on built-in defaults.
    const bool usable = OpenExisting() && UpgradeDatabase() && !IsNewer();
    if (!usable) {
        if (GetFailureReason() == kDiskFullReason && !g_versionLogged) {
            LogVersionStays(StoredVersion(path));
        }
        LogFailure(GetFailureReason());
        LeaveAsItWas(path, before);
        return false;
    }
    if (!InitialiseAndWrite(startWrites)) {
        LeaveAsItWas(path, before);
        return false;
    }
    return true;
}

bool DatabaseManager::InitialiseAndWrite(const std::function<void()>& startWrites)
{
    try {
        Initialise();
    } catch (const std::exception& e) {
        LogStepFailure("Initialise", e, e.what(), FileLeft::kStays);
        return false;
    }
    if (!startWrites) {
        return true;
    }
    try {
        startWrites();
    } catch (const std::exception& e) {
        // Nothing listens yet: a start that cannot write its own rows would
        // take mail it cannot track.
        const auto* sqlite = dynamic_cast<const SQLiteException*>(&e);
        const std::optional<std::string> explained = sqlite != nullptr ? ExplainFailure(*sqlite) : std::nullopt;
        LogStepFailure("Create", e, explained.value_or(e.what()), FileLeft::kStays);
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
        if (IsDiskFull(e)) {
            fwk::Logger::Log(fwk::kLogError, "DatabaseManager::Create - cannot be opened - %s", e.what());
        }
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
    if (IsDiskFull(e)) {
        return std::string(kDiskFullReason);
    }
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

std::optional<std::string> DatabaseManager::RefuseUnreadable(const std::string& path)
{
    const int handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (handle >= 0) {
        ::close(handle);
        return std::nullopt;
    }
    const int code = errno;
    const std::string said = FormatSystemError("open", code);
    if (code != EACCES && code != EPERM) {
        return "it cannot be read (" + said + "): the file stays as it is";
    }
    // SQLite would say only that it cannot open the file; the remedy is the
    // file's owner and mode.
    const std::string user = ProgramUser();
    return StringFormat("it cannot be read (%s): let the program's user %s read and write it, its folder and its -wal "
                        "and -shm files (for example chown %s and chmod 600 on the file); the file stays as it is",
                        said.c_str(), user.c_str(), user.c_str())
        .ToString();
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
                            "on a file a newer one upgraded; run the newer program, or restore the backup made before "
                            "the upgrade in its place (the mail rows written since are lost); the file stays as it is",
                            version, DatabaseUpgrade::kCurrentVersion)
                   .ToString());
    return true;
}

std::string DatabaseManager::GetFailureReason()
{
    const std::lock_guard<std::mutex> lock(g_failureLock);
    return g_failureReason;
}

bool DatabaseManager::CreateDatabase(const std::string& path, const std::function<void()>& startWrites)
{
    fwk::Logger::Log(fwk::kLogInfo, "Create database - %s", path.c_str());
    // Only a file made here may be removed again: an existing file that
    // could not be read is left as it is.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kDatabaseFileMode);
    if (fd < 0) {
        const int code = errno;
        const std::string said = FormatSystemError("open", code);
        if (IsDiskFull(code)) {
            fwk::Logger::Log(fwk::kLogError, "DatabaseManager::Create - %s - %s", path.c_str(), said.c_str());
        }
        LogFailure(IsDiskFull(code) ? std::string(kDiskFullReason)
                                    : StringFormat("%s - %s", path.c_str(), said.c_str()).ToString());
        SetDatabasePath("");
        return false;
    }
    ::close(fd);
    try {
        BuildSchema();
    } catch (const std::exception& e) {
        // No file stays: the next start with room makes it.
        LogStepFailure("Create", e, e.what(), FileLeft::kRemoved);
        DiscardNewFile(path);
        return false;
    }
    return InitialiseAndWrite(startWrites);
}

void DatabaseManager::Initialise()
{
    TraceInstance trace("DatabaseManager::Initialise");
    fwk::Logger::Log(fwk::kLogInfo, "Open database....");
    DatabaseManager database;
    // Before the loads: what they read is what the list watch saw.
    ListChangeWatch::TakeCounts();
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
        if (const std::optional<SQLiteException> unread = settings.Load()) {
            KeepReason(UnreadSettingsReason(*unread));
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
        g_versionLogged = true;
        fwk::Logger::Log(fwk::kLogError, "DatabaseManager::UpgradeDatabase - failed - %s", e.what());
        fwk::Logger::Log(fwk::kLogError,
                         "DatabaseManager::UpgradeDatabase - the file stays at version %d: the next start runs the "
                         "upgrade again from there",
                         stays);
        KeepReason(IsDiskFull(e)
                       ? std::string(kDiskFullReason)
                       : StringFormat("it could not be brought to this program's layout (version %d) - %s: the file "
                                      "stays at version %d, and the next start runs the upgrade again from there",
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
    KeepReason(UnknownLayoutReason(what));
    return std::nullopt;
}

std::string DatabaseManager::UnknownLayoutReason(const std::string& what)
{
    return StringFormat("%s (it knows versions %d to %d): %s", what.c_str(), DatabaseUpgrade::kFirstVersion,
                        DatabaseUpgrade::kCurrentVersion, kReplaceRemedy)
        .ToString();
}

std::string DatabaseManager::UnreadSettingsReason(const SQLiteException& e)
{
    if (IsDiskFull(e)) {
        return kDiskFullReason;
    }
    // Without the table the file is no layout this program knows: reading
    // it again cannot help.
    bool hasTable = true;
    try {
        hasTable = TableExists(kSettingsTable);
    } catch (const SQLiteException&) {
    }
    if (!hasTable) {
        return UnknownLayoutReason("it has no configure table, so it records no database version");
    }
    return "its settings cannot be read - " + FirstLine(e.what()) +
           ": the file stays as it is, and the next start reads it again";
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
