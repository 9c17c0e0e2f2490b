#pragma once
// A mail read as its recipient's mail program reads it, by a reader of its
// own rather than the composer's: the header ends at the first line that
// is empty or holds only blanks and NULs (skipped), or that is neither a
// field nor a fold (the first line of the text); folds are joined; a
// multipart text is split at its boundary's delimiter lines and each part
// read the same way; a part's text is decoded by its transfer encoding.

#include "mail/parser/TransferEncoding.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

struct RecipientPart {
    // Each field's name and unfolded value, blanks around it cut, in order.
    std::vector<std::pair<std::string, std::string>> fields;
    // Decoded; its lines joined by CR LF. Empty for a multipart.
    std::string text;
    // The parts of a multipart, in order.
    std::vector<RecipientPart> parts;

    // The first value of a field of that name (case-insensitive), "" when
    // there is none.
    std::string Field(std::string_view name) const
    {
        for (const auto& [fieldName, value] : fields) {
            if (std::equal(fieldName.begin(), fieldName.end(), name.begin(), name.end(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
                })) {
                return value;
            }
        }
        return {};
    }
};

namespace recipientmail {

inline std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

inline std::string Trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

inline bool HasNoText(std::string_view line)
{
    return line.find_first_not_of(std::string_view(" \t\0", 3)) == std::string_view::npos;
}

// The length of the field name when the line starts a field.
inline size_t FieldNameLength(std::string_view line)
{
    size_t at = 0;
    while (at < line.size() && line[at] > ' ' && line[at] < 127 && line[at] != ':') {
        ++at;
    }
    size_t colon = at;
    while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t')) {
        ++colon;
    }
    return at > 0 && colon < line.size() && line[colon] == ':' ? at : 0;
}

inline std::string Boundary(const std::string& contentType)
{
    const size_t key = Lower(contentType).find("boundary=");
    if (key == std::string::npos) {
        return {};
    }
    std::string boundary = contentType.substr(key + 9);
    boundary = boundary.substr(0, boundary.find(';'));
    boundary = Trimmed(boundary);
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
        boundary = boundary.substr(1, boundary.size() - 2);
    }
    return boundary;
}

inline RecipientPart ReadPart(const std::vector<std::string>& lines, size_t begin, size_t end)
{
    RecipientPart part;
    size_t at = begin;
    for (; at < end; ++at) {
        const std::string& line = lines[at];
        if (HasNoText(line)) {
            ++at;
            break;
        }
        if ((line[0] == ' ' || line[0] == '\t') && !part.fields.empty()) {
            part.fields.back().second = Trimmed(part.fields.back().second + line);
            continue;
        }
        const size_t nameLength = FieldNameLength(line);
        if (nameLength == 0) {
            break;  // the text begins here
        }
        part.fields.emplace_back(line.substr(0, nameLength), Trimmed(line.substr(line.find(':') + 1)));
    }
    const std::string boundary = Boundary(part.Field("Content-Type"));
    if (Lower(part.Field("Content-Type")).starts_with("multipart/") && !boundary.empty()) {
        std::optional<size_t> partStart;
        for (; at < end; ++at) {
            const std::string line = Trimmed(lines[at]);
            if (line != "--" + boundary && line != "--" + boundary + "--") {
                continue;
            }
            if (partStart) {
                part.parts.push_back(ReadPart(lines, *partStart, at));
            }
            partStart = at + 1;
            if (line.ends_with("--") && line != "--" + boundary) {
                break;
            }
        }
        return part;
    }
    // The line end before a delimiter is the delimiter's.
    std::string text;
    for (; at < end; ++at) {
        text += lines[at] + (at + 1 < end ? "\r\n" : "");
    }
    const auto encoding = MailParser::ParseTransferEncoding(part.Field("Content-Transfer-Encoding"));
    part.text = MailParser::DecodeTransferEncoding(encoding, text);
    return part;
}

}  // namespace recipientmail

// The mail's text, its lines ended by CR LF (a last line without one
// counts as well).
inline RecipientPart ReadAsRecipient(std::string_view data)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
        const size_t end = data.find("\r\n", start);
        lines.emplace_back(data.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? data.size() : end + 2;
    }
    return recipientmail::ReadPart(lines, 0, lines.size());
}

}  // namespace testsupport
