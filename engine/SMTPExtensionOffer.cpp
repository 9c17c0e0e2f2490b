#include "engine/SMTPExtensionOffer.h"

#include "engine/MTAConnection.h"
#include "engine/SMTPExtensionLine.h"
#include "framework/StringUtils.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::array<std::string_view, 12> kDroppedExtensions = {
    "STARTTLS", "SSL",    "GSSAPI", "CHUNKING", "PIPELINING", "XEXCH50",
    "EXPS",     "X-EXPS", "TURN",   "HELP",     "XCLIENT",    "XFORWARD",
};
constexpr std::string_view kAuthKeyword = "AUTH";
// A mechanism whose exchange the proxy cannot carry: it binds to the host
// the client believes it talks to.
constexpr std::string_view kDroppedMechanism = "GSSAPI";
constexpr std::array<std::string_view, 2> kReplayableMechanisms = {"PLAIN", "LOGIN"};

}  // namespace

std::vector<std::string> SMTPExtensionOffer::Show(const std::vector<std::string>& replyLines, bool useReplay)
{
    m_lineLimit.Announced(replyLines);
    m_offeredMechanisms.clear();
    std::vector<std::string> shown;
    for (size_t i = 0; i < replyLines.size(); ++i) {
        const std::string& line = replyLines[i];
        // The first line names the host and greets, whatever the host's
        // name: a host called "help" or "turn" offers nothing.
        std::optional<std::string> kept = i == 0 ? line : FilterExtension(line, useReplay);
        if (kept) {
            shown.push_back(std::move(*kept));
        } else if (MTAConnection::IsLastReplyLine(line)) {
            shown.emplace_back(kDroppedLastExtension);
        }
    }
    NoteOfferedMechanisms(shown);
    m_knownVerbs.Shown(shown);
    return shown;
}

std::optional<std::string> SMTPExtensionOffer::FilterExtension(const std::string& line, bool useReplay)
{
    const std::optional<SMTPExtensionLine> extension = SMTPExtensionLine::Read(line);
    // A line the client could read otherwise than the gateway does is not
    // shown at all.
    if (!extension || std::any_of(kDroppedExtensions.begin(), kDroppedExtensions.end(),
                                  [&](std::string_view dropped) { return extension->Is(dropped); })) {
        return std::nullopt;
    }
    if (!extension->Is(kAuthKeyword)) {
        return line;
    }
    return FilterMechanisms(*extension, useReplay);
}

std::optional<std::string> SMTPExtensionOffer::FilterMechanisms(const SMTPExtensionLine& line, bool useReplay)
{
    std::string shown(line.Head());
    bool any = false;
    for (const std::string_view mechanism : line.Parameters()) {
        if (!MayCarry(mechanism, useReplay)) {
            continue;
        }
        shown += any ? " " : "";
        shown += mechanism;
        any = true;
    }
    if (!any) {
        return std::nullopt;
    }
    return shown;
}

bool SMTPExtensionOffer::MayCarry(std::string_view mechanism, bool useReplay)
{
    if (CompareNoCase(mechanism, kDroppedMechanism) == 0) {
        return false;
    }
    return !useReplay || IsReplayable(mechanism);
}

bool SMTPExtensionOffer::IsReplayable(std::string_view mechanism)
{
    return std::any_of(kReplayableMechanisms.begin(), kReplayableMechanisms.end(),
                       [&](std::string_view known) { return CompareNoCase(mechanism, known) == 0; });
}

bool SMTPExtensionOffer::IsOffered(const SMTPCommand& command) const
{
    const std::vector<std::string> words = SplitWords(command.GetArgument());
    return !words.empty() &&
           std::any_of(m_offeredMechanisms.begin(), m_offeredMechanisms.end(),
                       [&](const std::string& offered) { return CompareNoCase(words.front(), offered) == 0; });
}

void SMTPExtensionOffer::NoteOfferedMechanisms(const std::vector<std::string>& shownLines)
{
    // The first line names the host, never an extension.
    for (size_t i = 1; i < shownLines.size(); ++i) {
        const std::optional<SMTPExtensionLine> extension = SMTPExtensionLine::Read(shownLines[i]);
        if (!extension || !extension->Is(kAuthKeyword)) {
            continue;
        }
        for (const std::string_view mechanism : extension->Parameters()) {
            m_offeredMechanisms.emplace_back(mechanism);
        }
    }
}
