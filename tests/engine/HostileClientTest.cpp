// Clients that try the gateway the way a hostile or broken client would,
// against the real zarn program with a fake MTA behind it: recipient forms
// that an MTA trusting the gateway would route elsewhere, STARTTLS sent
// although it is not offered, connections that end in the middle of a line
// or a mail, credentials that must never reach the log, answers to a
// challenge that spell commands, clients that hold
// channels by sending slowly, bytes inside lines (CR, NUL, 8-bit) and the
// texts the gateway logs when the MTA cannot be reached.

#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/Gateway.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SMTPTestClient.h"

#include "mail/Email.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testsupport::FakeSMTPServer;
using testsupport::Gateway;
using testsupport::GatewaySetup;
using testsupport::SMTPTestClient;
using testsupport::UniqueFd;

constexpr const char* kFilteredEhlo =
    "250-fake.test\n250-SIZE 10240000\n250-AUTH PLAIN LOGIN\n250-8BITMIME\n250 HELP";
constexpr const char* kLocalData = "354 Enter mail, end with \".\" on a line by itself";
constexpr const char* kQueued = "250 2.0.0 Ok: queued";
constexpr const char* kRelayRefused = "550 5.7.1 Relay not allowed";
constexpr const char* kRelayLimit = "550 5.7.1 Relay not allowed, multiple failures, bye...";
constexpr const char* kNotImplemented = "502 5.5.1 Command not implemented";
constexpr const char* kBadRecipient = "501 5.1.3 Bad recipient address syntax";
constexpr const char* kUnreadable = "500 5.5.2 Syntax error, command unrecognized";
constexpr const char* kTooManyConnections = "421 4.7.0 Too many connections from your address";
// Clients from 127.0.0.1 are judged as this documentation address; no packet
// ever goes there. A client from 127.0.0.2 stays a local one.
constexpr const char* kOutsideClient = "test_client_ip=203.0.113.7\n";
constexpr const char* kLocalClientSource = "127.0.0.2";
constexpr const char* kSessionEnd = "SMTPChannel::RunListedSession - ";
constexpr auto kSessionEndLimit = testsupport::kHangGuard;
// The channels (max_smtp_channel's default) and the half of them one
// outside address may hold.
constexpr int kChannels = 8;
constexpr int kAddressLimit = kChannels / 2;

class HostileClientTest : public testing::Test {
protected:
    void TearDown() override
    {
        if (m_gateway.IsRunning()) {
            EXPECT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
        }
    }

    // Grey listing off; Debug lines logged, so each session's end is seen.
    void Start(GatewaySetup setup = {})
    {
        setup.settings = kOutsideClient + setup.settings;
        setup.database.insert(setup.database.begin(), {{"gray_listing", "0"}, {"logging_level", "1"}});
        ASSERT_TRUE(m_gateway.Start(m_mta.Port(), setup)) << m_gateway.Failure();
    }

    std::unique_ptr<SMTPTestClient> Greeted() const
    {
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
        EXPECT_EQ(client->Command("EHLO client.outside.example"), kFilteredEhlo);
        return client;
    }

    // The envelope, DATA and the lines; the reply to the end of data.
    static std::string SendMail(SMTPTestClient& client, const std::vector<std::string>& lines,
                                const std::string& from = "<sender@outside.example>")
    {
        EXPECT_EQ(client.Command("MAIL FROM:" + from), "250 2.1.0 Ok");
        EXPECT_EQ(client.Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client.Command("DATA"), kLocalData);
        for (const std::string& line : lines) {
            client.Send(line);
        }
        return client.Command(".");
    }

    // Sessions ended so far: each logs one line from the session loop.
    size_t SessionEnds() const
    {
        const auto messages = m_gateway.LogMessages();
        return static_cast<size_t>(std::count_if(messages.begin(), messages.end(), [](const std::string& message) {
            return message.find(kSessionEnd) != std::string::npos && message.find("RSETException") == std::string::npos;
        }));
    }

    // A hang guard only: sessions end long before.
    bool WaitForSessionEnds(size_t count) const
    {
        const auto deadline = std::chrono::steady_clock::now() + kSessionEndLimit;
        while (SessionEnds() < count) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    void ExpectMTANeverSaw(const std::string& text) const
    {
        for (const std::string& line : m_mta.Lines()) {
            EXPECT_THAT(line, Not(HasSubstr(text))) << "the MTA got a line the gateway must keep back";
        }
    }

    FakeSMTPServer m_mta;
    Gateway m_gateway;
};

// The text with every byte of the literal, NUL bytes included.
template <size_t N>
std::string Bytes(const char (&text)[N])
{
    return std::string(text, N - 1);
}

// One reply line from a raw connection, "" when none came in time.
std::string ReadReplyLine(int fd, int timeoutMs)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (line.find('\n') == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || poll(&entry, 1, static_cast<int>(left)) <= 0) {
            return {};
        }
        char c = 0;
        if (recv(fd, &c, 1, 0) != 1) {
            break;
        }
        line += c;
    }
    return line.substr(0, line.find('\r'));
}

