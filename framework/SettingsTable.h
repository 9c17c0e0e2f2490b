#pragma once
// Every setting of the system, defined once: the settings file's and the
// `configure` table's alike. The database's seeds, the pages' editable
// sets and bounds, the remote get/set allow-list, the masking of secrets
// in the logs and the typed reads (Config's and ConfigureTable's) all come
// from these rows; no reader names a default of its own. Seed groups are
// the `groups` table's ids. Rows of a store keep the order a new database
// seeds them in.
//
// Constant data; the lookups are safe from any thread.

#include "framework/SettingDef.h"

#include <span>
#include <string_view>

namespace setting {

using enum SettingType;

// ---------------------------------------------------------------------------
// The `configure` table, seeded rows first in their seeding order.

inline constexpr SettingDef kDatabaseVersion =
    DatabaseSetting("database_version", kInt, "0").Seeded(1, SettingSeed::kSchemaVersion);
inline constexpr SettingDef kAdminUsername =
    DatabaseSetting("admin_username", kText, "").Seeded(3, SettingSeed::kValue, "'admin'");
inline constexpr SettingDef kAdminPassword =
    DatabaseSetting("admin_password", kText, "").Secret().Seeded(3, SettingSeed::kHashedPassword);
inline constexpr SettingDef kUserUsername =
    DatabaseSetting("user_username", kText, "").Seeded(4, SettingSeed::kValue, "'user'");
inline constexpr SettingDef kUserPassword =
    DatabaseSetting("user_password", kText, "").Secret().Seeded(4, SettingSeed::kHashedPassword);
// Pass-through mode: judge and mark, refuse nothing.
inline constexpr SettingDef kAction = DatabaseSetting("Action", kFlag, "0").Editable().Seeded(5);
// On in a new database, off in an upgraded one.
inline constexpr SettingDef kGrayListing =
    DatabaseSetting("gray_listing", kFlag, "1").Editable().Seeded(6).UpgradedAs("'0'");
inline constexpr SettingDef kShutdown = DatabaseSetting("shutdown", kText, "0").Seeded(7);
inline constexpr SettingDef kTodaysTotals = DatabaseSetting("todays_totals", kText, "").Seeded(8);
inline constexpr SettingDef kYesterdayTotals = DatabaseSetting("yesterday_totals", kText, "").Seeded(8);
// Read without a row, a date long past, so a digest goes out at once.
inline constexpr SettingDef kLastReportDatetime = DatabaseSetting("last_report_datetime", kText, "2010-06-15 00:00:00")
                                                      .Seeded(8, SettingSeed::kValue, "datetime('now')");
inline constexpr SettingDef kDigestReport = DatabaseSetting("digest_report", kFlag, "0").Editable().Seeded(8);
inline constexpr SettingDef kDigestReportTime =
    DatabaseSetting("digest_report_time", kInt, "24").Bounds(1, 24).Editable().Seeded(8);
inline constexpr SettingDef kDigestReportGrey = DatabaseSetting("digest_report_grey", kFlag, "1").Editable().Seeded(8);
inline constexpr SettingDef kDigestReportVantrel =
    DatabaseSetting("digest_report_vantrel", kFlag, "1").Editable().Seeded(8);
inline constexpr SettingDef kDigestReportRbl = DatabaseSetting("digest_report_rbl", kFlag, "1").Editable().Seeded(8);
inline constexpr SettingDef kDigestReportBlack =
    DatabaseSetting("digest_report_black", kFlag, "1").Editable().Seeded(8);
inline constexpr SettingDef kDigestReportCustom =
    DatabaseSetting("digest_report_custom", kFlag, "1").Editable().Seeded(8);
inline constexpr SettingDef kProxyHostname = DatabaseSetting("proxy_hostname", kText, "").Editable().Seeded(8);
inline constexpr SettingDef kProxyPort = DatabaseSetting("proxy_port", kPort, "25").Editable().Seeded(8);
// The service relays to "localhost" without a row; the pages show, and a
// new database seeds, the empty text.
inline constexpr SettingDef kMtaHostname =
    DatabaseSetting("mta_hostname", kText, "localhost").ShownAs("").Editable().Seeded(8, SettingSeed::kValue, "''");
inline constexpr SettingDef kMtaPort = DatabaseSetting("mta_port", kPort, "26").Editable().Seeded(8);
inline constexpr SettingDef kWebHostname = DatabaseSetting("web_hostname", kText, "").Editable().Seeded(8);
inline constexpr SettingDef kWebPort = DatabaseSetting("web_port", kPort, "4044").Editable().Seeded(8);
inline constexpr SettingDef kUseAutoReport = DatabaseSetting("use_auto_report", kFlag, "1").Editable().Seeded(8);
inline constexpr SettingDef kUseAutoGenerateUser = DatabaseSetting("use_auto_generate_user", kFlag, "0").Seeded(8);
inline constexpr SettingDef kLoggingLevel =
    DatabaseSetting("logging_level", kInt, "2").Bounds(0, 5).Editable().Seeded(8);
// The corpus's size: 40 without a row and in a new database, 100 after an
// upgrade and on the pages.
inline constexpr SettingDef kBayesianMax = DatabaseSetting("bayesian_max", kInt, "40")
                                               .ShownAs("100")
                                               .Bounds(10, 500)
                                               .Editable()
                                               .Seeded(11)
                                               .UpgradedAs("'100'");
inline constexpr SettingDef kUseBayesian = DatabaseSetting("use_bayesian", kFlag, "0").Editable().Seeded(11);
inline constexpr SettingDef kBayesianActive =
    DatabaseSetting("bayesian_active", kFlag, "0").Seeded(11, SettingSeed::kUpgradeOnly);
inline constexpr SettingDef kReportSpamAction = DatabaseSetting("report_spam_action", kInt, "0").Editable();
inline constexpr SettingDef kViewBodyMax = DatabaseSetting("view_body_max", kInt, "200").Bounds(100, 500).Editable();
inline constexpr SettingDef kDigestReportFrom =
    DatabaseSetting("digest_report_from", kText, "noreply@localhost").Editable();
inline constexpr SettingDef kDigestReportBayesian = DatabaseSetting("digest_report_bayesian", kFlag, "1").Editable();
inline constexpr SettingDef kUseRejected = DatabaseSetting("use_rejected", kFlag, "1").Editable();
inline constexpr SettingDef kSmtpMessage554 =
    DatabaseSetting("smtp_message_554", kText, "Rejected, possibly spam.").Editable();
inline constexpr SettingDef kIncludeReason554 = DatabaseSetting("include_reason_554", kFlag, "0").Editable();
inline constexpr SettingDef kUseExpireLogin = DatabaseSetting("use_expire_login", kFlag, "1").Editable();
inline constexpr SettingDef kExpireLoginMinutes =
    DatabaseSetting("expire_login_minutes", kInt, "10").Bounds(3, 60).Editable();
inline constexpr SettingDef kHousekeepingQuaratine =
    DatabaseSetting("housekeeping_quaratine", kInt, "7").Bounds(1, 30).Editable();
inline constexpr SettingDef kHousekeepingGraylisting =
    DatabaseSetting("housekeeping_graylisting", kInt, "7").Bounds(1, 30).Editable();
inline constexpr SettingDef kHousekeepingGraylistingFriends =
    DatabaseSetting("housekeeping_graylisting_friends", kInt, "35").Bounds(1, 35).Editable();
inline constexpr SettingDef kHousekeepingDelivered =
    DatabaseSetting("housekeeping_delivered", kInt, "7").Bounds(1, 30).Editable();
inline constexpr SettingDef kHousekeepingTracked =
    DatabaseSetting("housekeeping_tracked", kInt, "7").Bounds(1, 30).Editable();
inline constexpr SettingDef kHousekeepingBayesian =
    DatabaseSetting("housekeeping_bayesian", kInt, "30").Bounds(20, 60).Editable();
inline constexpr SettingDef kUseReportSpam = DatabaseSetting("use_report_spam", kFlag, "0").Editable();
inline constexpr SettingDef kUseSpf = DatabaseSetting("use_spf", kFlag, "1").Editable();
inline constexpr SettingDef kSetupWizardComplete = DatabaseSetting("SetupWizardComplete", kText, "no");

// ---------------------------------------------------------------------------
// The settings file: the service, its paths and its tuning.

// The log folder's default names the application: Config builds it.
inline constexpr SettingDef kLogging = FileSetting("logging", kPath, "");
inline constexpr SettingDef kLogLevel = FileSetting("log_level", kInt, "3");
inline constexpr SettingDef kUseSyslog = FileSetting("use_syslog", kFlag, "0");
inline constexpr SettingDef kLogAsync = FileSetting("log_async", kFlag, "1");
inline constexpr SettingDef kDatabaseLocation = FileSetting("database_location", kPath, "/home/zarn/");
inline constexpr SettingDef kDefaultPassword = FileSetting("default_password", kText, "quinzelt").Secret();
// A new password hash's PBKDF2 iterations, clamped to the bounds, which also
// limit the work a stored hash can ask for.
inline constexpr SettingDef kPbkdf2Iterations = FileSetting("pbkdf2_iterations", kInt, "600000").Bounds(1000, 10000000);
inline constexpr SettingDef kServiceUnitDir = FileSetting("service_unit_dir", kPath, "/etc/systemd/system/");
inline constexpr SettingDef kMaxProcessThreads = FileSetting("maxProcessThreads", kInt, "1");
inline constexpr SettingDef kMaxWebSession = FileSetting("max_web_session", kInt, "100");
inline constexpr SettingDef kMilterHeaderTitleName = FileSetting("milter_header_title_name", kText, "X-ZARN");
// The default names the version: the service builds it.
inline constexpr SettingDef kMilterHeaderTitleValue = FileSetting("milter_header_title_value", kText, "");
inline constexpr SettingDef kUseRawClientSmtp = FileSetting("use_raw_client_smtp", kFlag, "0");
inline constexpr SettingDef kUseRawMtaSmtp = FileSetting("use_raw_mta_smtp", kFlag, "0");
// Stand in for the database's ports under test; the default is the database's value.
inline constexpr SettingDef kTestWebPort = FileSetting("test_web_port", kText, "");
inline constexpr SettingDef kTestProxyPort = FileSetting("test_proxy_port", kText, "");
inline constexpr SettingDef kTestClientIp = FileSetting("test_client_ip", kText, "");

// The SMTP session.
inline constexpr SettingDef kUseMtaProxy = FileSetting("use_mta_proxy", kFlag, "1");
inline constexpr SettingDef kMaxSmtpChannel = FileSetting("max_smtp_channel", kInt, "8");
inline constexpr SettingDef kSmtpThreadPoolMax = FileSetting("smtp_thread_pool_max", kInt, "0");
inline constexpr SettingDef kUseMultiFailure = FileSetting("use_multi_failure", kFlag, "1");
inline constexpr SettingDef kMaxMultiFailure = FileSetting("max_multi_failure", kInt, "3");
inline constexpr SettingDef kMtaTimeout = FileSetting("mta_timeout", kInt, "30000");
inline constexpr SettingDef kClientReadTimeout = FileSetting("client_read_timeout", kInt, "5000");
inline constexpr SettingDef kUseCheckDomains = FileSetting("use_check_domains", kFlag, "1");
inline constexpr SettingDef kUseCheckDomainsWhiteListing = FileSetting("use_check_domains_white_listing", kFlag, "1");
inline constexpr SettingDef kUseTrustedIp = FileSetting("use_trusted_ip", kFlag, "1");
inline constexpr SettingDef kSnifferIp = FileSetting("sniffer_ip", kText, "0.0.0.0");
inline constexpr SettingDef kSnifferFile = FileSetting("sniffer_file", kText, "");
inline constexpr SettingDef kUseReplay = FileSetting("use_replay", kFlag, "1");
inline constexpr SettingDef kReplayKeepTime = FileSetting("replay_keep_time", kInt, "2000");
inline constexpr SettingDef kDeliveredIdBase64 = FileSetting("deliveredID_base64", kFlag, "1");
inline constexpr SettingDef kUseMtaConnectionMessage = FileSetting("use_mta_connection_message", kFlag, "0");
inline constexpr SettingDef kMaxNoBodyMessage = FileSetting("max_no_body_message", kInt, "1000");
// How long shutdown waits (ms) for sessions to finish the mail they take in.
inline constexpr SettingDef kSmtpShutdownWait = FileSetting("smtp_shutdown_wait", kInt, "10000");

// The filters.
inline constexpr SettingDef kMilterTimeout = FileSetting("milter_timeout", kInt, "50");
inline constexpr SettingDef kDiscardEmptyEmails = FileSetting("discard_empty_emails", kFlag, "1");
inline constexpr SettingDef kUseIsRoutable = FileSetting("use_is_routable", kFlag, "1");
inline constexpr SettingDef kUseWhiteListing = FileSetting("use_white_listing", kFlag, "1");
inline constexpr SettingDef kUseBlackListing = FileSetting("use_black_listing", kFlag, "1");
inline constexpr SettingDef kUseFilterBlackListing = FileSetting("use_filter_black_listing", kFlag, "1");
inline constexpr SettingDef kUseFilterBlackListingUpload = FileSetting("use_filter_black_listing_upload", kFlag, "0");
inline constexpr SettingDef kUseQpv = FileSetting("use_qpv", kFlag, "1");
inline constexpr SettingDef kUseVlIp = FileSetting("use_vl_ip", kFlag, "1");
inline constexpr SettingDef kUseRblToVl = FileSetting("use_rbl_to_vl", kFlag, "1");
inline constexpr SettingDef kUseBlackListingIp = FileSetting("use_black_listing_ip", kFlag, "1");
inline constexpr SettingDef kUseBlackListingIpUpload = FileSetting("use_black_listing_ip_upload", kFlag, "0");
inline constexpr SettingDef kUseGrayListingFriend = FileSetting("use_gray_listing_friend", kFlag, "1");
inline constexpr SettingDef kUseSpamPassThrough = FileSetting("use_spam_pass_through", kFlag, "0");
inline constexpr SettingDef kUseBlackListingLanguage = FileSetting("use_black_listing_language", kFlag, "0");
inline constexpr SettingDef kUseWildcards = FileSetting("use_wildcards", kFlag, "1");
inline constexpr SettingDef kUseBypass = FileSetting("use_bypass", kFlag, "1");
inline constexpr SettingDef kHoneypot = FileSetting("honeypot", kFlag, "0");
inline constexpr SettingDef kAddDuplicates = FileSetting("add_duplicates", kFlag, "1");
inline constexpr SettingDef kGrayListingSize = FileSetting("gray_listing_size", kInt, "1048576");
inline constexpr SettingDef kWhiteListingIps = FileSetting("white_listing_ips", kText, "");
inline constexpr SettingDef kSpamPassThrough = FileSetting("spam_pass_through", kText, "");
inline constexpr SettingDef kBlackListingLanguage = FileSetting("black_listing_language", kText, "");
inline constexpr SettingDef kTrippletMd5 = FileSetting("tripplet_md5", kFlag, "1");
inline constexpr SettingDef kGreyWindowMin = FileSetting("grey_window_min", kInt, "2");
inline constexpr SettingDef kGreyWindowMax = FileSetting("grey_window_max", kInt, "5");
inline constexpr SettingDef kUseRbls = FileSetting("use_rbls", kFlag, "1");
inline constexpr SettingDef kRblUseCache = FileSetting("rbl_use_cache", kFlag, "1");
inline constexpr SettingDef kRblMaxCacheSize = FileSetting("rbl_max_cache_size", kInt, "20000");
// The wait (ms) for a block list's answer: the DNS query time-out.
inline constexpr SettingDef kRblTimeout = FileSetting("rbl_timeout", kInt, "5000");
inline constexpr SettingDef kSpfTimeout = FileSetting("spf_timeout", kInt, "10000");
inline constexpr SettingDef kSpfTestDomain = FileSetting("spf_test_domain", kText, "");
inline constexpr SettingDef kUseDnsServers = FileSetting("use_dns_servers", kFlag, "0");
inline constexpr SettingDef kDnsServer1 = FileSetting("dns_server1", kText, "");
inline constexpr SettingDef kDnsServer2 = FileSetting("dns_server2", kText, "");

// The cloud service.
inline constexpr SettingDef kQpvUrl = FileSetting("qpv_url", kText, "");
inline constexpr SettingDef kQpvPort = FileSetting("qpv_port", kPort, "4051");
inline constexpr SettingDef kQpvUsername = FileSetting("qpv_username", kText, "");
inline constexpr SettingDef kQpvPassword = FileSetting("qpv_password", kText, "").Secret();
inline constexpr SettingDef kSocketTimeout = FileSetting("socket_timeout", kInt, "4000");
inline constexpr SettingDef kQpvTimeout = FileSetting("qpv_timeout", kInt, "20000");
// The report-spam page uploads only when it is set; the pipeline unless it is cleared.
inline constexpr SettingDef kQpvDoUpload = FileSetting("qpv_do_upload", kFlag, "1").ShownAs("0");
inline constexpr SettingDef kReportSpamVl = FileSetting("report_spam_vl", kFlag, "0");
inline constexpr SettingDef kQpvUploadcount = FileSetting("qpv_uploadcount", kInt, "1");
inline constexpr SettingDef kQpvMaxCacheSize = FileSetting("qpv_max_cache_size", kInt, "20000");
inline constexpr SettingDef kQpvTimedOver = FileSetting("qpv_timed_over", kText, "1.0");
inline constexpr SettingDef kQpvUseCache = FileSetting("qpv_use_cache", kFlag, "1");
inline constexpr SettingDef kQpvUseIpCache = FileSetting("qpv_use_ip_cache", kFlag, "1");
inline constexpr SettingDef kQpvUseTimed = FileSetting("qpv_use_timed", kFlag, "0");
inline constexpr SettingDef kQpvQueueMax = FileSetting("qpv_queue_max", kInt, "50");
inline constexpr SettingDef kQpvDisconnectQueueEmpty = FileSetting("qpv_disconnect_queue_emtpy", kFlag, "1");
inline constexpr SettingDef kQpvProcessCountMax = FileSetting("qpv_process_count_max", kInt, "100");
inline constexpr SettingDef kQmUrl = FileSetting("qm_url", kText, "");
inline constexpr SettingDef kQmPort = FileSetting("qm_port", kPort, "80");
inline constexpr SettingDef kQmTimeout = FileSetting("qm_timeout", kInt, "5000");

// Reports, digests and housekeeping.
inline constexpr SettingDef kAutoReportServer = FileSetting("auto_report_server", kText, "");
inline constexpr SettingDef kAutoReportPort = FileSetting("auto_report_port", kPort, "25");
inline constexpr SettingDef kAutoReportFromEmail = FileSetting("auto_report_from_email", kText, "");
inline constexpr SettingDef kAutoReportToEmail = FileSetting("auto_report_to_email", kText, "");
inline constexpr SettingDef kUseDigestMimeReport = FileSetting("use_digest_mime_report", kFlag, "1");
inline constexpr SettingDef kExternalWebHostname = FileSetting("external_web_hostname", kText, "");
inline constexpr SettingDef kUseHousekeeping = FileSetting("use_housekeeping", kFlag, "1");
inline constexpr SettingDef kHousekeepingRemoveLimit = FileSetting("housekeeping_remove_limit", kInt, "50");
inline constexpr SettingDef kHousekeepingWaitTime = FileSetting("housekeeping_wait_time", kInt, "120000");
inline constexpr SettingDef kVersionStatusHost = FileSetting("version_status_host", kText, "");
inline constexpr SettingDef kVersionStatusPort = FileSetting("version_status_port", kPort, "80");
inline constexpr SettingDef kVersionStatusFile =
    FileSetting("version_status_file", kText, "/downloads/zarn/version.xml");
inline constexpr SettingDef kUseQuarantineCache = FileSetting("use_quarantine_cache", kFlag, "0");
inline constexpr SettingDef kUseRescueToFile = FileSetting("use_rescue_to_file", kFlag, "0");
inline constexpr SettingDef kChartFont = FileSetting("chart_font", kText, "helvR.pfc");
inline constexpr SettingDef kChartFontsize = FileSetting("chart_fontsize", kText, "");

// The web server and pages. web_hostname and web_port also have rows in
// the database: the service copies the database's hostname over the file's.
inline constexpr SettingDef kFileWebHostname = FileSetting("web_hostname", kText, "");
inline constexpr SettingDef kFileWebPort = FileSetting("web_port", kPort, "80");
inline constexpr SettingDef kWebPortSsl = FileSetting("web_port_ssl", kPort, "443");
inline constexpr SettingDef kWebUseMaxChannel = FileSetting("web_use_max_channel", kFlag, "0");
inline constexpr SettingDef kMaxWebChannel = FileSetting("max_web_channel", kInt, "50");
inline constexpr SettingDef kWebThreadPoolMax = FileSetting("web_thread_pool_max", kInt, "0");
inline constexpr SettingDef kRootDocument = FileSetting("root_document", kText, "");
// The web server's own page; the service names the quarantine page instead.
inline constexpr SettingDef kWebDefaultPage =
    FileSetting("web_default_page", kText, "Quarantined.srv").ShownAs("index.html");
inline constexpr SettingDef kMaxBufferSizeNossl = FileSetting("max_buffer_size_nossl", kInt, "65536");
inline constexpr SettingDef kMaxBufferSizeSsl = FileSetting("max_buffer_size_ssl", kInt, "131072");
inline constexpr SettingDef kCertificateFile = FileSetting("certificate_file", kText, "");
inline constexpr SettingDef kPrivateKeyFile = FileSetting("private_key_file", kText, "");
inline constexpr SettingDef kKeyPassword = FileSetting("key_password", kText, "").Secret();
inline constexpr SettingDef kCaList = FileSetting("ca_list", kText, "");
inline constexpr SettingDef kDhFile = FileSetting("dh_file", kText, "");
inline constexpr SettingDef kUseRemoteAction = FileSetting("use_remote_action", kFlag, "0");
inline constexpr SettingDef kUseSetupWizard = FileSetting("use_setup_wizard", kFlag, "1");
inline constexpr SettingDef kWebrequestTimeout = FileSetting("webrequest_timeout", kInt, "5000");
inline constexpr SettingDef kWebrequestUseSessionid = FileSetting("webrequest_use_sessionid", kFlag, "1");
inline constexpr SettingDef kWebrequestMaxContentLength =
    FileSetting("webrequest_max_content_length", kInt, "16777216");
inline constexpr SettingDef kWebrequestUseSniffer = FileSetting("webrequest_use_sniffer", kFlag, "0");
inline constexpr SettingDef kWebrequestSnifferFile = FileSetting("webrequest_sniffer_file", kText, "");
inline constexpr SettingDef kWebrequestKeepaliveTimeout = FileSetting("webrequest_keepalive_timeout", kInt, "2");
inline constexpr SettingDef kWebrequestKeepaliveMax = FileSetting("webrequest_keepalive_max", kInt, "100");
// Numbered families ("virtual_host1", ...): the number is appended.
inline constexpr SettingDef kVirtualHost = FileSetting("virtual_host", kText, "");
inline constexpr SettingDef kVirtualDocument = FileSetting("virtual_document", kText, "");
inline constexpr SettingDef kVirtualDefaultPage = FileSetting("virtual_default_page", kText, "index.html");

}  // namespace setting

class SettingsTable {
public:
    // Every row, the database's in seeding order.
    [[nodiscard]] static std::span<const SettingDef* const> All();
    // The row of the name in the store (names matched as each store does:
    // exactly in the database, without regard to case in the file), or null.
    [[nodiscard]] static const SettingDef* Find(std::string_view name, SettingStore store);
    // Masked in every log: a secret row, or a name of no row that contains
    // "password".
    [[nodiscard]] static bool IsSecret(std::string_view name, SettingStore store);
    // A page or a remote "set" may write it as a value.
    [[nodiscard]] static bool IsEditable(std::string_view name);
    // An integer setting's value as the reads give it: the default when the
    // text is empty or not a strict integer.
    [[nodiscard]] static int ToInt(const SettingDef& row, const std::string& text);
    [[nodiscard]] static int DefaultInt(const SettingDef& row);
};
