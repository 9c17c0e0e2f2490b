#include "framework/Config.h"

#include "framework/ConfigException.h"
#include "framework/Counter.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringFormat.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "platform/SettingsFile.h"

#include <map>
#include <set>
#include <shared_mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

constexpr const char* kMaskedValue = "********";

struct ConfigState {
    std::shared_mutex lock;
    std::string applicationName = "PRODUCT_NAME";
    std::string versionText = "PRODUCT_VERSION";
    std::map<std::string, std::string> settings;  // lower-cased names
    // Every name of the file, its sections' too, as written, once each.
    std::vector<std::string> fileNames;
    // The settings the program reads that stand in a section it does not
    // read: (section, name) as written.
    std::vector<std::pair<std::string, std::string>> unreadSectionNames;
    // Values of the file the program cannot use, by lower-cased name: kept
    // out of settings, so the row's default applies.
    std::map<std::string, std::string> unusable;
    Counter<int> version;
};

ConfigState& State()
{
    static ConfigState state;
    return state;
}

constexpr std::string_view kBlanks = " \t";

// A value whose kind holds no blank (a number, a port, a flag, a host) is
// taken without blanks around it: a blank typed after a port is never part
// of it. Every other value, a secret above all, is kept exactly.
void LoadValues(const platform::SettingsFile::Values& values, std::map<std::string, std::string>& store)
{
    for (const auto& [name, value] : values) {
        const SettingDef* row = SettingsTable::Find(name, SettingStore::kFile);
        store[ToLower(name)] = row != nullptr && row->HoldsNoBlanks() ? Trim(value, kBlanks).ToString() : value;
    }
}

// Moves the ports that are none out of the store.
std::map<std::string, std::string> TakeUnusable(std::map<std::string, std::string>& store)
{
    std::map<std::string, std::string> unusable;
    for (auto entry = store.begin(); entry != store.end();) {
        const SettingDef* row = SettingsTable::Find(entry->first, SettingStore::kFile);
        if (row != nullptr && row->type == SettingType::kPort && !SettingsTable::IsPort(*row, entry->second)) {
            unusable.insert(*entry);
            entry = store.erase(entry);
        } else {
            ++entry;
        }
    }
    return unusable;
}

// One Warning for a port of the file that is none: the default applies.
std::string UnusableWarning(const std::string& name, const std::string& value)
{
    const SettingDef* row = SettingsTable::Find(name, SettingStore::kFile);
    // A row without a default of its own stands in for another value.
    const std::string instead =
        row->value.empty() ? "it is not used" : "the default " + std::string(row->value) + " applies";
    return std::string(row->name) + "=\"" + value + "\" is not a port number from " +
           std::to_string(SettingsTable::LeastPort(*row)) + " to 65535: " + instead;
}

void AddNames(const platform::SettingsFile::Values& values, std::set<std::string>& seen,
              std::vector<std::string>& names)
{
    for (const auto& entry : values) {
        if (seen.insert(ToLower(entry.first)).second) {
            names.push_back(entry.first);
        }
    }
}

// The names of the file's values and of every section's: a name in a
// section is a setting too, read when the section is.
std::vector<std::string> FileNames(const platform::SettingsFile& file)
{
    std::set<std::string> seen;
    std::vector<std::string> names;
    AddNames(file.GetValues(), seen, names);
    for (const auto& section : file.GetSubkeys()) {
        AddNames(section.second, seen, names);
    }
    return names;
}

// A setting placed in a section that is not read has no effect: a known
// name there is worth a word as much as a misspelt one.
std::vector<std::pair<std::string, std::string>> UnreadSectionNames(const platform::SettingsFile& file,
                                                                    const std::string& subkey)
{
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& [section, values] : file.GetSubkeys()) {
        if (!subkey.empty() && ToLower(section) == ToLower(subkey)) {
            continue;
        }
        for (const auto& entry : values) {
            if (SettingsTable::IsFileName(entry.first)) {
                names.emplace_back(section, entry.first);
            }
        }
    }
    return names;
}

