#pragma once
// Builds what goes to an MTA: command lines and the lines of a mail's data,
// each ended by CR LF and holding no other CR or LF (one inside a line goes
// as a blank), so an MTA finds no line end, and no end of data, that the
// writer did not mean. A data line that begins with "." gets a second dot
// in front, which the MTA removes again: every line, a lone dot included,
// reads back as it was written.
//
// Stateless; safe from any thread (WriteCommand: one thread per socket).

#include <string>
#include <string_view>

class TCPSocket;

class SMTPLineWriter {
public:
    static constexpr std::string_view kLineEnd = "\r\n";

    // A line as it is, ended by CR LF (BlankLineBreaks inside it): the rule
    // for every line written, composed mail included.
    static void AppendLine(std::string& block, std::string_view line);
    // A command line.
    static void AppendCommand(std::string& block, std::string_view line);
    // Sends one command line as AppendCommand writes it. The socket's
    // exceptions pass (TCPSocket::Write).
    static void WriteCommand(TCPSocket& socket, std::string_view line, int timeoutMs);
    // One line of a mail's data.
    static void AppendDataLine(std::string& block, std::string_view line);
    // Every line of a text whose lines end in LF or CR LF (a last line
    // without an end included) as lines of a mail's data.
    static void AppendDataText(std::string& block, std::string_view text);
    // The lone dot that ends a mail's data.
    static void AppendEndOfData(std::string& block);
};
