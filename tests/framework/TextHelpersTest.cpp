#include "framework/Base64.h"
#include "framework/DelimiterLine.h"
#include "framework/Tail.h"
#include "framework/Trim.h"
#include "tests/support/TempDir.h"
#include "tests/support/TextFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <random>

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

TEST(TrimTest, RemovesSetCharactersAtBothEnds)
{
    const Trim trimmed("  \tvalue \r\n", " \t\r\n");
    EXPECT_EQ(trimmed.ToString(), "value");
    EXPECT_EQ(trimmed.GetStart(), 3u);
    EXPECT_EQ(Trim("xxx", "x").ToString(), "");
    EXPECT_EQ(Trim("a b", " ").ToString(), "a b");
}

TEST(DelimiterLineTest, SplitsTrimsAndHonoursQuotes)
{
    struct Case {
        const char* line;
        char delimiter;
        const char* trim;
        std::vector<std::string> fields;
    };
    const Case cases[] = {
        {"a; b ;;c", ';', " ", {"a", "b", "", "c"}},
        {" a ; b ", ';', " ", {"a", "b"}},
        {"a;", ';', " ", {"a", ""}},
        {"a;\"b;c\";d", ';', " ", {"a", "b;c", "d"}},
        {"x\"q\"y;z", ';', " ", {"q", "z"}},
        {"a;\"open;rest", ';', " ", {"a", "open;rest"}},
        {"one\r\ntwo\n\nthree", '\n', " \t\r\n", {"one", "two", "", "three"}},
    };
    for (const auto& c : cases) {
        const DelimiterLine line(c.line, c.delimiter, c.trim);
        EXPECT_THAT(line.GetFields(), ElementsAreArray(c.fields)) << c.line;
    }
}

TEST(DelimiterLineTest, EmptyLineKeepsEarlierFields)
{
    DelimiterLine line("a;b", ';', " ");
    line.Parse("", ';', " ");
    EXPECT_EQ(line.GetFieldCount(), 2u);
    EXPECT_EQ(line.GetField(1), "b");
    EXPECT_THROW(line.GetField(2), std::out_of_range);
    line.AddField("  c\t");
    EXPECT_EQ(line.GetField(2), "c");
}

TEST(TailTest, KeepsTheLastLinesOldestFirst)
{
    testsupport::TempDir dir;
    testsupport::WriteFile(dir.File("log"), "1\n2\r\n3\n4\n5\n");
    EXPECT_THAT(Tail(dir.File("log"), 3).GetLines(), ElementsAre("3", "4", "5"));
    EXPECT_THAT(Tail(dir.File("log"), 10).GetLines(), ElementsAre("1", "2", "3", "4", "5"));
    EXPECT_THAT(Tail(dir.File("missing"), 3).GetLines(), IsEmpty());
}

TEST(Base64Test, EncodesAndDecodesTheStandardAlphabet)
{
    struct Case {
        const char* plain;
        const char* encoded;
    };
    const Case cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="},
                          {"\xFB\xFF", "+/8="}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64::Encode(c.plain), c.encoded);
        EXPECT_EQ(Base64::Decode(c.encoded), c.plain);
    }
}

TEST(Base64Test, DecodingStopsAtTheFirstForeignCharacter)
{
    EXPECT_EQ(Base64::Decode("YW\r\nJj"), "a");
    EXPECT_EQ(Base64::Decode("YWJj*YWJj"), "abc");
    EXPECT_EQ(Base64::Decode("Y"), "");
    EXPECT_EQ(Base64::Decode("YWJjZ"), "abc");
}

// Only the text Encode writes is read strictly: whole groups, the last one
// padded in full, nothing after the padding and no bits to spare.
TEST(Base64Test, StrictDecodingTakesOnlyWhatEncodeWrites)
{
    for (const char* text : {"", "YQ==", "YWI=", "YWJj", "OQ==", "+/8="}) {
        EXPECT_EQ(Base64::DecodeStrict(text), Base64::Decode(text)) << text;
    }
    for (const char* text : {"OQ==junk", "OQ==OQ==", "OA", "OA=", "OA===", "YR==", "YWJ=", "Y", "YWJj=", "=YWJ",
                             "YW Jj", "YWJj\n", " YWJj", "YW=j", "YWJj*"}) {
        EXPECT_EQ(Base64::DecodeStrict(text), std::nullopt) << text;
    }
}

TEST(Base64Test, RoundTripsBinaryOfEveryLength)
{
    std::mt19937 random(7);
    for (size_t length = 0; length < 300; ++length) {
        std::string bytes(length, '\0');
        for (auto& byte : bytes) {
            byte = static_cast<char>(random());
        }
        const std::string encoded = Base64::Encode(bytes);
        EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
        EXPECT_EQ(Base64::Decode(encoded), bytes);
        EXPECT_EQ(Base64::DecodeStrict(encoded), bytes);
    }
}
