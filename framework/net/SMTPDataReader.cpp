#include "framework/net/SMTPDataReader.h"

#include "framework/StringUtils.h"
#include "framework/net/TCPSocket.h"

#include <utility>

bool SMTPDataReader::ReadLine(std::string& line, int timeoutMs)
{
    // The dot a client adds for transparency is no part of the line's length.
    m_socket.ReadWholeLine(line, timeoutMs, TCPSocket::LineBound::kDotStuffed, m_lineBound);
    // A bare LF ends a line of the mail, never the data: a reader that
    // found the end otherwise would find a second mail in this one.
    const bool endedInCrLf = m_socket.LastLineEndedInCrLf();
    const bool afterCrLf = std::exchange(m_afterCrLf, endedInCrLf);
    // A CR left inside the line goes to the MTA as a blank
    // (SMTPLineWriter): whatever judges or stores the line sees it so too.
    BlankLineBreaks(line);
    if (line.empty() || line.front() != kDot) {
        return true;
    }
    if (line.size() == 1) {
        return !(afterCrLf && endedInCrLf);
    }
    line.erase(0, 1);
    return true;
}
