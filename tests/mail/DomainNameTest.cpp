// The one form of a list value, which the writers store, the loaders read
// older rows into and the mail side looks addresses up in; and which values
// a list may hold at all.

#include "mail/DomainName.h"

#include <gtest/gtest.h>

namespace {

TEST(DomainNameTest, AListValueReachesItsFormInOneStep)
{
    struct Case {
        const char* value;
        const char* form;
    };
    const Case cases[] = {
        // The mail side reads the whole address in lower case.
        {"Imp@Imp.Example.", "imp@imp.example"},
        {"IMP@IMP.EXAMPLE", "imp@imp.example"},
        {"Evil2@caps2.example", "evil2@caps2.example"},
        {"imp@imp.example", "imp@imp.example"},
        // Patterns and bare domains alike; only A to Z change.
        {"*@Page.Test.", "*@page.test"},
        {"?x*@*.Example", "?x*@*.example"},
        {"Example.ORG.", "example.org"},
        {".Sub.Example.", ".sub.example"},
        {"@Example.org", "@example.org"},
        {"\xC3\x89T\xC3\x89@x.org", "\xC3\x89t\xC3\x89@x.org"},
        // Only the domain loses its trailing dot, the last "@" starts it.
        {"a.@b.", "a.@b"},
        {"\"a@b\"@C.D.", "\"a@b\"@c.d"},
        {"x@.", "x@"},
        {"x@", "x@"},
        {"", ""},
        // Two dots end no name written absolute: kept as written.
        {"x@b..", "x@b.."},
        {"x@B...", "x@b..."},
        {"b..", "b.."},
    };
    for (const Case& c : cases) {
        const std::string form = DomainName::OfListValue(c.value);
        EXPECT_EQ(form, c.form) << c.value;
        EXPECT_EQ(DomainName::OfListValue(form), form) << "the form of a form: " << c.value;
    }
}

TEST(DomainNameTest, AListHoldsNoDomainWithAnEmptyLabel)
{
    struct Case {
        const char* value;
        bool storable;
    };
    const Case cases[] = {
        {"imp@imp.example", true},
        {"Imp@Imp.Example.", true},
        {"*@*.example", true},
        {"example.org.", true},
        {".example.org", true},
        {"@example.org", true},
        {"john", true},
        {"a..b@x.org", true},
        {"x@b..", false},
        {"x@b...", false},
        {"x@a..b", false},
        {"*@b..", false},
        {"b..", false},
        {"a..b", false},
        {"x@..", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DomainName::IsListValue(c.value), c.storable) << c.value;
        // What may be stored keeps that right in its form.
        if (c.storable) {
            EXPECT_TRUE(DomainName::IsListValue(DomainName::OfListValue(c.value))) << c.value;
        }
    }
}

// A setting's host meets the stored one in the same form, and the form of
// a form is itself: a name ending in two dots keeps them.
TEST(DomainNameTest, AHostReachesItsFormInOneStep)
{
    struct Case {
        const char* host;
        const char* form;
    };
    const Case cases[] = {
        {"Mail.Example.ORG.", "mail.example.org"},
        {"mail.example.org", "mail.example.org"},
        {"127.0.0.1", "127.0.0.1"},
        {"a.", "a"},
        {"a..", "a.."},
        {"A...", "a..."},
        {".", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        const std::string form = DomainName::OfHost(c.host);
        EXPECT_EQ(form, c.form) << c.host;
        EXPECT_EQ(DomainName::OfHost(form), form) << "the form of a form: " << c.host;
    }
}

}  // namespace
