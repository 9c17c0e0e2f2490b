#include "engine/SMTPClientLine.h"

#include "framework/StringUtils.h"

#include <utility>

SMTPClientLine SMTPClientLine::Read(std::string raw, bool answersChallenge)
{
    std::string text = WithoutLineBreaks(std::move(raw));
    // An answer to a challenge is no command, whatever it spells: the MTA
    // takes it as the answer, so the proxy must not act on it as QUIT, RSET,
    // DATA or a recipient to check.
    SMTPCommand command = SMTPCommand::Parse(answersChallenge ? std::string_view() : std::string_view(text));
    return SMTPClientLine{std::move(text), std::move(command), answersChallenge, false};
}
