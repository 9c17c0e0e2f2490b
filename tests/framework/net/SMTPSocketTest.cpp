/*
 * Drives the SMTP client over loopback against a fake server and compares what arrives there, line
 * by line or byte by byte. A test sets the server's replies or greeting before it connects, so a
 * chosen stage of the dialogue can be refused. Tests that look at received lines first destroy the
 * socket and wait until the server is idle, because the server records them on its own side of the
 * connection. Address extraction alone is tested without a server.
 */
#include "framework/net/SMTPSocket.h"
#include "framework/net/SMTPSocketException.h"
#include "framework/net/SocketException.h"
#include "tests/support/BoundedWait.h"
#include "tests/support/FakeSMTPServer.h"
#include "tests/support/LoopbackSocket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testsupport::FakeSMTPServer;
using Lines = std::vector<std::string>;

namespace {

// Every exchange here ends long before this unless it hangs.
constexpr int kWaitMs = testsupport::kHangGuardMs;

// Connects, sends one mail and gives back the lines the server received.
Lines Exchange(FakeSMTPServer& server, const std::string& from, const std::string& to, const std::string& data)
{
    SMTPSocket smtp(0, kWaitMs);
    smtp.Connect("127.0.0.1", server.PortText(), "localhost", true);
    EXPECT_TRUE(smtp.SendMail(from, to, data));
    // Ends the connection first, which lets the server become idle; lines read before that could
    // lack the last ones, such as QUIT.
    smtp.Destroy();
    EXPECT_TRUE(server.WaitForIdle(kWaitMs));
    return server.Lines();
}

}  // namespace

TEST(SMTPSocketTest, SendsOneMailInPlainSMTP)
{
    FakeSMTPServer server;
    const Lines lines = Exchange(server, "<digest@zarn.test>", "<user@example.test>", "Subject: Digest\r\n\r\nHello");
    EXPECT_THAT(lines, ElementsAre("HELO localhost", "MAIL FROM:<digest@zarn.test>", "RCPT TO:<user@example.test>",
                                   "DATA", "Subject: Digest", "", "Hello", ".", "QUIT"));
    // The transcript keeps the line ends that Lines() drops, so it shows the CR LF added after
    // Hello, which the mail text does not have.
    EXPECT_EQ(server.Transcript(), "HELO localhost\r\nMAIL FROM:<digest@zarn.test>\r\nRCPT TO:<user@example.test>\r\n"
                                   "DATA\r\nSubject: Digest\r\n\r\nHello\r\n.\r\nQUIT\r\n");
}

