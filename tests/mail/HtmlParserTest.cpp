#include "mail/HtmlParser.h"
#include "tests/support/WorkGrowth.h"

#include <chrono>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using namespace std::literals;

namespace {

std::u16string Widen(std::string_view bytes)
{
    return std::u16string(bytes.begin(), bytes.end());
}

// Writes each event as one line: "text:raw|decoded", "<Name|name",
// "@name|lower=raw|decoded" or "@name|lower" (no value), ">" (start tag
// end), "</Name|name", "!--comment", "!declaration", "?instruction", "$".
class RecordingHandler : public IHTMLHandler {
public:
    std::vector<std::u16string> events;

    void OnText(std::u16string_view rawText, std::u16string_view decodedText) override
    {
        Add(u"text:"s + std::u16string(rawText) + u"|" + std::u16string(decodedText));
    }
    void OnStartTag(std::u16string_view name, std::string_view lowerName) override
    {
        Add(u"<"s + std::u16string(name) + u"|" + Widen(lowerName));
    }
    void OnEmptyAttribute(std::u16string_view name, std::string_view lowerName) override
    {
        Add(u"@"s + std::u16string(name) + u"|" + Widen(lowerName));
    }
    void OnAttribute(std::u16string_view name, std::string_view lowerName, std::u16string_view rawValue,
                     std::u16string_view decodedValue) override
    {
        Add(u"@"s + std::u16string(name) + u"|" + Widen(lowerName) + u"=" + std::u16string(rawValue) + u"|" +
            std::u16string(decodedValue));
    }
    void OnStartTagEnd() override { Add(u">"); }
    void OnUnusedText(std::u16string_view text) override { Add(u"unused"); }
    void OnEndTag(std::u16string_view name, std::string_view lowerName) override
    {
        Add(u"</"s + std::u16string(name) + u"|" + Widen(lowerName));
    }
    void OnComment(std::u16string_view text) override { Add(u"!--"s + std::u16string(text)); }
    void OnDeclaration(std::u16string_view text) override { Add(u"!"s + std::u16string(text)); }
    void OnProcessingInstruction(std::u16string_view text) override { Add(u"?"s + std::u16string(text)); }
    void OnEndOfDocument() override { Add(u"$"); }

private:
    void Add(std::u16string event) { events.push_back(std::move(event)); }
};

struct Case {
    const char* name;
    std::u16string_view html;
    std::vector<std::u16string> events;
};

void RunCases(const std::vector<Case>& cases)
{
    for (const auto& c : cases) {
        RecordingHandler handler;
        ParseHtml(handler, c.html);
        EXPECT_EQ(handler.events, c.events) << c.name;
    }
}

}  // namespace

TEST(HtmlParserTest, StartTagsAndAttributes)
{
    RunCases({
        {"quoted, empty and unquoted attributes",
         u"<A HREF=\"x&amp;y\" b c=d e='f>g'>",
         {u"<A|a", u"@HREF|href=x&amp;y|x&y", u"@b|b", u"@c|c=d|d", u"@e|e=f>g|f>g", u">", u"$"}},
        {"white space around '='", u"<a\tb\r\n=\n'c' >", {u"<a|a", u"@b|b=c|c", u">", u"$"}},
        {"slash before '>'", u"<br/>", {u"<br|br", u">", u"$"}},
        {"slash kept in an unquoted value", u"<img src=x/>", {u"<img|img", u"@src|src=x/|x/", u">", u"$"}},
        {"slash kept in an attribute name", u"<a b/>", {u"<a|a", u"@b/|b", u">", u"$"}},
        {"empty value", u"<a b= >", {u"<a|a", u"@b|b=|", u">", u"$"}},
        {"attribute without a name", u"<a =x>", {u"<a|a", u"@|=x|x", u">", u"$"}},
        {"'<' inside a tag starts an attribute", u"<a<b>", {u"<a|a", u"@<b|b", u">", u"$"}},
        {"odd units dropped from the lower-cased name", u"<Foo:Bar-1_x\u00E9>",
         {u"<Foo:Bar-1_x\u00E9|foo:bar-1x", u">", u"$"}},
        {"NUL ends a name and counts as white space", u"<a\0b=c>"sv, {u"<a|a", u"@b|b=c|c", u">", u"$"}},
        {"unquoted value cut off by the end", u"<a href=x", {u"<a|a", u">", u"$"}},
        {"quoted value cut off by the end", u"<a href=\"x>y", {u"<a|a", u">", u"$"}},
        {"text ends after '='", u"<a b=", {u"<a|a", u">", u"$"}},
        {"empty attribute at the end", u"<a b", {u"<a|a", u"@b|b", u">", u"$"}},
        {"tag name alone at the end", u"<td", {u"<td|td", u">", u"$"}},
    });
}

