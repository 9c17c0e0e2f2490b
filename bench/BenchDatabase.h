// A throw-away service database for a benchmark program: created in a fresh
// folder under /tmp with the service's own settings, closed and removed at
// the end. Errors are logged into the same folder.
#pragma once

#include "database/DatabaseManager.h"
#include "framework/Logger.h"

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <system_error>

namespace bench {

class BenchDatabase {
public:
    BenchDatabase()
    {
        char folder[] = "/tmp/zarn-bench-XXXXXX";
        if (mkdtemp(folder) == nullptr) {
            return;
        }
        m_folder = folder;
        fwk::Logger::SetSettings(m_folder + "/", fwk::kLogError, false, false);
        m_ready = DatabaseManager::Create(m_folder + "/zarn.db");
    }

    ~BenchDatabase()
    {
        if (m_folder.empty()) {
            return;
        }
        try {
            DatabaseManager().Close();
        } catch (const std::exception&) {
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    BenchDatabase(const BenchDatabase&) = delete;
    BenchDatabase& operator=(const BenchDatabase&) = delete;

    bool IsReady() const { return m_ready; }

private:
    std::string m_folder;
    bool m_ready = false;
};

}  // namespace bench
