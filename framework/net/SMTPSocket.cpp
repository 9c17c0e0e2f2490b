#include "framework/net/SMTPSocket.h"

#include "framework/net/SMTPSocketException.h"

#include <algorithm>
#include <string_view>

namespace {

constexpr const char* kLineBreaks = "\r\n";

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(kLineBreaks) != std::string::npos;
}

// Every line goes out ended by CR LF, whatever ended it in the text (LF or
// CR LF), and holds no other CR: an MTA must read the lines we composed. A
// line that is exactly "." would end the mail early: it goes out as "..".
std::string DataLines(const std::string& data)
{
    std::string out;
    out.reserve(data.size() + 8);
    size_t lineStart = 0;
    while (lineStart <= data.size()) {
        const size_t lineFeed = data.find('\n', lineStart);
        size_t lineEnd = lineFeed == std::string::npos ? data.size() : lineFeed;
        if (lineFeed != std::string::npos && lineEnd > lineStart && data[lineEnd - 1] == '\r') {
            --lineEnd;
        }
        const std::string_view line(data.data() + lineStart, lineEnd - lineStart);
        if (line == ".") {
            out.push_back('.');
        }
        const size_t from = out.size();
        out.append(line);
        std::replace(out.begin() + static_cast<std::ptrdiff_t>(from), out.end(), '\r', ' ');
        if (lineFeed == std::string::npos) {
            break;
        }
        out.append("\r\n");
        lineStart = lineFeed + 1;
    }
    return out;
}

}  // namespace

SMTPSocket::SMTPSocket(int handle, int timeoutMs) : TCPSocket(handle, timeoutMs) {}

void SMTPSocket::Destroy()
{
    TCPSocket::Destroy();
}

void SMTPSocket::CheckResponse()
{
    const std::string line = ReadLine(kReplyTimeoutMs);
    if (!line.empty() && line[0] >= '0' && line[0] <= '3') {
        return;
    }
    throw SMTPSocketException("SMTPSocket::CheckResponse - unexpected reply: " + line);
}

void SMTPSocket::Connect(const std::string& host, const std::string& port, const std::string& heloName,
                         bool nonBlocking)
{
    if (HasHandle()) {
        return;
    }
    TCPSocket::Connect(host, port, nonBlocking, kReplyTimeoutMs, false);
    CheckResponse();
    WriteLine("HELO " + heloName, kReplyTimeoutMs);
    CheckResponse();
}

bool SMTPSocket::SendMail(const std::string& from, const std::string& to, const std::string& data)
{
    std::vector<std::string> recipients = ExtractAddresses(to);
    if (recipients.empty()) {
        recipients.push_back(to);
    }
    if (HasLineBreak(from)) {
        throw SMTPSocketException("SMTPSocket::SendMail - line break in the sender address");
    }
    for (const std::string& recipient : recipients) {
        if (HasLineBreak(recipient)) {
            throw SMTPSocketException("SMTPSocket::SendMail - line break in a recipient address");
        }
    }

    WriteLine("MAIL FROM:" + from, kReplyTimeoutMs);
    CheckResponse();
    for (const std::string& recipient : recipients) {
        WriteLine("RCPT TO:" + recipient, kReplyTimeoutMs);
        CheckResponse();
    }
    WriteLine("DATA", kReplyTimeoutMs);
    CheckResponse();
    WriteLine(DataLines(data), kReplyTimeoutMs);
    WriteLine(".", kReplyTimeoutMs);
    CheckResponse();
    WriteLine("QUIT", kReplyTimeoutMs);
    CheckResponse();
    return true;
}

std::vector<std::string> SMTPSocket::ExtractAddresses(const std::string& text)
{
    std::vector<std::string> addresses;
    size_t position = 0;
    while (true) {
        const size_t open = text.find('<', position);
        if (open == std::string::npos) {
            break;
        }
        const size_t close = text.find('>', open);
        if (close == std::string::npos) {
            break;
        }
        addresses.push_back(text.substr(open, close - open + 1));
        position = close + 1;
    }
    return addresses;
}
