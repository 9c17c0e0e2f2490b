#include "mail/HeaderTokenizer.h"

namespace {

constexpr std::string_view kAddressSpecials = "()<>[]:;@\\,.\"";
constexpr std::string_view kMimeSpecials = "()<>@,;:\\\"/[]?=";
constexpr char kDelete = 0x7f;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsControl(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || c == kDelete;
}

bool IsFoldByte(char c)
{
    return c == '\r' || c == '\n';
}

}  // namespace

HeaderTokenizer::HeaderTokenizer(std::string_view text, Grammar grammar) : m_text(text), m_grammar(grammar) {}

std::vector<HeaderTokenizer::Token> HeaderTokenizer::Read(std::string_view text, Grammar grammar)
{
    HeaderTokenizer tokenizer(text, grammar);
    std::vector<Token> tokens;
    for (Token token = tokenizer.Next(); token.kind != Kind::kEnd; token = tokenizer.Next()) {
        tokens.push_back(std::move(token));
    }
    return tokens;
}

HeaderTokenizer::Token HeaderTokenizer::Next()
{
    SkipBlanksAndComments();
    if (m_position >= m_text.size()) {
        return {};
    }
    const char c = m_text[m_position];
    if (c == '"') {
        return ReadQuoted('"', Kind::kQuotedString);
    }
    if (c == '[' && m_grammar == Grammar::kAddress) {
        return ReadQuoted(']', Kind::kDomainLiteral);
    }
    if (IsSpecialByte(c) || IsControl(c)) {
        ++m_position;
        return {Kind::kSpecial, std::string(1, c), std::string(1, c)};
    }
    return ReadAtom();
}

HeaderTokenizer::Token HeaderTokenizer::NextParameterValue()
{
    SkipBlanksAndComments();
    if (m_position < m_text.size() && m_text[m_position] == '"') {
        return ReadQuoted('"', Kind::kQuotedString);
    }
    const size_t start = m_position;
    while (m_position < m_text.size()) {
        const char c = m_text[m_position];
        if (IsBlank(c) || c == ';' || c == '(') {
            break;
        }
        ++m_position;
    }
    std::string value(m_text.substr(start, m_position - start));
    return {Kind::kAtom, value, value};
}

bool HeaderTokenizer::IsSpecialByte(char c) const
{
    const std::string_view specials = m_grammar == Grammar::kAddress ? kAddressSpecials : kMimeSpecials;
    return specials.find(c) != std::string_view::npos;
}

void HeaderTokenizer::SkipBlanksAndComments()
{
    while (m_position < m_text.size()) {
        const char c = m_text[m_position];
        if (IsBlank(c)) {
            ++m_position;
        } else if (c == '(') {
            SkipComment();
        } else {
            return;
        }
    }
}

void HeaderTokenizer::SkipComment()
{
    // Nested comments count their parentheses; a quoted pair hides one.
    size_t depth = 0;
    while (m_position < m_text.size()) {
        const char c = m_text[m_position++];
        if (c == '\\') {
            ++m_position;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')' && --depth == 0) {
            return;
        }
    }
    m_position = m_text.size();
}

HeaderTokenizer::Token HeaderTokenizer::ReadQuoted(char close, Kind kind)
{
    Token token{kind, {}, std::string(1, m_text[m_position++])};
    if (kind == Kind::kDomainLiteral) {
        token.text = token.written;
    }
    while (m_position < m_text.size()) {
        const char c = m_text[m_position++];
        if (IsFoldByte(c)) {
            continue;
        }
        token.written.push_back(c);
        if (c == '\\' && m_position < m_text.size()) {
            const char pair = m_text[m_position++];
            token.written.push_back(pair);
            token.text.push_back(pair);
            continue;
        }
        if (c == close) {
            if (kind == Kind::kDomainLiteral) {
                token.text.push_back(c);
            }
            return token;
        }
        token.text.push_back(c);
    }
    return token;
}

HeaderTokenizer::Token HeaderTokenizer::ReadAtom()
{
    const size_t start = m_position;
    while (m_position < m_text.size()) {
        const char c = m_text[m_position];
        if (IsBlank(c) || IsControl(c) || IsSpecialByte(c) || c == '(') {
            break;
        }
        ++m_position;
    }
    std::string atom(m_text.substr(start, m_position - start));
    return {Kind::kAtom, atom, atom};
}
