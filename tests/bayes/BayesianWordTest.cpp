#include "bayes/BayesianWord.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(BayesianWordTest, NewWordReadsAsUnknown)
{
    const BayesianWord word;
    EXPECT_DOUBLE_EQ(word.GetProbability(), 0.4);
    EXPECT_DOUBLE_EQ(word.GetInterest(), 0.1);
    EXPECT_EQ(word.GetSpamCount(), 0);
    EXPECT_EQ(word.GetGoodCount(), 0);
}

TEST(BayesianWordTest, ProbabilityComparesTheClassFrequenciesWithinTheClamps)
{
    struct Case {
        int spamCount;
        int goodCount;
        int spamWords;
        int goodWords;
        double spamFrequency;
        double goodFrequency;
        double probability;
    };
    const Case cases[] = {
        {1, 1, 1, 1, 1.0, 1.0, 0.5},
        {1, 1, 2, 1, 0.5, 1.0, 1.0 / 3.0},
        {3, 1, 10, 2, 0.3, 0.5, 0.375},
        // Seen in one class only: the clamps.
        {2, 0, 1, 1, 2.0, 0.0, 0.99},
        {0, 1, 1, 1, 0.0, 1.0, 0.01},
        {100, 1, 1, 1000, 100.0, 0.001, 0.99},
        {1, 100, 1000, 1, 0.001, 100.0, 0.01},
        // Both counts zero.
        {0, 0, 5, 5, 0.0, 0.0, 0.01},
        // A class without words yet: nothing to compare against, no
        // division by zero.
        {5, 0, 5, 0, 1.0, 0.0, 0.4},
        {0, 5, 0, 5, 0.0, 1.0, 0.4},
        {0, 0, 0, 0, 0.0, 0.0, 0.4},
    };
    for (const Case& c : cases) {
        BayesianWord word(c.spamCount, c.goodCount);
        word.ComputeProbability(c.spamWords, c.goodWords);
        SCOPED_TRACE(testing::Message() << c.spamCount << "/" << c.spamWords << " spam, " << c.goodCount << "/"
                                        << c.goodWords << " good");
        EXPECT_DOUBLE_EQ(word.GetSpamFrequency(), c.spamFrequency);
        EXPECT_DOUBLE_EQ(word.GetGoodFrequency(), c.goodFrequency);
        EXPECT_DOUBLE_EQ(word.GetProbability(), c.probability);
        EXPECT_DOUBLE_EQ(word.GetInterest(), std::fabs(0.5 - c.probability));
    }
}

TEST(BayesianWordTest, RecomputingFollowsTheNewCounts)
{
    BayesianWord word;
    word.AddSpam();
    word.AddGood();
    word.ComputeProbability(1, 1);
    EXPECT_DOUBLE_EQ(word.GetProbability(), 0.5);
    word.AddSpam();
    word.AddSpam();
    EXPECT_DOUBLE_EQ(word.GetProbability(), 0.5) << "counting alone does not recompute";
    word.ComputeProbability(2, 2);
    EXPECT_DOUBLE_EQ(word.GetProbability(), 0.75);
}
