#include "mail/AddressList.h"

#include "mail/DomainName.h"
#include "mail/HeaderTokenizer.h"

namespace {

using Token = HeaderTokenizer::Token;
using Kind = HeaderTokenizer::Kind;

// The tokens [begin, end) of an element.
struct TokenRange {
    size_t begin = 0;
    size_t end = 0;
};

// Reads the elements of one list from its tokens, each once, left to
// right.
class ListReader {
public:
    explicit ListReader(const std::vector<Token>& tokens) : m_tokens(tokens) {}

    std::vector<std::string> ReadAll(size_t wanted)
    {
        while (m_position < m_tokens.size() && m_addresses.size() < wanted) {
            ReadElement(false);
        }
        return std::move(m_addresses);
    }

    // The first element that holds an "@" (outside quoted strings and
    // comments) or an address: its address, or else, where it does not
    // read as one, its tokens.
    struct FirstMailbox {
        std::optional<std::string> address;
        std::optional<TokenRange> unread;
    };
    FirstMailbox ReadFirst()
    {
        while (m_position < m_tokens.size() && m_addresses.empty() && !m_unread) {
            ReadElement(false);
        }
        if (m_unread) {
            return FirstMailbox{std::nullopt, m_unread};
        }
        if (m_addresses.empty()) {
            return {};
        }
        return FirstMailbox{std::move(m_addresses.front()), std::nullopt};
    }

private:
    bool IsAt(size_t at, char c) const { return at < m_tokens.size() && m_tokens[at].IsSpecial(c); }

    // Where the element from m_position ends: its first ",", ";", ":" or
    // "<", or the end.
    size_t FindElementMark() const
    {
        size_t at = m_position;
        while (at < m_tokens.size() && !IsAt(at, ',') && !IsAt(at, ';') && !IsAt(at, ':') && !IsAt(at, '<')) {
            ++at;
        }
        return at;
    }

    // Past the separator that ends the element at `at` or after it: a ","
    // (a group's ";" is its own).
    void SkipToElementEnd(size_t at, bool inGroup)
    {
        while (at < m_tokens.size() && !IsAt(at, ',') && !(inGroup && IsAt(at, ';'))) {
            ++at;
        }
        m_position = at < m_tokens.size() && IsAt(at, ',') ? at + 1 : at;
    }

    void ReadElement(bool inGroup)
    {
        const size_t begin = m_position;
        const size_t found = m_addresses.size();
        const size_t mark = FindElementMark();
        if (IsAt(mark, '<')) {
            ReadAngleAddress(mark);
        } else if (IsAt(mark, ':') && !inGroup) {
            ReadGroup(mark);
        } else {
            Add(ReadAddrSpec(m_position, mark));
            SkipToElementEnd(mark, inGroup);
        }
        NoteUnread(TokenRange{begin, m_position}, found);
    }

    // The first element before any address that holds an "@" but gave no
    // address: a reader shows a mailbox there all the same.
    void NoteUnread(TokenRange range, size_t found)
    {
        if (m_unread || !m_addresses.empty() || m_addresses.size() != found) {
            return;
        }
        for (size_t at = range.begin; at < range.end; ++at) {
            if (IsAt(at, '@')) {
                m_unread = range;
                return;
            }
        }
    }

    void ReadAngleAddress(size_t open)
    {
        size_t close = open + 1;
        while (close < m_tokens.size() && !IsAt(close, '>')) {
            ++close;
        }
        size_t begin = open + 1;
        // An old source route ("<@relay,@relay:user@domain>") goes before
        // the address.
        if (IsAt(begin, '@')) {
            while (begin < close && !IsAt(begin, ':')) {
                ++begin;
            }
            ++begin;
        }
        if (begin < close) {
            Add(ReadAddrSpec(begin, close));
        }
        SkipToElementEnd(close, m_inGroup);
    }

    void ReadGroup(size_t colon)
    {
        m_position = colon + 1;
        m_inGroup = true;
        while (m_position < m_tokens.size() && !IsAt(m_position, ';')) {
            if (IsAt(m_position, ',')) {
                ++m_position;
                continue;
            }
            ReadElement(true);
        }
        m_inGroup = false;
        SkipToElementEnd(m_position, false);
    }

    // local-part "@" domain, exactly the tokens [begin, end).
    std::optional<std::string> ReadAddrSpec(size_t begin, size_t end) const
    {
        size_t at = begin;
        std::string address;
        if (!ReadDotted(at, end, true, address) || !IsAt(at, '@')) {
            return std::nullopt;
        }
        address.push_back('@');
        ++at;
        if (at + 1 == end && m_tokens[at].kind == Kind::kDomainLiteral) {
            return address + m_tokens[at].Written();
        }
        if (!ReadDotted(at, end, false, address) || at != end) {
            return std::nullopt;
        }
        return address;
    }