TEST_F(HostileClientTest, EveryRecipientFormTheMTAMightRouteElsewhereIsRefused)
{
    Start();
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"RCPT TO:<victim%elsewhere.test@local.test>", kRelayRefused},
        {"RCPT TO:<elsewhere.test!victim@local.test>", kRelayRefused},
        {"RCPT TO:<\"victim%elsewhere.test\"@local.test>", kRelayRefused},
        {"RCPT TO:<\"elsewhere.test!victim\"@local.test>", kRelayRefused},
        {"RCPT TO:<\"victim@elsewhere.test\"@local.test>", kRelayRefused},
        {"RCPT TO:<@local.test:victim@elsewhere.test>", kRelayRefused},
        {"RCPT TO:<@a.local.test,@local.test:victim@elsewhere.test>", kRelayRefused},
        // Two addresses are no address at all.
        {"RCPT TO:<u@local.test> <victim@elsewhere.test>", kBadRecipient},
        {"RCPT TO:u@local.test victim@elsewhere.test", kBadRecipient},
        {"RCPT\vTO:<victim@elsewhere.test>", kRelayRefused},
        {"RCPT\fTO:<victim@elsewhere.test>", kRelayRefused},
        {"RCPT\rTO:<victim@elsewhere.test>", kRelayRefused},
        {"\vRCPT TO:<victim@elsewhere.test>", kRelayRefused},
        // A verb that cannot be read cleanly is never relayed.
        {"RCPT\x85TO:<victim@elsewhere.test>", kUnreadable},
        {"RCPT:TO:<victim@elsewhere.test>", kUnreadable},
        // A local recipient with ESMTP parameters still passes.
        {"RCPT TO:<u@local.test> NOTIFY=NEVER", "250 2.1.5 Ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto client = Greeted();
        EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command(c.line), c.reply);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
    }
    ExpectMTANeverSaw("elsewhere.test");
    EXPECT_THAT(m_mta.Lines(), Contains("RCPT TO:<u@local.test> NOTIFY=NEVER"));
}

TEST_F(HostileClientTest, RoutedRecipientsCountTowardsTheFailureLimitLikeForeignDomains)
{
    Start();
    auto client = Greeted();
    EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
    EXPECT_EQ(client->Command("RCPT TO:<victim@elsewhere.test>"), kRelayRefused);
    EXPECT_EQ(client->Command("RCPT TO:<victim%elsewhere.test@local.test>"), kRelayRefused);
    EXPECT_EQ(client->Command("RCPT\vTO:<victim@elsewhere.test>"), kRelayLimit);
    ExpectMTANeverSaw("elsewhere.test");
}

TEST_F(HostileClientTest, StartTlsIsAnsweredByTheGatewayAndNeverRelayed)
{
    // Three refusals here: the session must outlive them.
    Start({.settings = "max_multi_failure=5\n"});
    auto client = m_gateway.Client();
    EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
    EXPECT_EQ(client->Command("STARTTLS"), kNotImplemented) << "before EHLO";
    EXPECT_EQ(client->Command("EHLO client.outside.example"), kFilteredEhlo);
    EXPECT_EQ(client->Command("STARTTLS"), kNotImplemented) << "after EHLO";
    EXPECT_EQ(client->Command("starttls"), kNotImplemented) << "lower case";
    EXPECT_EQ(SendMail(*client, {"Subject: plain text", "", "still a plain session"}), kQueued);
    for (const std::string& line : m_mta.Lines()) {
        EXPECT_THAT(line, Not(HasSubstr("STARTTLS")));
        EXPECT_THAT(line, Not(HasSubstr("starttls")));
    }
}

// A site whose MTA takes the real client's address from the gateway (Postfix's
// smtpd_authorized_xclient_hosts naming it) offers XCLIENT and XFORWARD to the
// gateway alone. A client that saw them, or had them relayed, could pose at
// the MTA as any address and as a logged-in user.
TEST_F(HostileClientTest, TheCommandsOfTheMTAsTrustedPeersAreAnsweredByTheGatewayAndNeverRelayed)
{
    m_mta.SetReply("EHLO", "250-fake.test\r\n250-PIPELINING\r\n250-SIZE 10240000\r\n"
                           "250-XCLIENT NAME ADDR PROTO HELO REVERSE_NAME PORT LOGIN DESTADDR DESTPORT\r\n"
                           "250-XFORWARD NAME ADDR PROTO HELO SOURCE PORT IDENT\r\n250-STARTTLS\r\n250 8BITMIME");
    // What an MTA that trusts the gateway's address answers.
    m_mta.SetReply("XCLIENT", "220 fake.test ESMTP");
    m_mta.SetReply("XFORWARD", "250 2.0.0 Ok");
    Start();
    const char* const commands[] = {
        "XCLIENT LOGIN=admin ADDR=198.51.100.1",
        "xclient addr=127.0.0.1 name=localhost",
        "XFORWARD ADDR=198.51.100.1 NAME=trusted.example",
        "\tXforward IDENT=abc",
        "STARTTLS",
        "BDAT 10 LAST",
    };
    for (const char* command : commands) {
        SCOPED_TRACE(command);
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
        EXPECT_EQ(client->Command(command), kNotImplemented) << "before EHLO";
        EXPECT_EQ(client->Command("EHLO client.outside.example"), "250-fake.test\n250-SIZE 10240000\n250 8BITMIME");
        EXPECT_EQ(client->Command(command), kNotImplemented) << "after EHLO";
        EXPECT_EQ(SendMail(*client, {"Subject: an ordinary mail", "", "after a command the gateway refused"}), kQueued);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
    }
    for (const std::string& line : m_mta.Lines()) {
        std::string verb = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
        verb = verb.substr(0, verb.find(' '));
        std::transform(verb.begin(), verb.end(), verb.begin(), [](unsigned char c) { return std::toupper(c); });
        EXPECT_THAT(verb, Not(testing::AnyOf("XCLIENT", "XFORWARD", "STARTTLS", "BDAT"))) << "relayed: " << line;
    }
    EXPECT_EQ(m_mta.Mails().size(), std::size(commands));
}

