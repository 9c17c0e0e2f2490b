#include "database/SettingCheck.h"

#include "framework/SettingsTable.h"
#include "framework/net/Socket.h"
#include "tests/support/FakeHostResolver.h"
#include "tests/support/LoopbackSocket.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

namespace {

// Names resolve from a table of the test's own: no check reaches the
// machine's resolver.
class SettingCheckTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_resolver->Add("mta.example.org", {"192.0.2.25"});
        m_resolver->Add("localhost.", {"127.0.0.1"});
        m_resolver->Add("localhost", {"127.0.0.1"});
        // This machine's own name, as its hosts file answers it.
        m_resolver->Add("gateway.local.test", {"127.0.1.1"});
        m_resolver->Add("elsewhere.example.org", {"192.0.2.55"});
        Socket::SetHostResolver(m_resolver);
    }
    void TearDown() override { Socket::SetHostResolver(nullptr); }

    std::shared_ptr<testsupport::FakeHostResolver> m_resolver = std::make_shared<testsupport::FakeHostResolver>();
};

TEST_F(SettingCheckTest, PortsAreNumbersFromOneTo65535)
{
    const std::pair<const char*, bool> cases[] = {
        {"1", true},      {"25", true},  {"65535", true}, {"00025", false}, {"0", false},    {"65536", false},
        {"70000", false}, {"-1", false}, {"+25", false},  {"", false},     {" 25", false},  {"25x", false},
        {"abc", false},   {"0x19", false}, {"000065535", false}, {"4294967321", false}, {"025", false},
        {"\xd9\xa2\xd9\xa5", false}, {"-0", false},
    };
    for (const auto& [text, port] : cases) {
        EXPECT_EQ(SettingCheck::IsPort(text), port) << text;
    }
}

// Host names and dotted-quad IPv4 addresses only: the program reaches no
// IPv6 address, and the resolver would read an address in another form
// (hexadecimal, octal, fewer parts) where a name was meant.
TEST_F(SettingCheckTest, HostsAreHostNamesOrIpv4Addresses)
{
    const std::pair<std::string, bool> cases[] = {
        {"localhost", true},
        {"mta.example.org", true},
        {"mta.example.org.", true},
        {"127.0.0.1", true},
        {"xn--bcher-kva.example", true},
        {"3com.example", true},
        {"0x7f.example", true},
        {"::1", false},
        {"2001:db8::25", false},
        {"::ffff:127.0.0.1", false},
        {"127.0.0.1.", false},
        {"0x7f.1", false},
        {"0x7f.0.0.1", false},
        {"0x7f000001", false},
        {"0x7f", false},
        {"a.1", false},
        {"127.1", false},
        {"017.0.0.1", false},
        {"2130706433", false},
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
        {"[::1]", false},
    };
    for (const auto& [text, host] : cases) {
        EXPECT_EQ(SettingCheck::IsHost(text), host) << text;
    }
}

