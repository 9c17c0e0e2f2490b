#include "mail/HeaderTokenizer.h"

#include <array>

namespace {

constexpr std::string_view kAddressSpecials = "()<>[]:;@\\,.\"";
constexpr std::string_view kMimeSpecials = "()<>@,;:\\\"/[]?=";
constexpr char kDelete = 0x7f;

// What ends an atom, byte by byte: the scan runs over every header value
// the MIME parser reads.
enum ByteClass : unsigned char { kAddressSpecial = 1, kMimeSpecial = 2, kBlank = 4, kControl = 8 };

constexpr std::array<unsigned char, 256> MakeByteClasses()
{
    std::array<unsigned char, 256> classes{};
    for (size_t byte = 0; byte < 0x20; ++byte) {
        classes[byte] |= kControl;
    }
    classes[static_cast<unsigned char>(kDelete)] |= kControl;
    for (const char c : std::string_view(" \t\r\n")) {
        classes[static_cast<unsigned char>(c)] = kBlank;
    }
    for (const char c : kAddressSpecials) {
        classes[static_cast<unsigned char>(c)] |= kAddressSpecial;
    }
    for (const char c : kMimeSpecials) {
        classes[static_cast<unsigned char>(c)] |= kMimeSpecial;
    }
    return classes;
}

constexpr std::array<unsigned char, 256> kByteClasses = MakeByteClasses();

bool Is(char c, unsigned char classes)
{
    return (kByteClasses[static_cast<unsigned char>(c)] & classes) != 0;
}

bool IsBlank(char c)
{
    return Is(c, kBlank);
}

bool IsControl(char c)
{
    return Is(c, kControl);
}

bool IsFoldByte(char c)
{
    return c == '\r' || c == '\n';
}

}  // namespace

std::string HeaderTokenizer::Token::Written() const
{
    std::string written(raw);
    std::erase_if(written, IsFoldByte);
    return written;
}

HeaderTokenizer::HeaderTokenizer(std::string_view text, Grammar grammar)
    : m_text(text),
      m_grammar(grammar),
      m_atomEnd(kBlank | kControl | (grammar == Grammar::kAddress ? kAddressSpecial : kMimeSpecial))
{
}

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
        return {Kind::kSpecial, std::string(1, c), m_text.substr(m_position++, 1)};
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
    const std::string_view value = m_text.substr(start, m_position - start);
    return {Kind::kAtom, std::string(value), value};
}

bool HeaderTokenizer::IsSpecialByte(char c) const
{
    return Is(c, m_grammar == Grammar::kAddress ? kAddressSpecial : kMimeSpecial);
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
    const size_t start = m_position++;
    Token token{kind, kind == Kind::kDomainLiteral ? std::string(1, m_text[start]) : std::string(), {}};
    bool closed = false;
    while (m_position < m_text.size() && !closed) {
        const char c = m_text[m_position++];
        if (c == '\\' && m_position < m_text.size()) {
            token.text.push_back(m_text[m_position++]);
        } else if (c == close) {
            closed = true;
            if (kind == Kind::kDomainLiteral) {
                token.text.push_back(c);
            }
        } else if (!IsFoldByte(c)) {
            token.text.push_back(c);
        }
    }
    token.raw = m_text.substr(start, m_position - start);
    return token;
}

HeaderTokenizer::Token HeaderTokenizer::ReadAtom()
{
    const size_t start = m_position;
    while (m_position < m_text.size()) {
        const char c = m_text[m_position];
        if (Is(c, m_atomEnd)) {
            break;
        }
        ++m_position;
    }
    const std::string_view atom = m_text.substr(start, m_position - start);
    return {Kind::kAtom, std::string(atom), atom};
}
