#include "database/ConfigureTable.h"

#include "database/DatabaseSchema.h"
#include "database/SQLiteException.h"
#include "framework/Clock.h"
#include "framework/ChangeMark.h"
#include "framework/Logger.h"
#include "framework/Mutex.h"
#include "framework/SettingsTable.h"
#include "framework/MutexRead.h"
#include "framework/MutexWrite.h"
#include "framework/StringUtils.h"
#include "framework/TraceInstance.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <map>
#include <mutex>
#include <optional>

namespace {

constexpr const char* kNullValue = "NULL";
constexpr const char* kMaskedValue = "********";
constexpr int kLoadColumns = 3;
constexpr int kLastReportColumns = 2;
constexpr const char* kDataVersion = "PRAGMA data_version;";
constexpr const char* kRowsStatement = "select name, value from configure;";
// The mail path and any other reader look at the file at most this often;
// the pages look each time. Every commit of this process's mail rows moves
// the data version too, so a look at each mail would read the rows again
// at nearly every mail.
constexpr std::chrono::seconds kLookGap{1};
// Reads of the rows that a write of this process overtook before the
// copy is left for the next look.
constexpr int kRefreshTries = 3;

using Settings = std::map<std::string, std::string>;

struct ConfigureState {
    MutexReadWriteInstance lock;  // guards settings, and orders the copy's changes
    Settings settings;
    ChangeMark mark;
    // Keeps the SQL and the copy of concurrent writers in one order. Never
    // taken under lock, and the row callback takes lock under SQLite's own
    // connection mutex, so the order is always update, connection, lock.
    MutexInstance updateOrder;
    // The file's data version the copy was last read at; guarded by the
    // settings watch (ZarnDatabase::WithSettingsWatch).
    std::optional<int64_t> seenVersion;
    std::atomic<bool> refreshFailing{false};
    // When a reader other than a page looks at the file next (the process's
    // steady clock, nanoseconds).
    std::atomic<int64_t> nextLook{0};
};

ConfigureState& State()
{
    static ConfigureState state;
    return state;
}

// Logged as "<name>::<value>" after each load.
constexpr const SettingDef* kEnvironment[] = {
    &setting::kLoggingLevel, &setting::kProxyHostname, &setting::kProxyPort, &setting::kMtaHostname,
    &setting::kMtaPort,      &setting::kWebHostname,   &setting::kWebPort,
};

std::string UpdateSql(const std::string& name, const std::string& value)
{
    const std::string quotedName = SqlLite::Quote(name);
    const std::string quotedValue = SqlLite::Quote(value);
    return "insert or ignore into configure (group_id, name, value) values (8, " + quotedName + ", " + quotedValue +
           "); update or ignore configure set value = " + quotedValue + " where name = " + quotedName + ";";
}

const char* ForLog(const std::string& name, const std::string& value)
{
    return SettingsTable::IsSecret(name, SettingStore::kDatabase) ? kMaskedValue : value.c_str();
}

Settings RowsOf(const SqlRows& rows)
{
    Settings settings;
    for (const SqlRow& row : rows) {
        settings[row[0].second] = row[1].second;
    }
    return settings;
}

// The rows as the file holds them; inside a transaction, as it sees them.
Settings ReadFile()
{
    ZarnDatabase file;
    SqlRows rows;
    file.RunQuery(rows, kRowsStatement);
    return RowsOf(rows);
}

std::string FileValue(const Settings& file, const SettingDef& row)
{
    const auto found = file.find(std::string(row.name));
    return found != file.end() ? found->second : std::string(row.value);
}

// The rows a check read, each with the value it was given.
using Seen = std::vector<std::pair<const SettingDef*, std::string>>;

ConfigureTable::Stored Reader(const Settings& file, Seen& seen)
{
    return [&file, &seen](const SettingDef& row) {
        std::string value = FileValue(file, row);
        seen.emplace_back(&row, value);
        return value;
    };
}

// The first of the rows shown that holds another value in the file now;
// empty when none does.
std::string FirstChanged(const ConfigureTable::Values& shown, const Settings& file)
{
    for (const auto& [name, value] : shown) {
        const auto found = file.find(name);
        const SettingDef* row = SettingsTable::Find(name, SettingStore::kDatabase);
        const std::string now =
            found != file.end() ? found->second : (row != nullptr ? std::string(row->Shown()) : std::string());
        if (now != value) {
            return name;
        }
    }
    return {};
}

int CountNow()
{
    MutexRead lock(State().lock);
    return State().mark.Count();
}

// The watch's work: the rows again when the data version moved. A write
// of this process that takes its value into the copy between the read and
// the copy's update could be undone by an older read: the rows are read
// again then.
void TakeCommitted(SqlLite& watch, bool fresh)
{
    ConfigureState& state = State();
    if (fresh) {
        state.seenVersion.reset();
    }
    SqlRows rows;
    if (watch.RunQuery(rows, kDataVersion) != 1 || rows.front().empty()) {
        return;
    }
    const int64_t version = std::stoll(rows.front().front().second);
    if (state.seenVersion == version) {
        return;
    }
    for (int attempt = 0; attempt < kRefreshTries; ++attempt) {
        const int before = CountNow();
        SqlRows fileRows;
        watch.RunQuery(fileRows, kRowsStatement);
        Settings file = RowsOf(fileRows);
        MutexWrite lock(state.lock);
        if (state.mark.Count() != before) {
            continue;
        }
        if (file != state.settings) {
            state.settings = std::move(file);
            state.mark.Changed();
        }
        state.seenVersion = version;
        return;
    }
}

// A look at the file when the last is a gap ago; one thread looks, the
// others go on with the copy. A next look further off than a gap was set
// by another clock (a test's, gone since): due now.
void LookNowAndThen()
{
    constexpr int64_t gap = std::chrono::duration_cast<std::chrono::nanoseconds>(kLookGap).count();
    const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            fwk::Clock::Get().Steady().time_since_epoch())
                            .count();
    int64_t next = State().nextLook.load();
    if ((now < next && next - now <= gap) || !State().nextLook.compare_exchange_strong(next, now + gap)) {
        return;
    }
    ConfigureTable::Refresh();
}

