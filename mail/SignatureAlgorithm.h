#pragma once
// The similarity signature of a mail (version 1027): 64 one-byte counters
// filled by hashing every window of recent words of the subject and the text
// parts into a bucket, so mails that share most of their words get close
// vectors. Other sites compare these vectors with ours, so the word cutting,
// the hashes and the order of the calls are kept exactly.
//
// It is the receiver of MessageTextParser for one mail, and keeps the
// subject and the last plain and HTML parts as entity text on the side.
// One object serves one mail on one thread.

#include "mail/IMessageTextProcessor.h"
#include "mail/ITokenHandler.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

class SignatureAlgorithm : public IMessageTextProcessor, public ITokenHandler {
public:
    static constexpr int kVersion = 1027;
    static constexpr size_t kBucketCount = 64;
    using Buckets = std::array<uint8_t, kBucketCount>;

    SignatureAlgorithm();

    void OnPlainPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view text) override;
    void OnHtmlPart(std::string_view decodedBytes, std::string_view charset, std::u16string_view html) override;
    void OnSubject(std::string_view rawValue, std::u16string_view decodedSubject) override;
    void OnEnd() override;

    // Adds one word to the signature; the field name does not count.
    void OnToken(std::string_view fieldName, std::u16string_view token) override;

    int GetVersion() const { return kVersion; }
    // 128 lower-case hex digits, two per bucket, in bucket order.
    std::string GetSignatureHex() const;
    const Buckets& GetBuckets() const { return m_buckets; }
    std::string GetText() const { return m_text; }
    std::string GetSubject() const { return m_subject; }
    std::string GetHtmlText() const { return m_htmlText; }

private:
    static constexpr size_t kRecentWords = 5;
    static constexpr size_t kPairCount = 6;
    // The hash state after the two word hashes of a pair.
    struct PairState {
        uint32_t a;
        uint32_t b;
    };

    Buckets m_buckets{};
    // Word hashes, the newest first.
    std::array<uint16_t, kRecentWords> m_recent{};
    std::array<PairState, kPairCount> m_pairStates{};
    std::string m_text;
    std::string m_subject;
    std::string m_htmlText;
};

// Passes the words of a plain text to the handler: runs of ASCII letters,
// apostrophes and units from U+0080 to U+1FFF, case kept; each unit from
// U+2E80 to U+D7FF (scripts written without blanks) is a word of its own;
// everything else, digits included, only separates words.
void SplitUnicodeWords(ITokenHandler& handler, std::string_view fieldName, std::u16string_view text);