// One Warning for a name no row knows, so that a misspelt setting does not
// pass for a read one; with the row it was probably meant to be. Empty for
// a known name.
std::string UnknownNameWarning(const std::string& name)
{
    if (SettingsTable::IsFileName(name)) {
        return "";
    }
    const SettingDef* closest = SettingsTable::ClosestFileRow(name);
    if (closest == nullptr) {
        return name + " is not a setting";
    }
    return name + " is not a setting: did you mean " + std::string(closest->name) + "?";
}

// Why a number of the file does not read as written, for the log; empty
// for one that does.
std::string NumberProblem(const SettingDef& row, SettingsTable::Number reading)
{
    switch (reading) {
    case SettingsTable::Number::kEmpty: return "is empty";
    case SettingsTable::Number::kPlusSign: return "has a plus sign";
    case SettingsTable::Number::kNotANumber: return "is not a whole number";
    case SettingsTable::Number::kNotAFlag: return "is not 0 or 1";
    case SettingsTable::Number::kOutOfRange: return "is out of the integer range";
    case SettingsTable::Number::kOutOfBounds:
        if (!row.HasUpperBound()) {
            return StringFormat("is below its least value %d", row.minimum).ToString();
        }
        return StringFormat("is out of its bounds %d to %d", row.minimum, row.maximum).ToString();
    case SettingsTable::Number::kValid: break;
    }
    return "";
}

// One Warning for a number of the file that does not read as written, so
// that a typing error does not pass unseen: what the reads take instead.
// The value is quoted, so blanks and an empty value show. Empty for a
// value that reads as written.
std::string UnreadNumberWarning(const std::string& name, const std::string& value)
{
    const SettingDef* row = SettingsTable::Find(name, SettingStore::kFile);
    if (row == nullptr || (row->type != SettingType::kInt && row->type != SettingType::kFlag)) {
        return "";
    }
    int number = 0;
    const SettingsTable::Number reading = SettingsTable::ReadInt(*row, value, number);
    const std::string problem = NumberProblem(*row, reading);
    if (problem.empty()) {
        return "";
    }
    const std::string taken = SettingsTable::Reads(reading)
                                  ? "read as " + std::to_string(number)
                                  : "the default " + std::string(row->value) + " applies";
    return std::string(row->name) + "=\"" + (row->secret ? kMaskedValue : value) + "\" " + problem + ": " + taken;
}

}  // namespace

void Config::Initialise(const std::string& applicationName, const std::string& versionText)
{
    ConfigState& state = State();
    {
        std::unique_lock<std::shared_mutex> lock(state.lock);
        state.applicationName = ToLower(applicationName);
        state.versionText = versionText;
    }
    Load(platform::SettingsFile::DefaultPath(), "");

    const std::string directory = Path(setting::kLogging);
    const int level = Int(setting::kLogLevel);
    fwk::Logger::SetSettings(directory, level, true, true);
    state.version.Increment();
}

void Config::Load(const std::string& path, const std::string& subkey)
{
    platform::SettingsFile file;
    try {
        file = platform::SettingsFile::Read(path);
    } catch (const std::system_error& e) {
        throw ConfigException(StringFormat("Config::Load - %s", e.what()).ToString());
    }
    std::map<std::string, std::string> store;
    LoadValues(file.GetValues(), store);
    if (!subkey.empty()) {
        if (const auto* values = file.GetSubkey(subkey)) {
            LoadValues(*values, store);
        }
    }
    std::map<std::string, std::string> unusable = TakeUnusable(store);
    ConfigState& state = State();
    std::unique_lock<std::shared_mutex> lock(state.lock);
    state.settings = std::move(store);
    state.unusable = std::move(unusable);
    state.fileNames = FileNames(file);
    state.unreadSectionNames = UnreadSectionNames(file, subkey);
}

