#pragma once
// What one SMTP session reads from the settings, and when: the settings
// file's values and the database's MTA and refusal switches whenever either
// store changed since the session last looked (Refresh, at each session's
// start), and the refusal text and report-spam link's values at the start
// of each mail's data (RefreshForMail), so that a change on the pages
// reaches the next mail of a session already open. Each value starts at its
// setting's default until it is read.
//
// A plain value owned by one session thread.

#include "engine/SMTPDataPhase.h"
#include "framework/SettingsTable.h"

#include <string>

class SMTPSessionSettings {
public:
    // Which stores were read again.
    struct Changes {
        bool file = false;
        bool database = false;
    };

    Changes Refresh();
    void RefreshForMail();

    bool useMultiFailure = setting::kUseMultiFailure.DefaultFlag();
    int maxMultiFailure = setting::kMaxMultiFailure.DefaultInt();
    int mtaTimeoutMs = setting::kMtaTimeout.DefaultInt();
    int mtaDataDoneTimeoutMs = setting::kMtaDataDoneTimeout.DefaultInt();
    int clientTimeoutMs = setting::kClientReadTimeout.DefaultInt();
    int endingTimeoutMs = setting::kClientEndingTimeout.DefaultInt();
    int quitTimeoutMs = setting::kClientQuitTimeout.DefaultInt();
    bool useCheckDomains = setting::kUseCheckDomains.DefaultFlag();
    bool useTrustedIp = setting::kUseTrustedIp.DefaultFlag();
    std::string snifferIp{setting::kSnifferIp.value};
    std::string snifferFile{setting::kSnifferFile.value};
    int poolMax = setting::kSmtpThreadPoolMax.DefaultInt();
    int channelLimit = setting::kMaxSmtpChannel.DefaultInt();
    bool useReplay = setting::kUseReplay.DefaultFlag();
    int replayKeepTimeMs = setting::kReplayKeepTime.DefaultInt();
    bool useMtaConnectionMessage = setting::kUseMtaConnectionMessage.DefaultFlag();
    std::string mtaHostname{setting::kMtaHostname.value};
    std::string mtaPort{setting::kMtaPort.value};
    bool useRejected = setting::kUseRejected.DefaultFlag();
    // Read for each mail.
    std::string refusalText{setting::kSmtpMessage554.value};  // on one line
    bool includeReason = setting::kIncludeReason554.DefaultFlag();
    // The report-spam link's, and the mail's line checks.
    SMTPDataPhase::Settings dataPhase;

private:
    void ReadFileSettings();
    void ReadDatabaseSettings();

    int m_configVersion = -1;
    int m_configureCount = -1;
    int m_mailSettingsCount = -1;
};
