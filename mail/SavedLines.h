#pragma once
// Lines kept as they came in one buffer while the strings themselves move
// on: a whole mail's text costs two allocations instead of one a line.
// Neither copied nor moved, since the views point into its own buffer.
// One thread at a time.

#include <span>
#include <string>
#include <string_view>
#include <vector>

class SavedLines {
public:
    explicit SavedLines(const std::vector<std::string>& lines);
    SavedLines(const SavedLines&) = delete;
    SavedLines& operator=(const SavedLines&) = delete;

    [[nodiscard]] std::span<const std::string_view> Lines() const { return m_lines; }
    // The lines as strings again.
    [[nodiscard]] std::vector<std::string> ToStrings() const;

private:
    std::string m_bytes;
    std::vector<std::string_view> m_lines;
};
