#include "framework/SettingsTable.h"
#include "framework/StringUtils.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

std::string Describe(const SettingDef& row)
{
    return std::string(row.name) + (row.store == SettingStore::kFile ? " (file)" : " (database)");
}

bool IsStrictInt(std::string_view text)
{
    return StringToIntDefault(text, -1) == StringToIntDefault(text, -2);
}

// ---------------------------------------------------------------------------
// The README's tables of the settings file, read as a reader would.

constexpr std::string_view kReadmeTableHead = "| Setting | Default | Meaning |";
constexpr std::string_view kReadmeEmpty = "(empty)";

std::string_view TrimBlanks(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

// The parts of text between separators that stand outside backticks (and
// parentheses, when nested is set), each trimmed.
std::vector<std::string> SplitOutside(std::string_view text, std::string_view separator, bool nested)
{
    std::vector<std::string> parts;
    bool quoted = false;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        quoted = c == '`' ? !quoted : quoted;
        if (!quoted && nested) {
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
        }
        if (!quoted && depth == 0 && text.substr(i, separator.size()) == separator) {
            parts.emplace_back(TrimBlanks(text.substr(start, i - start)));
            start = i + separator.size();
        }
    }
    parts.emplace_back(TrimBlanks(text.substr(start)));
    return parts;
}

// The texts between backticks.
std::vector<std::string> Quoted(std::string_view text)
{
    std::vector<std::string> quotes;
    for (size_t open = text.find('`'); open != std::string_view::npos; open = text.find('`', open)) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        quotes.emplace_back(text.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return quotes;
}

// The value a default entry states first ("`value` ..." or "(empty) ..."),
// or nothing when it states none.
std::optional<std::string> StatedValue(std::string_view entry)
{
    if (entry.starts_with(kReadmeEmpty)) {
        return std::string();
    }
    if (!entry.starts_with('`')) {
        return std::nullopt;
    }
    const std::vector<std::string> quotes = Quoted(entry);
    return quotes.empty() ? std::nullopt : std::optional<std::string>(quotes.front());
}

std::string Stated(std::string_view value)
{
    return value.empty() ? std::string(kReadmeEmpty) : "`" + std::string(value) + "`";
}

// The file setting a README name stands for: its row, or the row of the
// numbered family it is a member of ("virtual_host1").
const SettingDef* FileRowOf(std::string_view name)
{
    if (const SettingDef* row = SettingsTable::Find(name, SettingStore::kFile)) {
        return row;
    }
    const size_t digits = name.find_last_not_of("0123456789") + 1;
    return digits < name.size() ? SettingsTable::Find(name.substr(0, digits), SettingStore::kFile) : nullptr;
}

struct ReadmeRow {
    int line = 0;
    std::vector<std::string> names;
    std::vector<std::string> defaults;
};

// The rows of every table with the settings tables' head; a row without a
// name (a heading inside a table) is left out.
std::vector<ReadmeRow> ReadmeSettingRows(const std::string& path)
{
    std::ifstream readme(path);
    std::vector<ReadmeRow> rows;
    bool inTable = false;
    int number = 0;
    for (std::string line; std::getline(readme, line);) {
        ++number;
        if (line == kReadmeTableHead) {
            inTable = true;
            continue;
        }
        inTable = inTable && line.starts_with('|');
        const std::vector<std::string> cells = inTable ? SplitOutside(line, "|", false) : std::vector<std::string>();
        // "", names, defaults, meaning, "".
        if (cells.size() < 4 || Quoted(cells[1]).empty()) {
            continue;
        }
        rows.push_back({number, Quoted(cells[1]), SplitOutside(cells[2], ", ", true)});
    }
    return rows;
}

// Each way the README's row differs from the settings table.
void CompareReadmeRow(const ReadmeRow& row, std::set<const SettingDef*>& listed, std::vector<std::string>& differences)
{
    const std::string where = "README.md:" + std::to_string(row.line) + ": ";
    std::vector<const SettingDef*> settings;
    for (const std::string& name : row.names) {
        const SettingDef* setting = FileRowOf(name);
        if (setting == nullptr) {
            differences.push_back(where + "`" + name + "` is no setting of the settings file");
        } else if (settings.empty() || settings.back() != setting) {
            settings.push_back(setting);
        }
    }
    if (!settings.empty() && row.defaults.size() != 1 && row.defaults.size() != settings.size()) {
        differences.push_back(where + std::to_string(row.defaults.size()) + " defaults for " +
                              std::to_string(settings.size()) + " settings");
        return;
    }
    for (size_t i = 0; i < settings.size(); ++i) {
        const SettingDef& setting = *settings[i];
        if (!listed.insert(&setting).second) {
            differences.push_back(where + "`" + std::string(setting.name) + "` is listed again");
        }
        const std::string& entry = row.defaults.size() == 1 ? row.defaults.front() : row.defaults[i];
        const std::optional<std::string> stated = StatedValue(entry);
        if (stated != std::string(setting.value)) {
            differences.push_back(where + "`" + std::string(setting.name) + "` is said to default to \"" + entry +
                                  "\", its reads give " + Stated(setting.value));
        }
    }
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
            EXPECT_TRUE(row->type == SettingType::kInt || row->type == SettingType::kPort) << Describe(*row);
        }
        // A row with no default of its own (another value applies) has none
        // to keep within its bounds.
        if (row->HasBounds() && !row->Shown().empty()) {
            const int shown = StringToIntDefault(row->Shown(), row->minimum - 1);
            EXPECT_GE(shown, row->minimum) << Describe(*row);
            EXPECT_LE(shown, row->maximum) << Describe(*row);
        }
        if (ToLower(row->name).find("password") != std::string::npos) {
            EXPECT_TRUE(row->secret) << Describe(*row);
        }
        // Every row of the database is seeded, and no other.
        EXPECT_EQ(row->store == SettingStore::kDatabase, row->seed != SettingSeed::kNone) << Describe(*row);
        if (row->editable) {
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

// The README's tables of the settings file state every setting of the file
// with the default its reads give, and nothing else; each difference is
// named with its README line.
TEST(SettingsTableTest, TheReadmeStatesEveryFileSettingWithTheDefaultItsReadsGive)
{
    std::set<const SettingDef*> listed;
    std::vector<std::string> differences;
    for (const ReadmeRow& row : ReadmeSettingRows(ZARN_README_PATH)) {
        CompareReadmeRow(row, listed, differences);
    }
    for (const SettingDef* row : SettingsTable::All()) {
        if (row->store == SettingStore::kFile && listed.count(row) == 0) {
            differences.push_back("`" + std::string(row->name) + "` has no row in the README's settings tables");
        }
    }
    EXPECT_THAT(differences, testing::IsEmpty());
}
