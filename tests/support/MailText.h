#pragma once
// A written mail as a test reads it, with a reader of the test's own (so
// that the composer's output is not read back by the composer): the header
// fields up to the first empty line, the body lines, and for a multipart
// the preamble and the parts between the delimiter lines of its boundary.
// Header-only; pure functions of the lines.

#include "framework/Base64.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testsupport {

class MailText {
public:
    MailText() = default;
    // The header lines up to the first empty line, the rest the body.
    explicit MailText(const std::vector<std::string>& lines)
    {
        const auto blank = std::find(lines.begin(), lines.end(), std::string());
        m_header.assign(lines.begin(), blank);
        if (blank != lines.end()) {
            m_body.assign(blank + 1, lines.end());
        }
    }
    MailText(std::vector<std::string> header, std::vector<std::string> body)
        : m_header(std::move(header)), m_body(std::move(body))
    {
    }
    // A text of lines that each end in CR LF.
    static MailText Of(std::string_view text)
    {
        std::vector<std::string> lines;
        size_t start = 0;
        for (size_t end = text.find("\r\n"); end != std::string_view::npos; end = text.find("\r\n", start)) {
            lines.emplace_back(text.substr(start, end - start));
            start = end + 2;
        }
        return MailText(lines);
    }

    [[nodiscard]] const std::vector<std::string>& HeaderLines() const { return m_header; }
    [[nodiscard]] const std::vector<std::string>& BodyLines() const { return m_body; }

    // The names of the fields, in their order.
    [[nodiscard]] std::vector<std::string> FieldNames() const
    {
        std::vector<std::string> names;
        for (const std::string& line : m_header) {
            if (!IsFold(line)) {
                names.push_back(line.substr(0, line.find(':')));
            }
        }
        return names;
    }

    // The value of the first field of that name (any case), without the
    // blanks after the colon, folds kept as CR LF; "" when there is none.
    [[nodiscard]] std::string Field(std::string_view name) const
    {
        for (size_t at = 0; at < m_header.size(); ++at) {
            const std::string& line = m_header[at];
            const size_t colon = line.find(':');
            if (IsFold(line) || colon == std::string::npos || !SameName(line.substr(0, colon), name)) {
                continue;
            }
            std::string value = line.substr(std::min(line.find_first_not_of(" \t", colon + 1), line.size()));
            for (size_t next = at + 1; next < m_header.size() && IsFold(m_header[next]); ++next) {
                value += "\r\n" + m_header[next];
            }
            return value;
        }
        return {};
    }

    // The boundary parameter of the Content-Type, "" when it has none.
    [[nodiscard]] std::string Boundary() const
    {
        std::string type = Field("Content-Type");
        std::string lower = type;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        const size_t at = lower.find("boundary=");
        if (at == std::string::npos) {
            return {};
        }
        std::string value = type.substr(at + 9);
        if (!value.empty() && value.front() == '"') {
            return value.substr(1, value.find('"', 1) - 1);
        }
        return value.substr(0, value.find_first_of("; \t\r\n"));
    }

    // The lines before the first delimiter line.
    [[nodiscard]] std::vector<std::string> Preamble() const
    {
        const std::string delimiter = "--" + Boundary();
        const auto first = std::find(m_body.begin(), m_body.end(), delimiter);
        return std::vector<std::string>(m_body.begin(), first);
    }

    // The parts between the delimiter lines, up to the close delimiter
    // (what follows it is the epilogue); none without a boundary.
    [[nodiscard]] std::vector<MailText> Parts() const
    {
        const std::string boundary = Boundary();
        if (boundary.empty()) {
            return {};
        }
        const std::string delimiter = "--" + boundary;
        std::vector<MailText> parts;
        std::vector<std::string> lines;
        bool inPart = false;
        for (const std::string& line : m_body) {
            const bool close = line == delimiter + "--";
            if (line != delimiter && !close) {
                if (inPart) {
                    lines.push_back(line);
                }
                continue;
            }
            if (inPart) {
                parts.emplace_back(lines);
            }
            if (close) {
                break;
            }
            lines.clear();
            inPart = true;
        }
        return parts;
    }

    // The body read as Base64.
    [[nodiscard]] std::string DecodedBody() const
    {
        std::string encoded;
        for (const std::string& line : m_body) {
            encoded += line;
        }
        return Base64::Decode(encoded);
    }

private:
    static bool IsFold(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }
    static bool SameName(std::string_view a, std::string_view b)
    {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
                   return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
               });
    }

    std::vector<std::string> m_header;
    std::vector<std::string> m_body;
};

}  // namespace testsupport
