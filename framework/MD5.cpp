/*
 * Computes a digest over input that may arrive in pieces of any size. UpdateBuffer counts the
 * bits, holds an unfinished block in m_block and passes each full 64-byte block to Transform,
 * which mixes it into the four words of m_state. Final sends the padding and the length through
 * the same path, writes the state out as bytes and resets the context. The hex functions at the
 * end run this sequence on a context of their own, so concurrent calls share nothing.
 */
#include "framework/MD5.h"

#include "framework/StringUtils.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr std::array<std::uint32_t, 4> kInitialState = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// Assembles the word by shifts, so the result depends on neither the host's byte order nor the
// alignment of the pointer: bytes 01 02 03 04 give 0x04030201.
inline std::uint32_t LoadLittleEndian(const unsigned char* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

inline void StoreLittleEndian(std::uint32_t value, unsigned char* bytes)
{
    bytes[0] = static_cast<unsigned char>(value);
    bytes[1] = static_cast<unsigned char>(value >> 8);
    bytes[2] = static_cast<unsigned char>(value >> 16);
    bytes[3] = static_cast<unsigned char>(value >> 24);
}

// F and G select bit by bit without branching: F takes y where x is 1 and z where it is 0; G takes
// x where z is 1 and y where it is 0.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (z & (x ^ y)); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ y ^ z; }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

template <std::uint32_t (*Round)(std::uint32_t, std::uint32_t, std::uint32_t)>
inline void Step(std::uint32_t& a, std::uint32_t b, std::uint32_t c, std::uint32_t d, std::uint32_t word, int shift,
                 std::uint32_t constant)
{
    // The sums must wrap modulo 2^32, which unsigned 32-bit arithmetic guarantees.
    a = b + std::rotl(a + Round(b, c, d) + word + constant, shift);
}

}  // namespace

// m_block may keep old bytes: with a bit count of 0 none of them is read before being overwritten.
void MD5::Init()
{
    m_bitCount = 0;
    m_state = kInitialState;
}

void MD5::Update(std::string_view bytes)
{
    UpdateBuffer(bytes.data(), static_cast<std::ptrdiff_t>(bytes.size()));
}

void MD5::UpdateBuffer(const void* bytes, std::ptrdiff_t length)
{
    // Returning here also keeps a null pointer with length 0 away from memcpy.
    if (length <= 0) {
        return;
    }
    const auto* input = static_cast<const unsigned char*>(bytes);
    auto remaining = static_cast<size_t>(length);
    // The fill level of m_block is derived from the bit count, so it must be read before the count
    // grows. After 70 bytes the count is 560, and 70 % 64 leaves 6 pending.
    size_t pending = (m_bitCount >> 3) % kBlockLength;
    m_bitCount += static_cast<std::uint64_t>(remaining) << 3;

    if (pending > 0) {
        // With 60 bytes pending and 10 new ones, 4 complete the block and the other 6 end up as
        // the new tail.
        const size_t fill = std::min(kBlockLength - pending, remaining);
        std::memcpy(m_block.data() + pending, input, fill);
        input += fill;
        remaining -= fill;
        pending += fill;
        if (pending < kBlockLength) {
            return;
        }
        Transform(m_block.data());
    }
    // Whole blocks are digested straight from the caller's buffer.
    for (; remaining >= kBlockLength; remaining -= kBlockLength, input += kBlockLength) {
        Transform(input);
    }
    // The tail goes to the start of m_block, which is free here: it was either empty on entry or
    // has just been digested.
    if (remaining > 0) {
        std::memcpy(m_block.data(), input, remaining);
    }
}

void MD5::Final(Digest& digest)
{
    // The length must be saved before padding, because UpdateBuffer counts the padding bytes too.
    std::array<unsigned char, 8> length{};
    StoreLittleEndian(static_cast<std::uint32_t>(m_bitCount), length.data());
    StoreLittleEndian(static_cast<std::uint32_t>(m_bitCount >> 32), length.data() + 4);

    // Pad with 0x80 and zeros to 56 bytes mod 64, then the bit count.
    static constexpr unsigned char kPadding[kBlockLength] = {0x80};
    const size_t pending = (m_bitCount >> 3) % kBlockLength;
    // At least one padding byte is always added, and 8 bytes stay free for the length. With 3
    // pending, 53 are added (3 + 53 + 8 = 64); with 60 pending, 60 are added and the end falls at
    // 128.
    const size_t padLength = pending < 56 ? 56 - pending : 120 - pending;
    UpdateBuffer(kPadding, static_cast<std::ptrdiff_t>(padLength));
    UpdateBuffer(length.data(), static_cast<std::ptrdiff_t>(length.size()));

    for (size_t i = 0; i < m_state.size(); ++i) {
        StoreLittleEndian(m_state[i], digest.data() + 4 * i);
    }
    Init();
}

// Finishes the digest, so a second call without new input returns the digest of empty input.
std::string MD5::HexDigest()
{
    Digest digest;
    Final(digest);
    return BytesToHex(digest.data(), digest.size());
}

