/*
 * Holds a mail user to the addresses stored as his aliases, one per line. Limit loads them and
 * checks or picks the recipient, and Offered and Select then work from that loaded list, so Limit
 * has to run first. The static functions read the aliases afresh or need none.
 */
#include "admin/mail/OwnAddresses.h"

#include "database/UserTable.h"
#include "framework/StringUtils.h"
#include "framework/Trim.h"
#include "framework/net/SMTPSocket.h"
#include "web/WebResponse.h"

#include <algorithm>

namespace {

// One address per line, blanks around it and empty lines dropped.
std::vector<std::string> AddressLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // With <= an empty text still makes one pass, whose blank line is dropped; start then passes
    // the size and ends the loop. "a\r\n b" gives "a" and "b".
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        const size_t first = line.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            lines.push_back(line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1));
        }
        start = end + 1;
    }
    return lines;
}

}  // namespace

bool OwnAddresses::Limit(bool mailUser, const std::string& userId, std::string& emailTo)
{
    if (!mailUser) {
        return true;
    }
    m_aliases = AddressLines(UserTable().GetAlias(userId));
    // With no aliases this is a refusal and emailTo stays empty, so true for a mail user means a
    // recipient is set.
    if (emailTo.empty()) {
        if (!m_aliases.empty()) {
            emailTo = m_aliases.front();
        }
        return !m_aliases.empty();
    }
    // Letter case counts here, unlike in IsAddressedTo; Select posts the aliases exactly as
    // stored, so its choices match.
    return std::find(m_aliases.begin(), m_aliases.end(), emailTo) != m_aliases.end();
}

std::vector<std::string> OwnAddresses::AliasesOf(const std::string& userId)
{
    std::vector<std::string> aliases = AddressLines(UserTable().GetAlias(userId));
    for (std::string& alias : aliases) {
        alias = ToLower(alias);
    }
    return aliases;
}

bool OwnAddresses::IsAddressedTo(const std::string& userId, const std::string& recipientText)
{
    const std::vector<std::string> aliases = AliasesOf(userId);
    for (const std::string& token : SMTPSocket::ExtractAddresses(recipientText)) {
        const std::string address = ToLower(Trim(token, " <>").ToString());
        if (std::find(aliases.begin(), aliases.end(), address) != aliases.end()) {
            return true;
        }
    }
    return false;
}

std::string OwnAddresses::Filter(bool mailUser, const std::string& emailTo)
{
    return mailUser && !emailTo.empty() ? "<" + emailTo + ">" : emailTo;
}

std::string OwnAddresses::Select(const std::string& fieldId, const std::string& emailTo) const
{
    std::string select = "\t<select name=\"EmailTo\" id=\"" + fieldId + "\">\r\n";
    for (const std::string& alias : m_aliases) {
        // Only the output is escaped; the comparison with emailTo uses the raw alias.
        const std::string value = WebResponse::EscapeHtml(alias);
        select += std::string("\t\t<option ") + (alias == emailTo ? "Selected" : "") + " value=\"" + value + "\">" +
                  value + "</option>";
    }
    select += "\t</select>\r\n";
    return select;
}
