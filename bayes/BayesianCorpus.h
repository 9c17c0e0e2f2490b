#pragma once
// The word statistics the Bayesian filter judges mail with: every trained
// word with its counts, and how many distinct words each class holds. A
// new one is filled completely from the corpus table at each activation
// (train every stored mail, UpdateProbabilities) and then published.
//
// Thread safety: external synchronisation needed while it is trained; once
// published it is never changed again, and any number of threads may read
// it at once.

#include "bayes/BayesianWord.h"

#include <map>
#include <string>
#include <string_view>

class BayesianCorpus {
public:
    // Words outside these lengths (in bytes) are not trained.
    static constexpr size_t kMinimumWordLength = 3;
    static constexpr size_t kMaximumWordLength = 40;

    BayesianCorpus() = default;

    BayesianCorpus(const BayesianCorpus&) = delete;
    BayesianCorpus& operator=(const BayesianCorpus&) = delete;

    void Clear();

    // Count one occurrence of the word as given (no cleaning). Probabilities
    // are not recomputed.
    void AddSpamWord(std::string_view word);
    void AddGoodWord(std::string_view word);
    // Count every word of the text, repeats included.
    void TrainSpam(std::string_view text);
    void TrainGood(std::string_view text);

    // Recomputes every word's probability from the counts; once after a
    // full training pass.
    void UpdateProbabilities();

    // A copy of the word's record; a word never trained reads as unknown.
    // Judging never adds to the corpus, so the map grows only by training.
    [[nodiscard]] BayesianWord GetWord(std::string_view word) const;

    [[nodiscard]] int GetSpamWordCount() const { return m_spamWords; }
    [[nodiscard]] int GetGoodWordCount() const { return m_goodWords; }
    [[nodiscard]] size_t Size() const { return m_words.size(); }

private:
    enum class WordClass { kSpam, kGood };

    void AddWord(std::string_view word, WordClass wordClass);

    // Keys compare byte by byte; views are looked up without a copy.
    std::map<std::string, BayesianWord, std::less<>> m_words;
    int m_spamWords = 0;  // words whose spam count is at least 1
    int m_goodWords = 0;  // words whose good count is at least 1
};
