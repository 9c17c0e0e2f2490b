#include "mail/AddressList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Address fields as mail programs write them, broken ones included: the
// addresses a reader by the address grammar finds, never a display name's
// or a comment's text.
TEST(AddressListTest, TheMailboxesOfAnAddressField)
{
    struct Case {
        std::string value;
        std::vector<std::string> addresses;
    };
    const Case cases[] = {
        {"joe@example.com", {"joe@example.com"}},
        {" Joe Bloggs <Joe@Example.COM> ", {"Joe@Example.COM"}},
        {"\"Bloggs, Joe\" <joe@example.com>, ann@example.org", {"joe@example.com", "ann@example.org"}},
        {"\"q\"@evil.test", {"\"q\"@evil.test"}},
        {"\"a b\"@ex.test", {"\"a b\"@ex.test"}},
        {"Name <\"x y\"@ex.test>", {"\"x y\"@ex.test"}},
        {"\"a\\\"b\"@ex.test", {"\"a\\\"b\"@ex.test"}},
        {"\"boss@partner.test\" <spam@evil.test>", {"spam@evil.test"}},
        {"(boss@partner.test) spam@evil.test", {"spam@evil.test"}},
        {"spam@evil.test (boss@partner.test)", {"spam@evil.test"}},
        {"boss@partner.test <spam@evil.test>", {"spam@evil.test"}},
        {"=?utf-8?q?boss=40partner.test?= <spam@evil.test>", {"spam@evil.test"}},
        {"undisclosed-recipients:;", {}},
        {"MAILER DAEMON <>", {}},
        {"<>", {}},
        {"Team: a@team.test, \"B\" <b@team.test>;, c@x.test", {"a@team.test", "b@team.test", "c@x.test"}},
        {"Empty: ;, b@x.test", {"b@x.test"}},
        {"Smith, John <j@x.test>", {"j@x.test"}},
        {"<@relay.test,@other.test:route@x.test>", {"route@x.test"}},
        {"joe@[192.0.2.1]", {"joe@[192.0.2.1]"}},
        {"first . last @ x . test", {"first.last@x.test"}},
        {"(a (nested) comment) joe@x.test", {"joe@x.test"}},
        {"J\xc3\xb6rg <j\xc3\xb6rg@sender.test>", {"j\xc3\xb6rg@sender.test"}},
        {"Joe\r\n\tBloggs\r\n\t<joe@example.com>", {"joe@example.com"}},
        {"MAILER-DAEMON@mx.test (Mail Delivery System)", {"MAILER-DAEMON@mx.test"}},
        // No address at all, or none that reads whole.
        {"", {}},
        {"Joe Bloggs", {}},
        {"joe@", {}},
        {"@x.test", {}},
        {"no reply@x.test", {}},
        {"a..b@x.test", {}},
        {"a@x..test", {}},
        {"a@x.test junk", {}},
        {"\"unclosed <a@x.test>", {}},
        {"Name <a@x.test", {"a@x.test"}},
        {"a@x.test, , ,b@y.test", {"a@x.test", "b@y.test"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddressList::Read(c.value), c.addresses) << c.value;
        const std::optional<std::string> first = AddressList::FirstAddress(c.value);
        EXPECT_EQ(first.value_or("<none>"), c.addresses.empty() ? "<none>" : c.addresses.front()) << c.value;
    }
}

// The sender of a From value is the first mailbox a reader shows: never a
// later one. Where the grammar does not read it, the address a reader shows
// there, if a list can judge it; none otherwise, and the envelope stands in.
TEST(AddressListTest, TheSenderIsTheFirstMailboxAReaderShows)
{
    struct Case {
        std::string value;
        std::string sender;  // "<none>" for none
    };
    const Case cases[] = {
        {"Joe <joe@example.com>, ann@example.org", "joe@example.com"},
        {"Sender <a..b@example.net>, Other <ceo@example.org>", "a..b@example.net"},
        {"a..b@example.net, ceo@example.org", "a..b@example.net"},
        {"a@b@c.test", "<none>"},
        {"Name <a@b@c.test>, ceo@example.org", "<none>"},
        {"a@b@c.test, ceo@example.org", "<none>"},
        {"Name <a@x..test>, ceo@example.org", "<none>"},
        {"Team: a..b@team.test, c@team.test;", "a..b@team.test"},
        {"Team: c@team.test, a..b@team.test;", "c@team.test"},
        {"Group:; spam@evil2.test, ceo@example.org", "spam@evil2.test"},
        // No "@" outside quoted text and comments: no mailbox a reader
        // shows an address of; the next element is the first.
        {"Smith, John <j@x.test>", "j@x.test"},
        {"\"boss@partner.test\", spam@evil.test", "spam@evil.test"},
        {"(boss@partner.test), spam@evil.test", "spam@evil.test"},
        {"MAILER DAEMON <>, b@x.test", "b@x.test"},
        {"Name <@evil2.test>, ceo@example.org", "<none>"},
        {"\"q\"@evil.test", "\"q\"@evil.test"},
        {"Name <spam@evil2.test.>", "spam@evil2.test."},
        {"", "<none>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AddressList::Sender(c.value).value_or("<none>"), c.sender) << c.value;
    }
}

}  // namespace
