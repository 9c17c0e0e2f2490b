#include "bayes/BayesianText.h"

namespace {

constexpr std::string_view kStripped = " .\t\r\n?,:;!<>()";

}  // namespace

bool IsBayesianSeparator(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view StripBayesianPunctuation(std::string_view piece)
{
    const size_t first = piece.find_first_not_of(kStripped);
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = piece.find_last_not_of(kStripped);
    return piece.substr(first, last - first + 1);
}

void LowerBayesianWord(std::string_view cleaned, std::string& out)
{
    out.assign(cleaned);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
}

std::vector<std::string> SplitBayesianWords(std::string_view text)
{
    std::vector<std::string> words;
    ForEachBayesianWord(text, [&words](std::string_view word) { words.emplace_back(word); });
    return words;
}
