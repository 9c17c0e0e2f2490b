/*
 * Keeps the header fields of a mail in order of arrival, duplicates included. ParseLine takes one
 * line at a time without its line end and either extends the last field or adds a new one, so the
 * lines have to come in their order. Look-ups and removals compare names without regard to case,
 * and ToString writes the fields back with their line ends.
 */
#include "mail/parser/Header.h"

#include "mail/AsciiCase.h"

#include <algorithm>

namespace MailParser {

namespace {

bool IsBlankOrTab(char c)
{
    return c == ' ' || c == '\t';
}

}  // namespace

bool Header::ParseLine(std::string_view line)
{
    if (line.empty()) {
        return true;
    }
    // A continuation line keeps its leading blank and is joined with CRLF, so ToString writes the
    // same folding again. Before the first field there is nothing to continue, and such a line is
    // read as a field of its own.
    if (!m_fields.empty() && IsBlankOrTab(line.front())) {
        std::string& value = m_fields.back().value;
        value.append("\r\n").append(line);
        return true;
    }
    const size_t colon = line.find(':');
    // A line without a colon, or with nothing before it, is refused and leaves the fields as they
    // were.
    if (colon == std::string_view::npos || colon == 0) {
        return false;
    }
    size_t start = colon + 1;
    while (start < line.size() && IsBlankOrTab(line[start])) {
        ++start;
    }
    Add(std::string(line.substr(0, colon)), std::string(line.substr(start)));
    return true;
}

void Header::Add(std::string name, std::string value)
{
    m_fields.emplace_back(std::move(name), std::move(value));
}

HeaderField* Header::Find(std::string_view name)
{
    for (HeaderField& field : m_fields) {
        if (EqualsNoCase(field.name, name)) {
            // The first field of that name wins. The pointer leads into m_fields, so it must not
            // be kept across adding or removing fields.
            return &field;
        }
    }
    return nullptr;
}

const HeaderField* Header::Find(std::string_view name) const
{
    // The cast is harmless because the other Find changes nothing.
    return const_cast<Header*>(this)->Find(name);
}

bool Header::Has(std::string_view name, bool exact) const
{
    return std::any_of(m_fields.begin(), m_fields.end(), [&](const HeaderField& field) {
        return exact ? EqualsNoCase(field.name, name) : StartsWithNoCase(field.name, name);
    });
}

size_t Header::RemoveByPrefix(std::string_view prefix)
{
    const auto removed = std::remove_if(m_fields.begin(), m_fields.end(), [&](const HeaderField& field) {
        return StartsWithNoCase(field.name, prefix);
    });
    // Counted before the erase, which invalidates both iterators.
    const auto count = static_cast<size_t>(m_fields.end() - removed);
    m_fields.erase(removed, m_fields.end());
    return count;
}

// With the prefix "x-", the fields "X-A: 1", "B: 2" and "x-a: 3" become "B: 2" and "x-a: 3": the
// last value stays, at its own position.
void Header::RemoveDuplicates(std::string_view prefix)
{
    // The fields of the prefix by name (the case of A-Z aside), each name's
    // in arrival order: the last of each run is the one kept. No name is
    // copied.
    std::vector<size_t> named;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (StartsWithNoCase(m_fields[i].name, prefix)) {
            named.push_back(i);
        }
    }
    if (named.size() < 2) {
        return;
    }
    // The sort has to be stable: the indices were collected in ascending order, and equal names
    // must keep it for the last of a run to be the latest.
    std::stable_sort(named.begin(), named.end(),
                     [&](size_t a, size_t b) { return LessNoCase(m_fields[a].name, m_fields[b].name); });
    std::vector<bool> keep(m_fields.size(), true);
    for (size_t i = 0; i + 1 < named.size(); ++i) {
        if (EqualsNoCase(m_fields[named[i]].name, m_fields[named[i + 1]].name)) {
            keep[named[i]] = false;
        }
    }
    size_t write = 0;
    for (size_t i = 0; i < m_fields.size(); ++i) {
        if (keep[i]) {
            // Skips moving a field onto itself, which could lose its strings.
            if (write != i) {
                m_fields[write] = std::move(m_fields[i]);
            }
            ++write;
        }
    }
    m_fields.resize(write);
}

std::string Header::ToString() const
{
    std::string text;
    for (const HeaderField& field : m_fields) {
        text.append(field.name).append(": ").append(field.value).append("\r\n");
    }
    return text;
}

bool IsMimeMessage(const Header& header)
{
    // One field whose name starts with "content-" is enough, and the value of Mime-Version is not
    // looked at.
    return header.Has("mime-version", true) || header.Has("content-", false);
}

}  // namespace MailParser
