#include "database/FilterValue.h"

#include "database/ByteMask.h"
#include "framework/Logger.h"
#include "framework/StringUtils.h"
#include "framework/Utf8.h"
#include "mail/FilterText.h"

namespace {

// Calls visit(line) for each non-empty line of the text, split as
// SplitLines does, until visit answers true; answers whether it did.
template <class Visit>
bool AnyLine(std::string_view text, Visit&& visit)
{
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        size_t lineEnd = end == std::string_view::npos ? text.size() : end;
        if (end != std::string_view::npos && lineEnd > start && text[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        if (lineEnd > start && visit(text.substr(start, lineEnd - start))) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

bool Compiled(const std::optional<Regex>& regex)
{
    return regex && regex->IsValid();
}

}  // namespace

FilterValue::Pattern::Pattern(const std::string& text)
{
    if (IsUtf8(text)) {
        characters.emplace(text, Regex::kCharacters);
    }
    // A pattern of ASCII alone matched bytes before patterns matched
    // characters; one that is no UTF-8 can match bytes only.
    if (Utf8::IsAscii(text) || !Compiled(characters)) {
        bytes.emplace(text);
    }
}

bool FilterValue::Pattern::IsValid() const
{
    return Compiled(characters) || Compiled(bytes);
}

bool FilterValue::Pattern::IsMatch(std::string_view line, bool asciiLine) const
{
    // On ASCII alone the two modes agree, and bytes are matched faster.
    if (Compiled(bytes) && (asciiLine || Utf8::IsAscii(line))) {
        return bytes->IsMatch(line);
    }
    if (Compiled(characters) && characters->IsMatch(line)) {
        return true;
    }
    return Compiled(bytes) && bytes->IsMatch(line);
}

std::string FilterValue::Pattern::GetError() const
{
    return characters ? characters->GetError() : bytes->GetError();
}

FilterValue::FilterValue(std::string_view value, int searchTypeId)
{
    const bool pattern = searchTypeId == static_cast<int>(FilterSearch::kRegularExpression);
    for (std::string& typed : SplitLines(value)) {
        std::string line =
            pattern ? FilterText::NormalisePattern(std::move(typed)) : FilterText::NormaliseRule(std::move(typed));
        const uint64_t bytes = ByteMaskOf(line);
        m_lines.push_back({std::move(line), bytes});
    }
    if (!pattern) {
        return;
    }
    m_patterns.reserve(m_lines.size());
    for (const Line& line : m_lines) {
        m_patterns.emplace_back(line.text);
    }
}

bool FilterValue::MatchText(std::string_view text, uint64_t textBytes) const
{
    for (const Line& line : m_lines) {
        if (line.text.empty()) {
            return false;  // an empty line is never counted as found
        }
        if (!ByteMaskMayHold(textBytes, line.bytes) || text.find(line.text) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool FilterValue::MatchRegex(std::string_view text, bool asciiText) const
{
    if (m_patterns.size() != m_lines.size()) {
        return false;  // not prepared as a regular-expression rule
    }
    const auto deadline = std::chrono::steady_clock::now() + kRegexTimeBudget;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const Pattern& pattern = m_patterns[i];
        if (m_lines[i].text.empty() || !pattern.IsValid()) {
            return false;
        }
        bool timedOut = false;
        const bool found = AnyLine(text, [&](std::string_view textLine) {
            if (pattern.IsMatch(textLine, asciiText)) {
                return true;
            }
            timedOut = std::chrono::steady_clock::now() > deadline;
            return timedOut;
        });
        if (timedOut) {
            fwk::Logger::Log(fwk::kLogWarning, "FilterValue::MatchRegex - gave up after %lld ms - %s",
                             static_cast<long long>(kRegexTimeBudget.count()), m_lines[i].text.c_str());
            return false;
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

std::string FilterValue::PatternError() const
{
    for (size_t i = 0; i < m_patterns.size(); ++i) {
        if (!m_lines[i].text.empty() && !m_patterns[i].IsValid()) {
            return "line " + std::to_string(i + 1) + ": " + m_patterns[i].GetError();
        }
    }
    return "";
}
