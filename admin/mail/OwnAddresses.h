#pragma once
// The recipient side of the mail views for a mail user: his addresses, the
// one chosen from them, the recipient text a search matches, and the choice
// list that stands in the free recipient field. The administrator may
// search any recipient.

#include <string>
#include <vector>

class OwnAddresses {
public:
    // For a mail user: loads his addresses and picks the first when none is
    // chosen. False when the chosen recipient is not one of them.
    bool Limit(bool mailUser, const std::string& userId, std::string& emailTo);
    // Stored recipients are "<address>" each: a mail user's is matched with
    // the brackets, so one user's address never matches inside another's.
    static std::string Filter(bool mailUser, const std::string& emailTo);
    // Whether the recipient field becomes a choice of the loaded addresses.
    [[nodiscard]] bool Offered() const { return !m_aliases.empty(); }
    // True when one of the bracketed addresses of the recipient text is one
    // of the user's aliases (letter case aside).
    [[nodiscard]] static bool IsAddressedTo(const std::string& userId, const std::string& recipientText);
    // The user's aliases, lower-cased, one each; none for an unknown user.
    [[nodiscard]] static std::vector<std::string> AliasesOf(const std::string& userId);
    // The choice list, with emailTo selected.
    [[nodiscard]] std::string Select(const std::string& fieldId, const std::string& emailTo) const;

private:
    std::vector<std::string> m_aliases;
};
