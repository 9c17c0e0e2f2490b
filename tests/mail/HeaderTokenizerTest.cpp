#include "mail/HeaderTokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Grammar = HeaderTokenizer::Grammar;
using Kind = HeaderTokenizer::Kind;

// The tokens as "kind:text", "|"-joined: a atom, q quoted string (its
// content), l domain literal, s special.
std::string Tokens(const std::string& text, Grammar grammar)
{
    std::string joined;
    for (const HeaderTokenizer::Token& token : HeaderTokenizer::Read(text, grammar)) {
        const char* kind = token.kind == Kind::kAtom            ? "a:"
                           : token.kind == Kind::kQuotedString  ? "q:"
                           : token.kind == Kind::kDomainLiteral ? "l:"
                                                                : "s:";
        joined += (joined.empty() ? "" : "|") + std::string(kind) + token.text;
    }
    return joined;
}

TEST(HeaderTokenizerTest, TokensOfBothGrammars)
{
    struct Case {
        std::string text;
        Grammar grammar;
        std::string tokens;
    };
    const Case cases[] = {
        {"Joe Q. Public <john.q@example.com>", Grammar::kAddress,
         "a:Joe|a:Q|s:.|a:Public|s:<|a:john|s:.|a:q|s:@|a:example|s:.|a:com|s:>"},
        {"\"a \\\"b\\\\ c\"@x", Grammar::kAddress, "q:a \"b\\ c|s:@|a:x"},
        {"(a (nested (twice)) comment \\) with a pair) x", Grammar::kAddress, "a:x"},
        {"x (unclosed ( comment", Grammar::kAddress, "a:x"},
        {"\"unclosed <a@b>", Grammar::kAddress, "q:unclosed <a@b>"},
        {"a@[192.0.2.1]", Grammar::kAddress, "a:a|s:@|l:[192.0.2.1]"},
        {"a@[unclosed", Grammar::kAddress, "a:a|s:@|l:[unclosed"},
        {"\"folded\r\n quoted\"", Grammar::kAddress, "q:folded quoted"},
        {"j\xc3\xb6rg@x", Grammar::kAddress, "a:j\xc3\xb6rg|s:@|a:x"},
        {std::string("a\0b", 3), Grammar::kAddress, std::string("a:a|s:\0|a:b", 11)},
        // The specials of MIME: "/", "?", "=" part tokens; "." and "[" do not.
        {"text/plain; name=a.b.c", Grammar::kMime, "a:text|s:/|a:plain|s:;|a:name|s:=|a:a.b.c"},
        {"a; x*0*=us-ascii'en'%41", Grammar::kMime, "a:a|s:;|a:x*0*|s:=|a:us-ascii'en'%41"},
        {"a;b=[x]", Grammar::kMime, "a:a|s:;|a:b|s:=|s:[|a:x|s:]"},
        {"multipart/mixed (a comment; boundary=x) ;boundary = \"b\\\"1\"", Grammar::kMime,
         "a:multipart|s:/|a:mixed|s:;|a:boundary|s:=|q:b\"1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tokens(c.text, c.grammar), c.tokens) << c.text;
    }
}

TEST(HeaderTokenizerTest, AQuotedStringIsWrittenAsItCame)
{
    const std::vector<HeaderTokenizer::Token> tokens =
        HeaderTokenizer::Read("\"a\\\"b\"@x", HeaderTokenizer::Grammar::kAddress);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.front().text, "a\"b");
    EXPECT_EQ(tokens.front().Written(), "\"a\\\"b\"");
}

}  // namespace
