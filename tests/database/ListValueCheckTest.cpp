// The one check of each list the administrator keeps, which every writer
// of its rows applies: the characters a value may hold, wildcards while
// use_wildcards is 1, a domain without an empty label, and the white list's
// refusal of the local domains, in any letter case, while
// use_check_domains_white_listing is 1.

#include "database/DomainTable.h"
#include "database/ListValueCheck.h"
#include "framework/Config.h"
#include "tests/database/TestDatabase.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using List = ListValueCheck::List;
using Verdict = ListValueCheck::Verdict;

class ListValueCheckTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(DomainTable().New("local.test")); }
    void TearDown() override
    {
        Config::Set("use_wildcards", "");
        Config::Set("use_check_domains_white_listing", "");
    }

    testsupport::TestDatabase m_database;
};

TEST_F(ListValueCheckTest, EachListTakesWhatItsPageTakes)
{
    struct Case {
        const char* value;
        Verdict white;
        Verdict black;  // the bypass list's too
        Verdict domains;
    };
    constexpr Verdict kTaken = Verdict::kTaken;
    constexpr Verdict kInvalid = Verdict::kInvalid;
    constexpr Verdict kOwn = Verdict::kOwnDomain;
    const Case cases[] = {
        {"a@remote.test", kTaken, kTaken, kTaken},
        {"remote.test", kTaken, kTaken, kTaken},
        {"*@remote.test", kTaken, kTaken, kTaken},
        {"boss@local.test", kOwn, kTaken, kTaken},
        {"Boss@LOCAL.Test", kOwn, kTaken, kTaken},
        {"boss@local.test.", kOwn, kTaken, kTaken},
        {"local.test", kOwn, kTaken, kTaken},
        {"*@local.test", kOwn, kTaken, kTaken},
        // Not a local domain: only its end is.
        {"boss@sub.local.test", kTaken, kTaken, kTaken},
        {"", kInvalid, kInvalid, kInvalid},
        {"a b@remote.test", kInvalid, kInvalid, kInvalid},
        {"\"a b\"@remote.test", kInvalid, kInvalid, kInvalid},
        {"a@remote..test", kInvalid, kInvalid, kInvalid},
        {"a@remote.test..", kInvalid, kInvalid, kInvalid},
        {"a..b", kInvalid, kInvalid, kInvalid},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ListValueCheck::Check(List::kWhiteListing, c.value), c.white);
        EXPECT_EQ(ListValueCheck::Check(List::kBlackListing, c.value), c.black);
        EXPECT_EQ(ListValueCheck::Check(List::kBypass, c.value), c.black);
        EXPECT_EQ(ListValueCheck::Check(List::kDomains, c.value), c.domains);
    }
}

TEST_F(ListValueCheckTest, TheSettingsDecideWildcardsAndTheOwnDomains)
{
    Config::Set("use_check_domains_white_listing", "0");
    EXPECT_EQ(ListValueCheck::Check(List::kWhiteListing, "boss@Local.Test"), Verdict::kTaken);
    Config::Set("use_check_domains_white_listing", "1");
    EXPECT_EQ(ListValueCheck::Check(List::kWhiteListing, "boss@Local.Test"), Verdict::kOwnDomain);

    Config::Set("use_wildcards", "0");
    for (const List list : {List::kWhiteListing, List::kBlackListing, List::kBypass, List::kDomains}) {
        EXPECT_EQ(ListValueCheck::Check(list, "*@remote.test"), Verdict::kInvalid);
        EXPECT_EQ(ListValueCheck::Check(list, "remote.test"), Verdict::kTaken);
    }
}

}  // namespace

// A white-list value that would white-list a sender of a local domain is
// refused, whatever its form: a pattern that matches such an address, or,
// while use_wildcards is 0 (a value matches as a piece of the sender), a
// piece that reaches into the domain. The match itself never passes such a
// sender (IsOwnSender), also for a row written before its domain was local.
TEST_F(ListValueCheckTest, NoWhiteListValueMayMatchALocalSender)
{
    ASSERT_TRUE(DomainTable().New("example.org"));
    struct Case {
        const char* value;
        const char* wildcards;
        Verdict white;
    };
    const Case cases[] = {
        {"*@*l.test", "1", Verdict::kOwnDomain},
        {"*@*", "1", Verdict::kOwnDomain},
        {"*", "1", Verdict::kOwnDomain},
        {"boss@local.test*", "1", Verdict::kOwnDomain},
        {"boss@local.tes?", "1", Verdict::kOwnDomain},
        {"*@example.org", "1", Verdict::kOwnDomain},
        {"*@remote.test", "1", Verdict::kTaken},
        {"boss@*.remote.test", "1", Verdict::kTaken},
        {"@example.or", "0", Verdict::kOwnDomain},
        {"boss@exam", "0", Verdict::kOwnDomain},
        {"ample.org", "0", Verdict::kOwnDomain},
        {"@remote.test", "0", Verdict::kTaken},
        {"boss@remote.test", "0", Verdict::kTaken},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        Config::Set("use_wildcards", c.wildcards);
        EXPECT_EQ(ListValueCheck::Check(List::kWhiteListing, c.value), c.white);
        EXPECT_EQ(ListValueCheck::Check(List::kBlackListing, c.value), Verdict::kTaken);
    }
    Config::Set("use_check_domains_white_listing", "0");
    Config::Set("use_wildcards", "1");
    EXPECT_EQ(ListValueCheck::Check(List::kWhiteListing, "*@*l.test"), Verdict::kTaken);
}

TEST_F(ListValueCheckTest, ASenderOfALocalDomainIsOwnWhileTheSettingIsOn)
{
    EXPECT_TRUE(ListValueCheck::IsOwnSender("boss@local.test"));
    EXPECT_TRUE(ListValueCheck::IsOwnSender("boss@LOCAL.test."));
    EXPECT_FALSE(ListValueCheck::IsOwnSender("boss@sub.local.test"));
    EXPECT_FALSE(ListValueCheck::IsOwnSender("local.test"));
    EXPECT_FALSE(ListValueCheck::IsOwnSender(""));
    EXPECT_FALSE(ListValueCheck::IsOwnSender("boss@d3.test"));
    ASSERT_TRUE(DomainTable().New("d3.test"));
    EXPECT_TRUE(ListValueCheck::IsOwnSender("boss@d3.test"));
    Config::Set("use_check_domains_white_listing", "0");
    EXPECT_FALSE(ListValueCheck::IsOwnSender("boss@local.test"));
}
