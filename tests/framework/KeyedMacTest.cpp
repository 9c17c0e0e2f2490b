// The run's marks: a mark passes only for the purpose and text it was made
// for, at the whole length it was asked at, and any other mark is refused.

#include "framework/KeyedMac.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr const char* kPurpose = "shown value";
constexpr const char* kText = "pbkdf2$600000$c2FsdA$aGFzaA";

TEST(KeyedMacTest, AMarkPassesOnlyForItsOwnPurposeAndText)
{
    const std::string mark = KeyedMac::Of(kPurpose, kText);
    ASSERT_EQ(mark.size(), 2 * KeyedMac::kFullBytes);
    std::string flipped = mark;
    flipped[10] = flipped[10] == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string mark;
        std::string purpose;
        std::string text;
        bool passes;
        size_t bytes = KeyedMac::kFullBytes;
    };
    const std::string half = mark.substr(0, KeyedMac::kFullBytes);
    const Case cases[] = {
        {"its own", mark, kPurpose, kText, true},
        {"asked at half the length", half, kPurpose, kText, true, KeyedMac::kFullBytes / 2},
        {"another text", mark, kPurpose, std::string(kText) + "x", false},
        {"another purpose", mark, "login form", kText, false},
        // The purpose's end is kept: its last letter moved into the text
        // makes another mark.
        {"purpose and text run together", mark, "shown valu", std::string("e") + kText, false},
        {"one digit changed", flipped, kPurpose, kText, false},
        // Shorter than asked: its first bytes are right, yet one byte is
        // guessed in 256 tries.
        {"cut to half", half, kPurpose, kText, false},
        {"cut to one byte", mark.substr(0, 2), kPurpose, kText, false},
        {"one byte against half", mark.substr(0, 2), kPurpose, kText, false, KeyedMac::kFullBytes / 2},
        {"empty", "", kPurpose, kText, false},
        {"empty at no length", "", kPurpose, kText, false, 0},
        {"odd length", mark.substr(0, 31), kPurpose, kText, false},
        {"longer than a MAC", mark + "00", kPurpose, kText, false},
        {"a length beyond the MAC", mark + "00", kPurpose, kText, false, KeyedMac::kFullBytes + 1},
    };
    for (const Case& each : cases) {
        EXPECT_EQ(KeyedMac::Matches(each.mark, each.purpose, each.text, each.bytes), each.passes) << each.name;
    }
}

TEST(KeyedMacTest, OneRunMakesOneMarkPerTextAndAnotherPerPurpose)
{
    EXPECT_EQ(KeyedMac::Of(kPurpose, kText), KeyedMac::Of(kPurpose, kText));
    EXPECT_NE(KeyedMac::Of(kPurpose, kText), KeyedMac::Of("login form", kText));
    EXPECT_EQ(KeyedMac::Of(kPurpose, kText, 16), KeyedMac::Of(kPurpose, kText).substr(0, 32));
}

}  // namespace
