#include "framework/SettingsTable.h"

#include "framework/StringUtils.h"

#include <algorithm>

namespace {

constexpr std::string_view kSecretNamePart = "password";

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

int SettingsTable::ToInt(const SettingDef& row, const std::string& text)
{
    return StringToIntDefault(text, DefaultInt(row));
}

int SettingsTable::DefaultInt(const SettingDef& row)
{
    return StringToIntDefault(row.value, 0);
}