TEST(HtmlParserTest, EndTags)
{
    RunCases({
        {"name and trailing blanks", u"</B >x", {u"</B|b", u"text:x|x", u"$"}},
        {"quoted '>' does not end the tag", u"</a href=\">\">after", {u"</a|a", u"text:after|after", u"$"}},
        {"unclosed quote ends the scan", u"</a \"x>more<b>", {u"</a|a", u"$"}},
        {"no name", u"</>x</ a>y", {u"text:x|x", u"text:y|y", u"$"}},
        {"unclosed end tag", u"</p", {u"</p|p", u"$"}},
        {"'</' at the very end is text", u"x</", {u"text:x|x", u"text:</|</", u"$"}},
    });
}

TEST(HtmlParserTest, CommentsDeclarationsAndInstructions)
{
    RunCases({
        {"closed comment", u"<!-- a > b -->x", {u"!-- a > b ", u"text:x|x", u"$"}},
        {"closer that ends the text falls back to the first '>'", u"<!-- a > b -->",
         {u"!-- a ", u"text: b -->| b -->", u"$"}},
        {"unclosed comment without '>'", u"<!-- open", {u"!-- open", u"$"}},
        {"unclosed comment with '>'", u"<!-- a > b", {u"!-- a ", u"text: b| b", u"$"}},
        {"'>' right after the opener", u"<!--> x", {u"!--", u"text: x| x", u"$"}},
        {"empty comment", u"<!---->x", {u"!--", u"text:x|x", u"$"}},
        {"closer-looking units inside the opener do not count", u"<!-->x-->y",
         {u"!-->x", u"text:y|y", u"$"}},
        {"declaration", u"<!DOCTYPE html>x", {u"!DOCTYPE html", u"text:x|x", u"$"}},
        {"short opener is a declaration", u"<!->", {u"!-", u"$"}},
        {"declaration at the end", u"<!", {u"!", u"$"}},
        {"processing instruction", u"<?xml v?>x<?", {u"?xml v?", u"text:x|x", u"?", u"$"}},
    });
}

TEST(HtmlParserTest, TextRunsAndWhiteSpace)
{
    RunCases({
        {"white space shrinks to one blank", u"a  \r\n  b", {u"text:a b|a b", u"$"}},
        {"leading white space", u"\t\ta", {u"text: a| a", u"$"}},
        {"NUL is white space outside pre", u"a\0\0b"sv, {u"text:a b|a b", u"$"}},
        {"'<' before a blank is text", u"a < b", {u"text:a |a ", u"text:< b|< b", u"$"}},
        {"'<' before a digit or '<'", u"<1<<b>", {u"text:<1|<1", u"text:<|<", u"<b|b", u">", u"$"}},
        {"'<' at the end", u"x<", {u"text:x|x", u"text:<|<", u"$"}},
        {"entities decode to text, not tags", u"&lt;p&gt;", {u"text:&lt;p&gt;|<p>", u"$"}},
        {"pre keeps white space", u"<pre>a \r\n b</pre>c  d",
         {u"<pre|pre", u">", u"text:a \r\n b|a \r\n b", u"</pre|pre", u"text:c d|c d", u"$"}},
        {"nested pre", u"<PRE><pre>x</pre>x  y</pre>x  y",
         {u"<PRE|pre", u">", u"<pre|pre", u">", u"text:x|x", u"</pre|pre", u"text:x  y|x  y", u"</pre|pre",
          u"text:x y|x y", u"$"}},
        {"stray end pre does not go below zero", u"</pre><pre>a  b",
         {u"</pre|pre", u"<pre|pre", u">", u"text:a  b|a  b", u"$"}},
        {"NUL kept raw in pre, dropped when decoded", u"<pre>a\0b"sv,
         {u"<pre|pre", u">", u"text:a\0b|ab"s, u"$"}},
        {"script text is text, and its '<' can swallow the end tag", u"<script>if (a<b) x();</script>",
         {u"<script|script", u">", u"text:if (a|if (a", u"<b)|b", u"@x();</script|xscript", u">", u"$"}},
        {"empty text", u"", {u"$"}},
    });
}