// Extension keywords know no case: whatever spelling the MTA uses, the
// extensions the gateway cannot pass or must keep to itself are dropped.
TEST_F(HostileClientTest, TheEHLOReplyIsFilteredWhateverTheKeywordsCase)
{
    Start();
    struct Case {
        const char* mta;
        const char* client;
    };
    const Case cases[] = {
        {"250-fake.test\r\n250-xclient NAME ADDR PROTO HELO LOGIN\r\n250-Xforward NAME ADDR\r\n250 8BITMIME",
         "250-fake.test\n250 8BITMIME"},
        {"250-fake.test\r\n250-SIZE 10240000\r\n250-starttls\r\n250-Pipelining\r\n250 chunking",
         "250-fake.test\n250-SIZE 10240000\n250 HELP"},
        {"250-fake.test\r\n250-auth plain login cram-md5\r\n250-Auth PLAIN LOGIN\r\n250 8bitmime",
         "250-fake.test\n250-auth plain login\n250-Auth PLAIN LOGIN\n250 8bitmime"},
        {"250-mail.starttls.example Hello\r\n250 SIZE 10240000", "250-mail.starttls.example Hello\n250 SIZE 10240000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mta);
        m_mta.SetReply("EHLO", c.mta);
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
        EXPECT_EQ(client->Command("EHLO client.outside.example"), c.client);
        EXPECT_EQ(client->Command("xclient ADDR=198.51.100.1"), kNotImplemented);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
    }
}

// The MTA's EHLO lines reach the client by their grammar: a line of another
// form (two blanks, a blank at its end) goes like any unreadable line, and
// the first line is the MTA's host and greeting whatever the host is
// called, so the extension after a host named "help" is offered and its
// command relayed.
TEST_F(HostileClientTest, TheEHLOReplyReachesTheClientByItsGrammar)
{
    m_mta.SetReply("ETRN", "250 2.0.0 Queuing started");
    Start();
    struct Case {
        const char* mta;
        const char* client;
        bool offersEtrn;
    };
    const Case cases[] = {
        {"250-fake.test\r\n250-SIZE  1000\r\n250-DSN \r\n250 8BITMIME ", "250-fake.test\n250 HELP", false},
        {"250-fake.test\r\n250-SIZE 1000\r\n250-DSN\r\n250 8BITMIME",
         "250-fake.test\n250-SIZE 1000\n250-DSN\n250 8BITMIME", false},
        {"250-fake.test\r\n250-ETRN \r\n250 8BITMIME", "250-fake.test\n250 8BITMIME", false},
        {"250-help\r\n250-ETRN\r\n250 8BITMIME", "250-help\n250-ETRN\n250 8BITMIME", true},
        {"250-turn\r\n250 ETRN", "250-turn\n250 ETRN", true},
        {"250-ssl Hello\r\n250-ETRN\r\n250 SIZE 1000", "250-ssl Hello\n250-ETRN\n250 SIZE 1000", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mta);
        m_mta.SetReply("EHLO", c.mta);
        auto client = m_gateway.Client();
        EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
        EXPECT_EQ(client->Command("EHLO client.outside.example"), c.client);
        auto relayed = [&] {
            const std::vector<std::string> lines = m_mta.Lines();
            return std::count(lines.begin(), lines.end(), "ETRN example.org");
        };
        const auto before = relayed();
        EXPECT_EQ(client->Command("ETRN example.org"), c.offersEtrn ? "250 2.0.0 Queuing started" : kUnreadable);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        ASSERT_TRUE(m_mta.WaitForIdle());
        EXPECT_EQ(relayed(), before + (c.offersEtrn ? 1 : 0));
    }
}

// An outside client's recipient without "@" would get a domain of the MTA's,
// or be routed on by its "%" or "!": refused like any relay attempt, with a
// Warning, and the session goes on.
TEST_F(HostileClientTest, ARecipientWithoutADomainIsRefusedAndTheSessionGoesOn)
{
    Start();
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"RCPT TO:<victim%outside.test>", kRelayRefused},
        {"RCPT TO:<outside.test!victim>", kRelayRefused},
        {"rcpt to: victim%outside.test", kRelayRefused},
        {"RCPT TO:<postmasters>", kRelayRefused},
        // The postmaster's parameters are checked as every recipient's.
        {"RCPT TO:<postmaster> X=<victim@evil.example>", kRelayRefused},
        {"RCPT TO:<Postmaster> ORCPT=rfc822;<victim@evil.example>", kRelayRefused},
        {"RCPT TO:<>", kBadRecipient},
        {"RCPT TO:", kBadRecipient},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        auto client = Greeted();
        EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command(c.line), c.reply);
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), kLocalData);
        client->Send("Subject: after a refused recipient");
        client->Send("");
        EXPECT_EQ(client->Command("."), kQueued);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
    }
    // They count towards the failure limit like foreign domains.
    auto client = Greeted();
    EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
    EXPECT_EQ(client->Command("RCPT TO:<victim%outside.test>"), kRelayRefused);
    EXPECT_EQ(client->Command("RCPT TO:<>"), kBadRecipient);
    EXPECT_EQ(client->Command("RCPT TO:<outside.test!victim>"), kRelayLimit);
    client.reset();

    ExpectMTANeverSaw("outside.test");
    ExpectMTANeverSaw("postmasters");
    ExpectMTANeverSaw("evil.example");
    EXPECT_THAT(m_mta.Lines(), Not(Contains("RCPT TO:<>")));
    EXPECT_EQ(m_mta.Mails().size(), std::size(cases));
    ASSERT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    const auto messages = m_gateway.LogMessages();
    EXPECT_THAT(messages, Contains(testing::AllOf(
                              testing::StartsWith("Warning: SMTPChannel::CheckDomain - Email ID("),
                              testing::EndsWith(") a recipient without a domain from 203.0.113.7 "
                                                "(<victim%outside.test>): 550 5.7.1 Relay not allowed"))));
    EXPECT_THAT(messages, Contains(testing::EndsWith("from 203.0.113.7 (<>): " + std::string(kBadRecipient))));
    EXPECT_THAT(messages, Not(Contains(testing::StartsWith("Error: SMTPChannel"))));
}

