// How the proxy reads a client's command line: the verb whatever its
// spelling, the argument of MAIL and RCPT, the address kept for the mail
// and the domain the relay check looks up.

#include "engine/SMTPCommand.h"

#include <gtest/gtest.h>

namespace {

// Turns a verb into text so that a failed comparison prints a name rather than an enum value.
// kOther and kUnreadable get lower-case names, apart from the capitals of the real commands.
const char* VerbName(SMTPVerb verb)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point
    // out a verb added later.
    switch (verb) {
    case SMTPVerb::kOther: return "other";
    case SMTPVerb::kHelo: return "HELO";
    case SMTPVerb::kEhlo: return "EHLO";
    case SMTPVerb::kMail: return "MAIL";
    case SMTPVerb::kRcpt: return "RCPT";
    case SMTPVerb::kData: return "DATA";
    case SMTPVerb::kBdat: return "BDAT";
    case SMTPVerb::kRset: return "RSET";
    case SMTPVerb::kQuit: return "QUIT";
    case SMTPVerb::kAuth: return "AUTH";
    case SMTPVerb::kStartTls: return "STARTTLS";
    case SMTPVerb::kXclient: return "XCLIENT";
    case SMTPVerb::kXforward: return "XFORWARD";
    case SMTPVerb::kUnreadable: return "unreadable";
    }
    // Reached only by a value outside the cases above. No row expects "?", so such a value fails
    // its row.
    return "?";
}

TEST(SMTPCommandTest, EverySpellingAnMTATakesIsRecognised)
{
    struct Case {
        const char* line;
        const char* verb;
        // What is left after the verb and, for MAIL and RCPT, after the keyword with its colon;
        // parameters such as NOTIFY=NEVER stay in it. In a row expecting "other", an empty string
        // means the argument is not checked.
        const char* argument;
    };
    const Case cases[] = {
        {"RCPT TO:<a@b.example>", "RCPT", "<a@b.example>"},
        {"rcpt to:<a@b.example>", "RCPT", "<a@b.example>"},
        {"RCPT  TO: <a@b.example>", "RCPT", "<a@b.example>"},
        {"Rcpt To:<a@b.example>", "RCPT", "<a@b.example>"},
        {"RCPT TO :<a@b.example>", "RCPT", "<a@b.example>"},
        {"RCPT TO :  <a@b.example>", "RCPT", "<a@b.example>"},
        {"  RCPT TO:<a@b.example>", "RCPT", "<a@b.example>"},
        {"RCPT\tTO:\t<a@b.example>", "RCPT", "<a@b.example>"},
        // Every byte from 0x09 to 0x0D parts words, as it may at the MTA.
        {"RCPT\vTO:<a@b.example>", "RCPT", "<a@b.example>"},
        {"RCPT\fTO:<a@b.example>", "RCPT", "<a@b.example>"},
        {"RCPT\rTO:\n<a@b.example>", "RCPT", "<a@b.example>"},
        {"\vRCPT TO:<a@b.example>", "RCPT", "<a@b.example>"},
        {"STARTTLS", "STARTTLS", ""},
        {"starttls ", "STARTTLS", ""},
        {"XCLIENT LOGIN=admin ADDR=198.51.100.1", "XCLIENT", "LOGIN=admin ADDR=198.51.100.1"},
        {"xclient NAME=[UNAVAILABLE]", "XCLIENT", "NAME=[UNAVAILABLE]"},
        {"XFORWARD ADDR=198.51.100.1", "XFORWARD", "ADDR=198.51.100.1"},
        {"XCLIENT:ADDR=198.51.100.1", "unreadable", ""},
        {"XCLIENTS", "other", ""},
        {"RCPT TO:<a@b.example> NOTIFY=NEVER", "RCPT", "<a@b.example> NOTIFY=NEVER"},
        // No keyword or no colon: still a recipient, and still checked.
        {"RCPT <a@b.example>", "RCPT", "<a@b.example>"},
        {"RCPT TO <a@b.example>", "RCPT", "TO <a@b.example>"},
        {"MAIL FROM:<s@c.example> SIZE=10", "MAIL", "<s@c.example> SIZE=10"},
        {"mail from : <>", "MAIL", "<>"},
        {"DATA", "DATA", ""},
        {"data ", "DATA", ""},
        {"Data now", "DATA", "now"},
        {"BDAT 100 LAST", "BDAT", "100 LAST"},
        {"QUIT", "QUIT", ""},
        {"quit ", "QUIT", ""},
        {"Quit", "QUIT", ""},
        {"rset", "RSET", ""},
        {"EHLO client.example", "EHLO", "client.example"},
        {"helo client.example", "HELO", "client.example"},
        {"AUTH PLAIN AGEAYg==", "AUTH", "PLAIN AGEAYg=="},
        // Words that merely start like a verb are no verb.
        {"RCPTTO:<a@b.example>", "other", ""},
        {"QUITE", "other", ""},
        // A verb the MTA might still read is refused, not relayed.
        {"DATA:", "unreadable", ""},
        {"RCPT:TO:<a@b.example>", "unreadable", ""},
        {"RCPT\x85TO:<a@b.example>", "unreadable", ""},
        {"RCPT\x01TO:<a@b.example>", "unreadable", ""},
        {"NOOP rcpt to:<a@b.example>", "other", "rcpt to:<a@b.example>"},
        {"", "other", ""},
        {"   ", "other", ""},
    };
    for (const Case& c : cases) {
        const SMTPCommand command = SMTPCommand::Parse(c.line);
        // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare
        // addresses.
        EXPECT_STREQ(VerbName(command.GetVerb()), c.verb) << c.line;
        // Rows such as QUITE state no argument, so theirs is skipped. The NOOP row states one and
        // is checked, and unreadable lines must give an empty argument.
        if (command.GetVerb() != SMTPVerb::kOther || *c.argument != '\0') {
            EXPECT_EQ(command.GetArgument(), c.argument) << c.line;
        }
    }
}

