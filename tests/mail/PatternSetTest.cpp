/*
 * Checks that PatternSet finds, among the members occurring in a text, the smallest in byte order
 * and the position where it first occurs. One test uses hand-made cases with known answers. The
 * other grows a PatternSet and a std::set in step from random members and, after each insertion,
 * compares the answers with those of BruteForce.
 */
#include "mail/PatternSet.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

struct SmallestHit {
    std::string pattern;
    size_t position;
};

// The smallest member occurring in the text, found by trying each in order.
std::optional<SmallestHit> BruteForce(const std::set<std::string>& members, const std::string& text)
{
    // The set is sorted by std::string order, which compares bytes as unsigned values and puts a
    // prefix before the longer text. The first member found is therefore the smallest, and no
    // later one needs a look.
    for (const auto& member : members) {
        const size_t position = text.find(member);
        if (position != std::string::npos) {
            return SmallestHit{member, position};
        }
    }
    return std::nullopt;
}

std::string RandomPatternText(std::mt19937& random, size_t maxLength, const std::string& alphabet)
{
    // Both bounds are inclusive, so the empty text is a possible result. The alphabet must not be
    // empty, or size() - 1 would wrap around.
    std::uniform_int_distribution<size_t> length(0, maxLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text(length(random), ' ');
    for (auto& c : text) {
        c = alphabet[pick(random)];
    }
    return text;
}

}  // namespace

TEST(PatternSetTest, FindsTheSmallestMemberInByteOrderAtItsFirstOccurrence)
{
    struct Case {
        const char* name;
        std::vector<std::string> members;
        std::string text;
        std::optional<SmallestHit> expected;
    };
    // In "zzbcd" both members occur, zzbc at 0 and bcd at 2; bcd is expected because it sorts
    // first, although it starts inside the other. The byte 0xE9 is 233 and z is 122, so zz wins
    // over the member with high bytes.
    const Case cases[] = {
        {"none occurs", {"abc", "xyz"}, "--ab--", std::nullopt},
        {"a prefix is smaller than the longer member", {"abc", "ab"}, "--abc--", SmallestHit{"ab", 2}},
        {"byte order, not position or length", {"b", "ab"}, "b ab", SmallestHit{"ab", 2}},
        {"first of several occurrences", {"xy"}, "axyxy", SmallestHit{"xy", 1}},
        {"member inside a partial match of another", {"abd", "bc"}, "abcx", SmallestHit{"bc", 1}},
        {"suffix found through a failure link", {"zzbc", "bcd"}, "zzbcd", SmallestHit{"bcd", 2}},
        {"high bytes sort after ASCII", {"\xe9t\xe9", "zz"}, "\xe9t\xe9 zz", SmallestHit{"zz", 4}},
        {"the empty member occurs at the start", {"a", ""}, "ba", SmallestHit{"", 0}},
        {"empty text", {"a"}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        PatternSet set;
        for (const auto& member : c.members) {
            set.Insert(member);
        }
        EXPECT_EQ(set.Size(), c.members.size()) << c.name;
        const auto hit = set.FindSmallest(c.text);
        // Ends the test on a mismatch. Past this line either both optionals hold a value or
        // neither does, so testing hit alone also guards the reads of expected.
        ASSERT_EQ(hit.has_value(), c.expected.has_value()) << c.name;
        if (hit) {
            EXPECT_EQ(std::string(hit->pattern), c.expected->pattern) << c.name;
            EXPECT_EQ(hit->position, c.expected->position) << c.name;
        }
    }
}

// Members are regrouped as the set grows; every size must answer as trying
// each member in turn would.
TEST(PatternSetTest, AgreesWithTryingEachMemberAsTheSetGrows)
{
    // The seed is fixed so that a failure can be repeated; the distributions may still draw other
    // values with another standard library.
    std::mt19937 random(20240607);
    const std::string alphabet = "abc";
    for (int round = 0; round < 20; ++round) {
        PatternSet set;
        std::set<std::string> members;
        for (int insert = 0; insert < 70; ++insert) {
            std::string member = RandomPatternText(random, 5, alphabet);
            // Empty and repeated texts are skipped before they reach the PatternSet, so both sides
            // keep the same members. A round may thus end with fewer than 70.
            if (member.empty() || !members.insert(member).second) {
                continue;
            }
            set.Insert(member);
            for (int query = 0; query < 10; ++query) {
                // Texts over the same three letters make overlapping and partial matches frequent.
                // A text may be empty; as no member is, neither side may then report a hit.
                const std::string text = RandomPatternText(random, 30, alphabet);
                const auto expected = BruteForce(members, text);
                const auto hit = set.FindSmallest(text);
                ASSERT_EQ(hit.has_value(), expected.has_value()) << text;
                if (hit) {
                    ASSERT_EQ(std::string(hit->pattern), expected->pattern) << text;
                    ASSERT_EQ(hit->position, expected->position) << text;
                }
            }
        }
    }
}
