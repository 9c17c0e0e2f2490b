#include "database/ValueListSnapshot.h"
#include "framework/CacheMap.h"

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using ValueMap = ValueListSnapshot::ValueMap;

// The plain walk of the cache the snapshot stands in for.
struct Reference {
    explicit Reference(const ValueMap& values)
    {
        for (const auto& [value, id] : values) {
            cache.Add(value, id);
        }
    }
    CacheMap<std::string> cache{0, 1};
};

std::string RandomText(std::mt19937& random, std::string_view alphabet, size_t maximumLength)
{
    std::uniform_int_distribution<size_t> length(0, maximumLength);
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text(length(random), ' ');
    for (char& c : text) {
        c = alphabet[pick(random)];
    }
    return text;
}

}  // namespace

TEST(ValueListSnapshotTest, SubstringSearchTakesTheFirstValueInByteOrder)
{
    const ValueListSnapshot snapshot(ValueMap{{"bc", 1}, {"abcd", 2}, {"Bob@", 3}, {"\xE9t\xE9", 4}, {"zz", 5}});
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"xabcdx", 2},             // both abcd and bc occur: abcd comes first
        {"xbcx", 1},
        {"bob@example.org", 0},    // case-sensitive
        {"Bob@example.org", 3},
        {"caf\xE9t\xE9", 4},       // bytes above 0x7F compare as themselves
        {"b", 0},                  // shorter than every value
        {"zzz", 5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snapshot.FindSubstring(c.text), c.expected) << c.text;
    }
}

TEST(ValueListSnapshotTest, EmptyValueOccursInEveryText)
{
    const ValueListSnapshot snapshot(ValueMap{{"", 7}, {"a", 8}});
    EXPECT_EQ(snapshot.FindSubstring("a"), 7);
    EXPECT_EQ(snapshot.FindSubstring("xyz"), 7);
}

TEST(ValueListSnapshotTest, WildcardPatternsMustCoverTheWholeText)
{
    const ValueListSnapshot snapshot(
        ValueMap{{"*@example.invalid", 1}, {"a?c@*", 2}, {"exact@site.org", 3}, {"*spam*", 4}});
    struct Case {
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {"bob@example.invalid", 1},
        {"bob@example.invalid.org", 0},
        {"abc@x", 2},
        {"ac@x", 0},             // "?" needs exactly one byte
        {"exact@site.org", 3},
        {"exact@site.orgs", 0},
        {"myspamfolder", 4},
        {"*", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(snapshot.FindWildcard(c.text), c.expected) << c.text;
    }
    EXPECT_EQ(snapshot.FindSubstring("*@example.invalid!"), 1) << "a literal search finds the '*' itself";
    EXPECT_EQ(snapshot.FindSubstring("bob@example.invalid"), 0);
}

TEST(ValueListSnapshotTest, ExactLookupAndCopies)
{
    const ValueListSnapshot snapshot(ValueMap{{"b.org", 9}, {"a.org", 12}});
    EXPECT_EQ(snapshot.Find("a.org"), 12);
    EXPECT_EQ(snapshot.Find("A.org"), 0);
    EXPECT_EQ(snapshot.Find("a.or"), 0);
    EXPECT_EQ(snapshot.Find(""), 0);
    EXPECT_EQ(snapshot.Values(), (ValueMap{{"a.org", 12}, {"b.org", 9}}));
    EXPECT_EQ(snapshot.Ids(), (ValueListSnapshot::IdMap{{9, "b.org"}, {12, "a.org"}}));
    EXPECT_EQ(ValueListSnapshot().FindSubstring("anything"), 0);
}

// The byte summaries only skip values; every answer must equal the plain
// walk's, whatever bytes the values and texts hold.
TEST(ValueListSnapshotTest, AnswersEqualThePlainWalk)
{
    std::mt19937 random(20240611);
    const std::string alphabets[] = {"ab@.", "aAbB*?@.-_09", std::string("a\x80\xFF*?\0z", 7)};
    for (const std::string& alphabet : alphabets) {
        for (int round = 0; round < 200; ++round) {
            ValueMap values;
            for (int i = 1; i <= 30; ++i) {
                values.emplace(RandomText(random, alphabet, 5), i);
            }
            const ValueListSnapshot snapshot(values);
            const Reference reference(values);
            for (int probe = 0; probe < 20; ++probe) {
                const std::string text = RandomText(random, alphabet, 12);
                ASSERT_EQ(snapshot.FindSubstring(text), reference.cache.FindSubstring(text)) << text;
                ASSERT_EQ(snapshot.FindWildcard(text), reference.cache.FindWildcard(text)) << text;
                ASSERT_EQ(snapshot.Find(text), reference.cache.Find(text)) << text;
            }
        }
    }
}
