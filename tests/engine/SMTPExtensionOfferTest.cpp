// What the MTA's reply to EHLO offers the client as the gateway shows it:
// the extensions it cannot pass on dropped, the AUTH mechanisms it can
// carry, and what the client may then send.

#include "engine/SMTPExtensionOffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;

TEST(SMTPExtensionOfferTest, ExtensionsTheProxyCannotPassAreDropped)
{
    struct Case {
        const char* line;
        bool useReplay;
        const char* shown;  // nullptr: dropped
    };
    const Case cases[] = {
        {"250-SIZE 10240000", true, "250-SIZE 10240000"},
        {"250-8BITMIME", true, "250-8BITMIME"},
        {"250-STARTTLS", true, nullptr},
        {"250-PIPELINING", true, nullptr},
        {"250 CHUNKING", true, nullptr},
        {"250-XEXCH50", true, nullptr},
        {"250-X-EXPS GSSAPI NTLM", true, nullptr},
        {"250-ETRN", true, "250-ETRN"},
        {"250-TURN", true, nullptr},
        {"250 HELP", true, nullptr},
        // Only the mechanisms the proxy cannot carry go; the line goes
        // when none is left.
        {"250-AUTH PLAIN LOGIN CRAM-MD5", true, "250-AUTH PLAIN LOGIN"},
        {"250-AUTH PLAIN LOGIN CRAM-MD5", false, "250-AUTH PLAIN LOGIN CRAM-MD5"},
        {"250-AUTH PLAIN LOGIN", true, "250-AUTH PLAIN LOGIN"},
        // Offered to the gateway as the MTA's trusted peer, never to clients.
        {"250-XCLIENT NAME ADDR PROTO HELO REVERSE_NAME PORT LOGIN DESTADDR DESTPORT", true, nullptr},
        {"250-XFORWARD NAME ADDR PROTO HELO SOURCE PORT IDENT", true, nullptr},
        {"250 XCLIENT ADDR", false, nullptr},
        {"250 XFORWARD ADDR", false, nullptr},
        // Keywords know no case: the MTA's own spelling is dropped alike.
        {"250-xclient NAME ADDR", true, nullptr},
        {"250-Xforward NAME", false, nullptr},
        {"250-starttls", true, nullptr},
        {"250-StartTLS", false, nullptr},
        {"250-pipelining", true, nullptr},
        {"250 chunking", true, nullptr},
        {"250-x-exps gssapi ntlm", true, nullptr},
        {"250 help", true, nullptr},
        {"250-auth plain login cram-md5", true, "250-auth plain login"},
        {"250-auth=plain cram-md5", true, "250-auth=plain"},
        {"250 AUTH LOGIN GSSAPI DIGEST-MD5 NTLM", true, "250 AUTH LOGIN"},
        {"250-AUTH CRAM-MD5 GSSAPI", true, nullptr},
        {"250 AUTH GSSAPI", false, nullptr},
        {"250-AUTH", true, nullptr},
        {"250-auth plain login cram-md5", false, "250-auth plain login cram-md5"},
        {"250-AUTH GSSAPI PLAIN", false, "250-AUTH PLAIN"},
        {"250-AUTH GSSAPI CRAM-MD5", false, "250-AUTH CRAM-MD5"},
        {"250-size 10240000", true, "250-size 10240000"},
        // Only the keyword: a parameter holding the word is no extension of
        // that name.
        {"250-SIZE 10240000 HELP", true, "250-SIZE 10240000 HELP"},
        {"250-XCLIENTS", true, "250-XCLIENTS"},
        {"250-ETRN turn", true, "250-ETRN turn"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> shown = SMTPExtensionOffer::FilterExtension(c.line, c.useReplay);
        EXPECT_EQ(shown, c.shown ? std::optional<std::string>(c.shown) : std::nullopt)
            << c.line << " replay " << c.useReplay;
    }
}

TEST(SMTPExtensionOfferTest, TheReplyShownEndsAndOffersOnlyWhatItShows)
{
    SMTPExtensionOffer offer;
    // The first line names the host: a name holding a keyword is kept.
    EXPECT_THAT(offer.Show({"250-mail.starttls.example Hello", "250 SIZE 100"}, true),
                ElementsAre("250-mail.starttls.example Hello", "250 SIZE 100"));
    // The last line goes: a line stands in, so the reply still ends.
    EXPECT_THAT(offer.Show({"250-mx.example", "250-AUTH PLAIN CRAM-MD5", "250 STARTTLS"}, true),
                ElementsAre("250-mx.example", "250-AUTH PLAIN", "250 HELP"));
    EXPECT_THAT(offer.Show({"250-mx.example", "250-SIZE 100", "250 8BITMIME"}, true),
                ElementsAre("250-mx.example", "250-SIZE 100", "250 8BITMIME"));
}

TEST(SMTPExtensionOfferTest, OnlyAMechanismShownLastIsOffered)
{
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> replies;  // in turn
        bool useReplay;
        const char* auth;
        bool offered;
    };
    const Case cases[] = {
        {"nothing shown yet", {}, true, "AUTH PLAIN", false},
        {"shown", {{"250-mx.example", "250 AUTH PLAIN LOGIN"}}, true, "AUTH PLAIN dGVzdA==", true},
        {"no case", {{"250-mx.example", "250 auth=plain"}}, true, "auth Plain", true},
        {"dropped with the replay on", {{"250-mx.example", "250 AUTH PLAIN CRAM-MD5"}}, true, "AUTH CRAM-MD5", false},
        {"shown with the replay off", {{"250-mx.example", "250 AUTH PLAIN CRAM-MD5"}}, false, "AUTH CRAM-MD5", true},
        {"never GSSAPI", {{"250-mx.example", "250 AUTH GSSAPI PLAIN"}}, false, "AUTH GSSAPI", false},
        {"no mechanism named", {{"250-mx.example", "250 AUTH PLAIN"}}, true, "AUTH", false},
        // A new reply offers anew: HELO's offers no mechanism.
        {"HELO after EHLO", {{"250-mx.example", "250 AUTH PLAIN"}, {"250 mx.example"}}, true, "AUTH PLAIN", false},
        {"EHLO again",
         {{"250-mx.example", "250 AUTH LOGIN"}, {"250-mx.example", "250 AUTH PLAIN"}},
         true,
         "AUTH LOGIN",
         false},
    };
    for (const Case& c : cases) {
        SMTPExtensionOffer offer;
        for (const std::vector<std::string>& reply : c.replies) {
            (void)offer.Show(reply, c.useReplay);
        }
        EXPECT_EQ(offer.IsOffered(SMTPCommand::Parse(c.auth)), c.offered) << c.name;
    }
}

