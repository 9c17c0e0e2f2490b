#include "database/ValueListCache.h"
#include "database/ValueListSnapshot.h"
#include "framework/Wildcard.h"

#include <algorithm>
#include <iterator>

#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace {

using ValueMap = ValueListSnapshot::ValueMap;

// The plain walk the snapshot's indexes stand in for: every value in value
// order, the first that matches wins.
struct PlainWalk {
    const ValueMap& values;

    [[nodiscard]] int Find(std::string_view text) const
    {
        const auto found = values.find(text);
        return found == values.end() ? 0 : found->second;
    }
    [[nodiscard]] int FindSubstring(std::string_view text) const
    {
        for (const auto& [value, id] : values) {
            if (text.find(value) != std::string_view::npos) {
                return id;
            }
        }
        return 0;
    }
    [[nodiscard]] int FindWildcard(std::string_view text) const
    {
        for (const auto& [value, id] : values) {
            if (Wildcard::Match(value, text)) {
                return id;
            }
        }
        return 0;
    }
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

// A text the list is likely to match: a value with its wildcards filled,
// inside random bytes, or cut short.
// A text the value matches as a pattern, holds, or begins.
std::string TextNear(std::mt19937& random, std::string_view value, std::string_view alphabet)
{
    std::string text;
    for (const char c : value) {
        if (c == '*') {
            text += RandomText(random, alphabet, 3);
        } else if (c == '?') {
            text += alphabet[random() % alphabet.size()];
        } else {
            text += c;
        }
    }
    switch (random() % 3) {
    case 0:
        return text;
    case 1:
        return RandomText(random, alphabet, 4) + text + RandomText(random, alphabet, 4);
    default:
        return text.substr(0, text.size() / 2);
    }
}

std::string TextNear(std::mt19937& random, const ValueMap& values, std::string_view alphabet)
{
    auto value = values.begin();
    std::advance(value, std::uniform_int_distribution<size_t>(0, values.size() - 1)(random));
    return TextNear(random, value->first, alphabet);
}

// Every answer must equal the plain walk's, whatever bytes the values and
// texts hold and however long the list is: lists short enough to be walked,
// and indexed lists of up to thousands whose values share long prefixes and
// pieces.
TEST(ValueListSnapshotTest, AnswersEqualThePlainWalk)
{
    std::mt19937 random(20240611);
    struct Shape {
        std::string alphabet;
        size_t values;
        size_t valueLength;
        int rounds;
    };
    const Shape shapes[] = {
        {"ab@.", 30, 5, 200},
        {"ab@.", 100, 5, 100},
        {"aAbB*?@.-_09", 30, 5, 200},
        {"aAbB*?@.-_09", 100, 5, 100},
        {std::string("a\x80\xFF*?\0z", 7), 30, 5, 200},
        {std::string("a\x80\xFF*?\0z", 7), 100, 5, 100},
        {"ab*?", 300, 8, 30},
        {"abcdefghijklmnopqrstuvwxyz0123456789@.*?", 3000, 12, 5},
        {std::string("\x01\x7F\x80\xC3\xA9\xFE\xFF*?ab", 11), 3000, 10, 5},
    };
    for (const Shape& shape : shapes) {
        for (int round = 0; round < shape.rounds; ++round) {
            ValueMap values;
            for (size_t i = 1; i <= shape.values; ++i) {
                values.emplace(RandomText(random, shape.alphabet, shape.valueLength), static_cast<int>(i));
            }
            const ValueListSnapshot snapshot(values);
            const PlainWalk walk{values};
            ASSERT_EQ(snapshot.Size(), values.size());
            for (int probe = 0; probe < 40; ++probe) {
                const std::string text = probe % 2 == 0 ? RandomText(random, shape.alphabet, 2 * shape.valueLength + 2)
                                                        : TextNear(random, values, shape.alphabet);
                ASSERT_EQ(snapshot.FindSubstring(text), walk.FindSubstring(text)) << testing::PrintToString(text);
                ASSERT_EQ(snapshot.FindWildcard(text), walk.FindWildcard(text)) << testing::PrintToString(text);
                ASSERT_EQ(snapshot.Find(text), walk.Find(text)) << testing::PrintToString(text);
            }
        }
    }
}

// Patterns with no literal byte are decided by the text's length alone,
// and the first in value order still wins over a later literal match.
TEST(ValueListSnapshotTest, PatternsWithoutLiteralsTakeTheirTurnInValueOrder)
{
    // Value order: "", "*x", "0*", "?", "??*", "???", "abc".
    const ValueListSnapshot starred(
        ValueMap{{"???", 1}, {"??*", 2}, {"0*", 4}, {"?", 5}, {"abc", 6}, {"", 7}, {"*x", 9}});
    // Value order: "?", "???", "ab", "abc".
    const ValueListSnapshot fixed(ValueMap{{"???", 1}, {"ab", 3}, {"?", 5}, {"abc", 6}});
    struct Case {
        const ValueListSnapshot& snapshot;
        const char* text;
        int expected;
    };
    const Case cases[] = {
        {starred, "", 7},
        {starred, "x", 9},
        {starred, "0", 4},
        {starred, "q", 5},
        {starred, "qq", 2},
        {starred, "abc", 2},    // "??*" comes before "???" and the equal "abc"
        {starred, "0abc", 4},
        {starred, "abx", 9},
        {fixed, "", 0},
        {fixed, "a", 5},
        {fixed, "ab", 3},
        {fixed, "abc", 1},      // "???" comes before the equal "abc"
        {fixed, "abcd", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.snapshot.FindWildcard(c.text), c.expected) << c.text;
    }
}

// Rows of one looked-up form (rows stored in other forms of it) are one
// value of the list: the row loaded last answers, and while it is left out
// (removed since the copy was built) the one before it does.
TEST(ValueListSnapshotTest, RowsOfOneValueAnswerInTurn)
{
    for (const size_t filler : {size_t{0}, ValueListSnapshot::kIndexedFrom}) {
        SCOPED_TRACE(filler == 0 ? "walked" : "indexed");
        ValueListSnapshot::Rows rows;
        rows.Add("bob@example.org", 1);
        for (size_t i = 0; i < filler; ++i) {
            rows.Add("filler" + std::to_string(i) + "@x.example", static_cast<int>(100 + i));
        }
        rows.Add("bob@example.org", 2);
        rows.Add("*@example.org", 3);
        rows.Add("bob@example.org", 4);
        const ValueListSnapshot snapshot(std::move(rows));
        ASSERT_EQ(snapshot.Size(), filler + 2);
        struct Case {
            ValueListSnapshot::HiddenIds hidden;
            int expected;
        };
        const Case cases[] = {{{}, 4}, {{4}, 2}, {{2, 4}, 1}, {{1, 2, 4}, 0}, {{1, 4}, 2}};
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(c.hidden));
            EXPECT_EQ(snapshot.IdAt(snapshot.RankOf("bob@example.org", &c.hidden), &c.hidden), c.expected);
            EXPECT_EQ(snapshot.IdAt(snapshot.FirstSubstring("<bob@example.org>", &c.hidden), &c.hidden), c.expected);
            // "*@example.org" comes first in value order.
            const uint32_t pattern = snapshot.FirstWildcard("bob@example.org", &c.hidden);
            EXPECT_EQ(snapshot.IdAt(pattern, &c.hidden), 3);
        }
    }
}

