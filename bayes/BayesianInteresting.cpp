#include "bayes/BayesianInteresting.h"

#include "bayes/BayesianText.h"

#include <cmath>

BayesianInteresting::BayesianInteresting(const BayesianCorpus& corpus, int wordsToKeep, double threshold)
    : m_corpus(corpus), m_wordsToKeep(wordsToKeep), m_threshold(threshold)
{
}

void BayesianInteresting::AddWord(std::string_view word)
{
    if (word.size() < kMinimumWordLength || m_wordsToKeep <= 0) {
        return;
    }
    const BayesianWord record = m_corpus.GetWord(word);
    const double interest = record.GetInterest();
    // A full list whose last word is at least as interesting cannot take
    // the word: it would go in last and be dropped again.
    const bool full = m_words.size() >= static_cast<size_t>(m_wordsToKeep);
    if (full && m_words.back().second.GetInterest() >= interest) {
        return;
    }
    auto position = m_words.begin();
    for (; position != m_words.end(); ++position) {
        if (position->first == word) {
            return;
        }
        if (position->second.GetInterest() < interest) {
            break;
        }
    }
    m_words.emplace(position, std::string(word), record);
    if (m_words.size() > static_cast<size_t>(m_wordsToKeep)) {
        m_words.pop_back();
    }
}

void BayesianInteresting::AddText(std::string_view text)
{
    ForEachBayesianWord(text, [this](std::string_view word) { AddWord(word); });
}

double BayesianInteresting::Probability() const
{
    double spam = 1.0;
    double good = 1.0;
    for (const KeptWord& kept : m_words) {
        const double p = kept.second.GetProbability();
        spam *= p;
        good *= 1.0 - p;
    }
    if (spam + good > 0.0) {
        return spam / (spam + good);
    }
    // Both products fell below the smallest double (a very long list):
    // the same ratio from the sums of logarithms.
    double logRatio = 0.0;
    for (const KeptWord& kept : m_words) {
        const double p = kept.second.GetProbability();
        logRatio += std::log(1.0 - p) - std::log(p);
    }
    return 1.0 / (1.0 + std::exp(logRatio));
}

bool BayesianInteresting::isSpam() const
{
    return Probability() > m_threshold;
}
