#include "framework/Wildcard.h"

namespace {

constexpr char kAnyRun = '*';
constexpr char kAnyOne = '?';

// Pattern and text of equal length, the pattern without "*".
bool MatchFixed(std::string_view pattern, std::string_view text)
{
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != kAnyOne && pattern[i] != text[i]) {
            return false;
        }
    }
    return true;
}

// A pattern that starts and ends with "*". Greedy scan that remembers only
// the latest "*": when a later byte fails, that "*" absorbs one more byte
// and the scan resumes after it. Going back to an earlier "*" never helps,
// since the latest one can already absorb whatever the earlier one would.
bool MatchStars(std::string_view pattern, std::string_view text)
{
    size_t p = 0;
    size_t t = 0;
    size_t starPattern = 0;
    size_t starText = 0;
    while (t < text.size()) {
        if (p == pattern.size()) {
            return true;  // past the final "*", which takes the rest
        }
        if (pattern[p] == kAnyRun) {
            starPattern = p++;
            starText = t;
        } else if (pattern[p] == kAnyOne || pattern[p] == text[t]) {
            ++p;
            ++t;
        } else {
            p = starPattern + 1;
            t = ++starText;
        }
    }
    while (p < pattern.size() && pattern[p] == kAnyRun) {
        ++p;
    }
    return p == pattern.size();
}

}  // namespace

bool Wildcard::Match(std::string_view pattern, std::string_view text)
{
    const size_t first = pattern.find(kAnyRun);
    if (first == std::string_view::npos) {
        return pattern.size() == text.size() && MatchFixed(pattern, text);
    }
    // What stands before the first "*" and after the last one is anchored
    // to the ends of the text; checking it first rejects most list entries
    // in a few comparisons.
    const size_t last = pattern.rfind(kAnyRun);
    const std::string_view head = pattern.substr(0, first);
    const std::string_view tail = pattern.substr(last + 1);
    if (text.size() < head.size() + tail.size()) {
        return false;
    }
    if (!MatchFixed(tail, text.substr(text.size() - tail.size())) || !MatchFixed(head, text.substr(0, head.size()))) {
        return false;
    }
    return MatchStars(pattern.substr(first, last - first + 1),
                      text.substr(head.size(), text.size() - head.size() - tail.size()));
}