namespace {

// The list as its writes leave it: value to id, with the writes a cache is
// told.
class ListModel {
public:
    explicit ListModel(ValueListCache& cache) : m_cache(cache) {}

    void Add(const std::string& value)
    {
        if (m_values.contains(value)) {
            return;
        }
        m_values.emplace(value, m_nextId);
        m_cache.Added(value, m_nextId++);
    }
    void RemoveAt(size_t index)
    {
        if (m_values.empty()) {
            return;
        }
        const int id = IdAt(index);
        Forget(id);
        m_cache.Removed({id});
    }
    // A row's value changed: told as its removal and its addition under the
    // same id, as an update's returned row is.
    void ChangeAt(size_t index, const std::string& value)
    {
        if (m_values.empty() || m_values.contains(value)) {
            return;
        }
        const int id = IdAt(index);
        Forget(id);
        m_values.emplace(value, id);
        m_cache.Removed({id});
        m_cache.Added(value, id);
    }
    [[nodiscard]] const ValueMap& Values() const { return m_values; }
    // Values removed or replaced, and not added again since.
    [[nodiscard]] std::vector<std::string> Gone() const
    {
        std::vector<std::string> gone;
        std::copy_if(m_gone.begin(), m_gone.end(), std::back_inserter(gone),
                     [this](const std::string& value) { return !m_values.contains(value); });
        return gone;
    }

private:
    void Forget(int id)
    {
        const auto at =
            std::find_if(m_values.begin(), m_values.end(), [id](const auto& entry) { return entry.second == id; });
        m_gone.push_back(at->first);
        m_values.erase(at);
    }

    [[nodiscard]] int IdAt(size_t index) const
    {
        auto at = m_values.begin();
        std::advance(at, index % m_values.size());
        return at->second;
    }

    ValueListCache& m_cache;
    ValueMap m_values;
    std::vector<std::string> m_gone;
    int m_nextId = 1;
};

}  // namespace

