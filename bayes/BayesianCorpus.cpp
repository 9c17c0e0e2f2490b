#include "bayes/BayesianCorpus.h"

#include "bayes/BayesianText.h"

void BayesianCorpus::Clear()
{
    m_words.clear();
    m_spamWords = 0;
    m_goodWords = 0;
}

void BayesianCorpus::AddSpamWord(std::string_view word)
{
    AddWord(word, WordClass::kSpam);
}

void BayesianCorpus::AddGoodWord(std::string_view word)
{
    AddWord(word, WordClass::kGood);
}

void BayesianCorpus::AddWord(std::string_view word, WordClass wordClass)
{
    if (word.size() < kMinimumWordLength || word.size() > kMaximumWordLength) {
        return;
    }
    auto found = m_words.find(word);
    if (found == m_words.end()) {
        found = m_words.emplace(std::string(word), BayesianWord()).first;
    }
    BayesianWord& record = found->second;
    if (wordClass == WordClass::kSpam) {
        if (record.GetSpamCount() == 0) {
            ++m_spamWords;
        }
        record.AddSpam();
    } else {
        if (record.GetGoodCount() == 0) {
            ++m_goodWords;
        }
        record.AddGood();
    }
}

void BayesianCorpus::TrainSpam(std::string_view text)
{
    ForEachBayesianWord(text, [this](std::string_view word) { AddSpamWord(word); });
}

void BayesianCorpus::TrainGood(std::string_view text)
{
    ForEachBayesianWord(text, [this](std::string_view word) { AddGoodWord(word); });
}

void BayesianCorpus::UpdateProbabilities()
{
    for (auto& [word, record] : m_words) {
        record.ComputeProbability(m_spamWords, m_goodWords);
    }
}

BayesianWord BayesianCorpus::GetWord(std::string_view word) const
{
    const auto found = m_words.find(word);
    return found != m_words.end() ? found->second : BayesianWord();
}
