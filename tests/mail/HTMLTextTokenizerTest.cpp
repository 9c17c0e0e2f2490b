#include "mail/HTMLTextTokenizer.h"

#include "mail/HtmlParser.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::literals;

namespace {

class TokenRecorder : public ITokenHandler {
public:
    std::vector<std::u16string> tokens;
    std::vector<std::string> fieldNames;

    void OnToken(std::string_view fieldName, std::u16string_view token) override
    {
        fieldNames.emplace_back(fieldName);
        tokens.emplace_back(token);
    }
};

struct TokenizerCase {
    std::u16string_view text;
    std::vector<std::u16string> tokens;
};

std::string Narrow(std::u16string_view text)
{
    std::string narrow;
    for (const char16_t c : text) {
        narrow += c < 0x80 ? static_cast<char>(c) : '?';
    }
    return narrow;
}

}  // namespace

TEST(TokenizeHtmlTextTest, CutsLowerCasedAsciiWords)
{
    const TokenizerCase cases[] = {
        {u"Hello, WORLD!", {u"hello", u"world"}},
        {u"abc123def a-b_c", {u"abc123def", u"a", u"b", u"c"}},
        {u"don't it's.", {u"don't", u"it's"}},
        {u"don' t don'", {u"don", u"t", u"don"}},
        {u"'tis x''y", {u"tis", u"x", u"y"}},
        {u"l'\u00E9t\u00E9", {u"l'", u"t"}},
        {u"a'\u00A0b", {u"a", u"b"}},
        {u"1999 42", {}},
        {u"$100 $", {u"$100", u"$"}},
        {u"1'2", {u"1'2"}},
        {u"caf\u00E9s na\u00EFve", {u"caf", u"s", u"na", u"ve"}},
        {u"a\u00A0b\u4E2D\u6587c", {u"a", u"b", u"c"}},
        {u"\0a\0"sv, {u"a"}},
        {u"", {}},
    };
    for (const auto& c : cases) {
        TokenRecorder recorder;
        TokenizeHtmlText(recorder, "field", c.text);
        EXPECT_EQ(recorder.tokens, c.tokens) << Narrow(c.text);
        for (const auto& fieldName : recorder.fieldNames) {
            EXPECT_EQ(fieldName, "field");
        }
    }
}

TEST(HTMLTextTokenizerTest, WordsOfAnHtmlText)
{
    const TokenizerCase cases[] = {
        {u"wo<b>r</b>d", {u"word"}},
        {u"wo<br>rd", {u"wo", u"rd"}},
        {u"wo<BR/>rd wo</P>rd", {u"wo", u"rd", u"wo", u"rd"}},
        {u"x<unknown>y<span>z", {u"xyz"}},
        {u"x<!-- note -->y<!DOCTYPE html>z", {u"xyz"}},
        {u"&lt;p&gt; caf&eacute;s &#65;&#x42;c", {u"p", u"caf", u"s", u"abc"}},
        {u"<script>var n = 1;</script><style>p { color: red }</style>",
         {u"var", u"n", u"p", u"color", u"red"}},
        {u"<title>Hi</title>there", {u"hi", u"there"}},
        {u"x<pre>a\r\nb</pre>y", {u"x", u"a", u"b", u"y"}},
        {u"<a href=\"http://example.com/offer\">Cl<i>ick</i></a> now", {u"click", u"now"}},
        {u"before</b 'never closed>after", {u"before"}},
        {u"text at the end<td", {u"text", u"at", u"the", u"end"}},
    };
    for (const auto& c : cases) {
        TokenRecorder recorder;
        HTMLTextTokenizer tokenizer(recorder);
        ParseHtml(tokenizer, c.text);
        EXPECT_EQ(recorder.tokens, c.tokens) << Narrow(c.text);
        for (const auto& fieldName : recorder.fieldNames) {
            EXPECT_EQ(fieldName, "");
        }
    }
}
