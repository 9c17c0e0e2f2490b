#include "framework/CaseFold.h"

#include <gtest/gtest.h>

#include <string>

// Letters of every script fold to one case, full folding included; other
// characters, and bytes that form no character, stay as they are.
TEST(CaseFoldTest, LettersOfEveryScriptFoldAndOtherBytesStay)
{
    const struct {
        std::string text;
        std::string folded;
    } cases[] = {
        {"Mixed@Example.ORG", "mixed@example.org"},
        {"\xc3\x9c" "BER", "\xc3\xbc" "ber"},                // ÜBER
        {"Stra\xc3\x9f" "e", "strasse"},                      // Straße, full folding
        {"\xce\xa3\xce\x9f\xce\xa6", "\xcf\x83\xce\xbf\xcf\x86"},  // ΣΟΦ
        {"a\xff" "B\xc3", "a\xff" "b\xc3"},                   // ill-formed bytes kept
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CaseFold::Of(c.text), c.folded);
    }
}
