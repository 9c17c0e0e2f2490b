#pragma once
// Reads the lines of a mail's data (after the 354) from a client's stream,
// for the header and the body alike. It alone decides where the data ends:
// at a lone dot that both the line before and the dot's own line end with
// CR LF, the data's start counting as such a line end. A lone dot after or
// before a bare LF is a line of the mail. A line that begins with "." and
// has more characters loses that dot, and a CR inside a line becomes a
// blank, as SMTPLineWriter writes it, so whatever judges, records or stores
// the line sees the mail as an MTA stores it.
//
// One object per connection, used by that connection's thread; Start before
// each mail's data.

#include "framework/net/TCPSocket.h"

#include <cstddef>
#include <string>

class SMTPDataReader {
public:
    static constexpr char kDot = '.';

    // A line longer than lineBound bytes (without its line end and the dot
    // of transparency) ends the connection's use.
    explicit SMTPDataReader(TCPSocket& socket, size_t lineBound = TCPSocket::kMaximumLineLength)
        : m_socket(socket), m_lineBound(lineBound)
    {
    }

    // A new mail's data begins: its start counts as after CR LF.
    void Start() { m_afterCrLf = true; }
    // The next line of the mail into line (its storage reused), without its
    // line end, with the leading dot removed and a CR inside it a blank
    // (BlankLineBreaks); false once the end of data
    // was read. The socket's exceptions pass (TCPSocket::ReadWholeLine).
    [[nodiscard]] bool ReadLine(std::string& line, int timeoutMs);

private:
    TCPSocket& m_socket;
    size_t m_lineBound;
    // How the last line ended; the data's start counts as CR LF.
    bool m_afterCrLf = true;
};
