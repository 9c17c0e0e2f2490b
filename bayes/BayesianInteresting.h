#pragma once
// The judgement of one mail: the words of its text that say most about it
// (those whose probability lies farthest from 0.5), combined into one spam
// probability that is compared with a threshold. Lives for one judgement.
//
// Thread safety: external synchronisation needed; it reads the corpus, so
// the corpus must not be trained while it runs.

#include "bayes/BayesianCorpus.h"
#include "bayes/BayesianWord.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

class BayesianInteresting {
public:
    // Shorter words say nothing and are never kept.
    static constexpr size_t kMinimumWordLength = 3;

    using KeptWord = std::pair<std::string, BayesianWord>;

    BayesianInteresting(const BayesianCorpus& corpus, int wordsToKeep, double threshold);

    // Offers one word as given (no cleaning). It is kept when it is among
    // the most interesting so far; on equal interest the earlier word stays
    // ahead, and a word already kept is not kept twice.
    void AddWord(std::string_view word);
    // Offers every word of the text in order.
    void AddText(std::string_view text);

    // The combined probability of the kept words; 0.5 with none.
    [[nodiscard]] double Probability() const;
    // True when the combined probability is above the threshold.
    [[nodiscard]] bool isSpam() const;

    // The kept words, most interesting first.
    [[nodiscard]] const std::vector<KeptWord>& GetWords() const { return m_words; }

private:
    const BayesianCorpus& m_corpus;
    int m_wordsToKeep;
    double m_threshold;
    std::vector<KeptWord> m_words;
};
