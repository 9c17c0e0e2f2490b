#include "engine/SMTPLineLimit.h"

#include "engine/SMTPExtensionLine.h"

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
}  // namespace

void SMTPLineLimit::Announced(const std::vector<std::string>& replyLines)
{
    *this = SMTPLineLimit();
    // The first line names the host, never an extension.
    for (size_t i = 1; i < replyLines.size(); ++i) {
        const std::optional<SMTPExtensionLine> extension = SMTPExtensionLine::Read(replyLines[i]);
        if (!extension) {
            continue;
        }
        for (const ExtensionRoom& room : kRooms) {
            if (extension->Is(room.keyword)) {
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
