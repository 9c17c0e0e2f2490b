/*
 * Checks the automaton against a plain search: random patterns and texts go through both, and the
 * sets of occurrences must be equal. An occurrence is kept as its end and its pattern index, the
 * form in which the automaton meets it. The last test covers the order the constructor demands of
 * its patterns and the automaton built from none.
 */
#include "framework/AhoCorasick.h"

#include <gtest/gtest.h>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

// (end of the occurrence in the text, pattern index)
using Occurrences = std::set<std::pair<size_t, uint32_t>>;

Occurrences Naive(const std::vector<std::string>& patterns, std::string_view text)
{
    Occurrences found;
    for (uint32_t p = 0; p < patterns.size(); ++p) {
        // Searching on from at + 1 keeps overlapping occurrences, so "aa" in "aaa" ends at 2 and
        // at 3. An empty pattern is found at each position, the end of the text included.
        for (size_t at = text.find(patterns[p]); at != std::string_view::npos; at = text.find(patterns[p], at + 1)) {
            found.emplace(at + patterns[p].size(), p);
        }
    }
    return found;
}

// Each step's node and the nodes down its fail links spell every pattern
// that ends there; the root spells the empty one before any byte.
Occurrences Walk(const AhoCorasick& automaton, std::string_view text)
{
    Occurrences found;
    auto collect = [&](AhoCorasick::Node node, size_t end) {
        for (;; node = automaton.Fail(node)) {
            if (automaton.Pattern(node) != AhoCorasick::kNone) {
                found.emplace(end, automaton.Pattern(node));
            }
            // The root is tested only after its own pattern has been collected, or the empty
            // pattern would be lost.
            if (node == AhoCorasick::kRoot) {
                return;
            }
        }
    };
    AhoCorasick::Node node = AhoCorasick::kRoot;
    collect(node, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        // Without the cast a byte such as 0xFF could be negative where char is signed.
        node = automaton.Step(node, static_cast<unsigned char>(text[i]));
        collect(node, i + 1);
    }
    return found;
}

std::string RandomText(std::mt19937& random, std::string_view alphabet, size_t maximumLength)
{
    // The length runs from 0 to maximumLength inclusive, so empty patterns and empty texts occur
    // too.
    std::string text(random() % (maximumLength + 1), ' ');
    for (char& c : text) {
        c = alphabet[random() % alphabet.size()];
    }
    return text;
}

// The views point into the caller's strings, which must stay alive and unchanged while they are
// used.
std::vector<std::string_view> Views(const std::vector<std::string>& patterns)
{
    return {patterns.begin(), patterns.end()};
}

}  // namespace

// Small alphabets make patterns overlap and nest; a wide one gives nodes
// many children (the root all 256).
TEST(AhoCorasickTest, FindsEveryOccurrenceANaiveSearchFinds)
{
    // A fixed seed gives the same patterns and texts in each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string everyByte;
    for (int b = 0; b < 256; ++b) {
        everyByte += static_cast<char>(b);
    }
    // The length is given for the third alphabet because its zero byte would otherwise end the
    // string after "a".
    const std::string alphabets[] = {"ab", "abc", std::string("a\0\xFF", 3), everyByte};
    for (const std::string& alphabet : alphabets) {
        for (int round = 0; round < 100; ++round) {
            // The set sorts the patterns by unsigned byte and drops repeats, which is what the
            // constructor requires. A round can therefore have fewer than 40 patterns.
            std::set<std::string> distinct;
            for (int i = 0; i < 40; ++i) {
                distinct.insert(RandomText(random, alphabet, 6));
            }
            const std::vector<std::string> patterns(distinct.begin(), distinct.end());
            const AhoCorasick automaton(Views(patterns));
            for (int probe = 0; probe < 10; ++probe) {
                const std::string text = RandomText(random, alphabet, 40);
                ASSERT_EQ(Walk(automaton, text), Naive(patterns, text)) << testing::PrintToString(text);
            }
        }
    }
}

TEST(AhoCorasickTest, RefusesPatternsOutOfOrderOrRepeated)
{
    const std::vector<std::vector<std::string>> refused = {
        {"b", "a"},
        {"ab", "a"},
        {"a", "a"},
        {"", ""},
        {"ab", "ab"},
        {"\xFF", "a"},    // bytes past 0x7F sort after ASCII
        {"ba", "bb", "b"},
    };
    for (const auto& patterns : refused) {
        EXPECT_THROW(AhoCorasick{Views(patterns)}, std::invalid_argument) << testing::PrintToString(patterns);
    }
    // The empty pattern is allowed when it comes first, and a prefix must come before the longer
    // pattern.
    EXPECT_NO_THROW(AhoCorasick(Views({"", "a", "a\xFF", "b"})));
    EXPECT_EQ(AhoCorasick().NodeCount(), 1u);
    EXPECT_EQ(AhoCorasick().Step(AhoCorasick::kRoot, 'a'), AhoCorasick::kRoot);
}
