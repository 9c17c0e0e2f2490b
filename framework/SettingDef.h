#pragma once
// One row of the settings table: a setting's name, the store it lives in,
// its type and default, the bounds a page keeps it within, whether a page
// may edit it, whether it is secret (masked in every log), and how a new or
// upgraded database seeds it. Pure constant data: the rows are built at
// compile time and read from any thread.

#include <limits>
#include <string_view>

enum class SettingStore {
    kFile,      // the settings file, read once at start
    kDatabase,  // the `configure` table the pages edit
};

enum class SettingType {
    kText,
    kInt,
    kFlag,  // on when the value is 1; in the settings file "0" or "1" only
    kPath,  // a folder: read with a trailing separator
    kPort,  // a port number or service name, read as text; pages take digits only
    kHost,       // a host name or an IPv4 address, read as text
    kReplyText,  // the text of one SMTP reply line
    kMailbox,    // one mail address, as a From field holds it
};

// Every row of the `configure` table is seeded, so that a new database
// holds a row for each and a change made by hand (an update in sqlite3)
// takes effect.
enum class SettingSeed {
    kNone,            // a setting of the settings file: no row
    kValue,           // a new database and the upgrade that adds it seed the value
    kHashedPassword,  // the hash of the site's default password
    kSchemaVersion,   // the new database's version
    kCreationTime,    // the time it is seeded, on the process's clock
};

struct SettingDef {
    std::string_view name;
    SettingStore store = SettingStore::kFile;
    SettingType type = SettingType::kText;
    // What a read gives when the setting is absent.
    std::string_view value;
    // What the pages show (and a post falls back to) when the setting is
    // absent, where that differs from value; null when it does not. The
    // few readers that keep this second default say so where they read.
    const char* shown = nullptr;
    // The range a page keeps a posted number within; a number of the
    // settings file outside it reads as the default (kInt; equal: none).
    int minimum = 0;
    int maximum = 0;
    // A numbered family ("virtual_host1", ...): how many members the
    // program reads, the name followed by 1 to family; 0 for a single row.
    int family = 0;
    bool editable = false;
    bool secret = false;
    SettingSeed seed = SettingSeed::kNone;
    int seedGroup = 0;
    // The seeded value as SQL where it is not the quoted value; null when it is.
    const char* seedSql = nullptr;
    // The value an upgrade seeds, as SQL, where it differs from a new
    // database's; null when it does not.
    const char* upgradeSql = nullptr;

    [[nodiscard]] constexpr std::string_view Shown() const { return shown != nullptr ? shown : value; }
    [[nodiscard]] constexpr bool HasBounds() const { return minimum != maximum; }
    // A value of its kind holds no blank, so one around it was typed by
    // mistake; any other value (a secret, a text, a path) is kept exactly.
    [[nodiscard]] constexpr bool HoldsNoBlanks() const
    {
        return !secret && (type == SettingType::kInt || type == SettingType::kFlag || type == SettingType::kPort ||
                           type == SettingType::kHost);
    }
    // The default of a number as an integer, for the constants that start a
    // value before the settings are read (0 for a text of no digits).
    [[nodiscard]] constexpr int DefaultInt() const
    {
        const bool negative = !value.empty() && value.front() == '-';
        int number = 0;
        for (char c : value.substr(negative ? 1 : 0)) {
            if (c < '0' || c > '9') {
                return 0;
            }
            number = number * 10 + (c - '0');
        }
        return negative ? -number : number;
    }

    // The default of a flag: on when it is exactly "1".
    [[nodiscard]] constexpr bool DefaultFlag() const { return value == "1"; }

    // Builders for the rows of the table, so a row names only what is not
    // the usual.
    [[nodiscard]] constexpr SettingDef ShownAs(const char* text) const
    {
        SettingDef row = *this;
        row.shown = text;
        return row;
    }
    [[nodiscard]] constexpr SettingDef Bounds(int low, int high) const
    {
        SettingDef row = *this;
        row.minimum = low;
        row.maximum = high;
        return row;
    }
    // A lower bound alone: a time-out or a size below it means nothing.
    [[nodiscard]] constexpr SettingDef AtLeast(int low) const { return Bounds(low, std::numeric_limits<int>::max()); }
    [[nodiscard]] constexpr bool HasUpperBound() const { return maximum != std::numeric_limits<int>::max(); }
    [[nodiscard]] constexpr SettingDef Family(int members) const
    {
        SettingDef row = *this;
        row.family = members;
        return row;
    }
    [[nodiscard]] constexpr SettingDef Editable() const
    {
        SettingDef row = *this;
        row.editable = true;
        return row;
    }
    [[nodiscard]] constexpr SettingDef Secret() const
    {
        SettingDef row = *this;
        row.secret = true;
        return row;
    }
    [[nodiscard]] constexpr SettingDef Seeded(int group, SettingSeed kind = SettingSeed::kValue,
                                              const char* sql = nullptr) const
    {
        SettingDef row = *this;
        row.seed = kind;
        row.seedGroup = group;
        row.seedSql = sql;
        return row;
    }
    [[nodiscard]] constexpr SettingDef UpgradedAs(const char* sql) const
    {
        SettingDef row = *this;
        row.upgradeSql = sql;
        return row;
    }
};

// A setting of the settings file.
[[nodiscard]] constexpr SettingDef FileSetting(std::string_view name, SettingType type, std::string_view value)
{
    return SettingDef{.name = name, .store = SettingStore::kFile, .type = type, .value = value};
}

// A setting of the `configure` table.
[[nodiscard]] constexpr SettingDef DatabaseSetting(std::string_view name, SettingType type, std::string_view value)
{
    return SettingDef{.name = name, .store = SettingStore::kDatabase, .type = type, .value = value};
}
