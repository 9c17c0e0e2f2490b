#include "engine/SMTPLineLimit.h"

#include "framework/StringUtils.h"

#include <string_view>

namespace {

// The room each extension's parameters take on MAIL and RCPT lines, as
// their definitions give it.
struct ExtensionRoom {
    std::string_view keyword;
    size_t mail;
    size_t rcpt;
};
constexpr ExtensionRoom kRooms[] = {
    {"SIZE", 26, 0},
    {"DSN", 100, 500},
    {"AUTH", 500, 0},
    {"8BITMIME", 20, 0},
    {"SMTPUTF8", 10, 0},
};
// The keyword follows the reply code and its separator.
constexpr size_t kKeywordStart = 4;

}  // namespace

void SMTPLineLimit::Announced(const std::vector<std::string>& replyLines)
{
    *this = SMTPLineLimit();
    for (const std::string& line : replyLines) {
        if (line.size() <= kKeywordStart) {
            continue;
        }
        const std::string_view text = std::string_view(line).substr(kKeywordStart);
        const std::string_view keyword = text.substr(0, text.find_first_of(" ="));
        for (const ExtensionRoom& room : kRooms) {
            if (CompareNoCase(keyword, room.keyword) == 0) {
                m_mailRoom += room.mail;
                m_rcptRoom += room.rcpt;
                m_auth = m_auth || room.keyword == "AUTH";
            }
        }
    }
}

size_t SMTPLineLimit::For(SMTPVerb verb, bool saslAnswer) const
{
    if (m_auth && (saslAnswer || verb == SMTPVerb::kAuth)) {
        return kAuthLine;
    }
    switch (verb) {
    case SMTPVerb::kMail:
        return kCommandLine + m_mailRoom;
    case SMTPVerb::kRcpt:
        return kCommandLine + m_rcptRoom;
    default:
        return kCommandLine;
    }
}
