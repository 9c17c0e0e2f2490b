#pragma once
// How the Bayesian filter cuts a text into words: at white space, each
// piece stripped of the punctuation " .\t\r\n?,:;!<>()" at both ends and its
// ASCII letters lower-cased. Punctuation inside a piece stays, so
// "Free!" and "free" are one word but "free,offer" is a word of its own.
// Pure functions; safe from any thread.

#include <string>
#include <string_view>
#include <vector>

// True for blank, TAB, LF, CR, vertical tab and form feed.
[[nodiscard]] bool IsBayesianSeparator(char c);
// The piece without the stripped punctuation at its ends (may be empty).
[[nodiscard]] std::string_view StripBayesianPunctuation(std::string_view piece);
// The cleaned piece lower-cased into out (its old content replaced).
void LowerBayesianWord(std::string_view cleaned, std::string& out);

// Calls visit(std::string_view word) for every non-empty word of the text,
// in order. The view lives until visit returns.
template <class Visitor>
void ForEachBayesianWord(std::string_view text, Visitor&& visit)
{
    std::string word;
    size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && IsBayesianSeparator(text[pos])) {
            ++pos;
        }
        const size_t start = pos;
        while (pos < text.size() && !IsBayesianSeparator(text[pos])) {
            ++pos;
        }
        const std::string_view cleaned = StripBayesianPunctuation(text.substr(start, pos - start));
        if (!cleaned.empty()) {
            LowerBayesianWord(cleaned, word);
            visit(std::string_view(word));
        }
    }
}

// Every word of the text, in order, repeats included.
[[nodiscard]] std::vector<std::string> SplitBayesianWords(std::string_view text);
