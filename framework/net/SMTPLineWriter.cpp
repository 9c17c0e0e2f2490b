#include "framework/net/SMTPLineWriter.h"

#include "framework/StringUtils.h"
#include "framework/net/TCPSocket.h"

namespace {

constexpr char kDot = '.';

}  // namespace

void SMTPLineWriter::AppendLine(std::string& block, std::string_view line)
{
    const size_t from = block.size();
    block.append(line);
    BlankLineBreaks(block, from);
    block.append(kLineEnd);
}

void SMTPLineWriter::AppendCommand(std::string& block, std::string_view line)
{
    AppendLine(block, line);
}

void SMTPLineWriter::WriteCommand(TCPSocket& socket, std::string_view line, int timeoutMs)
{
    std::string block;
    AppendCommand(block, line);
    int sent = 0;
    socket.Write(block.data(), static_cast<int>(block.size()), sent, timeoutMs);
}

void SMTPLineWriter::AppendDataLine(std::string& block, std::string_view line)
{
    if (!line.empty() && line.front() == kDot) {
        block.push_back(kDot);
    }
    AppendLine(block, line);
}

void SMTPLineWriter::AppendDataText(std::string& block, std::string_view text)
{
    size_t position = 0;
    std::string_view line;
    while (NextLine(text, position, line)) {
        AppendDataLine(block, line);
    }
}

void SMTPLineWriter::AppendEndOfData(std::string& block)
{
    block.push_back(kDot);
    block.append(kLineEnd);
}