namespace {

// Checks the order of events a scan must keep, whatever the input.
class CheckingHandler : public IHTMLHandler {
public:
    void OnText(std::u16string_view rawText, std::u16string_view decodedText) override
    {
        Event(false);
        EXPECT_FALSE(rawText.empty());
        EXPECT_EQ(decodedText.find(u'\0'), std::u16string_view::npos);
    }
    void OnStartTag(std::u16string_view name, std::string_view lowerName) override
    {
        Event(false);
        EXPECT_FALSE(name.empty());
        m_inStartTag = true;
    }
    void OnEmptyAttribute(std::u16string_view name, std::string_view lowerName) override { Event(true); }
    void OnAttribute(std::u16string_view, std::string_view, std::u16string_view, std::u16string_view) override
    {
        Event(true);
    }
    void OnStartTagEnd() override
    {
        Event(true);
        m_inStartTag = false;
    }
    void OnUnusedText(std::u16string_view text) override { ADD_FAILURE() << "OnUnusedText called"; }
    void OnEndTag(std::u16string_view name, std::string_view lowerName) override { Event(false); }
    void OnComment(std::u16string_view text) override { Event(false); }
    void OnDeclaration(std::u16string_view text) override { Event(false); }
    void OnProcessingInstruction(std::u16string_view text) override { Event(false); }
    void OnEndOfDocument() override
    {
        EXPECT_FALSE(m_inStartTag);
        EXPECT_FALSE(m_ended) << "document ended twice";
        m_ended = true;
    }

    bool Ended() const { return m_ended; }

private:
    void Event(bool insideStartTag)
    {
        EXPECT_FALSE(m_ended) << "event after the end of the document";
        EXPECT_EQ(m_inStartTag, insideStartTag);
    }

    bool m_inStartTag = false;
    bool m_ended = false;
};

// Units that steer the scanner, weighted so that tags, quotes, comments and
// entities open and break off often.
constexpr std::u16string_view kFuzzUnits = u"<<<>>//!!--??\"\"''==&&#;xX0159aApPrReE \t\r\n\0\u00A0\u00E9\u4E2D\xD83D"sv;

std::u16string RandomHtml(std::mt19937& random, size_t length)
{
    std::uniform_int_distribution<size_t> pick(0, kFuzzUnits.size() - 1);
    std::u16string html;
    for (size_t i = 0; i < length; ++i) {
        html += kFuzzUnits[pick(random)];
    }
    return html;
}

void ExpectCleanScan(std::u16string_view html)
{
    CheckingHandler handler;
    ParseHtml(handler, html);
    EXPECT_TRUE(handler.Ended());
}

}  // namespace

TEST(HtmlParserTest, RandomInputsAlwaysEndCleanly)
{
    std::mt19937 random(20240607);
    std::uniform_int_distribution<size_t> length(0, 120);
    for (int i = 0; i < 20000 && !testing::Test::HasFailure(); ++i) {
        const std::u16string html = RandomHtml(random, length(random));
        SCOPED_TRACE(testing::Message() << "input " << i);
        ExpectCleanScan(html);
    }
}

TEST(HtmlParserTest, EveryTruncationOfADocumentEndsCleanly)
{
    const std::u16string_view document =
        u"<!DOCTYPE html><?xml version=\"1.0\"?><html><head><title>Offer &amp; more</title>"
        u"<base href='http://example.com/a/'><style>p { color: red }</style></head>"
        u"<body bgcolor=white><!-- hidden > text --><p class=\"x\" id='y' hidden>Caf&eacute; "
        u"&#233;&#x41;<b>bo</b>ld<br/><pre> keep\r\n  this </pre><a href=\"/x?y=1&amp;z=2\">link</a>"
        u"</p><img src=logo.png alt=\"a > b\"></body></html>";
    for (size_t length = 0; length <= document.size() && !testing::Test::HasFailure(); ++length) {
        SCOPED_TRACE(testing::Message() << "length " << length);
        ExpectCleanScan(document.substr(0, length));
    }
}

// Inputs built to make a scanner search the rest of the text once per
// construct. Each scan must stay a single pass: a quadratic scan's work
// would grow sixteen-fold with four times the text.
TEST(HtmlParserTest, HostileRepetitionsScanInLinearTime)
{
    const std::u16string_view pieces[] = {u"<!-->", u"<!--", u"<!--x>", u"<!", u"<?", u"</a>", u"<a b='",
                                          u"&#000", u"&aaaaaaaaaaaa", u"<a b c d=e ", u"< "};
    constexpr size_t kLength = 1 << 14;
    for (const auto piece : pieces) {
        const auto repeated = [piece](size_t length) {
            std::u16string html;
            while (html.size() < length) {
                html += piece;
            }
            return html;
        };
        ExpectCleanScan(repeated(kLength * 16));
        const auto work = [&repeated](size_t length) { ExpectCleanScan(repeated(length)); };
        EXPECT_LT(testsupport::GrowthFactor(work, kLength), testsupport::kLinearGrowthLimit)
            << std::string(piece.begin(), piece.end());
    }
}
