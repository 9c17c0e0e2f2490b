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

// The mixing step over a byte sequence; the last byte uses its own multiplier.
template <size_t N>
uint32_t Mix(const std::array<uint8_t, N>& bytes, size_t count, uint32_t lastMultiplier)
{
    uint32_t a = kStartA;
    uint32_t b = kStartB;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t multiplier = i + 1 == count ? lastMultiplier : kMultiplier;
        const uint32_t c = ((bytes[i] * multiplier) ^ a) + b;
        b = a;
        a = c;
    }
    return a;
}

uint32_t HashToken(std::u16string_view token)
{
    std::array<uint8_t, kHashedUnits> bytes{};
    const size_t count = token.size() < kHashedUnits ? token.size() : kHashedUnits;
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<uint8_t>(token[i] & 0xff);
    }
    return Mix(bytes, count, kMultiplier);
}

uint32_t HashPair(uint16_t x, uint16_t y, uint16_t oldest)
{
    const std::array<uint8_t, 6> bytes = {
        static_cast<uint8_t>(x & 0xff),      static_cast<uint8_t>(x >> 8),
        static_cast<uint8_t>(y & 0xff),      static_cast<uint8_t>(y >> 8),
        static_cast<uint8_t>(oldest & 0xff), static_cast<uint8_t>(oldest >> 8),
    };
    return Mix(bytes, bytes.size(), kLastPairMultiplier);
}

bool IsWordUnit(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'\'' || (c >= 0x0080 && c <= 0x1FFF);
}

// Scripts written without blanks: every unit counts as a word.
bool IsSingleUnitWord(char16_t c)
{
    return c >= 0x2E80 && c <= 0xD7FF;
}

}  // namespace

void SplitUnicodeWords(ITokenHandler& handler, std::string_view fieldName, std::u16string_view text)
{
    size_t position = 0;
    while (position < text.size()) {
        while (position < text.size() && !IsWordUnit(text[position])) {
            if (IsSingleUnitWord(text[position])) {
                handler.OnToken(fieldName, text.substr(position, 1));
            }
            ++position;
        }
        const size_t start = position;
        while (position < text.size() && IsWordUnit(text[position])) {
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

void SignatureAlgorithm::OnToken(std::string_view fieldName, std::u16string_view token)
{
    m_ringIndex = (m_ringIndex + 1) % static_cast<int>(kRingSize);
    m_ring[m_ringIndex] = static_cast<uint16_t>(HashToken(token) & 0xffff);

    const auto slot = [this](int offset) { return m_ring[(m_ringIndex + offset + kRingSize) % kRingSize]; };
    const uint16_t w0 = slot(0);
    const uint16_t w1 = slot(-1);
    const uint16_t w2 = slot(-2);
    const uint16_t w3 = slot(-3);
    const uint16_t oldest = slot(1);
    const std::array<std::pair<uint16_t, uint16_t>, 6> pairs = {{
        {w0, w1}, {w0, w2}, {w0, w3}, {w1, w2}, {w1, w3}, {w2, w3},
    }};
    for (const auto& [x, y] : pairs) {
        ++m_buckets[HashPair(x, y, oldest) & kBucketMask];
    }
}

std::string SignatureAlgorithm::GetSignatureHex() const
{
    return BytesToHex(m_buckets.data(), m_buckets.size());
}