    // Words (atoms; quoted strings too in a local part) joined by single
    // dots, appended as written.
    bool ReadDotted(size_t& at, size_t end, bool localPart, std::string& out) const
    {
        for (;;) {
            if (at >= end) {
                return false;
            }
            const Token& word = m_tokens[at];
            if (!(word.kind == Kind::kAtom || (localPart && word.kind == Kind::kQuotedString))) {
                return false;
            }
            out += word.Written();
            ++at;
            if (at >= end || !IsAt(at, '.')) {
                return true;
            }
            out.push_back('.');
            ++at;
        }
    }

    void Add(std::optional<std::string> address)
    {
        if (address) {
            m_addresses.push_back(std::move(*address));
        }
    }

    const std::vector<Token>& m_tokens;
    size_t m_position = 0;
    bool m_inGroup = false;
    std::vector<std::string> m_addresses;
    std::optional<TokenRange> m_unread;
};

std::vector<std::string> ReadAddresses(std::string_view value, size_t wanted)
{
    const std::vector<Token> tokens = HeaderTokenizer::Read(value, HeaderTokenizer::Grammar::kAddress);
    return ListReader(tokens).ReadAll(wanted);
}

bool IsAddressPiece(const Token& token)
{
    return token.kind == Kind::kAtom || token.kind == Kind::kQuotedString || token.kind == Kind::kDomainLiteral ||
           token.IsSpecial('.') || token.IsSpecial('@');
}

// Nothing (no blank, fold or comment) between the two tokens.
bool Touch(const Token& left, const Token& right)
{
    return left.raw.data() + left.raw.size() == right.raw.data();
}

// The pieces [begin, end) written out when they hold one "@" with a piece
// on each side of it and a domain a mail can be sent to: a list can judge
// that address ("a..b@example.net"), but not "a@b@c.test", whose domain
// readers and MTAs take differently.
std::optional<std::string> AddressOf(const std::vector<Token>& tokens, size_t begin, size_t end)
{
    size_t at = begin;
    while (at < end && !tokens[at].IsSpecial('@')) {
        ++at;
    }
    if (at == begin || at + 1 >= end) {
        return std::nullopt;
    }
    std::string local;
    for (size_t i = begin; i < at; ++i) {
        local += tokens[i].Written();
    }
    std::string domain;
    for (size_t i = at + 1; i < end; ++i) {
        if (tokens[i].IsSpecial('@')) {
            return std::nullopt;
        }
        domain += tokens[i].Written();
    }
    if (!DomainName::Comparison(domain)) {
        return std::nullopt;
    }
    return local + "@" + domain;
}

std::optional<std::string> FirstAngleAddress(const std::vector<Token>& tokens)
{
    for (size_t open = 0; open < tokens.size(); ++open) {
        if (!tokens[open].IsSpecial('<')) {
            continue;
        }
        size_t begin = open + 1;
        while (begin < tokens.size() && tokens[begin].IsSpecial('<')) {
            ++begin;
        }
        size_t end = begin;
        while (end < tokens.size() && IsAddressPiece(tokens[end])) {
            ++end;
        }
        if (std::optional<std::string> address = AddressOf(tokens, begin, end)) {
            return address;
        }
        open = end > open ? end - 1 : open;
    }
    return std::nullopt;
}

std::optional<std::string> FirstWordAddress(const std::vector<Token>& tokens)
{
    size_t begin = 0;
    while (begin < tokens.size()) {
        if (!IsAddressPiece(tokens[begin])) {
            ++begin;
            continue;
        }
        size_t end = begin + 1;
        while (end < tokens.size() && IsAddressPiece(tokens[end]) && Touch(tokens[end - 1], tokens[end])) {
            ++end;
        }
        if (std::optional<std::string> address = AddressOf(tokens, begin, end)) {
            return address;
        }
        begin = end;
    }
    return std::nullopt;
}

std::optional<std::string> ShownAddressOf(const std::vector<Token>& tokens)
{
    if (std::optional<std::string> address = FirstAngleAddress(tokens)) {
        return address;
    }
    return FirstWordAddress(tokens);
}

}  // namespace

std::optional<std::string> AddressList::ShownAddress(std::string_view value)
{
    return ShownAddressOf(HeaderTokenizer::Read(value, HeaderTokenizer::Grammar::kAddress));
}

std::optional<std::string> AddressList::Sender(std::string_view value)
{
    const std::vector<Token> tokens = HeaderTokenizer::Read(value, HeaderTokenizer::Grammar::kAddress);
    ListReader::FirstMailbox first = ListReader(tokens).ReadFirst();
    if (!first.unread) {
        return std::move(first.address);
    }
    const auto begin = tokens.begin() + static_cast<std::ptrdiff_t>(first.unread->begin);
    const auto end = tokens.begin() + static_cast<std::ptrdiff_t>(first.unread->end);
    return ShownAddressOf(std::vector<Token>(begin, end));
}

std::vector<std::string> AddressList::Read(std::string_view value)
{
    return ReadAddresses(value, std::string::npos);
}

std::optional<std::string> AddressList::FirstAddress(std::string_view value)
{
    std::vector<std::string> addresses = ReadAddresses(value, 1);
    if (addresses.empty()) {
        return std::nullopt;
    }
    return std::move(addresses.front());
}
