// The one reader of the addresses of MAIL and RCPT: which forms are read,
// and what the mail records of each, so the relay check, the envelope and
// the filters all see the address the MTA is handed.

#include "engine/SMTPPath.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* argument;
    const char* recorded;  // nullptr: unreadable
    const char* domain = "";
    const char* parameters = "";
    bool sourceRoute = false;
    bool postmaster = false;
};

TEST(SMTPPathTest, AddressForms)
{
    const Case cases[] = {
        {"<s@c.example>", "<s@c.example>", "c.example"},
        {"s@c.example", "<s@c.example>", "c.example"},
        // One form of the domain for every comparison: lower case, the
        // trailing dot of an absolute name removed. The mail records the
        // domain's case as written.
        {"<S@C.Example>", "<S@C.Example>", "c.example"},
        {"<Alice.Smith@Example.ORG>", "<Alice.Smith@Example.ORG>", "example.org"},
        {"<u@evil.test.>", "<u@evil.test>", "evil.test"},
        {"u@EVIL.Test. SIZE=10", "<u@EVIL.Test>", "evil.test", "SIZE=10"},
        {"<@A.Example:u@D.Example.>", "<u@D.Example>", "d.example", "", true},
        {"<r@[IPv6:2001:DB8::1]>", "<r@[IPv6:2001:DB8::1]>", "[IPv6:2001:DB8::1]"},
        {"<u@evil.test..>", nullptr},
        {"<u@.>", nullptr},
        // A name with an empty label is no name.
        {"<u@a..b>", nullptr},
        {"<u@..b>", nullptr},
        {"<u@.b>", nullptr},
        {"u@a..b SIZE=10", nullptr},
        {"<@a..b:u@d.example>", nullptr},
        {"<>", "<>"},
        {"<> SIZE=10", "<>", "", "SIZE=10"},
        {"<s@c.example> SIZE=1000 BODY=8BITMIME", "<s@c.example>", "c.example", "SIZE=1000 BODY=8BITMIME"},
        {"s@c.example SIZE=1000", "<s@c.example>", "c.example", "SIZE=1000"},
        {"<s@c.example>\tSIZE=1000 ", "<s@c.example>", "c.example", "SIZE=1000"},
        {"<s@c.example> AUTH=<>", "<s@c.example>", "c.example", "AUTH=<>"},
        {"<s@c.example> ", "<s@c.example>", "c.example"},
        // A quoted local part is read whole, bare or bracketed.
        {"\"x y\"@evil.test", "<\"x y\"@evil.test>", "evil.test"},
        {"<\"x y\"@evil.test>", "<\"x y\"@evil.test>", "evil.test"},
        {"\"x y\"@evil.test SIZE=10", "<\"x y\"@evil.test>", "evil.test", "SIZE=10"},
        {"\"a>b\"@example.com", "<\"a>b\"@example.com>", "example.com"},
        {"<\"a>b\"@example.com>", "<\"a>b\"@example.com>", "example.com"},
        {"<\"<a@b.example>\"@example.com>", "<\"<a@b.example>\"@example.com>", "example.com"},
        {"<\"a\\\"b\"@example.com>", "<\"a\\\"b\"@example.com>", "example.com"},
        {"<\"a@b\"@example.com>", "<\"a@b\"@example.com>", "example.com"},
        {"<\"\"@example.com>", "<\"\"@example.com>", "example.com"},
        // A source route is read and left out of what the mail records.
        {"<@a.example,@b.example:u@d.example>", "<u@d.example>", "d.example", "", true},
        {"<@a.example:u@d.example>", "<u@d.example>", "d.example", "", true},
        {"<r@[192.0.2.1]>", "<r@[192.0.2.1]>", "[192.0.2.1]"},
        {"<r@[IPv6:2001:db8::1]>", "<r@[IPv6:2001:db8::1]>", "[IPv6:2001:db8::1]"},
        // Forms MTAs take although the grammar is stricter.
        {"<a..b.@mobile.example>", "<a..b.@mobile.example>", "mobile.example"},
        {"<j\xc3\xb6rg@b\xc3\xbc\x63her.example>", "<j\xc3\xb6rg@b\xc3\xbc\x63her.example>", "b\xc3\xbc\x63her.example"},
        {"<r@under_score.example>", "<r@under_score.example>", "under_score.example"},
        {"<a%b@c.example>", "<a%b@c.example>", "c.example"},
        // A local part alone: a local user, or the postmaster.
        {"<user>", "<user>"},
        {"user", "<user>"},
        {"<postmaster>", "<postmaster>", "", "", false, true},
        {"<PostMaster>", "<PostMaster>", "", "", false, true},
        {"POSTMASTER", "<POSTMASTER>", "", "", false, true},
        {"<postmaster> NOTIFY=NEVER", "<postmaster>", "", "NOTIFY=NEVER", false, true},
        {"<postmaster@local.example>", "<postmaster@local.example>", "local.example"},
        {"<\"postmaster\">", "<\"postmaster\">"},
        {"<postmasters>", "<postmasters>"},
        // Unreadable: the gateway answers 501 and relays nothing.
        {"", nullptr},
        {"<", nullptr},
        {">", nullptr},
        {"< >", nullptr},
        {"<s@c.example", nullptr},
        {"s@c.example>", nullptr},
        {"<<s@c.example>>", nullptr},
        {"\"x y@evil.test", nullptr},
        {"<\"x y@evil.test>", nullptr},
        {"x y@evil.test", nullptr},
        {"<x y@evil.test>", nullptr},
        {"<s@c.example> <t@d.example>", nullptr},
        {"<s@c.example>,<t@d.example>", nullptr},
        {"s@c.example t@d.example", nullptr},
        {"<s@c.example>x", nullptr},
        {"<s@c.example>SIZE=10", nullptr},
        {"<s@>", nullptr},
        {"s@", nullptr},
        {"<@c.example>", nullptr},
        {"@c.example", nullptr},
        {"<@a.example:user>", nullptr},
        {"<@a.example,b.example:u@d.example>", nullptr},
        {"<s@c.example@d.example>", nullptr},
        {"<s@[192.0.2.1>", nullptr},
        {"<s@[]>", nullptr},
        {"<s\x01t@c.example>", nullptr},
        {"<\"s\x01t\"@c.example>", nullptr},
        {"<\"s\\\x01t\"@c.example>", nullptr},
        {"<\"s\\", nullptr},
        {"<s(comment)@c.example>", nullptr},
        {"<s@c.example> SIZE=", nullptr},
        {"<s@c.example> =1", nullptr},
        {"<s@c.example> SIZE==1", nullptr},
        {"<s@c.example> -X=1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        const std::optional<SMTPPath> path = SMTPPath::Read(c.argument);
        if (c.recorded == nullptr) {
            EXPECT_FALSE(path.has_value()) << "read as " << path->Bracketed();
            continue;
        }
        ASSERT_TRUE(path.has_value());
        EXPECT_EQ(path->Bracketed(), c.recorded);
        EXPECT_EQ(path->GetDomain(), c.domain);
        EXPECT_EQ(path->GetParameters(), c.parameters);
        EXPECT_EQ(path->HasSourceRoute(), c.sourceRoute);
        EXPECT_EQ(path->IsPostmaster(), c.postmaster);
        EXPECT_EQ(path->IsNull(), std::string(c.recorded) == "<>");
    }
}

}  // namespace
