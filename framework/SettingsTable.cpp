#include "framework/SettingsTable.h"

#include "framework/StringUtils.h"
#include "framework/WholeNumber.h"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr std::string_view kSecretNamePart = "password";

constexpr std::string_view kBlanks = " \t";
constexpr int kMaxPort = 65535;
// A suggestion is at most this many edits away, and one edit for every
// three letters of the name, so that a short unknown name is not matched to
// any short row.
constexpr size_t kMostEditsForSuggestion = 2;
constexpr size_t kNameLengthPerEdit = 3;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

std::string_view TrimBlanks(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Letters dropped, added, changed or two neighbours swapped (optimal string
// alignment distance), without regard to case.
size_t EditDistance(std::string_view a, std::string_view b)
{
    const std::string left = ToLower(a);
    const std::string right = ToLower(b);
    const size_t width = right.size() + 1;
    std::vector<size_t> cost((left.size() + 1) * width);
    for (size_t i = 0; i <= left.size(); ++i) {
        for (size_t j = 0; j <= right.size(); ++j) {
            if (i == 0 || j == 0) {
                cost[i * width + j] = i + j;
                continue;
            }
            const size_t change = left[i - 1] == right[j - 1] ? 0 : 1;
            size_t best = std::min({cost[(i - 1) * width + j] + 1, cost[i * width + j - 1] + 1,
                                    cost[(i - 1) * width + j - 1] + change});
            if (i > 1 && j > 1 && left[i - 1] == right[j - 2] && left[i - 2] == right[j - 1]) {
                best = std::min(best, cost[(i - 2) * width + j - 2] + 1);
            }
            cost[i * width + j] = best;
        }
    }
    return cost.back();
}

// A family member's number: 1 to the family's size, digits only.
bool IsMemberNumber(std::string_view digits, int family)
{
    if (digits.empty() || digits.front() == '0' || !std::all_of(digits.begin(), digits.end(), IsDigit)) {
        return false;
    }
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && number >= 1 && number <= family;
}

bool IsFamilyMember(std::string_view name, const SettingDef& row)
{
    return row.family > 0 && name.size() > row.name.size() &&
           ToLower(name.substr(0, row.name.size())) == ToLower(row.name) &&
           IsMemberNumber(name.substr(row.name.size()), row.family);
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

bool SettingsTable::IsFileName(std::string_view name)
{
    return std::any_of(std::begin(kRows), std::end(kRows), [&](const SettingDef* row) {
        return row->store == SettingStore::kFile && (SameName(name, *row) || IsFamilyMember(name, *row));
    });
}

const SettingDef* SettingsTable::ClosestFileRow(std::string_view name)
{
    const SettingDef* closest = nullptr;
    size_t closestDistance = std::min(kMostEditsForSuggestion, name.size() / kNameLengthPerEdit) + 1;
    for (const SettingDef* row : kRows) {
        if (row->store != SettingStore::kFile) {
            continue;
        }
        const size_t distance = EditDistance(name, row->name);
        if (distance < closestDistance) {
            closest = row;
            closestDistance = distance;
        }
    }
    return closest;
}

bool SettingsTable::IsPort(std::string_view text)
{
    return IsPort(FileSetting("port", SettingType::kPort, ""), text);
}

bool SettingsTable::IsPort(const SettingDef& row, std::string_view text)
{
    return WholeNumber::Read(text, LeastPort(row), kMaxPort).has_value();
}

SettingsTable::Number SettingsTable::ReadInt(const SettingDef& row, std::string_view written, int& value)
{
    const std::string_view text = TrimBlanks(written);
    if (text.empty()) {
        return Number::kEmpty;
    }
    // A flag of the file reads one way only: "01", "+1" or "2" are more
    // likely a slip than a choice, and are said.
    if (row.store == SettingStore::kFile && row.type == SettingType::kFlag) {
        if (text != "0" && text != "1") {
            return Number::kNotAFlag;
        }
        value = text == "1" ? 1 : 0;
        return Number::kValid;
    }
    // One sign at most; from_chars takes a minus sign but no plus sign.
    const bool plus = text.front() == '+';
    const std::string_view signedPart = plus ? text.substr(1) : text;
    if ((plus && signedPart.starts_with('-')) || !WholeNumber::IsPlain(signedPart)) {
        return Number::kNotANumber;
    }
    const std::optional<int> read = WholeNumber::ReadInt(signedPart);
    if (!read) {
        return Number::kOutOfRange;
    }
    const int number = *read;
    if (row.store == SettingStore::kFile && row.HasBounds() && (number < row.minimum || number > row.maximum)) {
        return Number::kOutOfBounds;
    }
    value = number;
    return plus ? Number::kPlusSign : Number::kValid;
}

int SettingsTable::ToInt(const SettingDef& row, std::string_view text)
{
    int value = 0;
    return Reads(ReadInt(row, text, value)) ? value : DefaultInt(row);
}

int SettingsTable::DefaultInt(const SettingDef& row)
{
    return StringToIntDefault(row.value, 0);
}
