#include "engine/SMTPStopBound.h"

#include "engine/MTAConnection.h"
#include "framework/Config.h"
#include "framework/SettingsTable.h"

#include <algorithm>

namespace {

std::chrono::milliseconds NotNegative(std::chrono::milliseconds value)
{
    return std::max(value, std::chrono::milliseconds(0));
}

std::chrono::milliseconds Setting(const SettingDef& row)
{
    return std::chrono::milliseconds(Config::Int(row));
}

}  // namespace

SMTPStopBound::SMTPStopBound(std::chrono::milliseconds shutdownWait, std::chrono::milliseconds mtaTimeout,
                             std::chrono::milliseconds dataDoneTimeout)
    : m_shutdownWait(NotNegative(shutdownWait)),
      m_mtaTimeout(NotNegative(mtaTimeout)),
      m_dataDoneTimeout(NotNegative(dataDoneTimeout))
{
}

SMTPStopBound SMTPStopBound::FromSettings()
{
    return SMTPStopBound(Setting(setting::kSmtpShutdownWait), Setting(setting::kMtaTimeout),
                         Setting(setting::kMtaDataDoneTimeout));
}

std::chrono::milliseconds SMTPStopBound::SendBy() const
{
    return m_shutdownWait + kDeliverySteps * m_mtaTimeout;
}

std::chrono::milliseconds SMTPStopBound::Longest() const
{
    const std::chrono::milliseconds longestStep =
        std::chrono::milliseconds(MTAConnection::kConnectTimeoutMs) + m_mtaTimeout;
    return SendBy() + longestStep + m_dataDoneTimeout;
}
