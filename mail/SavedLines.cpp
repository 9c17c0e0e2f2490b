#include "mail/SavedLines.h"

SavedLines::SavedLines(const std::vector<std::string>& lines)
{
    size_t total = 0;
    for (const std::string& line : lines) {
        total += line.size();
    }
    // Sized once: the views stay valid while it is filled.
    m_bytes.reserve(total);
    m_lines.reserve(lines.size());
    for (const std::string& line : lines) {
        const size_t at = m_bytes.size();
        m_bytes.append(line);
        m_lines.emplace_back(m_bytes.data() + at, line.size());
    }
}

std::vector<std::string> SavedLines::ToStrings() const
{
    return {m_lines.begin(), m_lines.end()};
}
