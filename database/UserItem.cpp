#include "database/UserItem.h"

#include <utility>

namespace {

constexpr const char* kActive = "1";

}  // namespace

UserItem::UserItem(int userId, std::string name, std::string password, std::string email, std::string alias,
                   std::string active, std::string knownAddresses)
    : m_queueId(0),
      m_userId(userId),
      m_name(std::move(name)),
      m_password(std::move(password)),
      m_email(std::move(email)),
      m_alias(std::move(alias)),
      m_active(std::move(active)),
      m_knownAddresses(std::move(knownAddresses))
{
}

UserItem::UserItem(int queueId, int userId, std::string email, std::string alias, std::string reportSince,
                   int aliasesSent)
    : m_queueId(queueId),
      m_userId(userId),
      m_email(std::move(email)),
      m_alias(std::move(alias)),
      m_reportSince(std::move(reportSince)),
      m_aliasesSent(aliasesSent)
{
}

bool UserItem::IsActive() const
{
    return m_active == kActive;
}
