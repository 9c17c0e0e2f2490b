#include "mail/HTMLTextTokenizer.h"

#include "mail/HtmlTags.h"

namespace {

constexpr char16_t kNoBreakSpace = 0xA0;
constexpr char16_t kLastAscii = 0x7F;

bool IsWordUnit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'$';
}

bool IsSkipped(char16_t c)
{
    return (c <= kLastAscii && !IsWordUnit(c)) || c == kNoBreakSpace;
}

// An apostrophe belongs to the word when a word unit or a non-ASCII unit
// other than the no-break space follows it.
bool ApostropheContinues(std::u16string_view text, size_t position)
{
    if (position + 1 >= text.size()) {
        return false;
    }
    const char16_t next = text[position + 1];
    return IsWordUnit(next) || (next > kLastAscii && next != kNoBreakSpace);
}

}  // namespace

HTMLTextTokenizer::HTMLTextTokenizer(ITokenHandler& tokenHandler) : m_tokenHandler(tokenHandler) {}

void HTMLTextTokenizer::OnText(std::u16string_view rawText, std::u16string_view decodedText)
{
    m_textBuffer += decodedText;
}

void HTMLTextTokenizer::OnStartTag(std::u16string_view name, std::string_view lowerName)
{
    if (IsWordBreakingTag(lowerName)) {
        Flush();
    }
}

void HTMLTextTokenizer::OnEmptyAttribute(std::u16string_view name, std::string_view lowerName) {}

void HTMLTextTokenizer::OnAttribute(std::u16string_view name, std::string_view lowerName,
                                    std::u16string_view rawValue, std::u16string_view decodedValue)
{
}

void HTMLTextTokenizer::OnStartTagEnd() {}

void HTMLTextTokenizer::OnUnusedText(std::u16string_view text) {}

void HTMLTextTokenizer::OnEndTag(std::u16string_view name, std::string_view lowerName)
{
    if (IsWordBreakingTag(lowerName)) {
        Flush();
    }
}

void HTMLTextTokenizer::OnComment(std::u16string_view text) {}

void HTMLTextTokenizer::OnDeclaration(std::u16string_view text) {}

void HTMLTextTokenizer::OnProcessingInstruction(std::u16string_view text) {}

void HTMLTextTokenizer::OnEndOfDocument()
{
    Flush();
}

void HTMLTextTokenizer::Flush()
{
    TokenizeHtmlText(m_tokenHandler, m_fieldName, m_textBuffer);
    m_textBuffer.clear();
}

void TokenizeHtmlText(ITokenHandler& handler, std::string_view fieldName, std::u16string_view text)
{
    // A word is handed on as a view of the text unless it holds capitals;
    // only then is a lower-cased copy made.
    std::u16string lowered;
    size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && IsSkipped(text[position])) {
            ++position;
        }
        const size_t start = position;
        bool real = false;
        bool capitals = false;
        while (position < text.size()) {
            const char16_t c = text[position];
            if ((c >= u'a' && c <= u'z') || c == u'$') {
                real = true;
            } else if (c >= u'A' && c <= u'Z') {
                real = true;
                capitals = true;
            } else if (c >= u'0' && c <= u'9') {
            } else if (c == u'\'' && ApostropheContinues(text, position)) {
                real = true;
            } else {
                break;
            }
            ++position;
        }
        const std::u16string_view word = text.substr(start, position - start);
        // The unit that ended the word is no part of the next one.
        ++position;
        if (!real) {
            continue;
        }
        if (!capitals) {
            handler.OnToken(fieldName, word);
            continue;
        }
        lowered.assign(word);
        for (char16_t& c : lowered) {
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c - u'A' + u'a');
            }
        }
        handler.OnToken(fieldName, lowered);
    }
}