bool StillHolds(const Seen& seen, const Settings& file)
{
    return std::all_of(seen.begin(), seen.end(),
                       [&file](const auto& read) { return FileValue(file, *read.first) == read.second; });
}

}  // namespace

void ConfigureTable::Create()
{
    (void)Load();
}

std::optional<SQLiteException> ConfigureTable::Load()
{
    TraceInstance trace("ConfigureTable::Create");
    if (CountNow() != 0) {
        return std::nullopt;
    }
    try {
        Execute(kLoadStatement);
        {
            MutexWrite lock(State().lock);
            State().mark.Changed();
        }
        LogEnvironment();
    } catch (const SQLiteException& e) {
        fwk::Logger::Log(fwk::kLogError, "ConfigureTable::Create - failed - %s", e.what());
        return e;
    }
    return std::nullopt;
}

int ConfigureTable::doCallBack(int argc, char** values, char** names)
{
    if (argc == kLoadColumns) {
        const char* name = values[0] != nullptr ? values[0] : kNullValue;
        const char* value = values[1] != nullptr ? values[1] : kNullValue;
        MutexWrite lock(State().lock);
        State().settings[name] = value;
    } else if (argc == kLastReportColumns) {
        m_result = values[1] != nullptr ? values[1] : kNullValue;
    }
    return 0;
}

std::string ConfigureTable::Get(const std::string& name, const std::string& defaultValue)
{
    LookNowAndThen();
    ConfigureState& state = State();
    MutexRead lock(state.lock);
    const auto found = state.settings.find(name);
    return found != state.settings.end() ? found->second : defaultValue;
}

int ConfigureTable::GetInt(const std::string& name, int defaultValue)
{
    return StringToIntDefault(Get(name, std::to_string(defaultValue)), defaultValue);
}

std::string ConfigureTable::Text(const SettingDef& row)
{
    return Get(std::string(row.name), std::string(row.value));
}

std::string ConfigureTable::Shown(const SettingDef& row)
{
    return Get(std::string(row.name), std::string(row.Shown()));
}

int ConfigureTable::Int(const SettingDef& row)
{
    return SettingsTable::ToInt(row, Text(row));
}

bool ConfigureTable::Flag(const SettingDef& row)
{
    return Int(row) == 1;
}

bool ConfigureTable::Update(const std::string& name, const std::string& value)
{
    TraceInstance trace("ConfigureTable::Update");
    ConfigureState& state = State();
    Mutex order(state.updateOrder);
    if (!ExecuteOrLog(UpdateSql(name, value), "ConfigureTable::Update")) {
        return false;
    }
    MutexWrite lock(state.lock);
    state.settings[name] = value;
    state.mark.Changed();
    return true;
}

void ConfigureTable::Committed(const SettingDef& row, const std::string& value)
{
    ConfigureState& state = State();
    Mutex order(state.updateOrder);
    MutexWrite lock(state.lock);
    state.settings[std::string(row.name)] = value;
    state.mark.Changed();
}

bool ConfigureTable::UpdateAll(const Values& values)
{
    TraceInstance trace("ConfigureTable::UpdateAll");
    ConfigureState& state = State();
    Mutex order(state.updateOrder);
    try {
        RunInTransaction([&] {
            for (const auto& [name, value] : values) {
                Execute(UpdateSql(name, value));
            }
        });
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "ConfigureTable::UpdateAll - failed - %s", e.what());
        return false;
    }
    MutexWrite lock(state.lock);
    for (const auto& [name, value] : values) {
        state.settings[name] = value;
    }
    state.mark.Changed();
    return true;
}

