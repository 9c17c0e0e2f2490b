#pragma once
// The MimeEntity the gateway makes of a mail's data: the data (the text as
// a client sends it after DATA, without the final dot) read line by line by
// SMTPDataReader, the header up to its first empty line, the rest the body.
// A data without its end throws SocketClosedException. Header-only: it
// needs the mail library, which testsupport does not link.

#include "framework/net/SMTPDataReader.h"
#include "mail/MimeEntity.h"
#include "tests/support/ScriptedStream.h"

#include <string>
#include <vector>

namespace testsupport {

inline MimeEntity EntityOfData(const std::string& data)
{
    ScriptedStream stream(data + ".\r\n");
    SMTPDataReader reader(stream);
    reader.Start();
    std::vector<std::string> header;
    std::vector<std::string> body;
    std::vector<std::string>* lines = &header;
    std::string line;
    while (reader.ReadLine(line, 0)) {
        if (lines == &header && line.empty()) {
            lines = &body;
            continue;
        }
        lines->push_back(line);
    }
    return MimeEntity(std::move(header), std::move(body));
}

}  // namespace testsupport
