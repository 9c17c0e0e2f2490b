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

// Pairs are found in the texts they came in, the last of a name winning:
// names are matched as decoded, a later text (a form body) wins over an
// earlier one (the query), a removal hides every earlier value.
TEST(WebParametersTest, LookupsFindTheLastValueOfTheDecodedName)
{
    WebParameters parameters;
    parameters.Parse("a=query&%4Eame=q&only=q&gone=1&b+c=d");
    parameters.ParseForm("a=body&RawData=field&Name=%41b+&x=%2B");
    parameters.Remove("gone");
    const struct {
        const char* name;
        const char* value;
    } cases[] = {
        {"a", "body"}, {"Name", "Ab "}, {"only", "q"}, {"gone", "<none>"}, {"b c", "d"},
        {"RawData", "field"}, {"x", "+"}, {"N", "<none>"}, {"Nam", "<none>"}, {"Namee", "<none>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parameters.Get(c.name, "<none>"), c.value) << c.name;
        EXPECT_EQ(parameters.Has(c.name), std::string(c.value) != "<none>") << c.name;
        const auto view = parameters.View(c.name);
        EXPECT_EQ(view ? std::string(*view) : "<none>", c.value) << c.name;
    }
}

// A form whose escape is bad keeps the pairs before it, and only those.
TEST(WebParametersTest, AFormWithABadEscapeKeepsThePairsBeforeIt)
{
    WebParameters parameters;
    EXPECT_THROW(parameters.ParseForm("a=1&b=%zz&c=3"), WebException);
    EXPECT_EQ(parameters.Get("a", "<none>"), "1");
    EXPECT_EQ(parameters.Get("b", "<none>"), "<none>");
    EXPECT_EQ(parameters.Get("c", "<none>"), "<none>");
    EXPECT_EQ(parameters.Get("", "<none>"), "<none>");
}

// An upload is handed over, not copied; a value read from a form's text is
// a copy, and the form's other pairs stay.
TEST(WebParametersTest, TakeMovesAValueOfItsOwnOutAndCopiesAPair)
{
    WebParameters parameters;
    std::string upload(100000, 'u');
    const char* held = upload.data();
    parameters.Set(WebParameters::kFileData, std::move(upload));
    const std::optional<std::string> taken = parameters.Take(WebParameters::kFileData);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->data(), held);
    EXPECT_FALSE(parameters.Has(WebParameters::kFileData));

    parameters.ParseForm("k=v%21&z=1");
    EXPECT_EQ(parameters.Take("k"), "v!");
    EXPECT_FALSE(parameters.Has("k"));
    EXPECT_EQ(parameters.Get("z", "<none>"), "1");
    EXPECT_EQ(parameters.Get(WebParameters::kRawData, "<none>"), "k=v%21&z=1");
    EXPECT_EQ(parameters.Take("absent"), std::nullopt);
}

}  // namespace
