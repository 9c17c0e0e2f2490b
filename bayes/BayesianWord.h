#pragma once
// What the Bayesian filter knows of one word: how often it occurred in the
// spam and in the good mail it was trained with, and the spam probability
// derived from those counts. A value type; external synchronisation needed.

class BayesianWord {
public:
    // A word the filter has never seen leans slightly towards good mail.
    static constexpr double kUnknownProbability = 0.4;
    static constexpr double kMinimumProbability = 0.01;
    static constexpr double kMaximumProbability = 0.99;

    BayesianWord() = default;
    BayesianWord(int spamCount, int goodCount) : m_spamCount(spamCount), m_goodCount(goodCount) {}

    void AddSpam() { ++m_spamCount; }
    void AddGood() { ++m_goodCount; }

    // Each count relative to the number of distinct words of its class, the
    // probability the spam share of the two, kept within 0.01 to 0.99. While
    // either class has no words there is nothing to compare against: the
    // word reads as unknown.
    void ComputeProbability(int spamWords, int goodWords);

    [[nodiscard]] double GetSpamFrequency() const { return m_spamFrequency; }
    [[nodiscard]] double GetGoodFrequency() const { return m_goodFrequency; }
    [[nodiscard]] double GetProbability() const { return m_probability; }
    [[nodiscard]] int GetSpamCount() const { return m_spamCount; }
    [[nodiscard]] int GetGoodCount() const { return m_goodCount; }
    // How far the probability lies from the undecided 0.5.
    [[nodiscard]] double GetInterest() const;

private:
    double m_spamFrequency = 0.0;
    double m_goodFrequency = 0.0;
    double m_probability = kUnknownProbability;
    int m_spamCount = 0;
    int m_goodCount = 0;
};
