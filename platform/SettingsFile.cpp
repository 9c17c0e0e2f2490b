/*
 * Turns settings text into ordered name and value lists: one for the lines before any section, one
 * for each section. Read loads the file whole and hands it to Parse, which goes through the lines
 * once and remembers the open section by index. Parse adds sections through SubkeyIndex and
 * GetSubkey finds them through FindSubkey; both fold the name first, so a lookup matches whatever
 * case the file uses.
 */
#include "platform/SettingsFile.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>

namespace platform {
namespace {

constexpr const char* kBlanks = " \t";

// The result points into the caller's text, so that text must outlive it.
std::string_view TrimBlanks(std::string_view text)
{
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Subkey names match without regard to ASCII case.
std::string FoldCase(std::string_view name)
{
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return folded;
}

}  // namespace

std::string SettingsFile::DefaultPath()
{
    const char* path = std::getenv(kPathVariable);
    // A variable set to nothing counts as unset.
    return (path != nullptr && *path != '\0') ? path : kDefaultPath;
}

SettingsFile SettingsFile::Read(const std::string& path)
{
    std::ifstream file(path, std::ios::in | std::ios::binary);
    if (!file) {
        throw std::system_error(errno, std::generic_category(), "cannot open settings file " + path);
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
        throw std::system_error(errno, std::generic_category(), "cannot read settings file " + path);
    }
    return Parse(content.str());
}

SettingsFile SettingsFile::Parse(std::string_view text)
{
    SettingsFile settings;
    // Index into m_subkeys, or none for the values before any section.
    std::optional<size_t> section;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        // Without this, values from a file with CRLF line ends would keep the carriage return.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string_view trimmed = TrimBlanks(line);
        if (trimmed.empty() || trimmed.front() == '#') {
            continue;
        }
        // A lone "[" fails the second test, so size() - 2 cannot wrap below zero.
        if (trimmed.front() == '[' && trimmed.back() == ']') {
            section = settings.SubkeyIndex(TrimBlanks(trimmed.substr(1, trimmed.size() - 2)));
            continue;
        }
        // Splits the untrimmed line, because blanks belong to the value: " a = b=c " gives the
        // name "a" and the value " b=c ".
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        const std::string_view name = TrimBlanks(line.substr(0, equals));
        if (name.empty()) {
            continue;
        }
        // Looked up afresh for each line: a new section can reallocate m_subkeys, which an index
        // survives and a kept reference would not. Repeated names are all kept, in file order.
        Values& values = section ? settings.m_subkeys[*section].second : settings.m_values;
        values.emplace_back(std::string(name), std::string(line.substr(equals + 1)));
    }
    return settings;
}

std::optional<size_t> SettingsFile::FindSubkey(std::string_view name) const
{
    const auto found = m_subkeyIndex.find(FoldCase(name));
    return found != m_subkeyIndex.end() ? std::optional<size_t>(found->second) : std::nullopt;
}

size_t SettingsFile::SubkeyIndex(std::string_view name)
{
    // A section named twice continues the first one.
    const auto [entry, added] = m_subkeyIndex.try_emplace(FoldCase(name), m_subkeys.size());
    // The index stored was the size before this append, hence the new element's position.
    if (added) {
        m_subkeys.emplace_back(std::string(name), Values{});
    }
    return entry->second;
}

const SettingsFile::Values* SettingsFile::GetSubkey(std::string_view name) const
{
    const auto index = FindSubkey(name);
    return index ? &m_subkeys[*index].second : nullptr;
}

}  // namespace platform