TEST(SMTPExtensionOfferTest, TheLineLimitsFollowTheLastReply)
{
    SMTPExtensionOffer offer;
    EXPECT_EQ(offer.LineLimit(SMTPVerb::kAuth, false), SMTPLineLimit::kCommandLine);
    EXPECT_EQ(offer.LineLimit(SMTPVerb::kMail, false), SMTPLineLimit::kCommandLine);
    (void)offer.Show({"250-mx.example", "250-SIZE 100", "250 AUTH PLAIN"}, true);
    EXPECT_EQ(offer.LineLimit(SMTPVerb::kAuth, false), SMTPLineLimit::kAuthLine);
    EXPECT_EQ(offer.LineLimit(SMTPVerb::kOther, true), SMTPLineLimit::kAuthLine) << "an answer to a challenge";
    EXPECT_GT(offer.LineLimit(SMTPVerb::kMail, false), SMTPLineLimit::kCommandLine);
    EXPECT_EQ(offer.LineLimit(SMTPVerb::kRcpt, false), SMTPLineLimit::kCommandLine);
    (void)offer.Show({"250 mx.example"}, true);
    EXPECT_EQ(offer.LineLimit(SMTPVerb::kAuth, false), SMTPLineLimit::kCommandLine) << "HELO's reply announces nothing";
}

