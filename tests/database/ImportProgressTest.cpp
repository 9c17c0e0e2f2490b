#include "database/ImportProgress.h"
#include "database/ZarnDatabase.h"
#include "tests/database/TestDatabase.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::QueryRows;
using testsupport::TestDatabase;

namespace {

const ImportProgress::Import kImport{"rules.xml", "the custom black filters", "rules"};

std::vector<std::string> Records()
{
    return QueryRows("select value from configure where name like 'import^_under^_way:%' escape '^';");
}

// Records done rows in a transaction of the import, as its batches do.
void Commit(ImportProgress& progress, size_t done)
{
    ZarnDatabase database;
    database.RunInTransaction([&] { progress.Record(done); });
}

}  // namespace

// A program killed after an import's transaction finds at its next start
// what that transaction committed: rows short of the whole are a stopped
// import, named with its file, its list and what its rows are; the
// transaction of the last rows took the record with it.
TEST(ImportProgressTest, TheRecordSaysWhatACommitLeftAndGoesWithTheLastRows)
{
    struct Case {
        const char* name;
        size_t committed;
        std::vector<std::string> stopped;
    };
    const std::vector<Case> cases = {
        {"none yet", 0,
         {"The import of rules.xml into the custom black filters stopped at 0 of 3 rules: the program ended during "
          "it. The rules stored stay in the list; import the file again to add the rest."}},
        {"some", 2,
         {"The import of rules.xml into the custom black filters stopped at 2 of 3 rules: the program ended during "
          "it. The rules stored stay in the list; import the file again to add the rest."}},
        {"all", 3, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase database;
        ImportProgress progress(kImport, 3);
        if (c.committed > 0) {
            Commit(progress, c.committed);
        }
        EXPECT_EQ(Records().size(), c.stopped.size());
        // What the next start reads while the import stands where the kill
        // left it.
        std::vector<std::string> described;
        for (const ImportProgress::Stopped& stopped : ImportProgress::TakeStopped()) {
            described.push_back(ImportProgress::Describe(stopped));
        }
        EXPECT_EQ(described, c.stopped);
        EXPECT_THAT(Records(), IsEmpty());
    }
}

TEST(ImportProgressTest, AnImportEndedInOrderLeavesNoRecordAndAnEmptyOneNoneAtAll)
{
    TestDatabase database;
    {
        ImportProgress progress(kImport, 3);
        Commit(progress, 1);
        EXPECT_EQ(Records().size(), 1u);
    }
    EXPECT_THAT(Records(), IsEmpty());
    const ImportProgress nothing(kImport, 0);
    EXPECT_THAT(Records(), IsEmpty());
}

// A record names what it can: an upload without a file name names the list
// alone; a record of an older version holds the list's file name and counts
// values; one whose rows were all committed is no stopped import.
TEST(ImportProgressTest, RecordsAreDescribedWithWhatTheyName)
{
    TestDatabase database;
    ZarnDatabase writer;
    writer.Execute(
        "insert into configure (group_id, name, value) values "
        "(8, 'import_under_way:91', 'BlackListing.xml' || char(9) || '33292' || char(9) || '100000'), "
        "(8, 'import_under_way:92', 'BlackListing.xml' || char(9) || '100000' || char(9) || '100000'), "
        "(8, 'import_under_way:93', '' || char(9) || '4' || char(9) || '9' || char(9) || 'the bypass list' || "
        "char(9) || 'values'), "
        "(8, 'import_under_way:94', 'garbled');");
    std::vector<std::string> described;
    for (const ImportProgress::Stopped& stopped : ImportProgress::TakeStopped()) {
        described.push_back(ImportProgress::Describe(stopped));
    }
    EXPECT_THAT(described,
                ElementsAre("The BlackListing.xml import stopped at 33292 of 100000 values: the program ended during "
                            "it. The values stored stay in the list; import the file again to add the rest.",
                            "The import into the bypass list stopped at 4 of 9 values: the program ended during it. "
                            "The values stored stay in the list; import the file again to add the rest."));
    EXPECT_THAT(Records(), IsEmpty());
}
