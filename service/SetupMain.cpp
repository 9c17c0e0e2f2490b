// zarn_setup: prepares a database before the gateway's first start, for
// the local run script and the benchmark: creates zarn.db in a folder (or
// opens the one there) and writes settings into its configure table, so
// the service comes up on the addresses and ports given here instead of
// the seeded ones.
//
//   zarn_setup <database folder> [name=value ...]
//
// Exit status 0 when every value was written.

#include "database/ConfigureTable.h"
#include "database/DatabaseManager.h"
#include "database/SettingCheck.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

int main(int argc, char* argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: zarn_setup <database folder> [name=value ...]\n");
        return EXIT_FAILURE;
    }
    try {
        // The database logs nothing here: failures are reported below.
        fwk::Logger::SetSettings("", fwk::kLogError, false, false);
        const std::string path = AddTrailingBackslash(argv[1]) + DatabaseManager::kFileName;
        if (!DatabaseManager::Create(path)) {
            std::fprintf(stderr, "zarn_setup: %s could not be opened or created\n", path.c_str());
            return EXIT_FAILURE;
        }
        int status = EXIT_SUCCESS;
        ConfigureTable settings;
        for (int index = 2; index < argc; ++index) {
            const std::string pair = argv[index];
            const size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0) {
                std::fprintf(stderr, "zarn_setup: %s is not name=value\n", pair.c_str());
                status = EXIT_FAILURE;
                continue;
            }
            const std::string name = pair.substr(0, equals);
            const std::string value = pair.substr(equals + 1);
            // The pages' own check: a value that cannot work is not written.
            const SettingDef* row = SettingsTable::Find(name, SettingStore::kDatabase);
            const std::string refusal = row != nullptr ? SettingCheck::Refusal(*row, value, name) : std::string();
            if (!refusal.empty()) {
                std::fprintf(stderr, "zarn_setup: %s\n", refusal.c_str());
                status = EXIT_FAILURE;
                continue;
            }
            if (!settings.Update(name, value)) {
                std::fprintf(stderr, "zarn_setup: %s could not be written\n", pair.c_str());
                status = EXIT_FAILURE;
            }
        }
        DatabaseManager().Close();
        return status;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "zarn_setup: %s\n", e.what());
        return EXIT_FAILURE;
    }
}
