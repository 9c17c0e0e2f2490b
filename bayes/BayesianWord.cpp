#include "bayes/BayesianWord.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kUndecided = 0.5;

}  // namespace

void BayesianWord::ComputeProbability(int spamWords, int goodWords)
{
    if (spamWords > 0) {
        m_spamFrequency = static_cast<double>(m_spamCount) / spamWords;
    }
    if (goodWords > 0) {
        m_goodFrequency = static_cast<double>(m_goodCount) / goodWords;
    }
    if (spamWords <= 0 || goodWords <= 0) {
        m_probability = kUnknownProbability;
        return;
    }
    const double total = m_spamFrequency + m_goodFrequency;
    const double probability = total > 0.0 ? m_spamFrequency / total : 0.0;
    m_probability = std::clamp(probability, kMinimumProbability, kMaximumProbability);
}

double BayesianWord::GetInterest() const
{
    return std::fabs(kUndecided - m_probability);
}
