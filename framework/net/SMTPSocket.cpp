#include "framework/net/SMTPSocket.h"

#include "framework/net/SMTPLineWriter.h"
#include "framework/net/SMTPSocketException.h"

namespace {

constexpr const char* kLineBreaks = "\r\n";

bool HasLineBreak(const std::string& text)
{
    return text.find_first_of(kLineBreaks) != std::string::npos;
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
    SMTPLineWriter::WriteCommand(*this, "HELO " + heloName, kReplyTimeoutMs);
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

    SMTPLineWriter::WriteCommand(*this, "MAIL FROM:" + from, kReplyTimeoutMs);
    CheckResponse();
    for (const std::string& recipient : recipients) {
        SMTPLineWriter::WriteCommand(*this, "RCPT TO:" + recipient, kReplyTimeoutMs);
        CheckResponse();
    }
    SMTPLineWriter::WriteCommand(*this, "DATA", kReplyTimeoutMs);
    CheckResponse();
    std::string block;
    SMTPLineWriter::AppendDataText(block, data);
    // A line break that ends the text begins one more, empty line.
    if (data.empty() || data.back() == '\n') {
        SMTPLineWriter::AppendDataLine(block, "");
    }
    SMTPLineWriter::AppendEndOfData(block);
    int sent = 0;
    Write(block.data(), static_cast<int>(block.size()), sent, kReplyTimeoutMs);
    CheckResponse();
    SMTPLineWriter::WriteCommand(*this, "QUIT", kReplyTimeoutMs);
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
