/*
 * Builds the text of replies sent to a client, without CR LF. The greeting is either the MTA's
 * with a mark appended, or a fixed pattern filled with the reply code, host and version. A refusal
 * is a reply code, a text and an optional bracketed reason, with text and reason shortened to
 * share one line's room.
 */
#include "engine/SMTPReplyText.h"

#include "engine/MTAConnection.h"
#include "framework/StringFormat.h"
#include "framework/Utf8.h"
#include "framework/net/SMTPLineLength.h"

#include <algorithm>

namespace {

// The second %s has no blank after it because CheckFQDN returns the host with its own; an empty
// host then leaves no double blank.
constexpr const char* kProductGreeting = "%s %sBrevanta Enterprise Server (ZARN) version %s";
constexpr const char* kMTAGreetingMark = " (KD)";
constexpr std::string_view kRefusalCode = "554 ";
static_assert(kRefusalCode.size() == SMTPLineLength::kReplyCode);

std::string FirstLine(const std::string& text)
{
    return text.substr(0, text.find_first_of("\r\n"));
}

}  // namespace

std::string SMTPReplyText::Greeting(const std::string& mtaGreeting, bool showMtaGreeting, const std::string& version)
{
    if (showMtaGreeting) {
        return mtaGreeting + kMTAGreetingMark;
    }
    // The host comes from the first line only: a multi-line greeting must
    // not break the client's greeting into several.
    const std::string host = CheckFQDN(FirstLine(mtaGreeting));
    return StringFormat(kProductGreeting, MTAConnection::ReplyCode(mtaGreeting).c_str(), host.c_str(), version.c_str())
        .ToString();
}

// For "220 mx.example ESMTP" the name starts at 4 and the blank is at 14, so 11 bytes come back,
// blank included. "220 mx.example" has no blank after the name and gives "".
std::string SMTPReplyText::CheckFQDN(const std::string& greeting)
{
    constexpr size_t kNameStart = 4;
    if (greeting.size() < kNameStart + 1) {
        return {};
    }
    const size_t blank = greeting.find(' ', kNameStart);
    if (blank == std::string::npos) {
        return {};
    }
    return greeting.substr(kNameStart, blank - kNameStart + 1);
}

std::string SMTPReplyText::CutAtCharacter(std::string_view text, size_t room)
{
    if (text.size() <= room) {
        return std::string(text);
    }
    return std::string(text.substr(0, Utf8::CharacterStart(text, room)));
}

std::string SMTPReplyText::RefusalLine(const std::string& text, const std::optional<std::string>& reason)
{
    constexpr std::string_view kOpen = " [";
    constexpr std::string_view kClose = "]";
    const size_t room = SMTPLineLength::kReplyText;
    if (!reason) {
        return std::string(kRefusalCode) + CutAtCharacter(text, room);
    }
    const size_t shared = room - kOpen.size() - kClose.size();
    // The reason reserves its size, at most half. With 100 bytes shared, a reason of 10 leaves the
    // text 90 and one of 80 leaves it 50.
    const size_t textRoom = shared - std::min(reason->size(), shared / 2);
    const std::string cutText = CutAtCharacter(text, textRoom);
    // Room the text did not use goes to the reason: a text of 20 bytes out of 100 leaves it 80.
    const std::string cutReason = CutAtCharacter(*reason, shared - cutText.size());
    return std::string(kRefusalCode) + cutText + std::string(kOpen) + cutReason + std::string(kClose);
}
