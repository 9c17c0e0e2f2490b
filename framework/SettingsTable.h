#pragma once
// Every setting of the system, defined once: the settings file's and the
// `configure` table's alike. The database's seeds, the pages' editable
// sets and bounds, the remote get/set allow-list, the masking of secrets
// in the logs and the typed reads (Config's and ConfigureTable's) all come
// from these rows; no reader names a default of its own. Seed groups are
// the `groups` table's ids. Rows of a store keep the order a new database
// seeds them in. The rows are written once, in SettingsTable.def, which
// makes both the named constants below and the list All() and Find() walk.
//
// Constant data; the lookups are safe from any thread.

#include "framework/SettingDef.h"

#include <span>
#include <string_view>

namespace setting {

using enum SettingType;

// One `inline constexpr SettingDef` per row, e.g. kDatabaseVersion.
#define SETTING_ROW(constant, definition) inline constexpr SettingDef constant = definition;
#include "framework/SettingsTable.def"
#undef SETTING_ROW

}  // namespace setting

class SettingsTable {
public:
    // Every row, the database's in seeding order.
    [[nodiscard]] static std::span<const SettingDef* const> All();
    // The row of the name in the store (names matched as each store does:
    // exactly in the database, without regard to case in the file), or null.
    [[nodiscard]] static const SettingDef* Find(std::string_view name, SettingStore store);
    // Masked in every log: a secret row, or a name of no row that contains
    // "password".
    [[nodiscard]] static bool IsSecret(std::string_view name, SettingStore store);
    // A page or a remote "set" may write it as a value.
    [[nodiscard]] static bool IsEditable(std::string_view name);
    // A name the program reads from the settings file: a row of the file's
    // store, or a member of a numbered family (the row's name and 1 to its
    // family's size).
    [[nodiscard]] static bool IsFileName(std::string_view name);
    // The file's row whose name is closest to a name no row knows (a few
    // letters dropped, added, changed or swapped), or null when none is.
    [[nodiscard]] static const SettingDef* ClosestFileRow(std::string_view name);
    // A port as every store takes it: a number from 1 to 65535 in its plain
    // form (WholeNumber).
    [[nodiscard]] static bool IsPort(std::string_view text);
    // A port of the row: as IsPort, from the row's lower bound where it
    // has one (a listener's 0 takes any free port).
    [[nodiscard]] static bool IsPort(const SettingDef& row, std::string_view text);
    [[nodiscard]] static int LeastPort(const SettingDef& row) { return row.HasBounds() ? row.minimum : 1; }
    // How a text reads as an integer setting's value: blanks around it are
    // dropped, then an integer in its plain form (WholeNumber) that fits an
    // int and, for a row of the settings file, lies within the
    // row's bounds. A plus sign reads (kPlusSign) but is worth a word.
    // The database's bounds are the pages' to keep: a stored value outside
    // them reads as it is. A flag of the settings file reads only as "0" or
    // "1" (blanks around it dropped), anything else is kNotAFlag. value is
    // set when the text reads (Reads).
    enum class Number { kValid, kPlusSign, kEmpty, kNotANumber, kOutOfRange, kOutOfBounds, kNotAFlag };
    [[nodiscard]] static constexpr bool Reads(Number reading)
    {
        return reading == Number::kValid || reading == Number::kPlusSign;
    }
    [[nodiscard]] static Number ReadInt(const SettingDef& row, std::string_view text, int& value);
    // An integer setting's value as the reads give it: the row's default
    // unless ReadInt finds the text valid.
    [[nodiscard]] static int ToInt(const SettingDef& row, std::string_view text);
    [[nodiscard]] static int DefaultInt(const SettingDef& row);
};
