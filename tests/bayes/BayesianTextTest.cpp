#include "bayes/BayesianText.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAreArray;

TEST(BayesianTextTest, SplitsAtWhiteSpaceStripsEndPunctuationAndLowerCases)
{
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\r\n\v\f", {}},
        {"Hello, World.", {"hello", "world"}},
        {"FREE free, Free!", {"free", "free", "free"}},
        {"Re:\tMeeting\r\ntomorrow?", {"re", "meeting", "tomorrow"}},
        {"one\vtwo\fthree", {"one", "two", "three"}},
        // Punctuation inside a piece stays: joined words are one word.
        {"cheap,pills now;later", {"cheap,pills", "now;later"}},
        {"e-mail www.example.com.", {"e-mail", "www.example.com"}},
        {"<User@Example.ORG>", {"user@example.org"}},
        {"((!?...)) : ; ,", {}},
        // Only the listed characters are stripped.
        {"'quoted' \"double\" [box] $100", {"'quoted'", "\"double\"", "[box]", "$100"}},
        // Bytes outside ASCII are kept as they are.
        {"\xC3\x84PFEL Stra\xC3\x9F" "E", {"\xC3\x84pfel", "stra\xC3\x9F" "e"}},
    };
    for (const Case& c : cases) {
        EXPECT_THAT(SplitBayesianWords(c.text), ElementsAreArray(c.words)) << '"' << c.text << '"';
    }
}

TEST(BayesianTextTest, TextWithZeroBytesIsSplitOnlyAtWhiteSpace)
{
    const std::string text("ab\0cd ef", 8);
    EXPECT_THAT(SplitBayesianWords(text), ElementsAreArray({std::string("ab\0cd", 5), std::string("ef")}));
}
