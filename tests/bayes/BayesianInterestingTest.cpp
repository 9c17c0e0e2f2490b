#include "bayes/BayesianInteresting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

using testing::ElementsAre;
using testing::ElementsAreArray;

namespace {

constexpr int kKept = 30;
constexpr double kThreshold = 0.9;

std::vector<std::string> KeptWords(const BayesianInteresting& judgement)
{
    std::vector<std::string> words;
    for (const auto& kept : judgement.GetWords()) {
        words.push_back(kept.first);
    }
    return words;
}

// Spam words get 0.99, good words 0.01, words in both 0.5.
class BayesianInterestingTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_corpus.TrainSpam("viagra casino lottery winner prize both");
        m_corpus.TrainGood("meeting agenda minutes invoice report both");
        m_corpus.UpdateProbabilities();
    }

    BayesianCorpus m_corpus;
};

}  // namespace

TEST_F(BayesianInterestingTest, TextWithoutUsableWordsIsUndecided)
{
    const char* texts[] = {"", "   \r\n", "a an to of is", "(!) ... ,,"};
    for (const char* text : texts) {
        BayesianInteresting judgement(m_corpus, kKept, kThreshold);
        judgement.AddText(text);
        EXPECT_TRUE(judgement.GetWords().empty()) << text;
        EXPECT_DOUBLE_EQ(judgement.Probability(), 0.5) << text;
        EXPECT_FALSE(judgement.isSpam()) << text;
    }
}

TEST_F(BayesianInterestingTest, UnknownWordsLeanTowardsGood)
{
    const std::string longWord(41, 'z');
    BayesianInteresting judgement(m_corpus, kKept, kThreshold);
    judgement.AddText("completely unfamiliar vocabulary " + longWord);
    EXPECT_THAT(KeptWords(judgement), ElementsAre("completely", "unfamiliar", "vocabulary", longWord))
        << "a word too long to train still counts when judged";
    EXPECT_DOUBLE_EQ(judgement.GetWords().back().second.GetProbability(), 0.4);
    EXPECT_LT(judgement.Probability(), 0.5);
    EXPECT_FALSE(judgement.isSpam());
    EXPECT_EQ(m_corpus.Size(), 11u) << "judging adds nothing to the corpus";
}

TEST_F(BayesianInterestingTest, KeepsTheMostInterestingWordsFirstAndEachOnce)
{
    BayesianInteresting judgement(m_corpus, kKept, kThreshold);
    judgement.AddText("Hello both, unknown CASINO meeting casino, Viagra agenda");
    // Interest 0.49 (casino, meeting, viagra, agenda) in the order
    // offered, then 0.1 (hello, unknown), then 0 (both).
    EXPECT_THAT(KeptWords(judgement),
                ElementsAre("casino", "meeting", "viagra", "agenda", "hello", "unknown", "both"));
}

TEST_F(BayesianInterestingTest, KeepsOnlyTheFirstOfEquallyInterestingWordsBeyondTheLimit)
{
    std::vector<std::string> offered;
    BayesianInteresting judgement(m_corpus, kKept, kThreshold);
    for (int i = 0; i < kKept + 1; ++i) {
        offered.push_back("word" + std::to_string(i));
        judgement.AddWord(offered.back());
    }
    offered.pop_back();
    EXPECT_THAT(KeptWords(judgement), ElementsAreArray(offered));

    // A more interesting word pushes out the last one.
    judgement.AddWord("lottery");
    ASSERT_EQ(judgement.GetWords().size(), static_cast<size_t>(kKept));
    EXPECT_EQ(judgement.GetWords().front().first, "lottery");
    EXPECT_EQ(judgement.GetWords().back().first, "word28");
}

TEST_F(BayesianInterestingTest, ShortWordsAreNeverKept)
{
    BayesianInteresting judgement(m_corpus, kKept, kThreshold);
    judgement.AddWord("");
    judgement.AddWord("ab");
    judgement.AddWord("abc");
    EXPECT_THAT(KeptWords(judgement), ElementsAre("abc"));
}

TEST_F(BayesianInterestingTest, CombinesTheKeptProbabilities)
{
    struct Case {
        const char* text;
        double probability;
    };
    // With 0.99 and 0.01 words, each spam word cancels one good word.
    const Case cases[] = {
        {"viagra", 0.99},
        {"viagra casino", 0.99 * 0.99 / (0.99 * 0.99 + 0.01 * 0.01)},
        {"viagra meeting", 0.5},
        {"meeting", 0.01},
        {"viagra unknown", 0.99 * 0.4 / (0.99 * 0.4 + 0.01 * 0.6)},
    };
    for (const Case& c : cases) {
        BayesianInteresting judgement(m_corpus, kKept, kThreshold);
        judgement.AddText(c.text);
        EXPECT_NEAR(judgement.Probability(), c.probability, 1e-12) << c.text;
    }
}

TEST_F(BayesianInterestingTest, SpamOnlyAboveTheThreshold)
{
    struct Case {
        const char* text;
        bool spam;
    };
    const Case cases[] = {
        {"Congratulations winner: claim your lottery prize", true},
        {"viagra casino meeting", true},
        {"viagra casino meeting agenda", false},
        {"minutes of the meeting", false},
        {"viagra", true},
    };
    for (const Case& c : cases) {
        BayesianInteresting judgement(m_corpus, kKept, kThreshold);
        judgement.AddText(c.text);
        EXPECT_EQ(judgement.isSpam(), c.spam) << c.text;
    }

    // A probability equal to the threshold is not spam.
    BayesianInteresting probe(m_corpus, kKept, kThreshold);
    probe.AddText("viagra unknown");
    const double p = probe.Probability();
    BayesianInteresting atThreshold(m_corpus, kKept, p);
    atThreshold.AddText("viagra unknown");
    EXPECT_FALSE(atThreshold.isSpam());
    BayesianInteresting justBelow(m_corpus, kKept, std::nextafter(p, 0.0));
    justBelow.AddText("viagra unknown");
    EXPECT_TRUE(justBelow.isSpam());
}

TEST_F(BayesianInterestingTest, LongListsStayFinite)
{
    std::string text;
    for (int i = 0; i < 400; ++i) {
        text += "spamword" + std::to_string(i) + " goodword" + std::to_string(i) + " ";
    }
    BayesianCorpus corpus;
    for (int i = 0; i < 400; ++i) {
        corpus.TrainSpam("spamword" + std::to_string(i));
        corpus.TrainGood("goodword" + std::to_string(i));
    }
    corpus.TrainSpam("spamword0");
    corpus.UpdateProbabilities();
    BayesianInteresting judgement(corpus, 1000, kThreshold);
    judgement.AddText(text);
    ASSERT_EQ(judgement.GetWords().size(), 800u);
    EXPECT_NEAR(judgement.Probability(), 0.5, 0.01);
    EXPECT_FALSE(judgement.isSpam());
}
