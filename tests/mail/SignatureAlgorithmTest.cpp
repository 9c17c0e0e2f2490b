/*
 * Pins down the signature computed over the words of a mail: its bucket counts and hex form, how
 * text is split into words, and which HTML attributes add words. Words travel as tokens through
 * ITokenHandler, where TokenRecorder stores them for comparison and SignatureAlgorithm hashes them
 * into its buckets. The algorithm carries state from token to token, so the order of calls matters
 * and the signature helpers each start with a fresh one.
 */
#include "mail/SignatureAlgorithm.h"

#include "mail/HtmlParser.h"
#include "mail/SignatureHTMLTextTokenizer.h"

#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

using namespace std::literals;

namespace {

// A token with the field it was reported under. In the HTML cases that is the tag name for words
// from attributes and empty for words of the running text.
struct Token {
    std::string field;
    std::u16string text;
    bool operator==(const Token&) const = default;
};

void PrintTo(const Token& token, std::ostream* out)
{
    *out << token.field << ":";
    // Units from 0x80 up are printed as a question mark, so two different tokens can look the same
    // in a failure message.
    for (const char16_t c : token.text) {
        *out << (c < 0x80 ? static_cast<char>(c) : '?');
    }
}

class TokenRecorder : public ITokenHandler {
public:
    // Both views are copied, as the text behind them need not outlast the call.
    void OnToken(std::string_view fieldName, std::u16string_view token) override
    {
        tokens.push_back({std::string(fieldName), std::u16string(token)});
    }
    std::vector<Token> tokens;
};

std::vector<Token> SplitWords(std::u16string_view text)
{
    TokenRecorder recorder;
    SplitUnicodeWords(recorder, "f", text);
    return recorder.tokens;
}

std::vector<Token> HtmlWords(std::u16string_view html)
{
    // Declared before the tokenizer that reports to it, so it is destroyed after it.
    TokenRecorder recorder;
    SignatureHTMLTextTokenizer tokenizer(recorder);
    ParseHtml(tokenizer, html);
    return recorder.tokens;
}

// Bucket -> count of the buckets that are not 0.
std::map<size_t, int> FilledBuckets(const SignatureAlgorithm& algorithm)
{
    // A bucket missing from the map is 0, so a comparison with an expected map also checks that no
    // other bucket holds a count.
    std::map<size_t, int> filled;
    for (size_t i = 0; i < SignatureAlgorithm::kBucketCount; ++i) {
        if (algorithm.GetBuckets()[i] != 0) {
            filled[i] = algorithm.GetBuckets()[i];
        }
    }
    return filled;
}

// Hands the tokens straight to the algorithm, past the word splitting and the lower-casing of HTML
// text, so each one is hashed as given.
std::string SignatureOfTokens(const std::vector<std::u16string>& tokens)
{
    SignatureAlgorithm algorithm;
    for (const auto& token : tokens) {
        algorithm.OnToken("", token);
    }
    return algorithm.GetSignatureHex();
}

std::string PlainSignature(std::u16string_view text)
{
    SignatureAlgorithm algorithm;
    algorithm.OnPlainPart("", "", text);
    return algorithm.GetSignatureHex();
}

std::string HtmlSignature(std::u16string_view html)
{
    SignatureAlgorithm algorithm;
    algorithm.OnHtmlPart("", "", html);
    return algorithm.GetSignatureHex();
}

}  // namespace

TEST(SignatureAlgorithmTest, WorkedExamples)
{
    SignatureAlgorithm algorithm;
    // Without any token all buckets are 0, and each bucket is written as two hex digits.
    EXPECT_EQ(algorithm.GetSignatureHex(), std::string(128, '0'));
    algorithm.OnPlainPart("abc", "", u"abc");
    EXPECT_EQ(FilledBuckets(algorithm), (std::map<size_t, int>{{17, 3}, {25, 3}}));
    algorithm.OnPlainPart("abc", "", u"abc");
    // Each token makes six increments. The first put three each into buckets 17 and 25; the
    // second, though the same word, adds one to 17, four to 25 and one to 39, because the hash of
    // the first is still remembered.
    EXPECT_EQ(FilledBuckets(algorithm), (std::map<size_t, int>{{17, 4}, {25, 7}, {39, 1}}));
    EXPECT_EQ(algorithm.GetVersion(), 1027);
}

