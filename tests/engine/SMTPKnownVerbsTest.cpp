// Which client verbs the gateway relays: RFC 5321's always, another only
// once the EHLO reply the client saw offered it.

#include "engine/SMTPKnownVerbs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(SMTPKnownVerbsTest, RFC5321sCommandsAndTheOfferedExtensionsAreKnown)
{
    const std::vector<std::string> ehlo = {"250-mx.example Hello", "250-ETRN", "250-SIZE 10240000", "250-auth=plain",
                                           "250 VERB"};
    struct Case {
        const char* line;
        bool beforeEhlo;
        bool afterEhlo;
    };
    const Case cases[] = {
        {"NOOP", true, true},
        {"vrfy postmaster", true, true},
        {"EXPN list", true, true},
        {"help", true, true},
        {"MAIL FROM:<a@b.example>", true, true},
        {"QUIT", true, true},
        {"ETRN example.com", false, true},
        {"etrn example.com", false, true},
        {"VERB", false, true},
        // A keyword that names no command is relayed all the same: the MTA
        // offered it.
        {"SIZE", false, true},
        // The first line names the host, never an extension.
        {"mx.example", false, false},
        {"TURN", false, false},
        {"ATRN", false, false},
        {"dXNlcg==", false, false},
        {"cGFzcw==", false, false},
        {"", false, false},
        {"RCPT:TO:<a@b.example>", false, false},
    };
    for (const Case& c : cases) {
        SMTPKnownVerbs verbs;
        const SMTPCommand command = SMTPCommand::Parse(c.line);
        EXPECT_EQ(verbs.IsKnown(command), c.beforeEhlo) << c.line;
        verbs.Shown(ehlo);
        EXPECT_EQ(verbs.IsKnown(command), c.afterEhlo) << c.line;
        // HELO's reply offers nothing: the earlier offer goes.
        verbs.Shown({"250 mx.example"});
        EXPECT_EQ(verbs.IsKnown(command), c.beforeEhlo) << c.line;
    }
}

}  // namespace