ConfigureTable::Checked ConfigureTable::UpdateChecked(const Values& values, const Check& check, const Values& shown)
{
    TraceInstance trace("ConfigureTable::UpdateChecked");
    Checked result;
    try {
        // Checked first with no lock held: a check may wait for name
        // look-ups, and the file's write lock would hold the mail rows back.
        const Settings before = ReadFile();
        Seen seen;
        result.refusal = check(Reader(before, seen));
        if (!result.refusal.empty()) {
            return result;
        }
        ConfigureState& state = State();
        Mutex order(state.updateOrder);
        RunInImmediateTransaction([&] {
            const Settings now = ReadFile();
            result.changed = FirstChanged(shown, now);
            if (!result.changed.empty()) {
                return;
            }
            if (!StillHolds(seen, now)) {
                // Another writer came first: what it stored decides.
                Seen again;
                result.refusal = check(Reader(now, again));
                if (!result.refusal.empty()) {
                    return;
                }
            }
            for (const auto& [name, value] : values) {
                Execute(UpdateSql(name, value));
            }
        });
        if (!result.refusal.empty() || !result.changed.empty()) {
            return result;
        }
        MutexWrite lock(state.lock);
        for (const auto& [name, value] : values) {
            state.settings[name] = value;
        }
        state.mark.Changed();
    } catch (const std::exception& e) {
        fwk::Logger::Log(fwk::kLogError, "ConfigureTable::UpdateChecked - failed - %s", e.what());
        return {};
    }
    result.stored = true;
    return result;
}

int ConfigureTable::ChangeCount()
{
    LookNowAndThen();
    return CountNow();
}

void ConfigureTable::Refresh()
{
    if (CountNow() == 0) {
        return;
    }
    ConfigureState& state = State();
    try {
        ZarnDatabase::WithSettingsWatch([&state](SqlLite& watch, bool fresh) {
            TakeCommitted(watch, fresh);
            state.refreshFailing = false;
        });
    } catch (const std::exception& e) {
        // Said once while it lasts: every mail would say it again.
        if (!state.refreshFailing.exchange(true)) {
            fwk::Logger::Log(fwk::kLogWarning, "ConfigureTable::Refresh - failed - %s", e.what());
        }
    }
}

std::string ConfigureTable::CheckLastReport(const std::string& lastReport, int hours)
{
    TraceInstance trace("ConfigureTable::CheckLastReport");
    m_result.clear();
    const std::string sql =
        "select " + Quote(lastReport) + " as last_report, " + ClockTime() +
        " as current_time where last_report <= " + ClockTime("datetime", "'-" + std::to_string(hours) + " hours'") +
        ";";
    if (!ExecuteOrLog(sql, "ConfigureTable::CheckLastReport")) {
        m_result.clear();
    }
    return m_result;
}

void ConfigureTable::UpdateVersion32()
{
    TraceInstance trace("ConfigureTable::UpdateVersion32");
    ConfigureState& state = State();
    Mutex order(state.updateOrder);
    try {
        fwk::Logger::Log(fwk::kLogInfo, "backup table - configure");
        Execute(kLoadStatement);
        Settings saved;
        {
            MutexRead lock(state.lock);
            saved = state.settings;
        }
        RunInTransaction([&] {
            fwk::Logger::Log(fwk::kLogInfo, "drop table - configure");
            Execute("drop table configure;");
            fwk::Logger::Log(fwk::kLogInfo, "create table - configure");
            Execute(DatabaseSchema::CreationText(SchemaTable::kConfigure));
            fwk::Logger::Log(fwk::kLogInfo, "restore table - configure");
            for (const auto& [name, value] : saved) {
                fwk::Logger::Log(fwk::kLogInfo, "restore data name(%s), value(%s)", name.c_str(),
                                 ForLog(name, value));
                Execute(UpdateSql(name, value));
            }
        });
        {
            // The copy already holds every restored value; each restore
            // counts as one change, as an Update would.
            MutexWrite lock(state.lock);
            state.mark.Changed(static_cast<int>(saved.size()));
        }
        fwk::Logger::Log(fwk::kLogInfo, "table - configure successfully rebuilt");
    } catch (const StdException& e) {
        fwk::Logger::Log(fwk::kLogError, "ConfigureTable::UpdateVersion32 - failed - %s", e.what());
    }
}

void ConfigureTable::LogEnvironment()
{
    fwk::Logger::Log(fwk::kLogInfo, "Database environment...");
    for (const SettingDef* row : kEnvironment) {
        fwk::Logger::Log(fwk::kLogInfo, "%s::%s", std::string(row->name).c_str(), Shown(*row).c_str());
    }
}