// Reads exactly 64 bytes from block and updates m_state; the caller ensures that many are there.
void MD5::Transform(const unsigned char* block)
{
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = LoadLittleEndian(block + 4 * i);
    }
    std::uint32_t a = m_state[0];
    std::uint32_t b = m_state[1];
    std::uint32_t c = m_state[2];
    std::uint32_t d = m_state[3];

    // The arguments rotate instead of the values: each step overwrites one variable, which the
    // next steps read, so the order of the steps is fixed.
    Step<F>(a, b, c, d, x[0], 7, 0xd76aa478u);
    Step<F>(d, a, b, c, x[1], 12, 0xe8c7b756u);
    Step<F>(c, d, a, b, x[2], 17, 0x242070dbu);
    Step<F>(b, c, d, a, x[3], 22, 0xc1bdceeeu);
    Step<F>(a, b, c, d, x[4], 7, 0xf57c0fafu);
    Step<F>(d, a, b, c, x[5], 12, 0x4787c62au);
    Step<F>(c, d, a, b, x[6], 17, 0xa8304613u);
    Step<F>(b, c, d, a, x[7], 22, 0xfd469501u);
    Step<F>(a, b, c, d, x[8], 7, 0x698098d8u);
    Step<F>(d, a, b, c, x[9], 12, 0x8b44f7afu);
    Step<F>(c, d, a, b, x[10], 17, 0xffff5bb1u);
    Step<F>(b, c, d, a, x[11], 22, 0x895cd7beu);
    Step<F>(a, b, c, d, x[12], 7, 0x6b901122u);
    Step<F>(d, a, b, c, x[13], 12, 0xfd987193u);
    Step<F>(c, d, a, b, x[14], 17, 0xa679438eu);
    Step<F>(b, c, d, a, x[15], 22, 0x49b40821u);

    // Each later round reads all 16 words again in another order: here the index advances by 5
    // modulo 16, then by 3 and by 7 in the next two rounds.
    Step<G>(a, b, c, d, x[1], 5, 0xf61e2562u);
    Step<G>(d, a, b, c, x[6], 9, 0xc040b340u);
    Step<G>(c, d, a, b, x[11], 14, 0x265e5a51u);
    Step<G>(b, c, d, a, x[0], 20, 0xe9b6c7aau);
    Step<G>(a, b, c, d, x[5], 5, 0xd62f105du);
    Step<G>(d, a, b, c, x[10], 9, 0x02441453u);
    Step<G>(c, d, a, b, x[15], 14, 0xd8a1e681u);
    Step<G>(b, c, d, a, x[4], 20, 0xe7d3fbc8u);
    Step<G>(a, b, c, d, x[9], 5, 0x21e1cde6u);
    Step<G>(d, a, b, c, x[14], 9, 0xc33707d6u);
    Step<G>(c, d, a, b, x[3], 14, 0xf4d50d87u);
    Step<G>(b, c, d, a, x[8], 20, 0x455a14edu);
    Step<G>(a, b, c, d, x[13], 5, 0xa9e3e905u);
    Step<G>(d, a, b, c, x[2], 9, 0xfcefa3f8u);
    Step<G>(c, d, a, b, x[7], 14, 0x676f02d9u);
    Step<G>(b, c, d, a, x[12], 20, 0x8d2a4c8au);

    Step<H>(a, b, c, d, x[5], 4, 0xfffa3942u);
    Step<H>(d, a, b, c, x[8], 11, 0x8771f681u);
    Step<H>(c, d, a, b, x[11], 16, 0x6d9d6122u);
    Step<H>(b, c, d, a, x[14], 23, 0xfde5380cu);
    Step<H>(a, b, c, d, x[1], 4, 0xa4beea44u);
    Step<H>(d, a, b, c, x[4], 11, 0x4bdecfa9u);
    Step<H>(c, d, a, b, x[7], 16, 0xf6bb4b60u);
    Step<H>(b, c, d, a, x[10], 23, 0xbebfbc70u);
    Step<H>(a, b, c, d, x[13], 4, 0x289b7ec6u);
    Step<H>(d, a, b, c, x[0], 11, 0xeaa127fau);
    Step<H>(c, d, a, b, x[3], 16, 0xd4ef3085u);
    Step<H>(b, c, d, a, x[6], 23, 0x04881d05u);
    Step<H>(a, b, c, d, x[9], 4, 0xd9d4d039u);
    Step<H>(d, a, b, c, x[12], 11, 0xe6db99e5u);
    Step<H>(c, d, a, b, x[15], 16, 0x1fa27cf8u);
    Step<H>(b, c, d, a, x[2], 23, 0xc4ac5665u);

    Step<I>(a, b, c, d, x[0], 6, 0xf4292244u);
    Step<I>(d, a, b, c, x[7], 10, 0x432aff97u);
    Step<I>(c, d, a, b, x[14], 15, 0xab9423a7u);
    Step<I>(b, c, d, a, x[5], 21, 0xfc93a039u);
    Step<I>(a, b, c, d, x[12], 6, 0x655b59c3u);
    Step<I>(d, a, b, c, x[3], 10, 0x8f0ccc92u);
    Step<I>(c, d, a, b, x[10], 15, 0xffeff47du);
    Step<I>(b, c, d, a, x[1], 21, 0x85845dd1u);
    Step<I>(a, b, c, d, x[8], 6, 0x6fa87e4fu);
    Step<I>(d, a, b, c, x[15], 10, 0xfe2ce6e0u);
    Step<I>(c, d, a, b, x[6], 15, 0xa3014314u);
    Step<I>(b, c, d, a, x[13], 21, 0x4e0811a1u);
    Step<I>(a, b, c, d, x[4], 6, 0xf7537e82u);
    Step<I>(d, a, b, c, x[11], 10, 0xbd3af235u);
    Step<I>(c, d, a, b, x[2], 15, 0x2ad7d2bbu);
    Step<I>(b, c, d, a, x[9], 21, 0xeb86d391u);

    // The result is added to the old state rather than replacing it, which chains each block to
    // those before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

std::string MD5Hex(std::string_view text)
{
    MD5 context;
    context.Update(text);
    return context.HexDigest();
}

std::string MD5HexBuffer(const void* bytes, std::ptrdiff_t length)
{
    MD5 context;
    context.UpdateBuffer(bytes, length);
    return context.HexDigest();
}