TEST(SignatureAlgorithmTest, BucketsWrapAt256)
{
    // Once the ring holds one hash five times, every token adds 6 to bucket
    // 25: after 50 tokens it has had 286 increments.
    SignatureAlgorithm algorithm;
    for (int i = 0; i < 50; ++i) {
        algorithm.OnToken("", u"abc");
    }
    // The buckets took 4, 286 and 10 increments, together 300, which is 50 tokens at six each.
    // Bucket 25 wraps once: 286 - 256 = 30.
    EXPECT_EQ(FilledBuckets(algorithm), (std::map<size_t, int>{{17, 4}, {25, 30}, {39, 10}}));
    // The digits follow the bucket index. Counting from 0, bucket 17 fills digits 34 and 35 with
    // 04, bucket 25 fills 50 and 51 with 1e, which is 30, and bucket 39 fills 78 and 79 with 0a,
    // which is 10.
    EXPECT_EQ(algorithm.GetSignatureHex(),
              "000000000000000000000000000000000004000000000000001e000000000000000000000000000a000000000000000000000000"
              "000000000000000000000000");
}

TEST(SignatureAlgorithmTest, TokenHashSeesTheLowBytesOfEightUnits)
{
    // Past the eighth unit and above the low byte nothing counts.
    EXPECT_EQ(SignatureOfTokens({u"abcdefghXYZ"}), SignatureOfTokens({u"abcdefgh"}));
    // A is 0x41 and U+0141 has the same low byte, so both hash alike.
    EXPECT_EQ(SignatureOfTokens({u"A"}), SignatureOfTokens({u"\u0141"}));
    EXPECT_NE(SignatureOfTokens({u"abcdefg"}), SignatureOfTokens({u"abcdefgh"}));
    // The same two words swapped give another signature, since a token is combined with those
    // before it.
    EXPECT_NE(SignatureOfTokens({u"ab", u"cd"}), SignatureOfTokens({u"cd", u"ab"}));
}

TEST(SignatureAlgorithmTest, CaseCountsInPlainTextOnly)
{
    EXPECT_NE(PlainSignature(u"Word"), PlainSignature(u"word"));
    EXPECT_EQ(HtmlSignature(u"Word"), HtmlSignature(u"word"));
    // Ties the two paths together: HTML words are folded to lower case and then hashed like plain
    // ones, so only the plain text of the first check tells Word from word.
    EXPECT_EQ(HtmlSignature(u"word"), PlainSignature(u"word"));
}

TEST(SplitUnicodeWordsTest, WordUnits)
{
    struct Case {
        std::u16string_view text;
        std::vector<std::u16string> words;
    };
    // Digits only separate, so "2024" gives no word and "abc123def" gives two. Latin and Cyrillic
    // letters run together into words, while Han characters and Hangul syllables each stand alone.
    // The last case needs the sv suffix, because a view made from a plain literal would stop at
    // its first NUL and be empty.
    const Case cases[] = {
        {u"Hello, World!", {u"Hello", u"World"}},
        {u"Don't stop", {u"Don't", u"stop"}},
        {u"2024", {}},
        {u"abc123def", {u"abc", u"def"}},
        {u"caf\u00E9 na\u00EFve", {u"caf\u00E9", u"na\u00EFve"}},
        {u"\u041F\u0440\u0438\u0432\u0435\u0442 \u043C\u0438\u0440",
         {u"\u041F\u0440\u0438\u0432\u0435\u0442", u"\u043C\u0438\u0440"}},
        {u"\u4E2D\u6587", {u"\u4E2D", u"\u6587"}},
        {u"a\u4E2Db", {u"a", u"\u4E2D", u"b"}},
        {u"\uAC00\uD7A3", {u"\uAC00", u"\uD7A3"}},
        // U+2000 to U+2E7F and from U+D800 up only separate words.
        {u"a\u2014b\u2E7Fc", {u"a", u"b", u"c"}},
        {u"a\U0001F600b\uE000c\uFF21", {u"a", u"b", u"c"}},
        {u"\u1FFF\u2000\u2E80", {u"\u1FFF", u"\u2E80"}},
        {u"", {}},
        {u"\0a\0"sv, {u"a"}},
    };
    for (const Case& c : cases) {
        std::vector<Token> expected;
        for (const auto& word : c.words) {
            expected.push_back({"f", word});
        }
        EXPECT_EQ(SplitWords(c.text), expected);
    }
}

