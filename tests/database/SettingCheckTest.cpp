#include "database/SettingCheck.h"

#include "framework/SettingsTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(SettingCheckTest, PortsAreNumbersFromOneTo65535)
{
    const std::pair<const char*, bool> cases[] = {
        {"1", true},      {"25", true},  {"65535", true}, {"00025", true}, {"0", false},    {"65536", false},
        {"70000", false}, {"-1", false}, {"+25", false},  {"", false},     {" 25", false},  {"25x", false},
        {"abc", false},   {"0x19", false}, {"000065535", false},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(SettingCheck::IsPort(text), port) << text;
    }
}

TEST(SettingCheckTest, HostsAreHostNamesOrAddresses)
{
    const std::pair<std::string, bool> cases[] = {
        {"localhost", true},
        {"mta.example.org", true},
        {"mta.example.org.", true},
        {"127.0.0.1", true},
        {"::1", true},
        {"2001:db8::25", true},
        {"xn--bcher-kva.example", true},
        {"mta.example.org\r\nX", false},
        {"<b>x</b>", false},
        {"mail host", false},
        {"999.0.0.1", false},
        {"1.2.3", false},
        {"-dash.example.org", false},
        {"a..b", false},
        {".example.org", false},
        {"under_score.example", false},
        {std::string(64, 'a') + ".example", false},
        {"::g", false},
        {"[::1]", false},
    };
    for (const auto& [text, host] : cases) {
        EXPECT_EQ(SettingCheck::IsHost(text), host) << text;
    }
}

TEST(SettingCheckTest, ARefusalNamesTheField)
{
    EXPECT_EQ(SettingCheck::Refusal(setting::kProxyPort, "70000", "ProxyPort"),
              "The field ProxyPort must be a port number from 1 to 65535; nothing was changed.");
    EXPECT_EQ(SettingCheck::Refusal(setting::kMtaHostname, "a b", "mta_hostname"),
              "The field mta_hostname must be a host name or an IP address; nothing was changed.");
    EXPECT_EQ(SettingCheck::Refusal(setting::kLoggingLevel, "abc", "logging_level"),
              "The field logging_level must be a whole number; nothing was changed.");
    EXPECT_EQ(SettingCheck::Refusal(setting::kSmtpMessage554, "a\r\nb", "SmtpMessage554"),
              "The field SmtpMessage554 must be printable ASCII text of at most 506 characters, without line breaks; "
              "nothing was changed.");
    for (const auto& [row, value] : {std::pair{&setting::kProxyPort, "2525"},
                                     {&setting::kWebHostname, ""},
                                     {&setting::kMtaHostname, "127.0.0.1"},
                                     {&setting::kLoggingLevel, "-1"},
                                     {&setting::kSmtpMessage554, "Rejected, possibly spam."},
                                     {&setting::kDigestReportFrom, "anything"}}) {
        EXPECT_EQ(SettingCheck::Refusal(*row, value, "x"), "") << row->name;
    }
}

}  // namespace
