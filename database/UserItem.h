#pragma once
// One mail user as the user table hands it out, or one entry of the digest
// queue (queue id, user id, e-mail address, aliases and the entry's
// progress only). The password
// is the stored form, never the password in clear. Read-only once made, so
// safe to share between threads through Pointer<UserItem>.

#include "framework/RefCount.h"

#include <string>

class UserItem : public RefCount {
public:
    // A row of `user`; the queue id is 0.
    UserItem(int userId, std::string name, std::string password, std::string email, std::string alias,
             std::string active, std::string knownAddresses = {});
    // A row of the digest queue; name, password and active stay empty.
    UserItem(int queueId, int userId, std::string email, std::string alias, std::string reportSince = {},
             int aliasesSent = 0);

    [[nodiscard]] int GetQueueId() const { return m_queueId; }
    [[nodiscard]] int GetUserId() const { return m_userId; }
    [[nodiscard]] std::string GetName() const { return m_name; }
    [[nodiscard]] std::string GetPassword() const { return m_password; }
    [[nodiscard]] std::string GetEmail() const { return m_email; }
    // The user's addresses, one per line.
    [[nodiscard]] std::string GetAlias() const { return m_alias; }
    // "1" active, "0" not.
    [[nodiscard]] std::string GetActive() const { return m_active; }
    // The addresses the user logged in from lately, as stored.
    [[nodiscard]] std::string GetKnownAddresses() const { return m_knownAddresses; }
    [[nodiscard]] bool IsActive() const;
    // A digest queue entry's start of the time its digest covers ("" when
    // the entry has none) and how many of its aliases were sent.
    [[nodiscard]] std::string GetReportSince() const { return m_reportSince; }
    [[nodiscard]] int GetAliasesSent() const { return m_aliasesSent; }

private:
    const int m_queueId;
    const int m_userId;
    const std::string m_name;
    const std::string m_password;
    const std::string m_email;
    const std::string m_alias;
    const std::string m_active;
    const std::string m_knownAddresses;
    const std::string m_reportSince;
    const int m_aliasesSent = 0;
};
