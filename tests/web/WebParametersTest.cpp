#include "web/WebException.h"
#include "web/WebParameters.h"

#include <gtest/gtest.h>

namespace {

TEST(WebParametersTest, DecodesEscapesAndPlusInOnePass)
{
    struct Case {
        const char* encoded;
        const char* decoded;
    };
    const Case cases[] = {
        {"a+b%20c%2B", "a b c+"},
        {"%25", "%"},
        {"%2541", "%41"},    // a decoded '%' is not decoded again
        {"%2B+", "+ "},
        {"%e9%C3", "\xE9\xC3"},
        {"plain", "plain"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebParameters::Decode(c.encoded), c.decoded) << c.encoded;
    }
}

TEST(WebParametersTest, ABadEscapeFailsAsABadRequest)
{
    struct Case {
        const char* encoded;
        const char* message;
    };
    const Case cases[] = {
        {"%4", "Escape specifier too close to end of string"},
        {"ab%", "Escape specifier too close to end of string"},
        {"%zz", "Escape specifier not followed by two hex digits"},
        {"%4g1", "Escape specifier not followed by two hex digits"},
    };
    for (const Case& c : cases) {
        try {
            (void)WebParameters::Decode(c.encoded);
            ADD_FAILURE() << c.encoded << " decoded";
        } catch (const WebException& e) {
            EXPECT_EQ(e.GetCode(), 400) << c.encoded;
            EXPECT_STREQ(e.what(), c.message) << c.encoded;
        }
    }
}

TEST(WebParametersTest, ParseSplitsPairsAndTheLaterValueWins)
{
    WebParameters parameters;
    parameters.Parse("a=1&a=2&b& c = x%20y &=v&Name=n");
    EXPECT_EQ(parameters.Get("a", "?"), "2");
    EXPECT_EQ(parameters.Get("b", "?"), "b");
    EXPECT_EQ(parameters.Get("c", "?"), "x y");
    EXPECT_EQ(parameters.Get("", "?"), "v");
    EXPECT_EQ(parameters.Get("name", "?"), "?");  // names keep their case
    EXPECT_EQ(parameters.Get("Name", "?"), "n");
}

}  // namespace