// Each editable setting refuses what its page refuses, naming the field.
TEST_F(SettingCheckTest, EachSettingRefusesWhatItsPageRefusesAndNamesTheField)
{
    const auto bounds = [](const char* name, int low, int high) {
        return "The field " + std::string(name) + " must be a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + "; nothing was changed.";
    };
    const auto flag = [](const char* name) {
        return "The field " + std::string(name) + " must be 0 or 1; nothing was changed.";
    };
    const std::string sender =
        "The field digest_report_from must be a mail address (noreply@example.org or Name <noreply@example.org>); "
        "nothing was changed.";
    struct Case {
        const SettingDef& row;
        std::string value;
        std::string refusal;  // empty: taken
    };
    const Case cases[] = {
        {setting::kHousekeepingQuaratine, "-1", bounds("housekeeping_quaratine", 1, 30)},
        {setting::kHousekeepingQuaratine, "4294967303", bounds("housekeeping_quaratine", 1, 30)},
        {setting::kHousekeepingQuaratine, "30", ""},
        {setting::kHousekeepingGraylisting, "0", bounds("housekeeping_graylisting", 1, 30)},
        {setting::kHousekeepingTracked, "-30", bounds("housekeeping_tracked", 1, 30)},
        {setting::kHousekeepingGraylistingFriends, "35", ""},
        {setting::kExpireLoginMinutes, "0", bounds("expire_login_minutes", 3, 60)},
        {setting::kExpireLoginMinutes, "-1", bounds("expire_login_minutes", 3, 60)},
        {setting::kExpireLoginMinutes, "3", ""},
        {setting::kLoggingLevel, "99", bounds("logging_level", 0, 5)},
        {setting::kLoggingLevel, "-1", bounds("logging_level", 0, 5)},
        {setting::kLoggingLevel, "abc", bounds("logging_level", 0, 5)},
        {setting::kLoggingLevel, "0", ""},
        {setting::kBayesianMax, "-1", bounds("bayesian_max", 10, 500)},
        {setting::kDigestReportTime, "0", bounds("digest_report_time", 1, 24)},
        {setting::kViewBodyMax, "2147483647", bounds("view_body_max", 100, 500)},
        {setting::kViewBodyMax, " 300", bounds("view_body_max", 100, 500)},
        {setting::kViewBodyMax, "+300", bounds("view_body_max", 100, 500)},
        {setting::kViewBodyMax, "0300", bounds("view_body_max", 100, 500)},
        {setting::kLoggingLevel, "03", bounds("logging_level", 0, 5)},
        {setting::kLoggingLevel, "+3", bounds("logging_level", 0, 5)},
        {setting::kLoggingLevel, "-0", bounds("logging_level", 0, 5)},
        {setting::kLoggingLevel, "4294967299", bounds("logging_level", 0, 5)},
        {setting::kReportSpamAction, "7", flag("report_spam_action")},
        {setting::kReportSpamAction, "1", ""},
        {setting::kGrayListing, "2", flag("gray_listing")},
        {setting::kAction, "7", flag("Action")},
        {setting::kUseRejected, "yes", flag("use_rejected")},
        {setting::kUseSpf, "abc", flag("use_spf")},
        {setting::kUseSpf, "", flag("use_spf")},
        {setting::kUseSpf, "0", ""},
        {setting::kDigestReportFrom, "a@b.example\r\nBcc: victim@x.example", sender},
        {setting::kDigestReportFrom, "anything", sender},
        {setting::kDigestReportFrom, "Digest <digest@local.test>", ""},
        {setting::kProxyPort, "70000",
         "The field proxy_port must be a port number from 1 to 65535; nothing was changed."},
        {setting::kMtaHostname, "a b", "The field mta_hostname must be an IPv4 address or a host name; nothing was "
                                       "changed."},
        {setting::kWebHostname, "::1", "The field web_hostname must be an IPv4 address or a host name; nothing was "
                                       "changed."},
        {setting::kWebHostname, "", ""},
        {setting::kMtaHostname, "127.0.0.1", ""},
        {setting::kSmtpMessage554, "a\r\nb",
         "The field smtp_message_554 must be printable ASCII text of at most 506 characters, without line breaks; "
         "nothing was changed."},
        {setting::kSmtpMessage554, "Rejected, possibly spam.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row.name) + "=" + c.value);
        EXPECT_EQ(SettingCheck::Refusal(c.row, c.value, c.row.name), c.refusal);
        EXPECT_EQ(SettingCheck::Refusal({{&c.row, c.value, std::string(c.row.name)}},
                                        [](const SettingDef& row) { return std::string(row.value); }),
                  c.refusal);
    }
}

// The listeners may not share a port, and the MTA may not be the proxy
// itself; a request is read with the values it leaves as stored, and a
// pair stored before is no reason to refuse a change of something else.
TEST_F(SettingCheckTest, ARequestMayNotShareAListenersPortOrRelayToItself)
{
    // Ports nothing on this machine holds: the listeners are tried.
    const std::string web = std::to_string(testsupport::UnusedPort());
    const std::string spare = std::to_string(testsupport::UnusedPort());
    // The proxy's and the MTA's: a listener moved onto a port another
    // program holds would be refused for that before the case's reason.
    const std::string proxy = std::to_string(testsupport::UnusedPort());
    const std::string mta = std::to_string(testsupport::UnusedPort());
    const std::map<std::string, std::string> stored = {{"proxy_hostname", ""}, {"proxy_port", proxy},
                                                       {"mta_hostname", ""},   {"mta_port", mta},
                                                       {"web_hostname", ""},   {"web_port", web}};
    const auto read = [&stored](const SettingDef& row) { return stored.at(std::string(row.name)); };
    const std::string samePort = "The fields proxy_port and web_port hold the same port: the mail proxy and the "
                                 "pages cannot listen on one port; nothing was changed.";
    const auto loop = [](const char* mta) {
        return "The fields " + std::string(mta) + " and proxy_port make the gateway its own MTA (a host of this "
               "machine on the port of the proxy): mail would come back to the gateway; nothing was changed.";
    };
    struct Case {
        std::vector<std::pair<const SettingDef*, std::string>> request;
        std::string refusal;
    };
    const Case cases[] = {
        {{{&setting::kProxyPort, web}}, samePort},
        {{{&setting::kProxyPort, "0" + web}},
         "The field proxy_port must be a port number from 1 to 65535; nothing was "
         "changed."},
        {{{&setting::kWebPort, proxy}}, samePort},
        {{{&setting::kProxyPort, web}, {&setting::kWebPort, spare}}, ""},
        {{{&setting::kMtaPort, proxy}}, loop("mta_port")},
        {{{&setting::kProxyPort, mta}}, loop("mta_port")},
        {{{&setting::kMtaHostname, "localhost."}, {&setting::kMtaPort, proxy}}, loop("mta_port")},
        {{{&setting::kMtaHostname, "127.0.0.2"}, {&setting::kMtaPort, proxy}}, loop("mta_port")},
        {{{&setting::kMtaHostname, "0.0.0.0"}, {&setting::kMtaPort, proxy}}, loop("mta_port")},
        {{{&setting::kMtaHostname, "gateway.local.test"}, {&setting::kMtaPort, proxy}}, loop("mta_port")},
        // An MTA elsewhere, or on another address than the proxy listens on.
        {{{&setting::kMtaHostname, "mta.example.org"}, {&setting::kMtaPort, proxy}}, ""},
        {{{&setting::kMtaHostname, "192.0.2.25"}, {&setting::kMtaPort, proxy}}, ""},
        {{{&setting::kProxyHostname, "127.0.0.9"}, {&setting::kMtaPort, proxy}}, ""},
        {{{&setting::kProxyHostname, "127.0.0.9"}, {&setting::kMtaHostname, "127.0.0.9"}, {&setting::kMtaPort, proxy}},
         loop("mta_port")},
        // The later of two values counts.
        {{{&setting::kProxyPort, web}, {&setting::kProxyPort, spare}}, ""},
        {{{&setting::kDigestReportTime, "12"}}, ""},
    };
    for (const Case& c : cases) {
        std::vector<SettingCheck::Entry> request;
        std::string trace;
        for (const auto& [row, value] : c.request) {
            request.push_back({row, value, std::string(row->name)});
            trace += std::string(row->name) + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(SettingCheck::Refusal(request, read), c.refusal);
    }
    // Stored looping already: a change of another setting is still taken.
    const auto looping = [&proxy](const SettingDef& row) {
        return row.name == setting::kMtaPort.name || row.name == setting::kProxyPort.name ? proxy : std::string();
    };
    EXPECT_EQ(SettingCheck::Refusal({{&setting::kWebPort, spare, "web_port"}}, looping), "");
}

// What a request stores must work at the next start: a host it names
// resolves, a host to listen on is this machine's, and the MTA is not the
// pages on their port. A value left as stored is not looked up again.
TEST_F(SettingCheckTest, ARequestsHostsResolveAndItsListenersAreThisMachines)
{
    // Ports nothing on this machine holds: the listeners are tried.
    const std::string web = std::to_string(testsupport::UnusedPort());
    const std::string spare = std::to_string(testsupport::UnusedPort());
    const std::string proxy = std::to_string(testsupport::UnusedPort());
    const std::map<std::string, std::string> stored = {{"proxy_hostname", ""}, {"proxy_port", proxy},
                                                       {"mta_hostname", ""},   {"mta_port", "26"},
                                                       {"web_hostname", ""},   {"web_port", web}};
    const auto read = [&stored](const SettingDef& row) { return stored.at(std::string(row.name)); };
    const auto field = [](const std::string& name, const char* why) {
        return "The field " + name + why + "; nothing was changed.";
    };
    const char* unresolved = " cannot be resolved to an IPv4 address";
    const char* notHere = " is no address of this machine: nothing could listen on it";
    const std::string webOnMta = "The fields web_port and mta_port put the pages on the port of the MTA on this "
                                 "machine: the gateway would hand its mail to the pages; nothing was changed.";
    struct Case {
        std::vector<std::pair<const SettingDef*, std::string>> request;
        std::string refusal;
    };
    const Case cases[] = {
        {{{&setting::kMtaHostname, "nowhere.invalid"}}, field("mta_hostname", unresolved)},
        {{{&setting::kProxyHostname, "unknown.example.org"}}, field("proxy_hostname", unresolved)},
        {{{&setting::kWebHostname, "192.0.2.99"}}, field("web_hostname", notHere)},
        {{{&setting::kProxyHostname, "192.0.2.55"}}, field("proxy_hostname", notHere)},
        {{{&setting::kProxyHostname, "elsewhere.example.org"}}, field("proxy_hostname", notHere)},
        {{{&setting::kWebPort, "26"}}, webOnMta},
        {{{&setting::kWebHostname, "127.0.0.1"}, {&setting::kWebPort, "26"}}, webOnMta},
        // Elsewhere, or on another address than the pages listen on.
        {{{&setting::kMtaHostname, "mta.example.org"}, {&setting::kMtaPort, web}}, ""},
        {{{&setting::kWebHostname, "127.0.0.9"}, {&setting::kMtaPort, web}}, ""},
        {{{&setting::kMtaHostname, "mta.example.org"}}, ""},
        {{{&setting::kWebHostname, "localhost."}}, ""},
        {{{&setting::kProxyHostname, "127.0.0.9"}}, ""},
    };
    for (const Case& c : cases) {
        std::vector<SettingCheck::Entry> request;
        std::string trace;
        for (const auto& [row, value] : c.request) {
            request.push_back({row, value, std::string(row->name)});
            trace += std::string(row->name) + "=" + value + " ";
        }
        SCOPED_TRACE(trace);
        EXPECT_EQ(SettingCheck::Refusal(request, read), c.refusal);
    }

    // A name stored before is not asked again, nor one the request repeats.
    const auto unknownMta = [&stored](const SettingDef& row) {
        return row.name == setting::kMtaHostname.name ? std::string("gone.example.org")
                                                      : stored.at(std::string(row.name));
    };
    EXPECT_EQ(SettingCheck::Refusal({{&setting::kWebPort, spare, "web_port"}}, unknownMta), "");
    EXPECT_EQ(SettingCheck::Refusal({{&setting::kMtaHostname, "Gone.Example.Org.", "mta_hostname"}}, unknownMta), "");
    const int asked = m_resolver->Questions();
    EXPECT_EQ(SettingCheck::Refusal({{&setting::kDigestReportTime, "12", "digest_report_time"}}, unknownMta), "");
    EXPECT_EQ(m_resolver->Questions(), asked) << "a save of no network setting looks nothing up";
}

// A listener of this program holds its own port: moving the proxy to the
// port the program listens on now is no conflict with another program.
TEST_F(SettingCheckTest, APortThisProgramHoldsIsTaken)
{
    const testsupport::LoopbackListener held("127.0.0.1");
    const auto read = [](const SettingDef& row) { return std::string(row.value); };
    EXPECT_EQ(SettingCheck::Refusal({{&setting::kProxyHostname, "127.0.0.1", "proxy_hostname"},
                                     {&setting::kProxyPort, held.PortText(), "proxy_port"}},
                                    read),
              "");
}

}  // namespace