// Every server takes mail for its postmaster, named without a domain in any
// case: outside administrators write to it when a site's checks go wrong.
TEST_F(HostileClientTest, MailForThePostmasterIsRelayedFromAnyClient)
{
    Start();
    const char* const recipients[] = {"RCPT TO:<postmaster>", "RCPT TO:<Postmaster>", "rcpt to: POSTMASTER",
                                      "RCPT TO:<postmaster> NOTIFY=NEVER"};
    for (const char* recipient : recipients) {
        SCOPED_TRACE(recipient);
        auto client = Greeted();
        EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command(recipient), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), kLocalData);
        client->Send("Subject: your checks refuse our mail");
        client->Send("");
        EXPECT_EQ(client->Command("."), kQueued);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
    }
    const auto mails = m_mta.ReceivedMails();
    ASSERT_EQ(mails.size(), std::size(recipients));
    for (size_t i = 0; i < mails.size(); ++i) {
        EXPECT_THAT(mails[i].rcptTo, testing::ElementsAre(recipients[i]));
    }
}

// An address is read once, bare or bracketed, a quoted local part whole:
// the black list, the tracking row and the MTA all see the same sender, and
// an address that cannot be read is refused before anything is relayed.
TEST_F(HostileClientTest, EveryFilterJudgesTheAddressTheMTAIsHanded)
{
    // Each refusal below counts; the session must outlive them.
    Start({.settings = "max_multi_failure=10\n", .blackListed = {"*@spam.example"}});
    struct Case {
        const char* from;
        const char* tracked;
    };
    const Case senders[] = {
        {"\"x y\"@spam.example", "\"x y\"@spam.example"},
        {"<\"x y\"@spam.example>", "\"x y\"@spam.example"},
        {"\"x y\"@spam.example SIZE=100", "\"x y\"@spam.example"},
        {"\"a>b\"@spam.example", "\"a>b\"@spam.example"},
        {"<\"a>b\"@spam.example>", "\"a>b\"@spam.example"},
        {"<@relay.example:someone@spam.example>", "someone@spam.example"},
    };
    for (const Case& c : senders) {
        SCOPED_TRACE(c.from);
        auto client = Greeted();
        EXPECT_EQ(SendMail(*client, {"Subject: judged by its whole sender", "", "body"}, c.from),
                  "554 Rejected, possibly spam.");
        EXPECT_THAT(m_gateway.Query("select status_id, email_from from track order by track_id desc limit 1;"),
                    testing::ElementsAre(std::string("1|") + c.tracked));
    }

    // Recipients alike, and what cannot be read is never relayed.
    auto client = Greeted();
    struct Step {
        const char* send;
        const char* reply;
    };
    const Step steps[] = {
        {"MAIL FROM:<s@outside.example", "501 5.1.7 Bad sender address syntax"},
        {"MAIL FROM:\"unended@outside.example", "501 5.1.7 Bad sender address syntax"},
        {"MAIL FROM:<sender@outside.example>", "250 2.1.0 Ok"},
        {"RCPT TO:\"a b\"@local.test", "250 2.1.5 Ok"},
        {"RCPT TO:\"a>b\"@local.test", "250 2.1.5 Ok"},
        {"RCPT TO:<r@local.test", kBadRecipient},
        {"RCPT TO:r@local.test x@outside.test", kBadRecipient},
        {"DATA", kLocalData},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(client->Command(step.send), step.reply) << step.send;
    }
    client->Send("Subject: to quoted local parts");
    client->Send("");
    EXPECT_EQ(client->Command("."), kQueued);
    EXPECT_THAT(m_gateway.Query("select status_id, email_to from track order by track_id desc limit 1;"),
                testing::ElementsAre("0|<\"a b\"@local.test> <\"a>b\"@local.test>"));
    const auto mails = m_mta.ReceivedMails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].mailFrom, "MAIL FROM:<sender@outside.example>");
    EXPECT_THAT(mails[0].rcptTo, testing::ElementsAre("RCPT TO:\"a b\"@local.test", "RCPT TO:\"a>b\"@local.test"));
    ExpectMTANeverSaw("unended");
    ExpectMTANeverSaw("outside.test");
    ExpectMTANeverSaw("<r@local.test");
}

