#include "engine/VerdictHeaders.h"

#include "framework/StringUtils.h"
#include "mail/HeaderFieldLine.h"

#include <algorithm>
#include <mutex>

namespace {

std::mutex g_headerLock;
MilterHeader g_header;

bool IsContinuation(const std::string& line)
{
    return HeaderFieldLine::IsContinuation(line);
}

bool IsHeaderField(const std::string& line)
{
    return HeaderFieldLine::Read(line).has_value();
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && CompareNoCase(std::string_view(text).substr(0, prefix.size()), prefix) == 0;
}

}  // namespace

void SetMilterHeader(const std::string& name, const std::string& value)
{
    std::lock_guard<std::mutex> lock(g_headerLock);
    g_header = MilterHeader{WithoutLineBreaks(name), WithoutLineBreaks(value)};
}

MilterHeader GetMilterHeader()
{
    std::lock_guard<std::mutex> lock(g_headerLock);
    return g_header;
}

size_t HeaderSectionEnd(const std::vector<std::string>& headerLines)
{
    // A fold counts even at the very start: the verdict must not become its
    // field, with a planted line after it read as a field of its own.
    size_t end = 0;
    while (end < headerLines.size() && (IsHeaderField(headerLines[end]) || IsContinuation(headerLines[end]))) {
        ++end;
    }
    return end;
}

void RemoveVerdictHeaders(std::vector<std::string>& headerLines, const std::string& name)
{
    if (name.empty()) {
        return;
    }
    const std::string prefix = name + "-";
    bool removing = false;
    const auto section = headerLines.begin() + static_cast<std::ptrdiff_t>(HeaderSectionEnd(headerLines));
    const auto kept = std::remove_if(headerLines.begin(), section, [&](const std::string& line) {
        if (!IsContinuation(line)) {
            removing = StartsWithNoCase(line, prefix);
        }
        return removing;
    });
    headerLines.erase(kept, section);
}

std::vector<std::string> BuildVerdictHeaders(const MilterHeader& header, const VerdictFacts& facts)
{
    std::vector<std::string> lines;
    if (header.name.empty() || header.value.empty()) {
        return lines;
    }
    const auto add = [&](const char* suffix, const std::string& content) {
        for (std::string& line : HeaderFieldLine::Fold(header.name + suffix + ": " + WithoutLineBreaks(content))) {
            lines.push_back(std::move(line));
        }
    };
    add("-scanned", header.value + "(" + facts.scannedAt + ")");
    add("-status", facts.spam ? "Spam" : "Clean");
    const std::pair<const char*, const std::string*> optional[] = {
        {"-reason", &facts.reason},
        {"-sourceip", &facts.sourceIp},
        {"-smtp-from", &facts.smtpFrom},
        {"-header-from", &facts.headerFrom},
    };
    for (const auto& [suffix, content] : optional) {
        if (!content->empty()) {
            add(suffix, *content);
        }
    }
    return lines;
}
