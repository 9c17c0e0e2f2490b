#include "mail/SignatureAlgorithm.h"

#include "framework/StringUtils.h"
#include "mail/HtmlEntities.h"
#include "mail/HtmlParser.h"
#include "mail/SignatureHTMLTextTokenizer.h"

namespace {

constexpr uint32_t kMultiplier = 0x11763;
constexpr uint32_t kLastPairMultiplier = 0xffffffe3;
constexpr uint32_t kStartA = 0x12a3fe2d;
constexpr uint32_t kStartB = 0x37abe8f9;
constexpr size_t kHashedUnits = 8;
constexpr uint32_t kBucketMask = 0x3f;
constexpr std::string_view kSubjectField = "subject";

// The mixing of a byte sequence into a hash, one step per byte.
struct MixState {
    uint32_t a;
    uint32_t b;
};

constexpr MixState kMixStart{kStartA, kStartB};

constexpr MixState MixByte(MixState state, uint32_t byte, uint32_t multiplier)
{
    return MixState{((byte * multiplier) ^ state.a) + state.b, state.a};
}

uint32_t HashToken(std::u16string_view token)
{
    const size_t count = token.size() < kHashedUnits ? token.size() : kHashedUnits;
    MixState state = kMixStart;
    for (size_t i = 0; i < count; ++i) {
        state = MixByte(state, token[i] & 0xff, kMultiplier);
    }
    return state.a;
}

// A word hash enters a pair hash low byte first.
constexpr MixState MixWord(MixState state, uint16_t word)
{
    return MixByte(MixByte(state, word & 0xff, kMultiplier), word >> 8, kMultiplier);
}

// The pair hash of (x, y, oldest) from the state after x and y; its very
// last byte uses its own multiplier.
constexpr uint32_t FinishPair(MixState afterPair, uint16_t oldest)
{
    return MixByte(MixByte(afterPair, oldest & 0xff, kMultiplier), oldest >> 8, kLastPairMultiplier).a;
}

enum class UnitKind : uint8_t {
    kSeparator,
    kWord,
    // Scripts written without blanks: every unit counts as a word.
    kSingle,
};

constexpr std::array<UnitKind, 0x80> MakeAsciiKinds()
{
    std::array<UnitKind, 0x80> kinds{};
    for (char16_t c = 0; c < 0x80; ++c) {
        const bool word = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\'';
        kinds[c] = word ? UnitKind::kWord : UnitKind::kSeparator;
    }
    return kinds;
}

constexpr std::array<UnitKind, 0x80> kAsciiKinds = MakeAsciiKinds();

UnitKind KindOf(char16_t c)
{
    if (c < 0x80) {
        return kAsciiKinds[c];
    }
    if (c <= 0x1FFF) {
        return UnitKind::kWord;
    }
    return c >= 0x2E80 && c <= 0xD7FF ? UnitKind::kSingle : UnitKind::kSeparator;
}

}  // namespace

void SplitUnicodeWords(ITokenHandler& handler, std::string_view fieldName, std::u16string_view text)
{
    size_t position = 0;
    while (position < text.size()) {
        while (position < text.size()) {
            const UnitKind kind = KindOf(text[position]);
            if (kind == UnitKind::kWord) {
                break;
            }
            if (kind == UnitKind::kSingle) {
                handler.OnToken(fieldName, text.substr(position, 1));
            }
            ++position;
        }
        const size_t start = position;
        while (position < text.size() && KindOf(text[position]) == UnitKind::kWord) {
            ++position;
        }
        if (position > start) {
            handler.OnToken(fieldName, text.substr(start, position - start));
        }
    }
}

void SignatureAlgorithm::OnSubject(std::string_view rawValue, std::u16string_view decodedSubject)
{
    SplitUnicodeWords(*this, kSubjectField, decodedSubject);
    m_subject = ToEntityText(decodedSubject);
}

void SignatureAlgorithm::OnPlainPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view text)
{
    SplitUnicodeWords(*this, {}, text);
    m_text = ToEntityText(text);
}

void SignatureAlgorithm::OnHtmlPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view html)
{
    m_htmlText = ToEntityText(html);
    SignatureHTMLTextTokenizer tokenizer(*this);
    ParseHtml(tokenizer, html);
}

void SignatureAlgorithm::OnEnd() {}

SignatureAlgorithm::SignatureAlgorithm()
{
    // Before the first word every recent word is 0.
    const MixState zeroPair = MixWord(MixWord(kMixStart, 0), 0);
    m_pairStates.fill(PairState{zeroPair.a, zeroPair.b});
}

void SignatureAlgorithm::OnToken(std::string_view fieldName, std::u16string_view token)
{
    // Each word is hashed in a pair with each of the three words before it,
    // and those three among themselves, with the word four back mixed in
    // last. The three older pairs were the newer pairs one word ago, so
    // their states are carried over rather than mixed again.
    const auto word = static_cast<uint16_t>(HashToken(token) & 0xffff);
    for (size_t i = kRecentWords - 1; i > 0; --i) {
        m_recent[i] = m_recent[i - 1];
    }
    m_recent[0] = word;
    // Pair slots: (0,1) (0,2) (0,3) (1,2) (1,3) (2,3), by how many words
    // back each member is; the older ones before they are overwritten.
    m_pairStates[5] = m_pairStates[3];
    m_pairStates[3] = m_pairStates[0];
    m_pairStates[4] = m_pairStates[1];
    const MixState first = MixWord(kMixStart, word);
    for (size_t back = 1; back <= 3; ++back) {
        const MixState state = MixWord(first, m_recent[back]);
        m_pairStates[back - 1] = PairState{state.a, state.b};
    }
    const uint16_t oldest = m_recent[kRecentWords - 1];
    for (const PairState& state : m_pairStates) {
        ++m_buckets[FinishPair(MixState{state.a, state.b}, oldest) & kBucketMask];
    }
}

std::string SignatureAlgorithm::GetSignatureHex() const
{
    return BytesToHex(m_buckets.data(), m_buckets.size());
}
