#include "engine/SMTPClientLine.h"

#include "framework/StringUtils.h"

#include <utility>

SMTPClientLine SMTPClientLine::Read(std::string raw, bool answersChallenge)
{
    std::string text = WithoutLineBreaks(std::move(raw));
    SMTPCommand command = SMTPCommand::Parse(text);
    return SMTPClientLine{std::move(text), std::move(command), answersChallenge, false};
}
