#include "admin/mail/Bayesian.h"
#include "tests/database/TestDatabase.h"
#include "tests/support/HeldClock.h"

#include <chrono>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using testing::ElementsAreArray;

// A posted batch of corpus marks goes in bounded transactions: whole when
// nothing stops it; a stop between two of them keeps the committed marks
// and nothing after them.
TEST(BayesianBatchTest, ABatchStopsOnlyBetweenTransactionsAndKeepsWhatWasCommitted)
{
    struct Case {
        const char* name;
        int stopAtAsk;  // the stop is asked from this question on; 0: never
        size_t stored;
    };
    const Case cases[] = {
        {"whole, in three transactions", 0, 7},
        {"stopped before the second transaction", 2, 3},
        {"stopped before the first", 1, 0},
    };
    testsupport::TestDatabase database;
    std::string batch;
    for (int id = 1; id <= 7; ++id) {
        batch += std::string(id == 1 ? "" : "&") + "k=" + std::to_string(id) + "&c=1&s=1";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::QueryRows("delete from bayesian;");
        for (int id = 1; id <= 7; ++id) {
            testsupport::QueryRows("insert into bayesian (bayesian_id, email_from, email_subject, email_body, spam) "
                                   "values (" + std::to_string(id) + ", 'a@b.test', 'mail-" + std::to_string(id) +
                                   "', 'body', 0);");
        }
        // The clock stands still: only the row bound ends a transaction,
        // however slowly a busy machine runs it.
        const testsupport::HeldClock clock;
        int asks = 0;
        const Bayesian::BatchOutcome outcome = Bayesian::ProcessPostMessage(
            batch, [&] { return c.stopAtAsk > 0 && ++asks >= c.stopAtAsk; }, {3, std::chrono::milliseconds(1000)});
        EXPECT_EQ(outcome.changes, 7U);
        EXPECT_EQ(outcome.stored, c.stored);
        EXPECT_EQ(outcome.stopped, c.stopAtAsk > 0);
        EXPECT_FALSE(outcome.failed);
        std::vector<std::string> expected;
        for (size_t id = 1; id <= 7; ++id) {
            expected.push_back(std::to_string(id) + "|" + (id <= c.stored ? "1" : "0"));
        }
        EXPECT_THAT(testsupport::QueryRows("select bayesian_id, spam from bayesian order by bayesian_id;"),
                    ElementsAreArray(expected));
    }
}
