// Trains the filter on part of a small labelled set of mails and judges the
// rest with the settings the corpus table uses (30 words, threshold 0.9).

#include "bayes/BayesianCorpus.h"
#include "bayes/BayesianInteresting.h"
#include "tests/support/TextFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kTrainedPerClass = 10;
constexpr int kMailsPerClass = 16;
constexpr int kAccuracyKept = 30;
constexpr double kAccuracyThreshold = 0.9;

std::string MailPath(const char* label, int number)
{
    char name[16];
    std::snprintf(name, sizeof name, "%02d.eml", number);
    return std::string(ZARN_TEST_DATA_DIR) + "/bayes/" + label + "/" + name;
}

std::string ReadMail(const char* label, int number)
{
    const std::string text = testsupport::ReadFile(MailPath(label, number));
    if (text.empty()) {
        ADD_FAILURE() << "missing test mail " << MailPath(label, number);
    }
    return text;
}

struct Verdict {
    std::string name;
    double probability = 0.0;
    bool spam = false;
};

class BayesianAccuracyTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (int i = 1; i <= kTrainedPerClass; ++i) {
            m_corpus.TrainSpam(ReadMail("spam", i));
            m_corpus.TrainGood(ReadMail("good", i));
        }
        m_corpus.UpdateProbabilities();
    }

    std::vector<Verdict> Judge(const char* label) const
    {
        std::vector<Verdict> verdicts;
        for (int i = kTrainedPerClass + 1; i <= kMailsPerClass; ++i) {
            BayesianInteresting judgement(m_corpus, kAccuracyKept, kAccuracyThreshold);
            judgement.AddText(ReadMail(label, i));
            verdicts.push_back({MailPath(label, i), judgement.Probability(), judgement.isSpam()});
        }
        return verdicts;
    }

    BayesianCorpus m_corpus;
};

}  // namespace

TEST_F(BayesianAccuracyTest, SeparatesUnseenSpamFromUnseenGoodMail)
{
    const size_t trainedWords = m_corpus.Size();
    const std::vector<Verdict> spam = Judge("spam");
    const std::vector<Verdict> good = Judge("good");

    for (const Verdict& verdict : spam) {
        EXPECT_TRUE(verdict.spam) << verdict.name << " P=" << verdict.probability;
    }
    for (const Verdict& verdict : good) {
        EXPECT_FALSE(verdict.spam) << verdict.name << " P=" << verdict.probability;
    }
    const auto byProbability = [](const Verdict& a, const Verdict& b) { return a.probability < b.probability; };
    const double lowestSpam = std::min_element(spam.begin(), spam.end(), byProbability)->probability;
    const double highestGood = std::max_element(good.begin(), good.end(), byProbability)->probability;
    EXPECT_LT(highestGood, 0.5);
    EXPECT_GT(lowestSpam, highestGood);
    EXPECT_EQ(m_corpus.Size(), trainedWords) << "judging adds nothing to the corpus";
}

TEST_F(BayesianAccuracyTest, SwappedLabelsSwapTheVerdicts)
{
    // Trained the wrong way round, the same mails are judged the other way:
    // the verdicts come from the training, not from the mails' shape.
    m_corpus.Clear();
    for (int i = 1; i <= kTrainedPerClass; ++i) {
        m_corpus.TrainGood(ReadMail("spam", i));
        m_corpus.TrainSpam(ReadMail("good", i));
    }
    m_corpus.UpdateProbabilities();
    for (const Verdict& verdict : Judge("spam")) {
        EXPECT_FALSE(verdict.spam) << verdict.name << " P=" << verdict.probability;
    }
    for (const Verdict& verdict : Judge("good")) {
        EXPECT_TRUE(verdict.spam) << verdict.name << " P=" << verdict.probability;
    }
}
