#include "mail/Mailbox.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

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

// The quotes of a local part are no part of the mailbox: where their
// content is a dot-atom, lists and filters meet the dot-atom. Any other
// quoted local part, and anything that is no quoted local part, stays.
TEST(MailboxTest, AQuotedLocalPartThatHoldsADotAtomIsThatDotAtom)
{
    const std::pair<std::string, std::string> cases[] = {
        {"\"a\"@d.test", "a@d.test"},
        {"<\"a\"@d.test>", "<a@d.test>"},
        {"\"A.b+c\"@D.test", "A.b+c@D.test"},
        {"\"a\".b@d.test", "a.b@d.test"},
        {"a.\"b\".c@d.test", "a.b.c@d.test"},
        {"\"\\a\"@d.test", "a@d.test"},
        {"\"a\"@[192.0.2.1]", "a@[192.0.2.1]"},
        {"\"postmaster\"", "postmaster"},
        {"\"j\xc3\xb6rg\"@d.test", "j\xc3\xb6rg@d.test"},
        // Content that is no dot-atom keeps its quotes.
        {"\"a b\"@d.test", "\"a b\"@d.test"},
        {"\"a..b\"@d.test", "\"a..b\"@d.test"},
        {"\".a\"@d.test", "\".a\"@d.test"},
        {"\"\"@d.test", "\"\"@d.test"},
        {"\"a@b\"@d.test", "\"a@b\"@d.test"},
        {"\"a,b\"@d.test", "\"a,b\"@d.test"},
        {"\"a\\\"b\"@d.test", "\"a\\\"b\"@d.test"},
        {"<\"a b\"@d.test>", "<\"a b\"@d.test>"},
        // Not a local part of words and dots.
        {"\"a\"b@d.test", "\"a\"b@d.test"},
        {"\"a@d.test", "\"a@d.test"},
        {"a@d.test", "a@d.test"},
        {"", ""},
    };
    for (const auto& [address, unquoted] : cases) {
        EXPECT_EQ(Mailbox::Unquoted(address), unquoted) << address;
    }
    // A list of recipients: each address in angle brackets on its own, a
    // blank or ">" inside quotes part of its address.
    EXPECT_EQ(Mailbox::UnquotedAll("<\"a\"@d.test> <\"x >y\"@d.test> <\"b\"@e.test>"),
              "<a@d.test> <\"x >y\"@d.test> <b@e.test>");
    EXPECT_EQ(Mailbox::UnquotedAll("<\"a b\"@d.test> <c@d.test>"), "<\"a b\"@d.test> <c@d.test>");
    EXPECT_EQ(Mailbox::UnquotedAll("<\"a\"@d.test"), "<\"a\"@d.test");
}

}  // namespace
