#include "framework/net/SMTPDataReader.h"

#include "framework/net/TCPSocket.h"

#include <utility>

bool SMTPDataReader::ReadLine(std::string& line, int timeoutMs)
{
    m_socket.ReadWholeLine(line, timeoutMs);
    return Take(line, m_socket.LastLineEndedInCrLf());
}

bool SMTPDataReader::Take(std::string& line, bool endedInCrLf)
{
    // A bare LF ends a line of the mail, never the data: a reader that
    // found the end otherwise would find a second mail in this one.
    const bool afterCrLf = std::exchange(m_afterCrLf, endedInCrLf);
    if (line.size() == 1 && line[0] == kDot) {
        return !(afterCrLf && endedInCrLf);
    }
    RemoveLeadingDot(line);
    return true;
}

void SMTPDataReader::RemoveLeadingDot(std::string& line)
{
    if (line.size() > 1 && line[0] == kDot) {
        line.erase(0, 1);
    }
}

std::string SMTPDataReader::WithoutLeadingDots(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t lineStart = 0;
    while (lineStart < text.size()) {
        const size_t lineFeed = text.find('\n', lineStart);
        const size_t next = lineFeed == std::string_view::npos ? text.size() : lineFeed + 1;
        size_t lineEnd = lineFeed == std::string_view::npos ? text.size() : lineFeed;
        if (lineFeed != std::string_view::npos && lineEnd > lineStart && text[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        // The dot goes when the line holds more than the dot itself.
        const bool dropDot = text[lineStart] == kDot && lineEnd - lineStart > 1;
        out.append(text.substr(lineStart + (dropDot ? 1 : 0), next - lineStart - (dropDot ? 1 : 0)));
        lineStart = next;
    }
    return out;
}
