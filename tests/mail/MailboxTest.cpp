#include "mail/Mailbox.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(MailboxTest, TakesAnAddressOrANameWithItsAddressAndNothingElse)
{
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"noreply@example.org", true},
        {"noreply@localhost", true},
        {"first.last+tag@mail.example.org", true},
        {"Zarn Gateway <noreply@example.org>", true},
        {"\"Gateway, the\" <noreply@example.org>", true},
        {"J. Smith <j@example.org>", true},
        {"Z\u00E4rn <noreply@example.org>", true},
        {"<noreply@example.org>", true},
        {" noreply@example.org ", true},
        {"", false},
        {"noreply", false},
        {"@example.org", false},
        {"noreply@", false},
        {"no reply@example.org", false},
        {"no..reply@example.org", false},
        {".noreply@example.org", false},
        {"noreply@example..org", false},
        {"noreply@exa_mple.org", false},
        {"a@b@example.org", false},
        {"a@example.org, b@example.org", false},
        {"noreply@example.org\r\nBcc: victim@evil.test", false},
        {"Name <noreply@example.org>\n", false},
        {std::string("noreply@example.org\0", 20), false},
        {std::string("Na\0me <noreply@example.org>", 27), false},
        {"Name <noreply@example.org", false},
        {"Name noreply@example.org>", false},
        {"Name <>", false},
        {"Na<me <noreply@example.org>", false},
        {"Name: x <noreply@example.org>", false},
        {"\"unclosed <noreply@example.org>", false},
        {std::string(400, 'a') + "@example.org", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Mailbox::IsValid(c.text), c.valid) << c.text;
    }
}

}  // namespace
