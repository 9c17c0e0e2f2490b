#include "engine/SMTPSessionSettings.h"

#include "database/ConfigureTable.h"
#include "framework/Config.h"
#include "framework/StringUtils.h"

#include <algorithm>

SMTPSessionSettings::Changes SMTPSessionSettings::Refresh()
{
    Changes changes;
    if (Config::GetVersion() != m_configVersion) {
        m_configVersion = Config::GetVersion();
        ReadFileSettings();
        changes.file = true;
    }
    if (ConfigureTable::ChangeCount() != m_configureCount) {
        m_configureCount = ConfigureTable::ChangeCount();
        ReadDatabaseSettings();
        changes.database = true;
    }
    return changes;
}

void SMTPSessionSettings::ReadFileSettings()
{
    useMultiFailure = Config::Flag(setting::kUseMultiFailure);
    maxMultiFailure = Config::Int(setting::kMaxMultiFailure);
    mtaTimeoutMs = Config::Int(setting::kMtaTimeout);
    mtaDataDoneTimeoutMs = Config::Int(setting::kMtaDataDoneTimeout);
    clientTimeoutMs = Config::Int(setting::kClientReadTimeout);
    endingTimeoutMs = Config::Int(setting::kClientEndingTimeout);
    quitTimeoutMs = Config::Int(setting::kClientQuitTimeout);
    useCheckDomains = Config::Flag(setting::kUseCheckDomains);
    useTrustedIp = Config::Flag(setting::kUseTrustedIp);
    snifferIp = Config::Text(setting::kSnifferIp);
    snifferFile = Config::Text(setting::kSnifferFile);
    poolMax = Config::Int(setting::kSmtpThreadPoolMax);
    channelLimit = Config::Int(setting::kMaxSmtpChannel);
    useReplay = Config::Flag(setting::kUseReplay);
    replayKeepTimeMs = std::max(0, Config::Int(setting::kReplayKeepTime));
    dataPhase.deliveredIdBase64 = Config::Flag(setting::kDeliveredIdBase64);
    useMtaConnectionMessage = Config::Flag(setting::kUseMtaConnectionMessage);
    dataPhase.maxEmptyLines = Config::Int(setting::kMaxNoBodyMessage);
}

void SMTPSessionSettings::ReadDatabaseSettings()
{
    mtaHostname = ConfigureTable::Text(setting::kMtaHostname);
    mtaPort = ConfigureTable::Text(setting::kMtaPort);
    useRejected = ConfigureTable::Flag(setting::kUseRejected);
}

void SMTPSessionSettings::RefreshForMail()
{
    // The count moves after each write, so values read after it are at
    // least as new: a write in between is read again at the next mail.
    const int count = ConfigureTable::ChangeCount();
    if (count == m_mailSettingsCount) {
        return;
    }
    m_mailSettingsCount = count;
    // Texts from the settings stay on one reply line; a text of blanks
    // alone would say nothing.
    refusalText = WithoutLineBreaks(ConfigureTable::Text(setting::kSmtpMessage554));
    if (refusalText.find_first_not_of(' ') == std::string::npos) {
        refusalText = setting::kSmtpMessage554.value;
    }
    includeReason = ConfigureTable::Text(setting::kIncludeReason554) == "1";
    dataPhase.webHostname = ConfigureTable::Text(setting::kWebHostname);
    dataPhase.webPort = ConfigureTable::Text(setting::kWebPort);
    dataPhase.reportSpamAction = ConfigureTable::Int(setting::kReportSpamAction) != 0;
}
