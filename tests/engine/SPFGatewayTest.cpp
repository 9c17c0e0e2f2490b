// SPF through the real zarn program with a fake DNS server: for each
// sender's record, what RFC 7208 answers for the client 203.0.113.7 beside
// what the gateway does. Grey listing is on, so a pass shows as the mail
// queued at its first attempt and any other result as the mail deferred.
// The records are those of the RFC's appendix A, moved to the client's
// network, and rows whose order, qualifiers or redirect decide.

#include "tests/support/FakeDNSServer.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/SMTPTestClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {
// Apart from the other files of a unity build.
namespace spfgateway {

using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;

constexpr const char* kOutsideClient = "test_client_ip=203.0.113.7\n";
constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kGreyListed = "451 smtp server, please try again later.";

TEST(SPFGatewayTest, APassIsGivenOnlyWhereRFC7208GivesOne)
{
    FakeSMTPServer mta;
    Gateway gateway;
    GatewaySetup setup;
    setup.settings = kOutsideClient;
    setup.database = {{"gray_listing", "1"}};
    ASSERT_TRUE(gateway.Start(mta.Port(), setup)) << gateway.Failure();
    testsupport::FakeDNSServer& dns = gateway.DNS();
    // Appendix A's zone, its hosts moved to 203.0.113.0/24.
    dns.AddA("a.spf.example", "203.0.113.7");
    dns.AddA("a-other.spf.example", "203.0.113.10");
    dns.AddMX("mx.spf.example", 10, "mail-a.spf.example");
    dns.AddMX("mx.spf.example", 20, "mail-b.spf.example");
    dns.AddA("mail-a.spf.example", "203.0.113.129");
    dns.AddA("mail-b.spf.example", "203.0.113.7");
    dns.AddMX("mx-other.spf.example", 10, "mail-c.spf.example");
    dns.AddA("mail-c.spf.example", "203.0.113.140");
    dns.AddMX("mx30.spf.example", 10, "mail-d.spf.example");
    dns.AddA("mail-d.spf.example", "203.0.113.5");
    dns.AddTXT("mobile-users._spf.dnsbl.spf.example", {"v=spf1 exists:%{l1r+}.%{d}"});
    dns.AddA("mary.mobile-users._spf.dnsbl.spf.example", "127.0.0.2");
    dns.AddTXT("ip4._spf.a4.spf.example", {"v=spf1 -ip4:203.0.113.0/24 +all"});
    dns.AddTXT("good.spf.example", {"v=spf1 ip4:203.0.113.0/24"});
    dns.AddA("203.0.113.7.m.spf.example", "203.0.113.7");

    struct Row {
        const char* sender;
        const char* record;
        const char* rfc;  // RFC 7208's result for 203.0.113.7
        bool pass;        // the gateway's
    };
    const Row rows[] = {
        // Appendix A.1.
        {"user@plusall.spf.example", "v=spf1 +all", "pass (every address: no pass here)", false},
        {"user@a.spf.example", "v=spf1 a -all", "pass", true},
        {"user@a-other.spf.example", "v=spf1 a -all", "fail", false},
        {"user@a-org.spf.example", "v=spf1 a:nohost.spf.example -all", "fail", false},
        {"user@mx.spf.example", "v=spf1 mx -all", "pass", true},
        {"user@mx-other.spf.example", "v=spf1 mx -all", "fail", false},
        {"user@mx30.spf.example", "v=spf1 mx/30 -all", "pass", true},
        {"user@ptr.spf.example", "v=spf1 ptr -all", "fail (no PTR record for the client)", false},
        {"user@ip4.spf.example", "v=spf1 ip4:203.0.113.0/28 -all", "pass", true},
        {"user@ip4-other.spf.example", "v=spf1 ip4:203.0.113.128/28 -all", "fail", false},
        // A.3: users listed by name.
        {"mary@dnsbl.spf.example", "v=spf1 include:mobile-users._spf.%{d} -all", "pass", true},
        {"bob@dnsbl.spf.example", "v=spf1 include:mobile-users._spf.%{d} -all", "fail", false},
        // A.4: an include with a qualifier.
        {"user@a4.spf.example", "v=spf1 -include:ip4._spf.%{d} +all", "pass (by all: no pass here)", false},
        // The first match decides; a redirect only when none did.
        {"user@order1.spf.example", "v=spf1 -ip4:203.0.113.7 ip4:203.0.113.0/24 -all", "fail", false},
        {"user@order2.spf.example", "v=spf1 -all ip4:203.0.113.7", "fail", false},
        {"user@order3.spf.example", "v=spf1 ~all redirect=good.spf.example", "softfail", false},
        {"user@order4.spf.example", "v=spf1 redirect=good.spf.example -ip4:203.0.113.7", "fail", false},
        {"user@order5.spf.example", "v=spf1 redirect=good.spf.example", "pass", true},
        {"user@order6.spf.example", "v=spf1 ?ip4:203.0.113.7 ip4:203.0.113.7", "neutral", false},
        // Names in any case, exists, macros.
        {"user@case.spf.example", "v=spf1 IP4:203.0.113.7 -ALL", "pass", true},
        {"user@exists.spf.example", "v=spf1 exists:%{i}.m.spf.example -all", "pass", true},
        {"user@macro.spf.example", "v=spf1 a:%{i}.m.spf.example -all", "pass", true},
        {"user@literal.spf.example", "v=spf1 -exists:%{i}.m.spf.example ip4:203.0.113.7", "fail", false},
    };
    for (const Row& row : rows) {
        const std::string sender = row.sender;
        const std::string domain = sender.substr(sender.find('@') + 1);
        dns.AddTXT(domain, {row.record});
        SCOPED_TRACE(std::string(row.record) + " for " + sender + ": RFC 7208 " + row.rfc);
        auto client = gateway.Client();
        client->ReadReply();
        client->Command("EHLO client.outside.example");
        EXPECT_EQ(client->Command("MAIL FROM:<" + sender + ">"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        client->Command("DATA");
        client->Send("Subject: figures");
        client->Send("");
        client->Send("The figures of the quarter.");
        EXPECT_EQ(client->Command(".", testsupport::SMTPTestClient::kDotTimeoutMs), row.pass ? kQueued : kGreyListed);
        client->Command("QUIT");
        if (row.pass) {
            EXPECT_THAT(row.rfc, testing::StartsWith("pass")) << "a pass where the RFC gives none";
        }
    }
    EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
}

}  // namespace spfgateway
}  // namespace
