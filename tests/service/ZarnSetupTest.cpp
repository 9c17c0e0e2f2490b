// zarn_setup, which prepares a database before the first start: every value
// gets the pages' check before any is written, a refused run changes no
// setting and leaves no database it made, names the pages do not edit are
// refused, and a new database takes the settings file's default password.

#include "database/PasswordHash.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/PortLease.h"
#include "tests/support/RefusedSettings.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"
#include "tests/support/ZarnProcess.h"

#include <fcntl.h>
#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

using testing::HasSubstr;

namespace {

constexpr auto kRunLimit = testsupport::kHangGuard;

class ZarnSetupTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directory(Folder());
        WriteSettings("");
    }

    std::string Folder() const { return m_dir.File("db/"); }
    std::string Database() const { return Folder() + "zarn.db"; }

    void WriteSettings(const std::string& extra) const
    {
        testsupport::WriteFile(m_dir.File("zarn.conf"), std::string(testsupport::kTestSettings) + extra);
    }

    testsupport::ProcessResult Run(const std::vector<std::string>& values) const
    {
        std::vector<std::string> arguments = {Folder()};
        arguments.insert(arguments.end(), values.begin(), values.end());
        testsupport::ZarnProcess process(m_dir.File("zarn.conf"), arguments, {}, ZARN_SETUP_PATH);
        process.CloseInput();
        testsupport::ProcessResult result;
        result.exitStatus = process.WaitForExit(kRunLimit).value_or(-1);
        result.standardError = process.StandardError();
        return result;
    }

    // Every column of every row of the configure table.
    std::vector<std::string> Configure() const
    {
        std::vector<std::string> rows;
        sqlite3* handle = nullptr;
        if (sqlite3_open_v2(Database().c_str(), &handle, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(handle, "select quote(group_id), quote(name), quote(value), quote(created_date) "
                                       "from configure order by name;", -1, &statement, nullptr);
            while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
                std::string row;
                for (int column = 0; column < 4; ++column) {
                    row += std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, column))) + "|";
                }
                rows.push_back(row);
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(handle);
        return rows;
    }

    std::string Setting(const std::string& name) const
    {
        for (const std::string& row : Configure()) {
            const std::string key = "|'" + name + "'|'";
            const size_t at = row.find(key);
            if (at != std::string::npos) {
                const size_t start = at + key.size();
                return row.substr(start, row.find("'|", start) - start);
            }
        }
        return "<missing>";
    }

    testsupport::TempDir m_dir;
};

// The values no writer may store, and requests whose values may not stand
// together: refused with the pages' texts, and the table is as it was.
TEST_F(ZarnSetupTest, ARefusedValueWritesNothing)
{
    ASSERT_EQ(Run({}).exitStatus, 0);
    const std::vector<std::string> before = Configure();
    ASSERT_FALSE(before.empty());
    std::vector<std::pair<std::vector<std::string>, std::string>> cases;
    for (const testsupport::RefusedSetting& value : testsupport::kRefusedSettings) {
        cases.push_back({{std::string(value.name) + "=" + value.value}, value.Text()});
    }
    cases.push_back({{"mta_port=2600", "web_port=0", "proxy_port=2700"},
                     "The field web_port must be a port number from 1 to 65535; nothing was changed."});
    cases.push_back({{"proxy_port=4044"}, "The fields proxy_port and web_port hold the same port: the mail proxy and "
                                          "the pages cannot listen on one port; nothing was changed."});
    cases.push_back({{"mta_hostname=localhost", "mta_port=25"},
                     "The fields mta_port and proxy_port make the gateway its own MTA (a host of this machine on the "
                     "port of the proxy): mail would come back to the gateway; nothing was changed."});
    // A port this test holds is another program's to zarn_setup.
    const testsupport::LoopbackListener held("127.0.0.1");
    // Another program's: zarn_setup does not inherit it.
    fcntl(held.Handle(), F_SETFD, FD_CLOEXEC);
    cases.push_back({{"proxy_hostname=127.0.0.1", "proxy_port=" + held.PortText()},
                     "The field proxy_port" + std::string(testsupport::kPortInUse)});
    cases.push_back({{"mta_hostname=0.0.0.0", "mta_port=25"},
                     "The fields mta_port and proxy_port make the gateway its own MTA (a host of this machine on the "
                     "port of the proxy): mail would come back to the gateway; nothing was changed."});
    cases.push_back({{"mta_port=2600", "mta_prot=2600"}, "mta_prot is not a setting the pages edit; nothing was changed."});
    for (const auto& [values, refusal] : cases) {
        SCOPED_TRACE(testing::PrintToString(values));
        const testsupport::ProcessResult result = Run(values);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.standardError, "zarn_setup: " + refusal + "\n");
        EXPECT_EQ(Configure(), before);
    }
}

// A run that made the database and was then refused takes it away again,
// so the next run starts afresh rather than on a half-made file.
TEST_F(ZarnSetupTest, ARefusedRunLeavesNoDatabaseItMade)
{
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"mta_port=2600", "web_port=0", "proxy_port=2700"},
         "The field web_port must be a port number from 1 to 65535; nothing was changed."},
        {{"proxy_port=2700", "mta_prot=2600"}, "mta_prot is not a setting the pages edit; nothing was changed."},
        {{"admin_password=secret"}, "admin_password is not a setting the pages edit; nothing was changed."},
        {{"proxy_port"}, "proxy_port is not name=value; nothing was changed."},
        {{"proxy_port=2700", "web_port=2700"}, "The fields proxy_port and web_port hold the same port: the mail "
                                               "proxy and the pages cannot listen on one port; nothing was changed."},
    };
    for (const auto& [values, refusal] : cases) {
        SCOPED_TRACE(testing::PrintToString(values));
        const testsupport::ProcessResult result = Run(values);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.standardError, "zarn_setup: " + refusal + "\n");
        EXPECT_TRUE(std::filesystem::is_empty(Folder()));
    }
    // The listeners' ports are tried: ones nothing on this machine holds.
    const std::string proxy = std::to_string(testsupport::UnusedPort());
    const std::string web = std::to_string(testsupport::UnusedPort());
    const testsupport::ProcessResult made = Run({"proxy_port=" + proxy, "mta_port=2600", "web_port=" + web});
    EXPECT_EQ(made.exitStatus, 0) << made.standardError;
    EXPECT_EQ(Setting("proxy_port"), proxy);
    EXPECT_EQ(Setting("mta_port"), "2600");
    EXPECT_EQ(Setting("web_port"), web);
}

// A new database's administrator has the settings file's default password,
// as the program's own first start gives him.
TEST_F(ZarnSetupTest, ANewDatabaseTakesTheSettingsFilesDefaultPassword)
{
    WriteSettings("default_password=Adm1nPass\n");
    const std::string proxy = std::to_string(testsupport::UnusedPort());
    const testsupport::ProcessResult result = Run({"proxy_hostname=127.0.0.1", "proxy_port=" + proxy});
    ASSERT_EQ(result.exitStatus, 0) << result.standardError;
    const std::string stored = Setting("admin_password");
    EXPECT_EQ(PasswordHash::Check("Adm1nPass", stored), PasswordHash::Result::kRight);
    EXPECT_EQ(PasswordHash::Check("quinzelt", stored), PasswordHash::Result::kWrong);
    EXPECT_EQ(PasswordHash::Check("Adm1nPass", Setting("user_password")), PasswordHash::Result::kRight);
}

}  // namespace