TEST(SMTPCommandTest, ANulByteMakesTheLineUnreadable)
{
    using namespace std::string_view_literals;
    // The sv suffix keeps the literal's full length. Passed as a plain C string, the line would
    // end at the NUL and the parser would see only "RCPT TO:<a".
    EXPECT_EQ(SMTPCommand::Parse("RCPT TO:<a\0b@c.example>"sv).GetVerb(), SMTPVerb::kUnreadable);
    // Here the NUL touches the verb instead of lying inside the address; cut off there, the line
    // would read as a plain MAIL.
    EXPECT_EQ(SMTPCommand::Parse("MAIL\0 FROM:<s@c.example>"sv).GetVerb(), SMTPVerb::kUnreadable);
}

// ExtractAddress gives one form whatever the client wrote: angle brackets added if absent,
// parameters and a source route removed.
TEST(SMTPCommandTest, AddressOfSenderOrRecipient)
{
    struct Case {
        const char* line;
        // The null sender "<>" is an address, so it has to stay distinct from none.
        const char* address;  // nullptr: none
    };
    const Case cases[] = {
        {"MAIL FROM:<s@c.example>", "<s@c.example>"},
        {"MAIL FROM:<>", "<>"},
        {"MAIL FROM:<s@c.example> SIZE=1000", "<s@c.example>"},
        {"MAIL FROM: s@c.example SIZE=1000", "<s@c.example>"},
        {"MAIL FROM:\"x y\"@evil.test", "<\"x y\"@evil.test>"},
        {"MAIL FROM:<\"x y\"@evil.test> SIZE=10", "<\"x y\"@evil.test>"},
        {"RCPT TO:\"a b\"@example.com", "<\"a b\"@example.com>"},
        {"RCPT TO:\"a>b\"@example.com", "<\"a>b\"@example.com>"},
        {"RCPT TO:<\"a>b\"@example.com>", "<\"a>b\"@example.com>"},
        {"rcpt to : <@a.example:r@d.example>", "<r@d.example>"},
        {"RCPT TO:postmaster", "<postmaster>"},
        {"RCPT TO:<r@d.example", nullptr},
        {"RCPT TO:r@d.example>", nullptr},
        {"MAIL FROM:", nullptr},
        {"NOOP <s@c.example>", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> address = SMTPCommand::Parse(c.line).ExtractAddress();
        // Tested first because comparing a std::string with a null char pointer is undefined.
        if (c.address == nullptr) {
            EXPECT_FALSE(address.has_value()) << c.line;
        } else {
            EXPECT_EQ(address.value_or("<none>"), c.address) << c.line;
        }
    }
}

// Three outcomes are kept apart: a domain in lower case, an empty string, and no value.
TEST(SMTPCommandTest, RecipientDomainFailsSafeOnOddAddresses)
{
    struct Case {
        const char* line;
        const char* domain;  // nullptr: none
    };
    const Case cases[] = {
        {"RCPT TO:<r@Local.Example>", "local.example"},
        {"RCPT TO:<r@local.example> NOTIFY=NEVER", "local.example"},
        {"RCPT TO: r@local.example", "local.example"},
        {"RCPT TO:<r@local.example> ORCPT=rfc822;r@local.example", "local.example"},
        {"RCPT TO:<\"r.s\"@local.example>", "local.example"},
        {"RCPT TO:\"r s\"@local.example", "local.example"},
        {"RCPT TO:<\"r>s\"@local.example>", "local.example"},
        {"RCPT TO:<r@[192.0.2.1]>", "[192.0.2.1]"},
        // Forms the MTA may route elsewhere than the domain says: "" is no
        // local domain, so refused.
        {"RCPT TO:<@local.example:r@outside.example>", ""},
        {"RCPT TO:<@a.example,@local.example:r@local.example>", ""},
        {"RCPT TO:<r%outside.example@local.example>", ""},
        {"RCPT TO:<outside.example!r@local.example>", ""},
        {"RCPT TO:<\"r@outside.example\"@local.example>", ""},
        {"RCPT TO:<\"r%outside.example\"@local.example>", ""},
        {"RCPT TO:<\"outside.example!r\"@local.example>", ""},
        {"RCPT TO:<\"r\\@outside.example\"@local.example>", ""},
        {"RCPT TO:<r@local.example> X=<v@outside.example>", ""},
        // No domain, or no address that can be read: the relay check refuses
        // these by the path itself.
        {"RCPT TO:<r@local.example", nullptr},
        {"RCPT TO:<r@local.example@outside.example>", nullptr},
        {"RCPT TO:<r@local.example> <v@outside.example>", nullptr},
        {"RCPT TO:<r@local.example>,<v@outside.example>", nullptr},
        {"RCPT TO:r@local.example v@outside.example", nullptr},
        {"RCPT TO:<r@local.example>x", nullptr},
        {"RCPT TO:postmaster", nullptr},
        {"RCPT TO:<victim%outside.example>", nullptr},
        {"RCPT TO:<>", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> domain = SMTPCommand::Parse(c.line).RecipientDomain();
        if (c.domain == nullptr) {
            EXPECT_FALSE(domain.has_value()) << c.line;
        } else {
            EXPECT_EQ(domain.value_or("<none>"), c.domain) << c.line;
        }
    }
}

// Only MAIL and RCPT carry a path; a line that cannot be read as one has
// none, so the gateway answers it and the MTA never reads it otherwise.
TEST(SMTPCommandTest, WhichCommandsCarryAPath)
{
    struct Case {
        const char* line;
        bool path;
    };
    // A path needs no domain: postmaster, <> and victim%outside.example have one here, though
    // RecipientDomain gives no value for them. A blank between the brackets is enough to lose it,
    // so "<>" has a path and "< >" has none.
    const Case cases[] = {
        {"RCPT TO:<victim%outside.example>", true},
        {"RCPT TO:postmaster", true},
        {"RCPT TO:<r@local.example>", true},
        {"RCPT TO:<>", true},
        {"MAIL FROM:<> SIZE=10", true},
        {"RCPT TO:<postmaster", false},
        {"RCPT TO:< >", false},
        {"RCPT TO:", false},
        {"RCPT", false},
        {"MAIL FROM:<s@c.example", false},
        {"NOOP <s@c.example>", false},
        {"VRFY <s@c.example>", false},
    };
    for (const Case& c : cases) {
        // Only the presence of a path is compared, not its text.
        EXPECT_EQ(SMTPCommand::Parse(c.line).GetPath().has_value(), c.path) << c.line;
    }
}

}  // namespace
