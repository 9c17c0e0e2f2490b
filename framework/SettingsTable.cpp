#include "framework/SettingsTable.h"

#include "framework/StringUtils.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace {

constexpr std::string_view kSecretNamePart = "password";

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Every row, in the order of their definitions.
constexpr const SettingDef* kRows[] = {
#define SETTING_ROW(constant, definition) &setting::constant,
#include "framework/SettingsTable.def"
#undef SETTING_ROW
};

bool SameName(std::string_view name, const SettingDef& row)
{
    if (row.store == SettingStore::kDatabase) {
        return row.name == name;
    }
    return row.name.size() == name.size() && ToLower(row.name) == ToLower(name);
}

}  // namespace

std::span<const SettingDef* const> SettingsTable::All()
{
    return kRows;
}

const SettingDef* SettingsTable::Find(std::string_view name, SettingStore store)
{
    const auto found = std::find_if(std::begin(kRows), std::end(kRows),
                                    [&](const SettingDef* row) { return row->store == store && SameName(name, *row); });
    return found != std::end(kRows) ? *found : nullptr;
}

bool SettingsTable::IsSecret(std::string_view name, SettingStore store)
{
    if (const SettingDef* row = Find(name, store)) {
        return row->secret;
    }
    return ToLower(name).find(kSecretNamePart) != std::string::npos;
}

bool SettingsTable::IsEditable(std::string_view name)
{
    const SettingDef* row = Find(name, SettingStore::kDatabase);
    return row != nullptr && row->editable;
}

SettingsTable::Number SettingsTable::ReadInt(const SettingDef& row, std::string_view text, int& value)
{
    if (text.empty()) {
        return Number::kEmpty;
    }
    // One sign at most; from_chars takes a minus sign but no plus sign.
    const bool plus = text.front() == '+';
    const std::string_view signedPart = plus ? text.substr(1) : text;
    const std::string_view digits = !plus && signedPart.front() == '-' ? signedPart.substr(1) : signedPart;
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
        return Number::kNotANumber;
    }
    int number = 0;
    if (std::from_chars(signedPart.data(), signedPart.data() + signedPart.size(), number).ec != std::errc()) {
        return Number::kOutOfRange;
    }
    if (row.store == SettingStore::kFile && row.HasBounds() && (number < row.minimum || number > row.maximum)) {
        return Number::kOutOfBounds;
    }
    value = number;
    return Number::kValid;
}

int SettingsTable::ToInt(const SettingDef& row, std::string_view text)
{
    int value = 0;
    return ReadInt(row, text, value) == Number::kValid ? value : DefaultInt(row);
}

int SettingsTable::DefaultInt(const SettingDef& row)
{
    return StringToIntDefault(row.value, 0);
}
