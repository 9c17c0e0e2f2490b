#include "mail/HtmlParser.h"

#include "mail/HtmlEntities.h"

#include <array>

namespace {

// The ASCII units that end a name or value, and U+0000, as a lookup table.
using StopSet = std::array<bool, 0x80>;

constexpr StopSet MakeStops(std::u16string_view stops)
{
    StopSet set{};
    set[0] = true;
    for (const char16_t c : stops) {
        set[c] = true;
    }
    return set;
}

constexpr StopSet kTagNameStops = MakeStops(u" \t\r\n>=<&/");
constexpr StopSet kAttributeNameStops = MakeStops(u" \t\r\n>=");
constexpr StopSet kUnquotedValueStops = MakeStops(u" \t\r\n>");
constexpr std::u16string_view kCommentOpener = u"<!--";
constexpr std::u16string_view kCommentCloser = u"-->";
constexpr std::string_view kPre = "pre";
constexpr size_t kNotFound = std::u16string_view::npos;

// U+0000 counts as white space: a NUL in a mail must not glue words.
bool IsHtmlSpace(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == 0;
}

bool IsLetter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

class HtmlScanner {
public:
    HtmlScanner(IHTMLHandler& handler, std::u16string_view text) : m_handler(handler), m_text(text) {}

    void Run()
    {
        while (m_position < m_text.size()) {
            if (!ScanMarkupOrText()) {
                return;
            }
        }
        m_handler.OnEndOfDocument();
    }

private:
    // One construct starting at m_position; each one consumes at least one
    // unit. False when the scan must stop (OnEndOfDocument already called).
    bool ScanMarkupOrText()
    {
        if (m_text[m_position] != u'<' || m_position + 1 >= m_text.size()) {
            ScanText();
            return true;
        }
        const char16_t next = m_text[m_position + 1];
        if (IsLetter(next)) {
            ScanStartTag();
            return true;
        }
        if (next == u'/' && m_position + 2 < m_text.size()) {
            return ScanEndTag();
        }
        if (next == u'!' && m_text.substr(m_position).starts_with(kCommentOpener)) {
            ScanComment();
            return true;
        }
        if (next == u'!') {
            m_handler.OnDeclaration(ReadMarkupToClose());
            return true;
        }
        if (next == u'?') {
            m_handler.OnProcessingInstruction(ReadMarkupToClose());
            return true;
        }
        ScanText();
        return true;
    }

    // The units from m_position up to the first ASCII unit of the stop set
    // or U+0000; m_position moves past them.
    std::u16string_view ReadUntil(const StopSet& stops)
    {
        const size_t start = m_position;
        while (m_position < m_text.size()) {
            const char16_t c = m_text[m_position];
            if (c < 0x80 && stops[c]) {
                break;
            }
            ++m_position;
        }
        return m_text.substr(start, m_position - start);
    }

    void SkipSpace()
    {
        while (m_position < m_text.size() && IsHtmlSpace(m_text[m_position])) {
            ++m_position;
        }
    }

    bool AtEnd() const { return m_position >= m_text.size(); }

    void ScanStartTag()
    {
        ++m_position;
        const std::u16string_view name = ReadUntil(kTagNameStops);
        const std::string lowerName = LowerHtmlName(name);
        m_handler.OnStartTag(name, lowerName);
        if (lowerName == kPre) {
            ++m_preDepth;
        }
        SkipSpace();
        while (!AtEnd()) {
            const char16_t c = m_text[m_position];
            if (c == u'>') {
                ++m_position;
                break;
            }
            if (c == u'/') {
                ++m_position;
            } else {
                ScanAttribute();
            }
            SkipSpace();
        }
        m_handler.OnStartTagEnd();
    }

    // At the first unit of an attribute, which is neither white space nor
    // '>' nor '/'. Consumes at least one unit: the name, or the '=' that
    // stopped an empty name.
    void ScanAttribute()
    {
        const std::u16string_view name = ReadUntil(kAttributeNameStops);
        SkipSpace();
        if (AtEnd() || m_text[m_position] != u'=') {
            m_handler.OnEmptyAttribute(name, LowerHtmlName(name));
            return;
        }
        ++m_position;
        SkipSpace();
        if (AtEnd()) {
            return;
        }
        const char16_t quote = m_text[m_position];
        if (quote == u'"' || quote == u'\'') {
            const size_t close = m_text.find(quote, m_position + 1);
            if (close == kNotFound) {
                m_position = m_text.size();
                return;
            }
            ReportAttribute(name, m_text.substr(m_position + 1, close - m_position - 1));
            m_position = close + 1;
            return;
        }
        const std::u16string_view value = ReadUntil(kUnquotedValueStops);
        if (!AtEnd()) {
            ReportAttribute(name, value);
        }
    }

    void ReportAttribute(std::u16string_view name, std::u16string_view value)
    {
        m_handler.OnAttribute(name, LowerHtmlName(name), value, Decoded(value, m_decodedValue));
    }

    // The text with its entities decoded; the text itself when it holds
    // nothing to decode, else a view of the buffer, valid until its next use.
    static std::u16string_view Decoded(std::u16string_view text, std::u16string& buffer)
    {
        if (!HasEntityOrNul(text)) {
            return text;
        }
        buffer = DecodeHtmlEntities(text);
        return buffer;
    }

