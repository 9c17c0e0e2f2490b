#pragma once
// One line of an MTA's reply to EHLO after its first (which names the
// host), read as RFC 5321 4.1.1.1 writes it: the reply code and its
// separator ("250-" or "250 "), the keyword (a letter or digit, then
// letters, digits and "-"), then its parameters, each after one blank and
// made of printable ASCII without blanks, nothing after the last. The
// older "AUTH=PLAIN LOGIN" reads as AUTH with its parameters. A line of
// any other form (a TAB or CR after the keyword, a blank before it, two
// blanks in a row, a blank at its end, a byte outside printable ASCII) is
// no extension line: it offers nothing. The one reader of these lines for
// what the client is shown, the verbs it may send and the room of its
// lines.
//
// A view into the line it read, which must outlive it. Pure; safe from any
// thread.

#include <optional>
#include <string_view>
#include <vector>

class SMTPExtensionLine {
public:
    // The line read, or nothing when it is no extension line.
    [[nodiscard]] static std::optional<SMTPExtensionLine> Read(std::string_view line);

    [[nodiscard]] std::string_view Keyword() const { return m_keyword; }
    // The keyword is this one, case aside.
    [[nodiscard]] bool Is(std::string_view keyword) const;
    // The parameters in order.
    [[nodiscard]] std::vector<std::string_view> Parameters() const;
    // The line before its parameters: code, separator, keyword and the
    // blank (or "=") that follows it.
    [[nodiscard]] std::string_view Head() const { return m_head; }

private:
    std::string_view m_head;
    std::string_view m_keyword;
    std::string_view m_parameters;
};
