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
        // Mail readers cannot parse a name of dots alone or one that starts
        // with a dot; nor bytes that are not UTF-8.
        {". <a@b.org>", false},
        {"... <a@b.org>", false},
        {". . <a@b.org>", false},
        {".Smith <a@b.org>", false},
        {"\".\" <a@b.org>", true},
        {"Z\xE4rn <noreply@example.org>", false},
        {"Z\xC3 <noreply@example.org>", false},
        {"\xED\xA0\x80 <noreply@example.org>", false},  // a surrogate
        {"\xC0\xAE <noreply@example.org>", false},      // an overlong dot
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Mailbox::IsValid(c.text), c.valid) << c.text;
    }
}

}  // namespace
