#pragma once
// The settings file that stands in for the service's registry key: lines of
// "name=value". The name is trimmed; the value is everything after the first
// "=" up to the line end, kept exactly. A line starting with "#" is a
// comment; "[subkey]" opens the values of a subkey. Names keep their case
// here; the settings store folds them.

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

class SettingsFile {
public:
    using Values = std::vector<std::pair<std::string, std::string>>;

    static constexpr const char* kPathVariable = "ZARN_SETTINGS";
    static constexpr const char* kDefaultPath = "/etc/zarn/zarn.conf";

    // $ZARN_SETTINGS, or the default path.
    static std::string DefaultPath();

    // Throws std::system_error when the file cannot be opened or read.
    static SettingsFile Read(const std::string& path);
    static SettingsFile Parse(std::string_view text);

    // The values before any section, in file order.
    const Values& GetValues() const { return m_values; }
    // The values of a subkey (matched without regard to case), or null.
    const Values* GetSubkey(std::string_view name) const;
    // Every subkey with its values, in the order they first appear.
    const std::vector<std::pair<std::string, Values>>& GetSubkeys() const { return m_subkeys; }

private:
    std::optional<size_t> FindSubkey(std::string_view name) const;
    size_t SubkeyIndex(std::string_view name);

    Values m_values;
    std::vector<std::pair<std::string, Values>> m_subkeys;
    // Lower-cased subkey name to its index in m_subkeys, so that a file of
    // many sections reads in linear time.
    std::unordered_map<std::string, size_t> m_subkeyIndex;
};

}  // namespace platform
