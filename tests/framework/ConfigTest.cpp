#include "framework/Config.h"
#include "framework/ConfigException.h"
#include "framework/LogFile.h"
#include "framework/Logger.h"
#include "framework/SettingsTable.h"
#include "tests/support/LogMessages.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <cstdlib>
#include <string>
#include <vector>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

namespace {

class ConfigTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_settingsPath = m_dir.File("zarn.conf");
        setenv("ZARN_SETTINGS", m_settingsPath.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("ZARN_SETTINGS");
        fwk::Logger::SetSettings("", 1, true, true);
    }

    void Write(const std::string& content) { testsupport::WriteFile(m_settingsPath, content); }
    void Initialise() { Config::Initialise("ZARN", "3.0.0.21 {W}"); }

    testsupport::TempDir m_dir;
    std::string m_settingsPath;
};

}  // namespace

TEST_F(ConfigTest, NamesAreCaseInsensitiveAndTheLaterDuplicateWins)
{
    Write("Log_Level=1\nlog_level=4\n# comment=ignored\n  Spaced Name  =  kept as is \r\n");
    Initialise();
    EXPECT_EQ(Config::GetInt("LOG_LEVEL", 3), 4);
    EXPECT_EQ(Config::GetString("spaced name", ""), "  kept as is ");
    EXPECT_EQ(Config::GetString("# comment", "absent"), "absent");
    EXPECT_EQ(Config::GetApplicationName(), "zarn");
    EXPECT_EQ(Config::GetVersionText(), "3.0.0.21 {W}");
}

TEST_F(ConfigTest, GetIntIsStrict)
{
    Write("a= 5\nb=5 \nc=5.0\nd=+5\ne=-5\nf=\ng=x=1\n");
    Initialise();
    struct Case {
        const char* name;
        int expected;
    };
    const Case cases[] = {{"a", 9}, {"b", 9}, {"c", 9}, {"d", 5}, {"e", -5}, {"f", 9}, {"missing", 9}};
    for (const auto& c : cases) {
        EXPECT_EQ(Config::GetInt(c.name, 9), c.expected) << c.name;
    }
    EXPECT_EQ(Config::GetString("g", ""), "x=1");
    EXPECT_EQ(Config::GetString("f", "default"), "") << "an existing empty value is not the default";
}

// The typed reads give the row's default exactly where the name-based
// reads gave the default they were handed.
TEST_F(ConfigTest, TypedReadsTakeTheRowsDefault)
{
    struct Case {
        const char* file;
        int channels;  // max_smtp_channel, default 8
        bool replay;   // use_replay, default 1
        bool pageUpload;
        bool pipelineUpload;  // qpv_do_upload: 0 on the pages, 1 in the pipeline
    };
    const Case cases[] = {
        {"", 8, true, false, true},
        {"max_smtp_channel=\nuse_replay=\nqpv_do_upload=\n", 8, true, false, true},
        {"max_smtp_channel=x\nuse_replay=yes\nqpv_do_upload=x\n", 8, true, false, true},
        {"MAX_SMTP_CHANNEL=12\nuse_replay=0\nqpv_do_upload=1\n", 12, false, true, true},
        {"max_smtp_channel=3\nuse_replay=0\nqpv_do_upload=0\n", 3, false, false, false},
        // A flag is 0 or 1, blanks around it dropped; anything else is the default.
        {"use_replay=2\nqpv_do_upload=01\n", 8, true, false, true},
        {"use_replay= 0 \nqpv_do_upload=\t1\n", 8, false, true, true},
        // Below the count's least value 1.
        {"max_smtp_channel=-1\n", 8, true, false, true},
    };
    for (const Case& c : cases) {
        Write(c.file);
        Initialise();
        EXPECT_EQ(Config::Int(setting::kMaxSmtpChannel), c.channels) << c.file;
        EXPECT_EQ(Config::Flag(setting::kUseReplay), c.replay) << c.file;
        EXPECT_EQ(Config::ShownFlag(setting::kQpvDoUpload), c.pageUpload) << c.file;
        EXPECT_EQ(Config::Flag(setting::kQpvDoUpload), c.pipelineUpload) << c.file;
    }
    Write("service_unit_dir=/srv/units\nvirtual_host2=b.example\n");
    Initialise();
    EXPECT_EQ(Config::Path(setting::kServiceUnitDir), "/srv/units/");
    EXPECT_EQ(Config::Path(setting::kDatabaseLocation), "/home/zarn/");
    EXPECT_EQ(Config::Numbered(setting::kVirtualHost, 2), "b.example");
    EXPECT_EQ(Config::Numbered(setting::kVirtualDefaultPage, 2), "index.html");
    EXPECT_EQ(Config::TextOr(setting::kTestWebPort, "4044"), "4044");
}