std::string Config::GetString(const std::string& name, const std::string& defaultText)
{
    ConfigState& state = State();
    std::shared_lock<std::shared_mutex> lock(state.lock);
    const auto found = state.settings.find(ToLower(name));
    return found == state.settings.end() ? defaultText : found->second;
}

int Config::GetInt(const std::string& name, int defaultValue)
{
    return StringToIntDefault(GetString(name, std::to_string(defaultValue)), defaultValue);
}

std::string Config::GetPath(const std::string& name, const std::string& defaultText)
{
    return AddTrailingBackslash(GetString(name, defaultText));
}

std::string Config::Text(const SettingDef& row)
{
    return GetString(std::string(row.name), std::string(row.value));
}

int Config::Int(const SettingDef& row)
{
    return SettingsTable::ToInt(row, Text(row));
}

bool Config::Flag(const SettingDef& row)
{
    return Int(row) == 1;
}

std::string Config::Shown(const SettingDef& row)
{
    return GetString(std::string(row.name), std::string(row.Shown()));
}

bool Config::ShownFlag(const SettingDef& row)
{
    int value = 0;
    if (!SettingsTable::Reads(SettingsTable::ReadInt(row, Shown(row), value))) {
        value = StringToIntDefault(row.Shown(), 0);
    }
    return value == 1;
}

std::string Config::TextOr(const SettingDef& row, const std::string& fallback)
{
    return GetString(std::string(row.name), fallback);
}

std::string Config::Numbered(const SettingDef& row, int number)
{
    return GetString(std::string(row.name) + std::to_string(number), std::string(row.value));
}

std::string Config::Path(const SettingDef& row)
{
    return AddTrailingBackslash(Text(row));
}

void Config::Set(const std::string& name, const std::string& value)
{
    ConfigState& state = State();
    std::unique_lock<std::shared_mutex> lock(state.lock);
    state.settings[ToLower(name)] = value;
}

int Config::GetVersion()
{
    return State().version.Get();
}

std::vector<std::string> Config::LogSettings()
{
    ConfigState& state = State();
    std::shared_lock<std::shared_mutex> lock(state.lock);
    fwk::Logger::Log(fwk::kLogInfo, "starting %s version %s", state.applicationName.c_str(),
                     state.versionText.c_str());
    fwk::Logger::Log(fwk::kLogInfo, "environment....");
    for (const auto& [name, value] : state.settings) {
        const bool secret = SettingsTable::IsSecret(name, SettingStore::kFile);
        fwk::Logger::Log(fwk::kLogInfo, "%s::%s", name.c_str(), secret ? kMaskedValue : value.c_str());
    }
    for (const auto& [name, value] : state.unusable) {
        fwk::Logger::Log(fwk::kLogInfo, "%s::%s", name.c_str(), value.c_str());
    }
    std::vector<std::string> warnings;
    for (const std::string& name : state.fileNames) {
        warnings.push_back(UnknownNameWarning(name));
    }
    for (const auto& [section, name] : state.unreadSectionNames) {
        warnings.push_back(name + " in [" + section + "] has no effect there: only the lines before the first "
                           "[section] are read");
    }
    for (const auto& [name, value] : state.settings) {
        warnings.push_back(UnreadNumberWarning(name, value));
    }
    for (const auto& [name, value] : state.unusable) {
        warnings.push_back(UnusableWarning(name, value));
    }
    std::erase(warnings, std::string());
    for (const std::string& warning : warnings) {
        fwk::Logger::Log(fwk::kLogWarning, "Config::LogSettings - %s", warning.c_str());
    }
    return warnings;
}

std::string Config::GetApplicationName()
{
    ConfigState& state = State();
    std::shared_lock<std::shared_mutex> lock(state.lock);
    return state.applicationName;
}

std::string Config::GetVersionText()
{
    ConfigState& state = State();
    std::shared_lock<std::shared_mutex> lock(state.lock);
    return state.versionText;
}