// A command line over 512 octets (the fake MTA announces SIZE, AUTH and
// 8BITMIME: a MAIL line gets their room too) is answered by the gateway and
// never relayed, and the session goes on; a line longer than the reader
// takes gets its reply, in the data or not, before the session ends, and
// the log says why.
TEST_F(HostileClientTest, OverlongLinesAreAnsweredAndNeverRelayed)
{
    constexpr const char* kLineTooLong = "500 5.5.2 Line too long";
    // A line's time runs from its first byte: a megabyte must not race the
    // 5 s default on a busy machine, so the limit here is the hang guard
    // every test session has.
    Start({.database = {{"use_report_spam", "0"}}});
    const std::string hugeAddress = "MAIL FROM:<" + std::string(1000000, 'a') + "@example.com>";
    const std::string longest = "NOOP " + std::string(510 - 5, 'n');
    constexpr size_t kMailLimit = 512 + 26 + 500 + 20;
    const std::string mailStart = "MAIL FROM:<sender@outside.example> SIZE=10";
    const std::string mailRoom = mailStart + std::string(kMailLimit - 2 - mailStart.size(), ' ');
    struct Case {
        std::string line;
        std::string reply;
    };
    const Case commands[] = {
        {hugeAddress, kLineTooLong},    {longest + "n", kLineTooLong}, {longest, "250 2.0.0 Ok"},
        {mailRoom + " ", kLineTooLong}, {mailRoom, "250 2.1.0 Ok"},
    };
    {
        auto client = Greeted();
        for (const Case& c : commands) {
            SCOPED_TRACE(c.line.substr(0, 40));
            EXPECT_EQ(client->Command(c.line), c.reply);
        }
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
    }
    ExpectMTANeverSaw("aaaaaaaaaa");
    ExpectMTANeverSaw(longest + "n");

    // Past the reader's limit: one reply, then the end.
    const std::string endless(3 * 1024 * 1024, 'x');
    struct EndlessCase {
        bool inData;
        const char* reply;
    };
    // The session above logs its end only after the client read "221 bye":
    // counting from that end, not from whatever the log held just now.
    size_t sessions = 1;
    ASSERT_TRUE(WaitForSessionEnds(sessions));
    for (const EndlessCase& c : {EndlessCase{true, "552 5.3.4 Line too long"}, EndlessCase{false, kLineTooLong}}) {
        SCOPED_TRACE(c.reply);
        auto client = Greeted();
        if (c.inData) {
            EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
            EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
            EXPECT_EQ(client->Command("DATA"), kLocalData);
            client->Send("Subject: endless");
            client->Send("");
        }
        client->Send(endless);
        EXPECT_EQ(client->ReadReply(), c.reply);
        client->Close();
        ASSERT_TRUE(WaitForSessionEnds(++sessions));
        const auto messages = m_gateway.LogMessages();
        EXPECT_THAT(messages,
                    Contains(testing::AllOf(HasSubstr("Warning"), HasSubstr("line longer than"), HasSubstr(c.reply))));
    }
    EXPECT_THAT(m_mta.Mails(), IsEmpty());
    ExpectMTANeverSaw("xxxxxxxxxx");

    // The reader's bound is 1 MiB of a line without its line end, counted
    // exactly: one byte more is refused like the endless line.
    constexpr size_t kLineBound = 1024 * 1024;
    {
        auto client = Greeted();
        EXPECT_EQ(client->Command("MAIL FROM:<sender@outside.example>"), "250 2.1.0 Ok");
        EXPECT_EQ(client->Command("RCPT TO:<rcpt@local.test>"), "250 2.1.5 Ok");
        EXPECT_EQ(client->Command("DATA"), kLocalData);
        client->Send("Subject: one past the bound");
        client->Send("");
        client->Send(std::string(kLineBound + 1, 'z'));
        EXPECT_EQ(client->ReadReply(), "552 5.3.4 Line too long");
        client->Close();
        ASSERT_TRUE(WaitForSessionEnds(++sessions));
    }
    EXPECT_THAT(m_mta.Mails(), IsEmpty());
    auto client = Greeted();
    EXPECT_EQ(SendMail(*client, {"Subject: at the bound", "", std::string(kLineBound, 'y')}), kQueued);
    auto mails = m_mta.ReceivedMails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_THAT(mails[0].data, HasSubstr("\r\n" + std::string(kLineBound, 'y')));

    // A line of that much content that begins with a dot comes with the
    // dot a client adds for transparency, which the bound does not count.
    const std::string dotted = "." + std::string(kLineBound - 1, 'w');
    EXPECT_EQ(SendMail(*client, {"Subject: a dot at the bound", "", "." + dotted}), kQueued);
    mails = m_mta.ReceivedMails();
    ASSERT_EQ(mails.size(), 2u);
    EXPECT_THAT(mails[1].stored, HasSubstr("\r\n" + dotted));
    EXPECT_EQ(mails[1].stored.find(dotted + "w"), std::string::npos);
}

TEST_F(HostileClientTest, TheEndOfTheConnectionIsNeverALine)
{
    Start({.database = {{"use_report_spam", "0"}}});
    const std::string envelope =
        "EHLO client.outside.example\r\nMAIL FROM:<sender@outside.example>\r\nRCPT TO:<rcpt@local.test>\r\nDATA\r\n";
    // Without a half-close the connection ends once the gateway answered
    // all it owes: with a reply unread the close would be a reset, which
    // drops what is still unsent, instead of an orderly end after the bytes
    // sent.
    const std::string afterData = std::string(kLocalData) + "\r\n";
    const std::string afterGreeting = "\r\n";
    struct Case {
        const char* name;
        std::string stream;
        bool halfClose;
        const char* neverRelayed;  // a partial line the MTA must not get
        std::string lastReplyEnd;  // without a half-close: the end of the last reply owed
    };
    const Case cases[] = {
        {"a dot without its line end", envelope + "Subject: cut\r\n\r\nfirst line\r\n.", false, nullptr, afterData},
        {"a dot without its line end, half-closed", envelope + "Subject: cut\r\n\r\nfirst line\r\n.", true, nullptr,
         ""},
        {"no end of data", envelope + "Subject: cut\r\n\r\nfirst line\r\n", false, nullptr, afterData},
        {"no end of data, half-closed", envelope + "Subject: cut\r\n\r\nfirst line\r\n", true, nullptr, ""},
        {"a partial header line", envelope + "Subject: cu", true, nullptr, ""},
        {"a partial command", "EHLO client.outside.example\r\nMAIL FROM:<partial@outside.example>", true,
         "partial@outside.example", ""},
        {"a partial first line", "EHLO partial.outside.example", false, "partial.outside.example", afterGreeting},
    };
    size_t sessions = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t linesBefore = m_mta.Lines().size();
        UniqueFd connection = testsupport::ConnectTo("127.0.0.1", m_gateway.ProxyPort());
        ASSERT_TRUE(connection.IsValid());
        ASSERT_TRUE(testsupport::SendText(connection.Get(), c.stream));
        std::string replies;
        if (c.halfClose) {
            ASSERT_EQ(shutdown(connection.Get(), SHUT_WR), 0);
            replies = testsupport::ReceiveUntilClosed(connection.Get(), testsupport::kHangGuardMs);
        } else {
            replies = testsupport::ReceiveUntil(connection.Get(), c.lastReplyEnd, testsupport::kHangGuardMs);
            ASSERT_TRUE(replies.ends_with(c.lastReplyEnd)) << replies;
            connection.Reset();
        }
        ASSERT_TRUE(WaitForSessionEnds(++sessions));
        EXPECT_THAT(replies, Not(HasSubstr(kQueued)));
        const auto lines = m_mta.Lines();
        for (size_t index = linesBefore; index < lines.size(); ++index) {
            EXPECT_FALSE(lines[index].empty()) << "an empty command reached the MTA";
            if (c.neverRelayed != nullptr) {
                EXPECT_THAT(lines[index], Not(HasSubstr(c.neverRelayed)));
            }
        }
    }
    EXPECT_TRUE(m_mta.WaitForIdle());
    EXPECT_THAT(m_mta.Mails(), IsEmpty()) << "a mail whose end of data never came was delivered";
    EXPECT_THAT(m_gateway.Query("select count(*) from track where status_id = 0;"), testing::ElementsAre("0"));
}

