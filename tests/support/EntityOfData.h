#pragma once
// A mail's data (the text as a client sends it after DATA, without the
// final dot) read line by line by SMTPDataReader, as the gateway reads it:
// the lines, and the MimeEntity the gateway makes of them, the header up to
// its first empty line, the rest the body. A data without its end throws
// SocketClosedException. Header-only: it needs the mail library, which
// testsupport does not link.

#include "framework/net/SMTPDataReader.h"
#include "mail/MimeEntity.h"
#include "tests/support/ScriptedStream.h"

#include <algorithm>
#include <string>
#include <vector>

namespace testsupport {

inline std::vector<std::string> DataLines(const std::string& data)
{
    ScriptedStream stream(data + ".\r\n");
    SMTPDataReader reader(stream);
    reader.Start();
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line, 0)) {
        lines.push_back(line);
    }
    return lines;
}

inline MimeEntity EntityOfData(const std::string& data)
{
    const std::vector<std::string> lines = DataLines(data);
    const auto blank = std::find(lines.begin(), lines.end(), std::string());
    std::vector<std::string> header(lines.begin(), blank);
    std::vector<std::string> body(blank == lines.end() ? blank : blank + 1, lines.end());
    return MimeEntity(std::move(header), std::move(body));
}

}  // namespace testsupport