    static bool HasEntityOrNul(std::u16string_view text)
    {
        for (const char16_t c : text) {
            if (c == u'&' || c == 0) {
                return true;
            }
        }
        return false;
    }

    // At "</" and at least one more unit. False when the text ends inside
    // the tag: the scan stops there.
    bool ScanEndTag()
    {
        m_position += 2;
        if (IsLetter(m_text[m_position])) {
            const std::u16string_view name = ReadUntil(kTagNameStops);
            const std::string lowerName = LowerHtmlName(name);
            m_handler.OnEndTag(name, lowerName);
            if (lowerName == kPre && m_preDepth > 0) {
                --m_preDepth;
            }
        }
        while (!AtEnd()) {
            const char16_t c = m_text[m_position];
            if (c == u'>') {
                ++m_position;
                return true;
            }
            if (c == u'"' || c == u'\'') {
                const size_t close = m_text.find(c, m_position + 1);
                if (close == kNotFound) {
                    break;
                }
                m_position = close + 1;
                continue;
            }
            ++m_position;
        }
        m_handler.OnEndOfDocument();
        return false;
    }

    void ScanComment()
    {
        const size_t start = m_position + kCommentOpener.size();
        const size_t closer = FindCommentCloser(start);
        if (closer != kNotFound && closer + kCommentCloser.size() < m_text.size()) {
            m_handler.OnComment(m_text.substr(start, closer - start));
            m_position = closer + kCommentCloser.size();
            return;
        }
        // No closer, or one that ends the text: the comment ends at the
        // first '>' instead.
        m_position = start;
        m_handler.OnComment(ReadToClose());
    }

    // The next "-->" at or after start. The last answer is kept, so openers
    // without a closer cost one search in all rather than one each.
    size_t FindCommentCloser(size_t start)
    {
        const bool known = m_closerSearched && start >= m_closerSearchStart &&
                           (m_closerAt == kNotFound || m_closerAt >= start);
        if (!known) {
            m_closerSearched = true;
            m_closerSearchStart = start;
            m_closerAt = m_text.find(kCommentCloser, start);
        }
        return m_closerAt;
    }

    // A declaration or processing instruction: the text after its two
    // opening units up to the next '>'.
    std::u16string_view ReadMarkupToClose()
    {
        m_position += 2;
        return ReadToClose();
    }

    // The text from m_position to the next '>' (or the end); m_position
    // moves past that '>'.
    std::u16string_view ReadToClose()
    {
        const size_t start = m_position;
        const size_t close = m_text.find(u'>', start);
        if (close == kNotFound) {
            m_position = m_text.size();
            return m_text.substr(start);
        }
        m_position = close + 1;
        return m_text.substr(start, close - start);
    }

    // Text up to the next '<' after the first unit, which is taken as it
    // is even when it is a '<' that opens nothing.
    void ScanText()
    {
        size_t end = m_text.find(u'<', m_position + 1);
        if (end == kNotFound) {
            end = m_text.size();
        }
        const std::u16string_view run = m_text.substr(m_position, end - m_position);
        m_position = end;
        if (m_preDepth > 0) {
            m_handler.OnText(run, Decoded(run, m_decodedText));
            return;
        }
        const std::u16string_view folded = NeedsFolding(run) ? FoldWhiteSpace(run) : run;
        m_handler.OnText(folded, Decoded(folded, m_decodedText));
    }

    // Whether folding would change the run: it holds white space other than
    // single blanks.
    static bool NeedsFolding(std::u16string_view run)
    {
        for (size_t i = 0; i < run.size(); ++i) {
            const char16_t c = run[i];
            if (c == u' ' ? i > 0 && run[i - 1] == u' ' : IsHtmlSpace(c)) {
                return true;
            }
        }
        return false;
    }

    // Each white-space unit becomes a blank, dropped after another blank.
    std::u16string_view FoldWhiteSpace(std::u16string_view run)
    {
        m_rawText.clear();
        size_t i = 0;
        while (i < run.size()) {
            size_t word = i;
            while (word < run.size() && !IsHtmlSpace(run[word])) {
                ++word;
            }
            m_rawText.append(run.substr(i, word - i));
            if (word == run.size()) {
                break;
            }
            if (m_rawText.empty() || m_rawText.back() != u' ') {
                m_rawText += u' ';
            }
            i = word + 1;
        }
        return m_rawText;
    }

    IHTMLHandler& m_handler;
    const std::u16string_view m_text;
    size_t m_position = 0;
    int m_preDepth = 0;
    std::u16string m_rawText;
    std::u16string m_decodedText;
    std::u16string m_decodedValue;
    bool m_closerSearched = false;
    size_t m_closerSearchStart = 0;
    size_t m_closerAt = kNotFound;
};

}  // namespace

void ParseHtml(IHTMLHandler& handler, std::u16string_view html)
{
    HtmlScanner(handler, html).Run();
}

std::string LowerHtmlName(std::u16string_view name)
{
    std::string lower(name.size(), '\0');
    char* out = lower.data();
    for (const char16_t c : name) {
        if (c >= u'A' && c <= u'Z') {
            *out++ = static_cast<char>(c - u'A' + u'a');
        } else if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u':' || c == u'-') {
            *out++ = static_cast<char>(c);
        }
    }
    lower.resize(static_cast<size_t>(out - lower.data()));
    return lower;
}