TEST(SMTPSocketTest, OneRecipientLinePerBracketedAddress)
{
    struct Case {
        const char* to;
        Lines recipients;
    };
    // Closed bracket pairs win: one of them is enough to drop an unclosed rest, as with dan.
    // Without a closed pair the whole text goes out as a single recipient, brackets included.
    const Case cases[] = {
        {"Ann <ann@a.test>, \"Bob\" <bob@b.test>", {"RCPT TO:<ann@a.test>", "RCPT TO:<bob@b.test>"}},
        {"carl@c.test", {"RCPT TO:carl@c.test"}},
        {"<dan@d.test> and <broken@e.test", {"RCPT TO:<dan@d.test>"}},
        {"no close <here@f.test", {"RCPT TO:no close <here@f.test"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.to);
        FakeSMTPServer server;
        const Lines lines = Exchange(server, "<s@zarn.test>", c.to, "body");
        // HELO and MAIL take indexes 0 and 1, so recipients start at 2. Two of them put DATA at
        // index 4 and need at least five lines; a shorter list would make the iterators below run
        // past its end.
        ASSERT_GE(lines.size(), 3u + c.recipients.size());
        EXPECT_EQ(Lines(lines.begin() + 2, lines.begin() + 2 + static_cast<long>(c.recipients.size())), c.recipients);
        EXPECT_EQ(lines[2 + c.recipients.size()], "DATA");
    }
}

TEST(SMTPSocketTest, ExtractAddresses)
{
    EXPECT_THAT(SMTPSocket::ExtractAddresses("a <x@y> b <z@w>"), ElementsAre("<x@y>", "<z@w>"));
    // An empty pair still counts as an address, while text without a closed pair gives an empty
    // list.
    EXPECT_THAT(SMTPSocket::ExtractAddresses("<>"), ElementsAre("<>"));
    EXPECT_THAT(SMTPSocket::ExtractAddresses("<a@b> <c@d"), ElementsAre("<a@b>"));
    EXPECT_THAT(SMTPSocket::ExtractAddresses("a@b"), IsEmpty());
    EXPECT_THAT(SMTPSocket::ExtractAddresses(""), IsEmpty());
}

TEST(SMTPSocketTest, EveryDataLineEndsInCrLfAndReadsBackAsItWasWritten)
{
    // The lines an MTA stores once it removed the first dot of a line.
    const std::pair<std::string, Lines> cases[] = {
        {"first\r\n.\r\nafter", {"first", ".", "after"}},
        {".", {"."}},
        {"line\n.\nbare", {"line", ".", "bare"}},
        {"ends with\r\n.", {"ends with", "."}},
        {".leading dot\r\n..two\r\n. space", {".leading dot", "..two", ". space"}},
        // A template saved with LF line ends, a bare CR inside a line.
        {"Subject: s\n\nbody\nx\ry\r\n.\r\r\nend", {"Subject: s", "", "body", "x y", ". ", "end"}},
    };
    // In the last case CR CR LF follows the dot: the first CR turns into a space and the pair ends
    // the line, so ". " is stored and not a lone dot.
    for (const auto& [data, expected] : cases) {
        SCOPED_TRACE(data);
        FakeSMTPServer server;
        Exchange(server, "<s@zarn.test>", "<r@example.test>", data);
        // A dot line sent without its extra dot would end the mail early, and the server would
        // take the rest of the text for commands.
        ASSERT_EQ(server.ReceivedMails().size(), 1u);
        std::string joined;
        for (size_t i = 0; i < expected.size(); ++i) {
            joined += (i == 0 ? "" : "\r\n") + expected[i];
        }
        EXPECT_EQ(server.ReceivedMails()[0].stored, joined);
        const std::string transcript = server.Transcript();
        for (size_t at = 0; at < transcript.size(); ++at) {
            // A CR needs an LF after it and an LF needs a CR before it; other bytes pass. The
            // range checks make a CR at the very end or an LF at the very start fail too.
            const bool crLf = transcript[at] == '\r' ? at + 1 < transcript.size() && transcript[at + 1] == '\n'
                                                     : transcript[at] != '\n' || (at > 0 && transcript[at - 1] == '\r');
            ASSERT_TRUE(crLf) << "a CR or LF alone at " << at << " of " << transcript;
        }
    }
}

TEST(SMTPSocketTest, LineBreakInAnAddressIsRefusedBeforeAnythingIsSent)
{
    // The break stands behind the sender's bracket, inside the recipient's brackets, and in a
    // recipient without brackets that is sent as a whole.
    const std::pair<std::string, std::string> cases[] = {
        {"<a@b.test>\r\nRCPT TO:<victim@c.test>", "<r@example.test>"},
        {"<a@b.test>", "<r@example.test\n>"},
        {"<a@b.test>", "r@example.test\rDATA"},
    };
    for (const auto& [from, to] : cases) {
        FakeSMTPServer server;
        SMTPSocket smtp(0, kWaitMs);
        smtp.Connect("127.0.0.1", server.PortText(), "localhost", true);
        EXPECT_THROW(smtp.SendMail(from, to, "body"), SMTPSocketException);
        smtp.Destroy();
        ASSERT_TRUE(server.WaitForIdle(kWaitMs));
        // HELO comes from Connect. That no MAIL FROM follows, even where just the recipient is
        // bad, means both addresses are checked before the first command of the mail.
        EXPECT_THAT(server.Lines(), ElementsAre("HELO localhost"));
    }
}

TEST(SMTPSocketTest, RefusingRepliesRaiseTheUnexpectedReply)
{
    struct Case {
        const char* verb;
        const char* reply;
        const char* lastLine;
    };
    // The rows follow the order of the dialogue, where "." stands for the reply to the end of the
    // data. A refused QUIT raises as well, although the mail itself was accepted by then.
    const Case cases[] = {
        {"HELO", "501 bad helo", "HELO localhost"},
        {"MAIL", "451 try later", "MAIL FROM:<s@zarn.test>"},
        {"RCPT", "550 5.1.1 no such user", "RCPT TO:<r@example.test>"},
        {"DATA", "554 no data", "DATA"},
        {".", "552 too big", "."},
        {"QUIT", "421 bye anyway", "QUIT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verb);
        FakeSMTPServer server;
        server.SetReply(c.verb, c.reply);
        SMTPSocket smtp(0, kWaitMs);
        try {
            // HELO goes out in Connect and the later commands in SendMail, so both calls have to
            // stand inside the try.
            smtp.Connect("127.0.0.1", server.PortText(), "localhost", true);
            smtp.SendMail("<s@zarn.test>", "<r@example.test>", "body");
            ADD_FAILURE() << "no exception";
        } catch (const SMTPSocketException& e) {
            EXPECT_EQ(std::string(e.what()), std::string("SMTPSocket::CheckResponse - unexpected reply: ") + c.reply);
        }
        smtp.Destroy();
        ASSERT_TRUE(server.WaitForIdle(kWaitMs));
        EXPECT_EQ(server.Lines().back(), c.lastLine);  // nothing after the refusal
    }
}

TEST(SMTPSocketTest, RefusingGreetingFailsConnect)
{
    FakeSMTPServer server;
    server.SetGreeting("554 go away");
    SMTPSocket smtp(0, kWaitMs);
    try {
        smtp.Connect("127.0.0.1", server.PortText(), "localhost", true);
        FAIL() << "no exception";
    } catch (const SMTPSocketException& e) {
        // The greeting goes through the same check as the replies to commands, hence the same text
        // in front of it.
        EXPECT_STREQ(e.what(), "SMTPSocket::CheckResponse - unexpected reply: 554 go away");
    }
}

TEST(SMTPSocketTest, ServerClosingIsAnUnexpectedEmptyReply)
{
    FakeSMTPServer server;
    server.SetGreeting("");
    server.SetCloseAfterGreeting(true);
    SMTPSocket smtp(0, kWaitMs);
    try {
        smtp.Connect("127.0.0.1", server.PortText(), "localhost", true);
        FAIL() << "no exception";
    } catch (const SMTPSocketException& e) {
        // Nothing follows the colon: a connection closed by the server counts as a refusal with an
        // empty reply, not as success.
        EXPECT_STREQ(e.what(), "SMTPSocket::CheckResponse - unexpected reply: ");
    }
}

// The commands go out as the line writer writes every line: a line break
// in the greeting's name cannot start a command of its own.
TEST(SMTPSocketTest, ALineBreakInTheHeloNameStaysInItsLine)
{
    FakeSMTPServer server;
    SMTPSocket smtp(0, 30000);
    smtp.Connect("127.0.0.1", server.PortText(), "gw\r\nRSET\rx\ny", true);
    ASSERT_TRUE(server.WaitForLines(1, kWaitMs));
    smtp.Destroy();
    ASSERT_TRUE(server.WaitForIdle(kWaitMs));
    // Each CR and each LF becomes one space, so the CR LF after gw leaves two spaces and the
    // single breaks leave one each.
    EXPECT_EQ(server.Transcript(), "HELO gw  RSET x y\r\n");
}

TEST(SMTPSocketTest, ConnectWhenConnectedSendsNothing)
{
    FakeSMTPServer server;
    SMTPSocket smtp(0, kWaitMs);
    smtp.Connect("127.0.0.1", server.PortText(), "localhost", true);
    // The other name would show up as a second HELO if this call sent anything.
    smtp.Connect("127.0.0.1", server.PortText(), "other", true);
    ASSERT_TRUE(server.WaitForLines(1, kWaitMs));
    smtp.Destroy();
    ASSERT_TRUE(server.WaitForIdle(kWaitMs));
    EXPECT_THAT(server.Lines(), ElementsAre("HELO localhost"));
    EXPECT_EQ(server.ConnectionCount(), 1);
}

TEST(SMTPSocketTest, UnreachableServerRaisesSocketException)
{
    // With no listener on the port the TCP connection itself fails, before there is a greeting to
    // check.
    const std::string port = std::to_string(testsupport::UnusedPort());
    SMTPSocket smtp(0, kWaitMs);
    EXPECT_THROW(smtp.Connect("127.0.0.1", port, "localhost", true), SocketException);
}
