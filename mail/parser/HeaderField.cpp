#include "mail/parser/HeaderField.h"

namespace MailParser {

namespace {

bool IsFoldBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Bytes that end a quoted string: controls and anything outside ASCII.
bool EndsQuotedString(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte >= 0x80;
}

}  // namespace

bool HeaderField::StripComments()
{
    // Without a bracket every byte is kept: most values are left as they are
    // without a copy.
    if (value.find_first_of("()") == std::string::npos) {
        return false;
    }
    std::string stripped;
    stripped.reserve(value.size());
    int depth = 0;
    const size_t size = value.size();
    size_t i = 0;
    while (i < size) {
        const char c = value[i++];
        if (c == '(') {
            ++depth;
            continue;
        }
        if (c == ')') {
            if (depth > 0) {
                --depth;
            }
            continue;
        }
        if (depth > 0) {
            continue;  // a double quote means nothing inside a comment
        }
        stripped.push_back(c);
        if (c != '"') {
            continue;
        }
        // Copy the quoted string up to and including its end.
        while (i < size) {
            const char q = value[i++];
            stripped.push_back(q);
            if (q == '\\' && i < size && !EndsQuotedString(value[i])) {
                stripped.push_back(value[i++]);
                continue;
            }
            if (q == '"' || EndsQuotedString(q)) {
                break;
            }
        }
    }
    const bool shorter = stripped.size() < value.size();
    value = std::move(stripped);
    return shorter;
}

std::string HeaderField::GetUnfoldedValue() const
{
    size_t start = 0;
    while (start < value.size() && IsFoldBlank(value[start])) {
        ++start;
    }
    std::string unfolded;
    unfolded.reserve(value.size() - start);
    for (size_t i = start; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            ++i;
            continue;
        }
        unfolded.push_back(value[i]);
    }
    while (!unfolded.empty() && IsFoldBlank(unfolded.back())) {
        unfolded.pop_back();
    }
    return unfolded;
}

std::string HeaderField::ToString() const
{
    std::string text;
    text.reserve(name.size() + value.size() + 4);
    text.append(name).append(": ").append(value).append("\r\n");
    return text;
}

}  // namespace MailParser