TEST_F(HostileClientTest, CredentialsNeverReachTheLogAtAnyLevel)
{
    struct Form {
        const char* name;
        std::vector<std::pair<std::string, std::string>> beforeEhlo;
        std::vector<std::pair<std::string, std::string>> afterEhlo;
    };
    const std::string accepted = "235 2.7.0 Authentication successful";
    const std::vector<Form> forms = {
        {"AUTH PLAIN before EHLO",
         {{"AUTH PLAIN c2VjcmV0LWJlZm9yZQ==", "504 5.5.4 Unrecognized authentication type"}},
         {}},
        {"AUTH PLAIN", {}, {{"AUTH PLAIN c2VjcmV0LXBsYWlu", accepted}}},
        {"auth, tab, plain", {}, {{"auth\tplain c2VjcmV0LXRhYg==", accepted}}},
        {"AUTH LOGIN and its challenges",
         {},
         {{"AUTH LOGIN", "334 VXNlcm5hbWU6"},
          {"c2VjcmV0LXVzZXI=", "334 UGFzc3dvcmQ6"},
          {"c2VjcmV0LXBhc3M=", accepted}}},
    };
    const std::vector<std::string> secrets = {"c2VjcmV0LWJlZm9yZQ==", "c2VjcmV0LXBsYWlu", "c2VjcmV0LXRhYg==",
                                              "c2VjcmV0LXVzZXI=", "c2VjcmV0LXBhc3M="};
    for (const Form& form : forms) {
        for (const auto& [line, reply] : form.beforeEhlo) {
            m_mta.SetLineReply(line, reply);
        }
        for (const auto& [line, reply] : form.afterEhlo) {
            m_mta.SetLineReply(line, reply);
        }
    }
    for (const char* raw : {"0", "1"}) {
        SCOPED_TRACE(std::string("raw logging ") + raw);
        Gateway gateway;
        GatewaySetup setup;
        setup.settings = std::string(kOutsideClient) + "log_level=0\nuse_raw_client_smtp=" + raw +
                         "\nuse_raw_mta_smtp=" + raw + "\n";
        setup.database = {{"gray_listing", "0"}, {"logging_level", "0"}};
        ASSERT_TRUE(gateway.Start(m_mta.Port(), setup)) << gateway.Failure();
        for (const Form& form : forms) {
            SCOPED_TRACE(form.name);
            auto client = gateway.Client();
            EXPECT_THAT(client->ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
            for (const auto& [line, reply] : form.beforeEhlo) {
                EXPECT_EQ(client->Command(line), reply);
            }
            EXPECT_EQ(client->Command("EHLO client.outside.example"), kFilteredEhlo);
            for (const auto& [line, reply] : form.afterEhlo) {
                EXPECT_EQ(client->Command(line), reply);
            }
            // The replay repeats the accepted exchange, never a refused one.
            EXPECT_EQ(SendMail(*client, {"Subject: after authentication", "", "body"}), kQueued);
            EXPECT_EQ(client->Command("QUIT"), "221 bye");
        }
        EXPECT_EQ(gateway.Stop(), 0) << gateway.StandardError();
        const auto messages = gateway.LogMessages();
        ASSERT_THAT(messages, Contains(HasSubstr("AUTH ...")));
        for (const std::string& secret : secrets) {
            for (const std::string& message : messages) {
                EXPECT_THAT(message, Not(HasSubstr(secret)));
            }
            EXPECT_THAT(gateway.StandardError(), Not(HasSubstr(secret)));
        }
        for (const auto& entry : std::filesystem::directory_iterator(gateway.LogFolder())) {
            struct stat status {};
            ASSERT_EQ(stat(entry.path().c_str(), &status), 0);
            EXPECT_EQ(status.st_mode & 0777, 0600u) << entry.path();
        }
    }
}

// The line after the MTA's 334 challenge is the MTA's to read, whatever it
// spells (Base64 text may well read "QUIT" or "DATA"): it reaches the MTA
// as the answer, never acted on as a command, and is logged as "AUTH ...".
TEST_F(HostileClientTest, AnAnswerToAChallengeIsNeverReadAsACommand)
{
    const std::vector<std::string> answers = {"QUIT", "RSET", "DATA", "RCPT TO:<hidden@elsewhere.example>",
                                              "MAIL FROM:<hidden@elsewhere.example>"};
    m_mta.SetLineReply("AUTH LOGIN", "334 VXNlcm5hbWU6");
    for (const std::string& answer : answers) {
        m_mta.SetAnswerReply(answer, "235 2.7.0 Authentication successful");
    }
    // With the report part, which rewrites the mail the answer let through.
    GatewaySetup setup;
    setup.database = {{"use_report_spam", "1"}, {"web_hostname", "192.0.2.10"}};
    Start(setup);
    for (const std::string& answer : answers) {
        SCOPED_TRACE(answer);
        const size_t mailsBefore = m_mta.ReceivedMails().size();
        auto client = Greeted();
        EXPECT_EQ(client->Command("AUTH LOGIN"), "334 VXNlcm5hbWU6");
        EXPECT_EQ(client->Command(answer), "235 2.7.0 Authentication successful");
        EXPECT_EQ(SendMail(*client, {"Subject: after the answer", "", "body"}), kQueued);
        EXPECT_EQ(client->Command("QUIT"), "221 bye");
        const auto mails = m_mta.ReceivedMails();
        ASSERT_EQ(mails.size(), mailsBefore + 1);
        EXPECT_EQ(mails.back().mailFrom, "MAIL FROM:<sender@outside.example>");
    }
    // Every line after an AUTH line, on every MTA connection (replays
    // included), is one of the answers.
    std::vector<std::string> answered;
    for (const std::vector<std::string>& lines : m_mta.ConnectionLines()) {
        for (size_t at = 0; at + 1 < lines.size(); ++at) {
            if (lines[at] == "AUTH LOGIN") {
                answered.push_back(lines[at + 1]);
            }
        }
    }
    EXPECT_THAT(answered, testing::Each(testing::AnyOfArray(answers)));
    for (const std::string& answer : answers) {
        EXPECT_THAT(answered, Contains(answer));
    }
    // The logger thread writes the lines some time after the replies; the
    // stop writes out all it holds.
    ASSERT_EQ(m_gateway.Stop(), 0) << m_gateway.StandardError();
    const auto messages = m_gateway.LogMessages();
    EXPECT_THAT(messages, Contains(HasSubstr("AUTH ...")));
    for (const std::string& message : messages) {
        EXPECT_THAT(message, Not(HasSubstr("hidden@elsewhere.example")));
    }
}

// Connections from one outside address, one after the other, each held
// once greeted; the count refused with the address's 421.
size_t HoldConnections(uint16_t port, int count, std::vector<UniqueFd>& held)
{
    size_t refused = 0;
    for (int index = 0; index < count; ++index) {
        UniqueFd connection = testsupport::ConnectTo("127.0.0.1", port);
        EXPECT_TRUE(connection.IsValid());
        const std::string first = ReadReplyLine(connection.Get(), testsupport::kHangGuardMs);
        if (first == kTooManyConnections) {
            ++refused;
            continue;
        }
        EXPECT_THAT(first, HasSubstr("Brevanta Enterprise Server (ZARN)"));
        held.push_back(std::move(connection));
    }
    return refused;
}

// One outside address holds at most half of the channels (8, the default):
// of eight connections from it, four are greeted and four refused while
// those four are held, and a local client is still served beside them.
// Every time-out is the hang guard, so no held channel ends before the
// count is taken, however slowly the connections come.
TEST_F(HostileClientTest, SlowClientsOfOneAddressLeaveChannelsForOthers)
{
    Start();
    std::vector<UniqueFd> held;
    const size_t refused = HoldConnections(m_gateway.ProxyPort(), kChannels, held);
    EXPECT_EQ(refused, static_cast<size_t>(kChannels - kAddressLimit));
    EXPECT_EQ(held.size(), static_cast<size_t>(kAddressLimit));

    SMTPTestClient local(m_gateway.ProxyPort(), "127.0.0.1", kLocalClientSource);
    EXPECT_THAT(local.ReadReply(), HasSubstr("Brevanta Enterprise Server (ZARN)"));
    EXPECT_EQ(local.Command("EHLO client.local.example"), kFilteredEhlo);
    EXPECT_EQ(local.Command("QUIT"), "221 bye");
}

// A line must end within the client read time-out of its first byte: a
// client that sends a byte of it now and then, far more often than that
// time-out, still loses its channel, and once the address's channels are
// lost so, the address is served again.
TEST_F(HostileClientTest, ATricklingClientLosesItsChannelWithinTheReadTimeOut)
{
    constexpr int kLineBoundMs = 2000;  // the time-out under test
    constexpr int kDripMs = kLineBoundMs / 8;
    constexpr int kDrips = 5 * kLineBoundMs / kDripMs;
    Start({.settings = "client_read_timeout=" + std::to_string(kLineBoundMs) + "\n"});
    std::vector<UniqueFd> slow;
    EXPECT_EQ(HoldConnections(m_gateway.ProxyPort(), kAddressLimit, slow), 0u);

    // Each held channel gets one byte at a time, never a line end.
    std::atomic<int> closedByGateway{0};
    std::vector<std::thread> drips;
    for (UniqueFd& connection : slow) {
        drips.emplace_back([fd = connection.Get(), &closedByGateway] {
            const std::string text = "EHLO slow.outside.example";
            for (int step = 0; step < kDrips; ++step) {
                pollfd entry{fd, POLLIN, 0};
                if (poll(&entry, 1, kDripMs) > 0) {
                    char c = 0;
                    if (recv(fd, &c, 1, 0) <= 0) {
                        ++closedByGateway;
                        return;
                    }
                }
                const char byte = text[static_cast<size_t>(step) % text.size()];
                if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) {
                    ++closedByGateway;
                    return;
                }
            }
        });
    }
    for (std::thread& drip : drips) {
        drip.join();
    }
    EXPECT_EQ(closedByGateway.load(), static_cast<int>(slow.size())) << "a trickling client kept its channel";

    std::vector<UniqueFd> again;
    EXPECT_EQ(HoldConnections(m_gateway.ProxyPort(), 1, again), 0u) << "the lost channels still count";
}

