#pragma once
// The lengths RFC 5321 4.5.3.1 gives SMTP lines, CR LF included: a command
// line and a reply line hold 512 octets, and so the text of a reply line
// after its code and blank ("554 ") holds 506. Constants only.

#include <cstddef>
#include <string_view>

class SMTPLineLength {
public:
    static constexpr size_t kCommandLine = 512;
    static constexpr size_t kReplyLine = 512;
    static constexpr std::string_view kLineEnd = "\r\n";
    // "554 ": the code and the blank before a reply line's text.
    static constexpr size_t kReplyCode = 4;
    // What a reply line holds between its code and its CR LF.
    static constexpr size_t kReplyText = kReplyLine - kReplyCode - kLineEnd.size();
};
