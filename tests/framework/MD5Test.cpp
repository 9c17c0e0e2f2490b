#include "framework/MD5.h"

#include <gtest/gtest.h>
#include <string>

namespace {

struct DigestCase {
    std::string text;
    const char* hex;
};

// RFC 1321's own test suite, then lengths around the 56-byte padding
// boundary and the 64-byte block boundary.
const DigestCase kDigestCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(57, 'a'), "652b906d60af96844ebd21b674f35e93"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {std::string(119, 'a'), "8a7bd0732ed6a28ce75f6dabc90e1613"},
    {std::string(120, 'a'), "5f61c0ccad4cac44c75ff505e1f1e537"},
};

std::string AllByteValues()
{
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes.push_back(static_cast<char>(i));
    }
    return bytes;
}

}  // namespace

TEST(MD5Test, KnownDigestsInLowerCaseHex)
{
    for (const auto& c : kDigestCases) {
        EXPECT_EQ(MD5Hex(c.text), c.hex) << c.text.size() << " bytes";
        EXPECT_EQ(MD5HexBuffer(c.text.data(), static_cast<std::ptrdiff_t>(c.text.size())), c.hex);
    }
    // Bytes above 0x7F must not be sign-extended on the way in.
    EXPECT_EQ(MD5Hex(AllByteValues()), "e2c865db4162bed963bfaa9ef6ac18f0");
}

TEST(MD5Test, MillionBytesCountBeyondOneBlock)
{
    const std::string text(1000000, 'a');
    EXPECT_EQ(MD5Hex(text), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5Test, PiecewiseFeedingGivesTheOneShotDigest)
{
    std::string text;
    for (int i = 0; i < 300; ++i) {
        text.push_back(static_cast<char>('!' + i % 90));
    }
    const std::string expected = MD5Hex(text);
    for (size_t split = 0; split <= text.size(); ++split) {
        MD5 context;
        context.Update(std::string_view(text).substr(0, split));
        context.Update(std::string_view(text).substr(split));
        ASSERT_EQ(context.HexDigest(), expected) << "split at " << split;
    }
    for (size_t chunk = 1; chunk <= 70; ++chunk) {
        MD5 context;
        for (size_t at = 0; at < text.size(); at += chunk) {
            context.Update(std::string_view(text).substr(at, chunk));
        }
        ASSERT_EQ(context.HexDigest(), expected) << "chunks of " << chunk;
    }
}

TEST(MD5Test, NonPositiveLengthAddsNothing)
{
    MD5 context;
    context.UpdateBuffer("abc", 0);
    context.UpdateBuffer("abc", -3);
    context.UpdateBuffer(nullptr, -1);
    EXPECT_EQ(context.HexDigest(), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(MD5HexBuffer("abc", -1), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5Test, FinishingStartsAFreshDigest)
{
    MD5 context;
    context.Update("message ");
    context.Init();
    context.Update("a");
    EXPECT_EQ(context.HexDigest(), "0cc175b9c0f1b6a831c399e269772661");

    context.Update("abc");
    MD5::Digest digest{};
    context.Final(digest);
    EXPECT_EQ(digest[0], 0x90);
    EXPECT_EQ(digest[15], 0x72);
    EXPECT_EQ(context.HexDigest(), "d41d8cd98f00b204e9800998ecf8427e");
}