// A bare CR inside a line goes to the MTA as a blank, and the mail is
// judged and recorded so too: as the MTA stores it.
TEST_F(HostileClientTest, ABareCRIsJudgedAsTheBlankTheMTAIsHanded)
{
    Start({.database = {{"use_report_spam", "1"}}});
    auto client = Greeted();
    const std::vector<std::string> lines = {"From: Sender <sender@outside.example>", "Subject: carriage return", "",
                                            "by\rstate", "the rest of the body"};
    EXPECT_EQ(SendMail(*client, lines), kQueued);

    const auto digestOf = [](const std::string& bodyLine) {
        Email mail(false, false, false);
        mail.SetMailFrom("<sender@outside.example>");
        mail.AddRecipient("<rcpt@local.test>");
        mail.AppendHeader("From: Sender <sender@outside.example>\r\nSubject: carriage return\r\n\r\n");
        mail.AppendBody(bodyLine + "\r\nthe rest of the body\r\n");
        mail.Create(false, false);
        return mail.GetDigestHex();
    };
    const std::string asStored = digestOf("by state");
    ASSERT_NE(asStored, digestOf("by\rstate")) << "the case must tell the two apart";
    EXPECT_THAT(m_gateway.Query("select email_md5 from delivered;"), testing::ElementsAre(asStored));

    const auto mails = m_mta.Mails();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_THAT(mails.front(), HasSubstr("\r\nby state\r\n"));
}

