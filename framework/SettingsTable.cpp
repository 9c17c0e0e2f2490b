#include "framework/SettingsTable.h"

#include "framework/StringUtils.h"

#include <algorithm>

namespace {

constexpr std::string_view kSecretNamePart = "password";

// In the order of their definitions.
constexpr const SettingDef* kRows[] = {
    &setting::kDatabaseVersion,
    &setting::kAdminUsername,
    &setting::kAdminPassword,
    &setting::kUserUsername,
    &setting::kUserPassword,
    &setting::kAction,
    &setting::kGrayListing,
    &setting::kShutdown,
    &setting::kTodaysTotals,
    &setting::kYesterdayTotals,
    &setting::kLastReportDatetime,
    &setting::kDigestReport,
    &setting::kDigestReportTime,
    &setting::kDigestReportGrey,
    &setting::kDigestReportVantrel,
    &setting::kDigestReportRbl,
    &setting::kDigestReportBlack,
    &setting::kDigestReportCustom,
    &setting::kProxyHostname,
    &setting::kProxyPort,
    &setting::kMtaHostname,
    &setting::kMtaPort,
    &setting::kWebHostname,
    &setting::kWebPort,
    &setting::kUseAutoReport,
    &setting::kUseAutoGenerateUser,
    &setting::kLoggingLevel,
    &setting::kBayesianMax,
    &setting::kUseBayesian,
    &setting::kBayesianActive,
    &setting::kReportSpamAction,
    &setting::kViewBodyMax,
    &setting::kDigestReportFrom,
    &setting::kDigestReportBayesian,
    &setting::kUseRejected,
    &setting::kSmtpMessage554,
    &setting::kIncludeReason554,
    &setting::kUseExpireLogin,
    &setting::kExpireLoginMinutes,
    &setting::kHousekeepingQuaratine,
    &setting::kHousekeepingGraylisting,
    &setting::kHousekeepingGraylistingFriends,
    &setting::kHousekeepingDelivered,
    &setting::kHousekeepingTracked,
    &setting::kHousekeepingBayesian,
    &setting::kUseReportSpam,
    &setting::kUseSpf,
    &setting::kSetupWizardComplete,
    &setting::kLogging,
    &setting::kLogLevel,
    &setting::kUseSyslog,
    &setting::kLogAsync,
    &setting::kDatabaseLocation,
    &setting::kDefaultPassword,
    &setting::kServiceUnitDir,
    &setting::kMaxProcessThreads,
    &setting::kMaxWebSession,
    &setting::kMilterHeaderTitleName,
    &setting::kMilterHeaderTitleValue,
    &setting::kUseRawClientSmtp,
    &setting::kUseRawMtaSmtp,
    &setting::kTestWebPort,
    &setting::kTestProxyPort,
    &setting::kTestClientIp,
    &setting::kUseMtaProxy,
    &setting::kMaxSmtpChannel,
    &setting::kSmtpThreadPoolMax,
    &setting::kUseMultiFailure,
    &setting::kMaxMultiFailure,
    &setting::kMtaTimeout,
    &setting::kClientReadTimeout,
    &setting::kUseCheckDomains,
    &setting::kUseCheckDomainsWhiteListing,
    &setting::kUseTrustedIp,
    &setting::kSnifferIp,
    &setting::kSnifferFile,
    &setting::kUseReplay,
    &setting::kReplayKeepTime,
    &setting::kDeliveredIdBase64,
    &setting::kUseMtaConnectionMessage,
    &setting::kMaxNoBodyMessage,
    &setting::kMilterTimeout,
    &setting::kDiscardEmptyEmails,
    &setting::kUseIsRoutable,
    &setting::kUseWhiteListing,
    &setting::kUseBlackListing,
    &setting::kUseFilterBlackListing,
    &setting::kUseFilterBlackListingUpload,
    &setting::kUseQpv,
    &setting::kUseVlIp,
    &setting::kUseRblToVl,
    &setting::kUseBlackListingIp,
    &setting::kUseBlackListingIpUpload,
    &setting::kUseGrayListingFriend,
    &setting::kUseSpamPassThrough,
    &setting::kUseBlackListingLanguage,
    &setting::kUseWildcards,
    &setting::kUseBypass,
    &setting::kHoneypot,
    &setting::kAddDuplicates,
    &setting::kGrayListingSize,
    &setting::kWhiteListingIps,
    &setting::kSpamPassThrough,
    &setting::kBlackListingLanguage,
    &setting::kTrippletMd5,
    &setting::kGreyWindowMin,
    &setting::kGreyWindowMax,
    &setting::kUseRbls,
    &setting::kRblUseCache,
    &setting::kRblMaxCacheSize,
    &setting::kSpfTimeout,
    &setting::kSpfTestDomain,
    &setting::kUseDnsServers,
    &setting::kDnsServer1,
    &setting::kDnsServer2,
    &setting::kQpvUrl,
    &setting::kQpvPort,
    &setting::kQpvUsername,
    &setting::kQpvPassword,
    &setting::kSocketTimeout,
    &setting::kQpvTimeout,
    &setting::kQpvDoUpload,
    &setting::kReportSpamVl,
    &setting::kQpvUploadcount,
    &setting::kQpvMaxCacheSize,
    &setting::kQpvTimedOver,
    &setting::kQpvUseCache,
    &setting::kQpvUseIpCache,
    &setting::kQpvUseTimed,
    &setting::kQpvQueueMax,
    &setting::kQpvDisconnectQueueEmpty,
    &setting::kQpvProcessCountMax,
    &setting::kQmUrl,
    &setting::kQmPort,
    &setting::kQmTimeout,
    &setting::kAutoReportServer,
    &setting::kAutoReportPort,
    &setting::kAutoReportFromEmail,
    &setting::kAutoReportToEmail,
    &setting::kUseDigestMimeReport,
    &setting::kExternalWebHostname,
    &setting::kUseHousekeeping,
    &setting::kHousekeepingRemoveLimit,
    &setting::kHousekeepingWaitTime,
    &setting::kVersionStatusHost,
    &setting::kVersionStatusPort,
    &setting::kVersionStatusFile,
    &setting::kUseQuarantineCache,
    &setting::kUseRescueToFile,
    &setting::kChartFont,
    &setting::kChartFontsize,
    &setting::kFileWebHostname,
    &setting::kFileWebPort,
    &setting::kWebPortSsl,
    &setting::kWebUseMaxChannel,
    &setting::kMaxWebChannel,
    &setting::kWebThreadPoolMax,
    &setting::kRootDocument,
    &setting::kWebDefaultPage,
    &setting::kMaxBufferSizeNossl,
    &setting::kMaxBufferSizeSsl,
    &setting::kCertificateFile,
    &setting::kPrivateKeyFile,
    &setting::kKeyPassword,
    &setting::kCaList,
    &setting::kDhFile,
    &setting::kUseRemoteAction,
    &setting::kUseSetupWizard,
    &setting::kWebrequestTimeout,
    &setting::kWebrequestUseSessionid,
    &setting::kWebrequestMaxContentLength,
    &setting::kWebrequestUseSniffer,
    &setting::kWebrequestSnifferFile,
    &setting::kWebrequestKeepaliveTimeout,
    &setting::kWebrequestKeepaliveMax,
    &setting::kVirtualHost,
    &setting::kVirtualDocument,
    &setting::kVirtualDefaultPage,
};

bool SameName(std::string_view name, const SettingDef& row)
{
    if (row.store == SettingStore::kDatabase) {
        return row.name == name;
    }
    return row.name.size() == name.size() && ToLower(row.name) == ToLower(name);
}

}  // namespace

std::span<const SettingDef* const> SettingsTable::All()
{
    return kRows;
}

const SettingDef* SettingsTable::Find(std::string_view name, SettingStore store)
{
    const auto found = std::find_if(std::begin(kRows), std::end(kRows),
                                    [&](const SettingDef* row) { return row->store == store && SameName(name, *row); });
    return found != std::end(kRows) ? *found : nullptr;
}

bool SettingsTable::IsSecret(std::string_view name, SettingStore store)
{
    if (const SettingDef* row = Find(name, store)) {
        return row->secret;
    }
    return ToLower(name).find(kSecretNamePart) != std::string::npos;
}

bool SettingsTable::IsEditable(std::string_view name)
{
    const SettingDef* row = Find(name, SettingStore::kDatabase);
    return row != nullptr && row->editable;
}

int SettingsTable::ToInt(const SettingDef& row, const std::string& text)
{
    return StringToIntDefault(text, DefaultInt(row));
}

int SettingsTable::DefaultInt(const SettingDef& row)
{
    return StringToIntDefault(row.value, 0);
}