// An EHLO line is read one way (RFC 5321 4.1.1.1: the keyword, then
// parameters after blanks) for what the client is shown, the verbs it may
// send and the room of its lines: a line of another form shows nothing,
// offers nothing and makes no room, whatever a client would read in it.
TEST(SMTPExtensionOfferTest, ALineOfAnotherFormOffersNothing)
{
    struct Case {
        const char* line;
        const char* command;  // a command the line would offer; nullptr: none
    };
    const Case cases[] = {
        {"250-STARTTLS\t", "STARTTLS"},
        {"250-STARTTLS\r", "STARTTLS"},
        {"250- STARTTLS", "STARTTLS"},
        {"250-\tSTARTTLS", "STARTTLS"},
        {"250-XCLIENT\tADDR NAME", "XCLIENT ADDR=192.0.2.1"},
        {"250- XCLIENT ADDR NAME", "XCLIENT ADDR=192.0.2.1"},
        {"250-XFORWARD\r ADDR", "XFORWARD ADDR=192.0.2.1"},
        {"250-CHUNKING\t", "BDAT 10 LAST"},
        {"250-  CHUNKING", "BDAT 10 LAST"},
        {"250-ETRN\t", "ETRN example.org"},
        {"250-ETRN\x7F", "ETRN example.org"},
        {"250-ETRN=x", "ETRN example.org"},
        {"250-ETRN example.org\tSTARTTLS", "ETRN example.org"},
        {"250-AUTH\tPLAIN", "AUTH PLAIN"},
        {"250-AUTH PLAIN\tLOGIN", "AUTH PLAIN"},
        {"250- AUTH PLAIN", "AUTH PLAIN"},
        {"250-AUTH PLAIN \xC3\xA9", "AUTH PLAIN"},
        {"250--ETRN", "ETRN example.org"},
        {"250-", "ETRN example.org"},
        {"2x0-ETRN", "ETRN example.org"},
        // One blank before each parameter, none after the last.
        {"250-SIZE  1000", nullptr},
        {"250-SIZE 1000 ", nullptr},
        {"250-DSN ", "DSN"},
        {"250-8BITMIME ", "8BITMIME"},
        {"250-ETRN ", "ETRN example.org"},
        {"250-ETRN  example.org", "ETRN example.org"},
        {"250-AUTH  PLAIN  LOGIN ", "AUTH PLAIN"},
        {"250-AUTH PLAIN  LOGIN", "AUTH LOGIN"},
        {"250-AUTH PLAIN ", "AUTH PLAIN"},
        {"250-AUTH=PLAIN LOGIN ", "AUTH PLAIN"},
        {"250-AUTH=", "AUTH PLAIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.line)));
        EXPECT_EQ(SMTPExtensionOffer::FilterExtension(c.line, false), std::nullopt);
        SMTPExtensionOffer offer;
        EXPECT_THAT(offer.Show({"250-mx.example", c.line, "250 SIZE 100"}, false),
                    ElementsAre("250-mx.example", "250 SIZE 100"));
        if (c.command != nullptr) {
            const SMTPCommand command = SMTPCommand::Parse(c.command);
            EXPECT_FALSE(offer.IsOffered(command));
            if (command.GetVerb() == SMTPVerb::kOther) {
                EXPECT_FALSE(offer.IsKnown(command));
            }
        }
        EXPECT_EQ(offer.LineLimit(SMTPVerb::kAuth, false), SMTPLineLimit::kCommandLine);
        EXPECT_EQ(offer.LineLimit(SMTPVerb::kMail, false), SMTPLineLimit::kCommandLine + 26) << "SIZE's room alone";
    }
    // The same lines in their one form.
    SMTPExtensionOffer offer;
    EXPECT_THAT(offer.Show({"250-mx.example", "250-ETRN", "250-AUTH PLAIN LOGIN", "250 SIZE 100"}, false),
                ElementsAre("250-mx.example", "250-ETRN", "250-AUTH PLAIN LOGIN", "250 SIZE 100"));
    EXPECT_TRUE(offer.IsKnown(SMTPCommand::Parse("ETRN example.org")));
    EXPECT_TRUE(offer.IsOffered(SMTPCommand::Parse("AUTH LOGIN")));
    EXPECT_EQ(offer.LineLimit(SMTPVerb::kAuth, false), SMTPLineLimit::kAuthLine);
    // A last line of another form goes like any other: a line stands in.
    EXPECT_THAT(offer.Show({"250-mx.example", "250-SIZE 100", "250 8BITMIME "}, false),
                ElementsAre("250-mx.example", "250-SIZE 100", "250 HELP"));
}

// The first line of the reply is the MTA's host name and greeting, never an
// extension, whatever the host is called: it is shown as it came, and the
// extensions after it are offered as they are.
TEST(SMTPExtensionOfferTest, TheFirstLineNamesTheHostWhateverItsName)
{
    const char* const hosts[] = {
        "250-help", "250-HELP Hello", "250-turn", "250-ssl", "250-starttls greets you", "250-xclient",
        "250-AUTH PLAIN", "250-chunking", "250-pipelining", "250-SIZE  1000", "250-etrn ",
    };
    for (const char* host : hosts) {
        SCOPED_TRACE(host);
        SMTPExtensionOffer offer;
        EXPECT_THAT(offer.Show({host, "250-ETRN", "250 SIZE 100"}, true), ElementsAre(host, "250-ETRN", "250 SIZE 100"));
        EXPECT_TRUE(offer.IsKnown(SMTPCommand::Parse("ETRN example.org")));
        EXPECT_FALSE(offer.IsOffered(SMTPCommand::Parse("AUTH PLAIN"))) << "the host's name offers nothing";
        EXPECT_EQ(offer.LineLimit(SMTPVerb::kMail, false), SMTPLineLimit::kCommandLine + 26) << "SIZE's room alone";
    }
    // A reply of one line, as to HELO.
    SMTPExtensionOffer offer;
    EXPECT_THAT(offer.Show({"250 help"}, true), ElementsAre("250 help"));
    EXPECT_FALSE(offer.IsKnown(SMTPCommand::Parse("TURN")));
}

TEST(SMTPExtensionOfferTest, OnlyPlainAndLoginAreReplayed)
{
    EXPECT_TRUE(SMTPExtensionOffer::IsReplayable("PLAIN"));
    EXPECT_TRUE(SMTPExtensionOffer::IsReplayable("login"));
    EXPECT_FALSE(SMTPExtensionOffer::IsReplayable("CRAM-MD5"));
    EXPECT_FALSE(SMTPExtensionOffer::IsReplayable(""));
}

}  // namespace