// A copy that takes each write as it comes (rows added, removed and
// changed, beside a base built before them) answers as the plain walk of
// the list as it stands: between merges of its overlay, and after them.
TEST(ValueListSnapshotTest, ACopyTakingChangesAnswersAsThePlainWalk)
{
    std::mt19937 random(20240612);
    struct Shape {
        std::string alphabet;
        size_t values;  // in the first base
        size_t valueLength;
        size_t overlayLimit;
        int changes;
    };
    const Shape shapes[] = {
        {"ab@.*?", 20, 4, 16, 300},
        {"ab@.*?", 200, 6, 100, 400},
        {"abcdefghij@.*?", 500, 8, 200, 700},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.alphabet + " " + std::to_string(shape.values));
        ValueListCache cache("Test", "", nullptr, shape.overlayLimit);
        ListModel model(cache);
        while (model.Values().size() < shape.values) {
            model.Add(RandomText(random, shape.alphabet, shape.valueLength));
        }
        cache.Compact();
        ASSERT_EQ(cache.Published()->Changes(), 0U) << "the first values are the base";
        int merges = 0;
        for (int change = 0; change < shape.changes; ++change) {
            switch (random() % 5) {
                case 0:
                case 1:
                    model.Add(RandomText(random, shape.alphabet, shape.valueLength));
                    break;
                case 2:
                case 3:
                    model.RemoveAt(random());
                    break;
                default:
                    model.ChangeAt(random(), RandomText(random, shape.alphabet, shape.valueLength));
                    break;
            }
            if (cache.Published()->Changes() >= shape.overlayLimit) {
                cache.Compact();
                ASSERT_EQ(cache.Published()->Changes(), 0U);
                ++merges;
            }
            const ValueListCopy& copy = *cache.Published();
            const PlainWalk walk{model.Values()};
            for (int probe = 0; probe < 6; ++probe) {
                const std::string text = probe % 2 == 0 || model.Values().empty()
                                             ? RandomText(random, shape.alphabet, 2 * shape.valueLength + 2)
                                             : TextNear(random, model.Values(), shape.alphabet);
                ASSERT_EQ(copy.FindSubstring(text), walk.FindSubstring(text)) << testing::PrintToString(text);
                ASSERT_EQ(copy.FindWildcard(text), walk.FindWildcard(text)) << testing::PrintToString(text);
                ASSERT_EQ(copy.Find(text), walk.Find(text)) << testing::PrintToString(text);
            }
            // Probes from values removed or replaced: a lookup that still
            // finds a row the overlay hides answers wrong only for these.
            const std::vector<std::string> gone = model.Gone();
            if (!gone.empty()) {
                const std::string& value = gone[random() % gone.size()];
                for (const std::string& text : {value, TextNear(random, value, shape.alphabet)}) {
                    ASSERT_EQ(copy.Find(text), walk.Find(text)) << testing::PrintToString(text);
                    ASSERT_EQ(copy.FindSubstring(text), walk.FindSubstring(text)) << testing::PrintToString(text);
                    ASSERT_EQ(copy.FindWildcard(text), walk.FindWildcard(text)) << testing::PrintToString(text);
                }
            }
            if (change % 50 == 0) {
                ASSERT_EQ(copy.Values(), model.Values());
                ASSERT_EQ(copy.Size(), model.Values().size());
            }
        }
        EXPECT_GE(merges, 2) << "the overlay was merged in between";
    }
}

namespace {

// The form a list looks a stored value up in, as the address lists' is:
// lower case.
std::string Lowered(std::string_view value)
{
    std::string form(value);
    std::transform(form.begin(), form.end(), form.begin(), [](unsigned char c) { return std::tolower(c); });
    return form;
}

}  // namespace

// A value stored in two spellings (an older version's row beside the
// program's, or two of another program's) is one value of two rows: a
// merge of the overlay keeps both, so the value stays listed until the last
// of its rows goes, and the three lookups find it meanwhile.
TEST(ValueListSnapshotTest, AMergeKeepsEveryRowOfAValueStoredInSeveralForms)
{
    const struct {
        const char* name;
        // The rows that stay, in the order they were told; the others of
        // the value are removed after the merge.
        std::vector<int> removed;
        int found;
    } cases[] = {
        {"the later spelling removed", {3}, 1},
        {"the earlier spelling removed", {1}, 3},
        {"both removed", {1, 3}, 0},
        {"none removed", {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ValueListCache cache("Test", "", &Lowered, 2);
        cache.Added("Bob@bad.test", 1);
        cache.Added("x@other.test", 2);
        cache.Compact();
        cache.Added("bob@bad.test", 3);
        cache.Added("y@other.test", 4);
        cache.Compact();
        ASSERT_EQ(cache.Published()->Changes(), 0U) << "merged";
        cache.Removed(c.removed);
        const ValueListCopy& copy = *cache.Published();
        EXPECT_EQ(copy.Find("bob@bad.test"), c.found);
        EXPECT_EQ(copy.FindSubstring("mail from bob@bad.test"), c.found);
        EXPECT_EQ(copy.FindWildcard("bob@bad.test"), c.found);
        // And again after the next merge.
        cache.Added("z@other.test", 5);
        cache.Compact();
        EXPECT_EQ(cache.Published()->Find("bob@bad.test"), c.found);
    }
}
