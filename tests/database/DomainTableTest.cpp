#include "database/DomainTable.h"
#include "database/SQLiteException.h"
#include "tests/database/TestDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <thread>

using testing::Contains;
using testing::ElementsAre;
using testing::StartsWith;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

int DomainIdOf(const std::string& domain)
{
    const auto rows = QueryRows("select domain_id from domains where domain = " + SqlLite::Quote(domain));
    return rows.empty() ? 0 : std::stoi(rows.front());
}

}  // namespace

TEST(DomainTableTest, FindTakesTheOneFormAndFollowsWrites)
{
    TestDatabase database;
    EXPECT_EQ(DomainTable().Count(), 0u);
    EXPECT_EQ(DomainTable().Find("example.org"), 0);

    // Added on a web thread, found by the next lookup on a session thread.
    std::thread([] { DomainTable().New("example.org"); }).join();
    const int id = DomainIdOf("example.org");
    EXPECT_EQ(DomainTable().Find("example.org"), id);
    for (const char* form : {"Example.org", "EXAMPLE.ORG.", "example.org."}) {
        EXPECT_EQ(DomainTable().Find(form), id) << form << ": one domain in any form";
    }
    EXPECT_EQ(DomainTable().Find("example.org.."), 0);
    EXPECT_EQ(DomainTable().Find("mail.example.org"), 0);
    EXPECT_EQ(DomainTable().Find(""), 0);
    EXPECT_EQ(DomainTable().Count(), 1u);

    DomainTable().Update("example.net", id);
    EXPECT_EQ(DomainTable().Find("example.org"), 0);
    EXPECT_EQ(DomainTable().Find("example.net"), id);
    DomainTable().Delete(id);
    EXPECT_EQ(DomainTable().Find("example.net"), 0);
    EXPECT_EQ(DomainTable().Count(), 0u);
}

TEST(DomainTableTest, ListIsInIdOrder)
{
    TestDatabase database;
    for (const char* domain : {"zeta.org", "alpha.org", "mid.org"}) {
        DomainTable().New(domain);
    }
    const auto list = DomainTable().Ids();
    std::vector<std::string> domains;
    for (const auto& [id, domain] : list) {
        EXPECT_EQ(id, DomainIdOf(domain));
        domains.push_back(domain);
    }
    EXPECT_THAT(domains, ElementsAre("zeta.org", "alpha.org", "mid.org"));
}

TEST(DomainTableTest, ContainingAnswersQuotedJsonStrings)
{
    TestDatabase database;
    for (const char* domain : {"example.org", "EXAMPLE.net", "other.com", "odd\"name\\<x>.org", "o'hara.org"}) {
        DomainTable().New(domain);
    }
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"EX", "\"example.org\", \"example.net\""},   // LIKE ignores ASCII case
        {"other", "\"other.com\""},
        {"nothing", ""},
        {"o_h", "\"other.com\", \"o'hara.org\""},     // "_" is LIKE's one-character wildcard
        {"'hara", "\"o'hara.org\""},
        {"odd", "\"odd\\\"name\\\\\\u003cx\\u003e.org\""},
        {"", "\"example.org\", \"example.net\", \"other.com\", \"odd\\\"name\\\\\\u003cx\\u003e.org\", "
             "\"o'hara.org\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DomainTable().Containing(c.text), c.expected) << c.text;
    }
}

TEST(DomainTableTest, FailuresAreLoggedAndBuildsRetried)
{
    TestDatabase database;
    DomainTable().New("example.org");
    DomainTable().New("example.org");
    EXPECT_THAT(database.LogLines(), Contains(StartsWith("Error: DomainTable::New - failed - SQLite Error: ")));
    EXPECT_EQ(DomainTable().Ids().size(), 1u);

    DomainTable().Execute("alter table domains rename to hidden;");
    EXPECT_EQ(DomainTable().Containing("ex"), "");
    EXPECT_THAT(database.LogLines(), Contains(StartsWith("Error: DomainTable::Containing - failed - ")));
    DomainTable().New("example.net");
    EXPECT_GT(DomainTable().Find("example.org"), 0) << "the failed write moved nothing";
    DomainTable().Execute("alter table hidden rename to domains;");
    DomainTable().Delete(DomainIdOf("example.org"));
    EXPECT_EQ(DomainTable().Find("example.org"), 0) << "the writer published its delete";
    DomainTable().Execute("alter table domains rename to hidden;");
    DomainTable().Changed();
    DomainTable().Publish();
    EXPECT_THAT(database.LogLines(), Contains(StartsWith("Error: DomainTable::Publish - failed - ")));
    EXPECT_EQ(DomainTable().Count(), 0u) << "the copy published before stays";
    DomainTable().Execute("alter table hidden rename to domains;");
    DomainTable().Execute("insert into domains (domain) values ('example.com');");
    DomainTable().Publish();
    EXPECT_GT(DomainTable().Find("example.com"), 0) << "the failed build is tried again";
}
