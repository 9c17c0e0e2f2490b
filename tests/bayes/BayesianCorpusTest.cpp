#include "bayes/BayesianCorpus.h"

#include <gtest/gtest.h>

#include <string>

TEST(BayesianCorpusTest, TrainingCountsEveryOccurrenceAndEachDistinctWordOnce)
{
    BayesianCorpus corpus;
    corpus.TrainSpam("Offer offer OFFER. cheap, Cheap");
    corpus.TrainSpam("offer again");
    corpus.TrainGood("Meeting about the offer");

    EXPECT_EQ(corpus.GetWord("offer").GetSpamCount(), 4);
    EXPECT_EQ(corpus.GetWord("offer").GetGoodCount(), 1);
    EXPECT_EQ(corpus.GetWord("cheap").GetSpamCount(), 2);
    EXPECT_EQ(corpus.GetWord("meeting").GetGoodCount(), 1);
    EXPECT_EQ(corpus.GetSpamWordCount(), 3) << "offer, cheap, again";
    EXPECT_EQ(corpus.GetGoodWordCount(), 4) << "meeting, about, the, offer";
    EXPECT_EQ(corpus.Size(), 6u);
}

TEST(BayesianCorpusTest, OnlyWordsOfThreeToFortyBytesAreTrained)
{
    const std::string forty(40, 'x');
    const std::string fortyOne(41, 'y');
    BayesianCorpus corpus;
    corpus.TrainSpam("a ab abc " + forty + " " + fortyOne + " ...ab!!");
    EXPECT_EQ(corpus.GetWord("ab").GetSpamCount(), 0);
    EXPECT_EQ(corpus.GetWord("abc").GetSpamCount(), 1);
    EXPECT_EQ(corpus.GetWord(forty).GetSpamCount(), 1);
    EXPECT_EQ(corpus.GetWord(fortyOne).GetSpamCount(), 0);
    EXPECT_EQ(corpus.GetSpamWordCount(), 2);
    EXPECT_EQ(corpus.Size(), 2u);

    corpus.AddGoodWord("ab");
    corpus.AddGoodWord(fortyOne);
    EXPECT_EQ(corpus.GetGoodWordCount(), 0);
}

TEST(BayesianCorpusTest, ProbabilitiesAreComputedOnlyByUpdate)
{
    BayesianCorpus corpus;
    // One spam mail whose only word occurs twice, one good mail with
    // another word.
    corpus.TrainSpam("Money money");
    corpus.TrainGood("lunch");
    EXPECT_DOUBLE_EQ(corpus.GetWord("money").GetProbability(), 0.4);

    corpus.UpdateProbabilities();
    const BayesianWord money = corpus.GetWord("money");
    EXPECT_EQ(money.GetSpamCount(), 2);
    EXPECT_EQ(corpus.GetSpamWordCount(), 1);
    EXPECT_DOUBLE_EQ(money.GetSpamFrequency(), 2.0);
    EXPECT_DOUBLE_EQ(money.GetProbability(), 0.99);
    EXPECT_DOUBLE_EQ(corpus.GetWord("lunch").GetProbability(), 0.01);
}

TEST(BayesianCorpusTest, CorpusOfOneClassJudgesNothing)
{
    BayesianCorpus corpus;
    corpus.TrainSpam("viagra casino lottery");
    corpus.UpdateProbabilities();
    EXPECT_DOUBLE_EQ(corpus.GetWord("casino").GetProbability(), 0.4);

    corpus.TrainGood("minutes");
    corpus.UpdateProbabilities();
    EXPECT_DOUBLE_EQ(corpus.GetWord("casino").GetProbability(), 0.99);
    EXPECT_DOUBLE_EQ(corpus.GetWord("minutes").GetProbability(), 0.01);
}

TEST(BayesianCorpusTest, LookupsDoNotGrowTheCorpus)
{
    BayesianCorpus corpus;
    corpus.TrainGood("agenda");
    const BayesianWord unknown = corpus.GetWord("neverseen");
    EXPECT_DOUBLE_EQ(unknown.GetProbability(), 0.4);
    EXPECT_EQ(unknown.GetSpamCount() + unknown.GetGoodCount(), 0);
    EXPECT_EQ(corpus.Size(), 1u);
}

TEST(BayesianCorpusTest, ClearForgetsWordsAndCounts)
{
    BayesianCorpus corpus;
    corpus.TrainSpam("winner prize");
    corpus.TrainGood("report");
    corpus.Clear();
    EXPECT_EQ(corpus.Size(), 0u);
    EXPECT_EQ(corpus.GetSpamWordCount(), 0);
    EXPECT_EQ(corpus.GetGoodWordCount(), 0);

    corpus.TrainSpam("winner");
    EXPECT_EQ(corpus.GetWord("winner").GetSpamCount(), 1);
    EXPECT_EQ(corpus.GetSpamWordCount(), 1);
}

TEST(BayesianCorpusTest, ANewCorpusKnowsNoWord)
{
    const BayesianCorpus corpus;
    EXPECT_EQ(corpus.Size(), 0u);
    EXPECT_DOUBLE_EQ(corpus.GetWord("winner").GetProbability(), BayesianWord::kUnknownProbability);
}
