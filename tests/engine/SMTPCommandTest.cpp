// How the proxy reads a client's command line: the verb whatever its
// spelling, the argument of MAIL and RCPT, the address kept for the mail
// and the domain the relay check looks up.

#include "engine/SMTPCommand.h"

#include <gtest/gtest.h>

namespace {

const char* VerbName(SMTPVerb verb)
{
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
    }
    return "?";
}

TEST(SMTPCommandTest, EverySpellingAnMTATakesIsRecognised)
{
    struct Case {
        const char* line;
        const char* verb;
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
        {"DATA:", "other", ""},
        {"NOOP rcpt to:<a@b.example>", "other", "rcpt to:<a@b.example>"},
        {"", "other", ""},
        {"   ", "other", ""},
    };
    for (const Case& c : cases) {
        const SMTPCommand command = SMTPCommand::Parse(c.line);
        EXPECT_STREQ(VerbName(command.GetVerb()), c.verb) << c.line;
        if (command.GetVerb() != SMTPVerb::kOther || *c.argument != '\0') {
            EXPECT_EQ(command.GetArgument(), c.argument) << c.line;
        }
    }
}

TEST(SMTPCommandTest, AddressOfSenderOrRecipient)
{
    struct Case {
        const char* line;
        const char* address;  // nullptr: none
    };
    const Case cases[] = {
        {"MAIL FROM:<s@c.example>", "<s@c.example>"},
        {"MAIL FROM:<>", "<>"},
        {"MAIL FROM:<s@c.example> SIZE=1000", "<s@c.example>"},
        {"MAIL FROM: s@c.example SIZE=1000", "<s@c.example>"},
        {"RCPT TO:<r@d.example", "<r@d.example"},
        {"RCPT TO:postmaster", nullptr},
        {"RCPT TO:r@d.example>", nullptr},
        {"MAIL FROM:", nullptr},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> address = SMTPCommand::Parse(c.line).ExtractAddress();
        if (c.address == nullptr) {
            EXPECT_FALSE(address.has_value()) << c.line;
        } else {
            EXPECT_EQ(address.value_or("<none>"), c.address) << c.line;
        }
    }
}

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
        {"RCPT TO:<r@local.example", "local.example"},
        // Nothing a local domain equals: refused.
        {"RCPT TO:<r@local.example@outside.example>", "local.example@outside.example"},
        {"RCPT TO:<@local.example:r@outside.example>", "local.example:r@outside.example"},
        {"RCPT TO:<r@local.example>x", "local.example>x"},
        {"RCPT TO:postmaster", nullptr},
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

}  // namespace
