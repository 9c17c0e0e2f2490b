#pragma once
// Splits a line into trimmed fields at a one-character delimiter; a field
// that opens with a double quote runs to the closing quote and may contain
// the delimiter. Empty fields are kept.

#include <string>
#include <string_view>
#include <vector>

class DelimiterLine {
public:
    static constexpr const char* kFieldTrim = " \n\r\t";

    DelimiterLine() = default;
    DelimiterLine(std::string_view line, char delimiter, std::string_view trimCharacters);
    virtual ~DelimiterLine() = default;

    // An empty line leaves the fields as they were.
    void Parse(std::string_view line, char delimiter, std::string_view trimCharacters);
    void AddField(std::string_view text);

    size_t GetFieldCount() const { return m_fields.size(); }
    std::string GetField(size_t index) const { return m_fields.at(index); }
    const std::vector<std::string>& GetFields() const { return m_fields; }

private:
    std::vector<std::string> m_fields;
};
