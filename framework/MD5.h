#pragma once
// The MD5 message digest (RFC 1321) and its lower-case hex form, used for
// the mail fingerprint, the grey-listing keys, digest authentication and
// content tags. A context is used by one thread at a time; the free
// functions are safe from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class MD5 {
public:
    static constexpr size_t kDigestLength = 16;
    using Digest = std::array<unsigned char, kDigestLength>;

    MD5() { Init(); }

    void Init();
    void Update(std::string_view bytes);
    // A length of 0 or less adds nothing.
    void UpdateBuffer(const void* bytes, std::ptrdiff_t length);
    // Final and HexDigest finish the digest and leave the context ready for
    // a new one.
    void Final(Digest& digest);
    [[nodiscard]] std::string HexDigest();

private:
    static constexpr size_t kBlockLength = 64;

    void Transform(const unsigned char* block);

    std::uint64_t m_bitCount = 0;
    std::array<std::uint32_t, 4> m_state{};
    std::array<unsigned char, kBlockLength> m_block{};
};

// The digest of the bytes as 32 lower-case hex digits.
std::string MD5Hex(std::string_view text);
std::string MD5HexBuffer(const void* bytes, std::ptrdiff_t length);
