// zarn_setup: prepares a database before the gateway's first start, for
// the local run script and the benchmark: creates zarn.db in a folder (or
// opens the one there) and writes settings into its configure table, so
// the service comes up on the addresses and ports given here instead of
// the seeded ones. A new database is seeded from the settings file the
// program reads ($ZARN_SETTINGS, else /etc/zarn/zarn.conf where it exists):
// its default_password and pbkdf2_iterations.
//
//   zarn_setup <database folder> [name=value ...]
//
// The names are those the pages edit, and each value gets the pages' check.
// Every value is checked before any is written, and all are written in one
// transaction: a refused run changes nothing and leaves no database it made.
// The check and the write are one step under the file's write lock, so
// what a gateway running on the same database stored meanwhile is checked
// against too.
// Exit status 0 when every value was written.

#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/SettingCheck.h"
#include "framework/Config.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"
#include "platform/SettingsFile.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// The files SQLite may leave beside a database.
constexpr const char* kDatabaseFileEndings[] = {"", "-journal", "-wal", "-shm"};

void Say(const std::string& message)
{
    std::fprintf(stderr, "zarn_setup: %s\n", message.c_str());
}

// The settings file the program would read, where there is one to read.
void LoadSettingsFile()
{
    const std::string path = platform::SettingsFile::DefaultPath();
    if (std::getenv(platform::SettingsFile::kPathVariable) != nullptr || std::filesystem::exists(path)) {
        Config::Load(path, "");
    }
}

// The name=value arguments as a request; nothing when one is not.
std::optional<std::vector<SettingCheck::Entry>> ReadRequest(int argc, char* argv[])
{
    std::vector<SettingCheck::Entry> request;
    for (int index = 2; index < argc; ++index) {
        const std::string pair = argv[index];
        const size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) {
            Say(pair + " is not name=value; nothing was changed.");
            return std::nullopt;
        }
        const std::string name = pair.substr(0, equals);
        if (!SettingsTable::IsEditable(name)) {
            Say(name + " is not a setting the pages edit; nothing was changed.");
            return std::nullopt;
        }
        request.push_back({SettingsTable::Find(name, SettingStore::kDatabase), pair.substr(equals + 1), name});
    }
    return request;
}

void RemoveDatabase(const std::string& path)
{
    for (const char* ending : kDatabaseFileEndings) {
        std::error_code ignored;
        std::filesystem::remove(path + ending, ignored);
    }
}

// Checks the request against the database's values and writes it, in one
// step that a gateway running on the same file cannot enter.
bool Apply(const std::vector<SettingCheck::Entry>& request)
{
    ConfigureTable::Values values;
    for (const SettingCheck::Entry& entry : request) {
        values.emplace_back(entry.row->name, entry.value);
    }
    const ConfigureTable::Checked written = SettingCheck::Store(request, values);
    if (!written.refusal.empty()) {
        Say(written.refusal);
        return false;
    }
    if (!written.stored) {
        Say("the values could not be written; nothing was changed.");
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zarn_setup <database folder> [name=value ...]\n");
        return EXIT_FAILURE;
    }
    try {
        // The database logs nothing here: failures are reported below.
        fwk::Logger::SetSettings("", fwk::kLogError, false, false);
        LoadSettingsFile();
        const std::optional<std::vector<SettingCheck::Entry>> request = ReadRequest(argc, argv);
        if (!request) {
            return EXIT_FAILURE;
        }
        const std::string path = AddTrailingBackslash(argv[1]) + DatabaseManager::kFileName;
        const bool existed = std::filesystem::exists(path);
        if (!DatabaseManager::Create(path)) {
            Say(path + " could not be opened or created");
            return EXIT_FAILURE;
        }
        const bool applied = Apply(*request);
        DatabaseManager().Close();
        if (!applied && !existed) {
            RemoveDatabase(path);
        }
        return applied ? EXIT_SUCCESS : EXIT_FAILURE;
    } catch (const std::exception& e) {
        Say(e.what());
        return EXIT_FAILURE;
    }
}