// A number of the file that does not read as written (not a number, beyond
// an int, outside its row's bounds, empty, with a plus sign) is named in
// one Warning at start, its value quoted so blanks show, with what the
// reads take instead. Blanks around a number are dropped.
TEST_F(ConfigTest, NumbersThatDoNotReadAsWrittenGetOneWarning)
{
    struct Case {
        const char* line;
        const SettingDef& row;
        int expected;
        const char* warning;  // null: none
    };
    const Case cases[] = {
        {"spf_timeout=4294967295", setting::kSpfTimeout, 10000,
         "spf_timeout=\"4294967295\" is out of the integer range: the default 10000 applies"},
        {"webrequest_timeout=4294967296", setting::kWebrequestTimeout, 5000,
         "webrequest_timeout=\"4294967296\" is out of the integer range: the default 5000 applies"},
        {"webrequest_max_content_length=2147483648", setting::kWebrequestMaxContentLength, 16777216,
         "webrequest_max_content_length=\"2147483648\" is out of the integer range: the default 16777216 applies"},
        {"rbl_timeout=-99999999999999999999", setting::kRblTimeout, 5000,
         "rbl_timeout=\"-99999999999999999999\" is out of the integer range: the default 5000 applies"},
        {"Qpv_Timeout=20s", setting::kQpvTimeout, 20000,
         "qpv_timeout=\"20s\" is not a whole number: the default 20000 applies"},
        {"max_smtp_channel=40 x", setting::kMaxSmtpChannel, 8,
         "max_smtp_channel=\"40 x\" is not a whole number: the default 8 applies"},
        {"smtp_shutdown_wait=0x10", setting::kSmtpShutdownWait, 10000,
         "smtp_shutdown_wait=\"0x10\" is not a whole number: the default 10000 applies"},
        {"max_smtp_channel=-", setting::kMaxSmtpChannel, 8,
         "max_smtp_channel=\"-\" is not a whole number: the default 8 applies"},
        {"max_smtp_channel=+-5", setting::kMaxSmtpChannel, 8,
         "max_smtp_channel=\"+-5\" is not a whole number: the default 8 applies"},
        // A flag reads only as 0 or 1.
        {"use_replay=yes", setting::kUseReplay, 1, "use_replay=\"yes\" is not 0 or 1: the default 1 applies"},
        {"use_check_domains=no", setting::kUseCheckDomains, 1,
         "use_check_domains=\"no\" is not 0 or 1: the default 1 applies"},
        {"use_replay=01", setting::kUseReplay, 1, "use_replay=\"01\" is not 0 or 1: the default 1 applies"},
        {"use_replay=+1", setting::kUseReplay, 1, "use_replay=\"+1\" is not 0 or 1: the default 1 applies"},
        {"use_replay=2", setting::kUseReplay, 1, "use_replay=\"2\" is not 0 or 1: the default 1 applies"},
        {"use_replay=-0", setting::kUseReplay, 1, "use_replay=\"-0\" is not 0 or 1: the default 1 applies"},
        {"use_replay=", setting::kUseReplay, 1, "use_replay=\"\" is empty: the default 1 applies"},
        {"use_raw_client_smtp= 1", setting::kUseRawClientSmtp, 1, nullptr},
        {"use_replay=0\t", setting::kUseReplay, 0, nullptr},
        {"pbkdf2_iterations=999", setting::kPbkdf2Iterations, 600000,
         "pbkdf2_iterations=\"999\" is out of its bounds 1000 to 10000000: the default 600000 applies"},
        {"pbkdf2_iterations=10000001", setting::kPbkdf2Iterations, 600000,
         "pbkdf2_iterations=\"10000001\" is out of its bounds 1000 to 10000000: the default 600000 applies"},
        {"spf_timeout=-1", setting::kSpfTimeout, 10000,
         "spf_timeout=\"-1\" is below its least value 1: the default 10000 applies"},
        {"webrequest_timeout=0", setting::kWebrequestTimeout, 5000,
         "webrequest_timeout=\"0\" is below its least value 1: the default 5000 applies"},
        // Empty, or a plus sign: read as before, but said.
        {"client_read_timeout=", setting::kClientReadTimeout, 5000,
         "client_read_timeout=\"\" is empty: the default 5000 applies"},
        {"spf_timeout=  ", setting::kSpfTimeout, 10000, "spf_timeout=\"\" is empty: the default 10000 applies"},
        {"rbl_timeout=+5000", setting::kRblTimeout, 5000, "rbl_timeout=\"+5000\" has a plus sign: read as 5000"},
        {"qpv_timeout=+50", setting::kQpvTimeout, 50, "qpv_timeout=\"+50\" has a plus sign: read as 50"},
        // Counts where 0 or less means nothing works.
        {"max_smtp_channel=0", setting::kMaxSmtpChannel, 8,
         "max_smtp_channel=\"0\" is below its least value 1: the default 8 applies"},
        {"max_web_channel=0", setting::kMaxWebChannel, 50,
         "max_web_channel=\"0\" is below its least value 1: the default 50 applies"},
        {"qpv_queue_max=0", setting::kQpvQueueMax, 50,
         "qpv_queue_max=\"0\" is below its least value 1: the default 50 applies"},
        {"max_buffer_size_nossl=0", setting::kMaxBufferSizeNossl, 65536,
         "max_buffer_size_nossl=\"0\" is below its least value 1: the default 65536 applies"},
        {"maxProcessThreads=-2", setting::kMaxProcessThreads, 1,
         "maxProcessThreads=\"-2\" is below its least value 0: the default 1 applies"},
        {"milter_timeout=2147484", setting::kMilterTimeout, 50,
         "milter_timeout=\"2147484\" is out of its bounds 1 to 2147483: the default 50 applies"},
        // Blanks around a number, and the edges of what reads: no warning.
        {"max_smtp_channel=40 ", setting::kMaxSmtpChannel, 40, nullptr},
        {"qpv_timeout= 7000", setting::kQpvTimeout, 7000, nullptr},
        {"max_smtp_channel=\t12\t", setting::kMaxSmtpChannel, 12, nullptr},
        {"max_smtp_channel=1", setting::kMaxSmtpChannel, 1, nullptr},
        {"maxProcessThreads=0", setting::kMaxProcessThreads, 0, nullptr},
        {"replay_keep_time=0", setting::kReplayKeepTime, 0, nullptr},
        {"spf_timeout=1", setting::kSpfTimeout, 1, nullptr},
        {"webrequest_max_content_length=0", setting::kWebrequestMaxContentLength, 0, nullptr},
        {"pbkdf2_iterations=1000", setting::kPbkdf2Iterations, 1000, nullptr},
        {"webrequest_max_content_length=2147483647", setting::kWebrequestMaxContentLength, 2147483647, nullptr},
        {"grey_window_min=-2147483648", setting::kGreyWindowMin, -2147483647 - 1, nullptr},
        // The logger's levels: a level above them would drop the start's own Warnings.
        {"log_level=9", setting::kLogLevel, 3, "log_level=\"9\" is out of its bounds 0 to 5: the default 3 applies"},
        {"log_level=-1", setting::kLogLevel, 3, "log_level=\"-1\" is out of its bounds 0 to 5: the default 3 applies"},
        {"log_level=5", setting::kLogLevel, 5, nullptr},
        {"log_level=0 ", setting::kLogLevel, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::TempDir logs;
        Write("logging=" + logs.Path() + "\n" + c.line + "\n");
        Initialise();
        EXPECT_EQ(Config::Int(c.row), c.expected);
        Config::LogSettings();
        std::vector<std::string> warnings;
        for (const std::string& line : testsupport::ReadLogMessages(logs.Path())) {
            if (line.starts_with("Warning: ")) {
                warnings.push_back(line);
            }
        }
        if (c.warning == nullptr) {
            EXPECT_THAT(warnings, testing::IsEmpty());
        } else {
            EXPECT_THAT(warnings, testing::ElementsAre("Warning: Config::LogSettings - " + std::string(c.warning)));
        }
    }
}

// A value whose kind holds no blank (a number, a port, a flag, a host)
// loses the blanks around it; any other value, a secret above all, is kept
// exactly. A port that is no number from 1 to 65535 is not taken: one
// Warning names it and the default that applies.
TEST_F(ConfigTest, ValuesWithoutBlanksLoseThemAndPortsThatAreNoneGiveTheirDefault)
{
    struct Case {
        const char* line;
        const SettingDef& row;
        const char* read;
        const char* warning;  // null: none
    };
    const Case cases[] = {
        {"qpv_port=33051 ", setting::kQpvPort, "33051", nullptr},
        {"web_port_ssl=\t33443", setting::kWebPortSsl, "33443", nullptr},
        {"qpv_url= cloud.example ", setting::kQpvUrl, "cloud.example", nullptr},
        {"Auto_Report_Port=587", setting::kAutoReportPort, "587", nullptr},
        {"auto_report_server= mail.local.test ", setting::kAutoReportServer, "mail.local.test", nullptr},
        {"default_password=Tr4il pass ", setting::kDefaultPassword, "Tr4il pass ", nullptr},
        {"default_password= lead", setting::kDefaultPassword, " lead", nullptr},
        {"milter_header_title_name=X-ZARN ", setting::kMilterHeaderTitleName, "X-ZARN ", nullptr},
        {"qpv_port=70000", setting::kQpvPort, "4051",
         "qpv_port=\"70000\" is not a port number from 1 to 65535: the default 4051 applies"},
        {"web_port_ssl=4294967739", setting::kWebPortSsl, "443",
         "web_port_ssl=\"4294967739\" is not a port number from 0 to 65535: the default 443 applies"},
        // A listener's 0 takes any free port; a port to connect to is never 0.
        {"web_port_ssl=0", setting::kWebPortSsl, "0", nullptr},
        {"auto_report_port=0", setting::kAutoReportPort, "25",
         "auto_report_port=\"0\" is not a port number from 1 to 65535: the default 25 applies"},
        {"version_status_port=8 0", setting::kVersionStatusPort, "80",
         "version_status_port=\"8 0\" is not a port number from 1 to 65535: the default 80 applies"},
        {"qm_port=  ", setting::kQmPort, "80", "qm_port=\"\" is not a port number from 1 to 65535: the default 80 applies"},
        {"qm_port=-8080", setting::kQmPort, "80",
         "qm_port=\"-8080\" is not a port number from 1 to 65535: the default 80 applies"},
        // The test ports take 0 (any free port); without a usable one the
        // database's port applies.
        {"test_proxy_port=0", setting::kTestProxyPort, "0", nullptr},
        {"test_web_port= 31153", setting::kTestWebPort, "31153", nullptr},
        {"test_proxy_port=00025", setting::kTestProxyPort, "",
         "test_proxy_port=\"00025\" is not a port number from 0 to 65535: it is not used"},
        {"test_proxy_port=+31151", setting::kTestProxyPort, "",
         "test_proxy_port=\"+31151\" is not a port number from 0 to 65535: it is not used"},
        {"test_web_port=65536", setting::kTestWebPort, "",
         "test_web_port=\"65536\" is not a port number from 0 to 65535: it is not used"},
        {"test_web_port=4294967321", setting::kTestWebPort, "",
         "test_web_port=\"4294967321\" is not a port number from 0 to 65535: it is not used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::TempDir logs;
        Write("logging=" + logs.Path() + "\n" + c.line + "\n");
        Initialise();
        EXPECT_EQ(Config::Text(c.row), c.read);
        const std::vector<std::string> returned = Config::LogSettings();
        if (c.warning == nullptr) {
            EXPECT_THAT(returned, testing::IsEmpty());
        } else {
            EXPECT_THAT(returned, testing::ElementsAre(c.warning));
            EXPECT_THAT(testsupport::ReadLogMessages(logs.Path()),
                        Contains("Warning: Config::LogSettings - " + std::string(c.warning)));
        }
    }
    Write("database_location=/srv/my db\n");
    Initialise();
    EXPECT_EQ(Config::Path(setting::kDatabaseLocation), "/srv/my db/");
}

// A name of the file that no row knows is named in one Warning at start,
// with the row it was probably meant to be where one is close.
TEST_F(ConfigTest, NamesNoRowKnowsGetOneWarningWithTheClosestRow)
{
    struct Case {
        const char* lines;
        std::vector<std::string> warnings;
    };
    const auto warning = [](const std::string& text) { return "Warning: Config::LogSettings - " + text; };
    const Case cases[] = {
        {"max_smtp_chanel=4\n", {warning("max_smtp_chanel is not a setting: did you mean max_smtp_channel?")}},
        {"mta_timeuot=5000\n", {warning("mta_timeuot is not a setting: did you mean mta_timeout?")}},
        {"Max_Smtp_Chanel=4\nmax_smtp_chanel=5\n",
         {warning("Max_Smtp_Chanel is not a setting: did you mean max_smtp_channel?")}},
        {"colour=blue\n", {warning("colour is not a setting")}},
        {"log=1\n", {warning("log is not a setting")}},
        {"gray_listing=1\n", {warning("gray_listing is not a setting")}},
        // The tests' switch of the MTA check at start is theirs, not the administrator's.
        {"test_mta_check=0\nweb_port=8080\n", {warning("test_mta_check is not a setting")}},
        {"[site]\nmax_smtp_chanel=4\n", {warning("max_smtp_chanel is not a setting: did you mean max_smtp_channel?")}},
        {"virtual_host50=a.example\n", {warning("virtual_host50 is not a setting: did you mean virtual_host?")}},
        // A setting in a section is not read: said, whatever its case.
        {"MAX_SMTP_CHANNEL=4\n[site]\nmta_timeout=5000\n",
         {warning("mta_timeout in [site] has no effect there: only the lines before the first [section] are read")}},
        {"use_is_routable=1\n[extra]\nUse_Is_Routable=0\n",
         {warning("Use_Is_Routable in [extra] has no effect there: only the lines before the first [section] are "
                  "read")}},
        // Names the program reads, in any case: none.
        {"virtual_host1=a.example\nvirtual_document49=/srv/b\nVirtual_Default_Page2=home.html\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        testsupport::TempDir logs;
        Write("logging=" + logs.Path() + "\n" + c.lines);
        Initialise();
        const std::vector<std::string> returned = Config::LogSettings();
        std::vector<std::string> warnings;
        for (const std::string& line : testsupport::ReadLogMessages(logs.Path())) {
            if (line.starts_with("Warning: ")) {
                warnings.push_back(line);
            }
        }
        EXPECT_EQ(warnings, c.warnings);
        // The same texts for the console, without the log's prefix.
        std::vector<std::string> prefixed;
        for (const std::string& text : returned) {
            prefixed.push_back(warning(text));
        }
        EXPECT_EQ(prefixed, c.warnings);
    }
}

TEST_F(ConfigTest, GetPathEnsuresOneTrailingSeparator)
{
    Write("logs=/srv/logs\nslashed=/srv/logs/\nempty=\n");
    Initialise();
    EXPECT_EQ(Config::GetPath("logs", ""), "/srv/logs/");
    EXPECT_EQ(Config::GetPath("slashed", ""), "/srv/logs/");
    EXPECT_EQ(Config::GetPath("empty", "/x"), "/");
    EXPECT_EQ(Config::GetPath("missing", "/x"), "/x/");
}

TEST_F(ConfigTest, SubkeyValuesOverrideTheKey)
{
    Write("a=1\nb=2\n[Site]\nB=20\nc=30\n[other]\na=100\n");
    Config::Load(m_settingsPath, "site");
    EXPECT_EQ(Config::GetString("a", ""), "1");
    EXPECT_EQ(Config::GetString("b", ""), "20");
    EXPECT_EQ(Config::GetString("c", ""), "30");
    Config::Load(m_settingsPath, "missing");
    EXPECT_EQ(Config::GetString("b", ""), "2");
    EXPECT_EQ(Config::GetString("c", "none"), "none");
}

TEST_F(ConfigTest, SetIsFoundInAnyCase)
{
    Write("");
    Initialise();
    Config::Set("Web_Port", "4044");
    EXPECT_EQ(Config::GetString("WEB_PORT", ""), "4044");
}

TEST_F(ConfigTest, VersionMovesOnEveryLoad)
{
    Write("");
    const int before = Config::GetVersion();
    Initialise();
    EXPECT_EQ(Config::GetVersion(), before + 1);
    Initialise();
    EXPECT_EQ(Config::GetVersion(), before + 2);
}

TEST_F(ConfigTest, MissingFileThrowsAndLogsNothing)
{
    try {
        Initialise();
        FAIL() << "no exception";
    } catch (const ConfigException& e) {
        EXPECT_THAT(e.what(), HasSubstr(m_settingsPath));
        EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
    }
    EXPECT_EQ(fwk::Logger::GetDirectory(), "");
}

TEST_F(ConfigTest, InitialiseConfiguresTheLoggerAndLogSettingsMasksSecrets)
{
    testsupport::TempDir logs;
    Write("logging=" + logs.Path() + "\nlog_level=0\nkey_password=hunter2\nDB_PASSWORD=s3cret\nport=25\n");
    Initialise();
    EXPECT_EQ(fwk::Logger::GetDirectory(), logs.Path());
    EXPECT_EQ(fwk::Logger::GetMinimumLevel(), 0);
    Config::LogSettings();
    const std::string log = testsupport::ReadFile(fwk::LogFile::GetFileName());
    EXPECT_THAT(log, HasSubstr("Info: starting zarn version 3.0.0.21 {W}"));
    EXPECT_THAT(log, HasSubstr("Info: environment...."));
    EXPECT_THAT(log, HasSubstr("Info: port::25"));
    EXPECT_THAT(log, HasSubstr("Info: key_password::********"));
    EXPECT_THAT(log, HasSubstr("Info: db_password::********"));
    EXPECT_THAT(log, Not(HasSubstr("hunter2")));
    EXPECT_THAT(log, Not(HasSubstr("s3cret")));
}

TEST_F(ConfigTest, DefaultLogDirectoryNamesTheApplication)
{
    Write("");
    Initialise();
    EXPECT_EQ(fwk::Logger::GetDirectory(), "/var/log/zarn/");
    EXPECT_EQ(fwk::Logger::GetMinimumLevel(), 3);
}