TEST(SignatureHTMLTextTokenizerTest, WordsOfAddressAttributes)
{
    struct Case {
        std::u16string_view html;
        std::vector<Token> tokens;
    };
    const Case cases[] = {
        {u"<a href=\"http://Example.com/x1y\">Go</a>",
         {{"a", u"http"}, {"a", u"Example"}, {"a", u"com"}, {"a", u"x"}, {"a", u"y"}, {"", u"go"}}},
        {u"<IMG SRC='Pic.PNG' lowsrc=lo usemap=#m alt=\"not this\">",
         {{"img", u"Pic"}, {"img", u"PNG"}, {"img", u"lo"}, {"img", u"m"}}},
        {u"<input src=i><area href=h><form action=f>", {{"input", u"i"}, {"area", u"h"}, {"form", u"f"}}},
        {u"<body background=b1><table background=b2><tr background=b3><td background=b4><th background=b5>"
         u"<layer background=b6><ilayer background=b7>",
         {{"body", u"b"}, {"table", u"b"}, {"tr", u"b"}, {"td", u"b"}, {"th", u"b"}, {"layer", u"b"},
          {"ilayer", u"b"}}},
        // Pairs that hold no address, and the base element itself.
        {u"<a title=t name=n><img href=h><div background=d><base href=\"http://base.example/\">", {}},
        // The base address resolves later links, scheme and host included.
        {u"<base href=\"http://base.example/dir/\"><a href=\"../up/page\">",
         {{"a", u"http"}, {"a", u"base"}, {"a", u"example"}, {"a", u"up"}, {"a", u"page"}}},
        // Entities in values are decoded before the address is read.
        {u"<a href=\"p?a=1&amp;b=2\">", {{"a", u"p"}, {"a", u"a"}, {"a", u"b"}}},
        // The tag name is forgotten at the end of the start tag.
        {u"<a>x</a><p href=h>", {{"", u"x"}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HtmlWords(c.html), c.tokens);
    }
}

TEST(SignatureAlgorithmTest, PartsAndSubjectKeepEntityText)
{
    SignatureAlgorithm algorithm;
    algorithm.OnSubject("=?utf-8?Q?caf=C3=A9?=", u"caf\u00E9 <b>");
    algorithm.OnPlainPart("", "", u"first");
    algorithm.OnPlainPart("", "", u"second \u4E2D");
    algorithm.OnHtmlPart("", "", u"<p>one</p>");
    algorithm.OnHtmlPart("", "", u"<p>two &amp; \"three\"</p>");
    // The decoded second argument is kept, not the raw encoded word. Characters outside ASCII and
    // markup signs are written as entities.
    EXPECT_EQ(algorithm.GetSubject(), "caf&eacute; &lt;b&gt;");
    // The later part has replaced "first". The Han character is written by its decimal code:
    // 0x4E2D is 20013.
    EXPECT_EQ(algorithm.GetText(), "second &#20013;");
    // Here the source of the last HTML part is kept, tags included. The ampersand of an entity
    // already in that source is escaped once more.
    EXPECT_EQ(algorithm.GetHtmlText(), "&lt;p&gt;two &amp;amp; &quot;three&quot;&lt;/p&gt;");
}

TEST(SignatureAlgorithmTest, EveryPartAndTheOrderOfCallsCount)
{
    SignatureAlgorithm both;
    both.OnHtmlPart("", "", u"<p>one</p>");
    both.OnHtmlPart("", "", u"<p>two</p>");
    // GetHtmlText keeps only the last part, but the words of the earlier one stay in the buckets
    // and so count in the signature.
    EXPECT_NE(both.GetSignatureHex(), HtmlSignature(u"<p>two</p>"));

    SignatureAlgorithm subjectFirst;
    subjectFirst.OnSubject("s", u"hello");
    subjectFirst.OnPlainPart("", "", u"world");
    SignatureAlgorithm textFirst;
    textFirst.OnPlainPart("", "", u"world");
    textFirst.OnSubject("s", u"hello");
    // Both have hashed hello and world, only in opposite order, and that alone has to change the
    // result.
    EXPECT_NE(subjectFirst.GetSignatureHex(), textFirst.GetSignatureHex());
}
