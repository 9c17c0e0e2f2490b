#include "engine/SMTPKnownVerbs.h"

#include "engine/SMTPExtensionLine.h"
#include "framework/StringUtils.h"

#include <algorithm>
#include <array>

namespace {

// RFC 5321's commands that SMTPVerb leaves as kOther.
constexpr std::array<std::string_view, 4> kPlainCommands = {"NOOP", "VRFY", "EXPN", "HELP"};
bool Contains(const auto& words, std::string_view word)
{
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view known) { return CompareNoCase(known, word) == 0; });
}

}  // namespace

void SMTPKnownVerbs::Shown(const std::vector<std::string>& replyLines)
{
    m_offered.clear();
    // The first line names the host, never an extension.
    for (size_t i = 1; i < replyLines.size(); ++i) {
        if (const std::optional<SMTPExtensionLine> extension = SMTPExtensionLine::Read(replyLines[i])) {
            m_offered.emplace_back(extension->Keyword());
        }
    }
}

bool SMTPKnownVerbs::IsKnown(const SMTPCommand& command) const
{
    if (command.GetVerb() != SMTPVerb::kOther) {
        return command.GetVerb() != SMTPVerb::kUnreadable;
    }
    const std::string& word = command.GetWord();
    return !word.empty() && (Contains(kPlainCommands, word) || Contains(m_offered, word));
}
