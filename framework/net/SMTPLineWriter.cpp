#include "framework/net/SMTPLineWriter.h"

#include "framework/StringUtils.h"

#include <algorithm>

namespace {

constexpr char kDot = '.';

void AppendOneLine(std::string& block, std::string_view line)
{
    const size_t from = block.size();
    block.append(line);
    std::replace_if(
        block.begin() + static_cast<std::ptrdiff_t>(from), block.end(), [](char c) { return c == '\r' || c == '\n'; },
        ' ');
    block.append(SMTPLineWriter::kLineEnd);
}

}  // namespace

void SMTPLineWriter::AppendCommand(std::string& block, std::string_view line)
{
    AppendOneLine(block, line);
}

void SMTPLineWriter::AppendDataLine(std::string& block, std::string_view line)
{
    if (!line.empty() && line.front() == kDot) {
        block.push_back(kDot);
    }
    AppendOneLine(block, line);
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
