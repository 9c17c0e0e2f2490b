#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>

namespace {

std::string Describe(const SettingDef& row)
{
    return std::string(row.name) + (row.store == SettingStore::kFile ? " (file)" : " (database)");
}

bool IsStrictInt(std::string_view text)
{
    return StringToIntDefault(text, -1) == StringToIntDefault(text, -2);
}

}  // namespace

// A row the reads, the seeds or the pages would misread: a second row of one
// name in one store, a number default that is not a number, a page default
// outside the page's own bounds, a password shown in a log, a seed or an
// edit of a file setting.
TEST(SettingsTableTest, EveryRowIsWellFormed)
{
    std::set<std::pair<std::string, SettingStore>> seen;
    for (const SettingDef* row : SettingsTable::All()) {
        const std::string name = row->store == SettingStore::kFile ? ToLower(row->name) : std::string(row->name);
        EXPECT_TRUE(seen.emplace(name, row->store).second) << Describe(*row) << " is defined twice";
        if (row->type == SettingType::kInt || row->type == SettingType::kFlag) {
            EXPECT_TRUE(IsStrictInt(row->value)) << Describe(*row);
            EXPECT_TRUE(IsStrictInt(row->Shown())) << Describe(*row);
            // The constants that start a value before the settings are read.
            EXPECT_EQ(row->DefaultInt(), StringToIntDefault(row->value, 0)) << Describe(*row);
        }
        if (row->type == SettingType::kFlag) {
            EXPECT_TRUE(row->value == "0" || row->value == "1") << Describe(*row);
        }
        if (row->HasBounds()) {
            EXPECT_EQ(row->type, SettingType::kInt) << Describe(*row);
            const int shown = StringToIntDefault(row->Shown(), row->minimum - 1);
            EXPECT_GE(shown, row->minimum) << Describe(*row);
            EXPECT_LE(shown, row->maximum) << Describe(*row);
        }
        if (ToLower(row->name).find("password") != std::string::npos) {
            EXPECT_TRUE(row->secret) << Describe(*row);
        }
        if (row->editable || row->seed != SettingSeed::kNone) {
            EXPECT_EQ(row->store, SettingStore::kDatabase) << Describe(*row);
        }
        EXPECT_EQ(row->seed != SettingSeed::kNone, row->seedGroup != 0) << Describe(*row);
        EXPECT_FALSE(row->editable && row->secret) << Describe(*row) << " would be written in clear by a page";
    }
}

TEST(SettingsTableTest, LookupsMatchNamesAsEachStoreDoes)
{
    struct Case {
        const char* name;
        SettingStore store;
        const SettingDef* expected;
    };
    const Case cases[] = {
        {"WEB_PORT", SettingStore::kFile, &setting::kFileWebPort},
        {"web_port", SettingStore::kDatabase, &setting::kWebPort},
        {"Web_Port", SettingStore::kDatabase, nullptr},
        {"action", SettingStore::kDatabase, nullptr},
        {"Action", SettingStore::kDatabase, &setting::kAction},
        {"mta_port", SettingStore::kFile, nullptr},
        // Rows a second hand-kept list once lost.
        {"pbkdf2_iterations", SettingStore::kFile, &setting::kPbkdf2Iterations},
        {"SMTP_SHUTDOWN_WAIT", SettingStore::kFile, &setting::kSmtpShutdownWait},
        {"rbl_timeout", SettingStore::kFile, &setting::kRblTimeout},
        {"no_such_setting", SettingStore::kFile, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsTable::Find(c.name, c.store), c.expected) << c.name;
    }
}

TEST(SettingsTableTest, SecretsAndTheEditableSet)
{
    struct Case {
        const char* name;
        SettingStore store;
        bool secret;
        bool editable;
    };
    const Case cases[] = {
        {"admin_password", SettingStore::kDatabase, true, false},
        {"user_password", SettingStore::kDatabase, true, false},
        {"admin_username", SettingStore::kDatabase, false, false},
        {"database_version", SettingStore::kDatabase, false, false},
        {"Key_Password", SettingStore::kFile, true, false},
        {"db_password", SettingStore::kFile, true, false},  // no row: the name decides
        {"bayesian_max", SettingStore::kDatabase, false, true},
        {"mta_hostname", SettingStore::kDatabase, false, true},
        {"MTA_HOSTNAME", SettingStore::kDatabase, false, false},
        {"use_replay", SettingStore::kFile, false, false},  // a file setting no page writes
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SettingsTable::IsSecret(c.name, c.store), c.secret) << c.name;
        EXPECT_EQ(SettingsTable::IsEditable(c.name), c.editable) << c.name;
    }
}
