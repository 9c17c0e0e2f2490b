#include "engine/SMTPExtensionOffer.h"

#include "engine/MTAConnection.h"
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
// The keyword of an extension line follows its code and separator.
constexpr size_t kKeywordStart = 4;
// "250-AUTH PLAIN LOGIN" or the older "250-AUTH=PLAIN LOGIN".
constexpr size_t kMechanismsStart = kKeywordStart + kAuthKeyword.size() + 1;

// Words after the keyword are its parameters, and a host name is no
// keyword at all.
std::string_view ExtensionKeyword(std::string_view line)
{
    const std::string_view text = line.size() > kKeywordStart ? line.substr(kKeywordStart) : "";
    return text.substr(0, text.find_first_of(" ="));
}

bool IsAuthLine(std::string_view line)
{
    return CompareNoCase(ExtensionKeyword(line), kAuthKeyword) == 0;
}

std::vector<std::string> Mechanisms(std::string_view authLine)
{
    return SplitWords(authLine.size() > kMechanismsStart ? authLine.substr(kMechanismsStart) : "");
}

}  // namespace

std::vector<std::string> SMTPExtensionOffer::Show(const std::vector<std::string>& replyLines, bool useReplay)
{
    m_lineLimit.Announced(replyLines);
    m_offeredMechanisms.clear();
    std::vector<std::string> shown;
    for (const std::string& line : replyLines) {
        if (std::optional<std::string> kept = FilterExtension(line, useReplay)) {
            NoteOfferedMechanisms(*kept);
            shown.push_back(std::move(*kept));
        } else if (MTAConnection::IsLastReplyLine(line)) {
            shown.emplace_back(kDroppedLastExtension);
        }
    }
    m_knownVerbs.Shown(shown);
    return shown;
}

std::optional<std::string> SMTPExtensionOffer::FilterExtension(const std::string& line, bool useReplay)
{
    const std::string_view keyword = ExtensionKeyword(line);
    if (std::any_of(kDroppedExtensions.begin(), kDroppedExtensions.end(),
                    [&](std::string_view dropped) { return CompareNoCase(keyword, dropped) == 0; })) {
        return std::nullopt;
    }
    if (CompareNoCase(keyword, kAuthKeyword) != 0) {
        return line;
    }
    return FilterMechanisms(line, useReplay);
}

std::optional<std::string> SMTPExtensionOffer::FilterMechanisms(const std::string& line, bool useReplay)
{
    std::string shown = line.substr(0, std::min(kMechanismsStart, line.size()));
    bool any = false;
    for (const std::string_view mechanism : Mechanisms(line)) {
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

void SMTPExtensionOffer::NoteOfferedMechanisms(const std::string& shown)
{
    if (!IsAuthLine(shown)) {
        return;
    }
    for (std::string& mechanism : Mechanisms(shown)) {
        m_offeredMechanisms.push_back(std::move(mechanism));
    }
}