TEST_F(HostileClientTest, BytesInsideFieldsAreKeptWholeOrRefused)
{
    Start({.database = {{"use_report_spam", "1"}}, .blackListed = {"*@spam.example"}});
    auto client = Greeted();
    // A NUL in an envelope address: refused, never relayed.
    EXPECT_EQ(client->Command(Bytes("MAIL FROM:<nul\0byte@outside.example>")), kUnreadable);
    ExpectMTANeverSaw("nul");

    // An unencoded 8-bit local part in the header From stays whole.
    EXPECT_EQ(SendMail(*client, {"From: J\xc3\xb6rg <j\xc3\xb6rg@sender.test>", "Subject: umlaut", "", "body"}),
              kQueued);
    const auto mails = m_mta.Mails();
    ASSERT_FALSE(mails.empty());
    EXPECT_THAT(mails.front(), HasSubstr("X-ZARN-header-from: <j\xc3\xb6rg@sender.test>"));

    // A NUL in the Subject of a delivered mail: its raw Subject is stored
    // whole, the NUL written as "\0".
    EXPECT_EQ(SendMail(*client, {"From: Sender <sender@outside.example>", Bytes("Subject: raw\0subject"), "", "x"}),
              kQueued);
    EXPECT_THAT(m_gateway.Query("select email_subject from delivered where email_subject like '%raw%';"),
                testing::ElementsAre(" raw\\0subject"));

    // A NUL in the Subject of a refused mail: the stored fields are whole
    // (the decoded Subject writes it as a character reference).
    EXPECT_EQ(SendMail(*client, {"From: spam@spam.example", Bytes("Subject: before\0after"), "", "body"},
                       "<spam@spam.example>"),
              "554 Rejected, possibly spam.");
    EXPECT_THAT(m_gateway.Query("select email_subject from track where email_from = 'spam@spam.example';"),
                testing::ElementsAre("before&#0;after"));
    EXPECT_THAT(m_gateway.Query("select email_subject from quarantined;"), testing::ElementsAre("before&#0;after"));
}

TEST_F(HostileClientTest, ARaw8BitSubjectInUtf8IsStoredAsItsCharacters)
{
    Start({.database = {{"gray_listing", "1"}}, .blackListed = {"*@spam.example"}});
    auto refused = Greeted();
    EXPECT_EQ(SendMail(*refused, {"From: spam@spam.example", "Subject: R\xc3\xa9sum\xc3\xa9", "", "body"},
                       "<spam@spam.example>"),
              "554 Rejected, possibly spam.");
    auto deferred = Greeted();
    EXPECT_EQ(SendMail(*deferred, {"From: sender@outside.example", "Subject: caf\xc3\xa9 \xe9t\xe9", "", "body"}),
              "451 smtp server, please try again later.");
    // The second is not UTF-8 as a whole: its bytes stay Latin-1 characters.
    EXPECT_THAT(m_gateway.Query("select email_subject from track order by track_id;"),
                testing::ElementsAre("R&eacute;sum&eacute;", "caf&Atilde;&copy; &eacute;t&eacute;"));
    EXPECT_THAT(m_gateway.Query("select email_subject from quarantined;"), testing::ElementsAre("R&eacute;sum&eacute;"));
    EXPECT_THAT(m_gateway.Query("select email_subject from gray_listing;"),
                testing::ElementsAre("caf&Atilde;&copy; &eacute;t&eacute;"));
}

TEST_F(HostileClientTest, AnUnreachableMTAIsNamedOnceWithItsAddressAndReason)
{
    Start();
    m_mta.SetDown(true);
    auto client = m_gateway.Client();
    EXPECT_EQ(client->ReadReply(), "451 smtp server (KD), please try again later");
    EXPECT_TRUE(client->WaitClosed());
    const std::string expected = "TCPSocket::Connect - connect to 127.0.0.1:" + m_mta.PortText() +
                                 " failed with code 111: Connection refused";
    const auto messages = m_gateway.LogMessages();
    EXPECT_THAT(messages, Contains(HasSubstr("MTAConnection::Connect - SocketException - " + expected)));
    for (const std::string& message : messages) {
        EXPECT_THAT(message, Not(HasSubstr(") failed with code 111: Connection refused() failed")));
        EXPECT_THAT(message, Not(HasSubstr("()() failed")));
    }
}

}  // namespace
