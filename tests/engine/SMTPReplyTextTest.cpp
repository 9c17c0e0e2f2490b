// The replies the gateway builds: the greeting in the MTA's name and the
// refusal line, which must fit one reply line without cutting a character.

#include "engine/SMTPReplyText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// A reply line's room before its CR LF.
constexpr size_t kReplyRoom = 512 - 2;

std::string Repeated(const std::string& piece, size_t count)
{
    std::string text;
    for (size_t index = 0; index < count; ++index) {
        text += piece;
    }
    return text;
}

TEST(SMTPReplyTextTest, TheGreetingNamesTheMTAsHost)
{
    struct Case {
        const char* greeting;
        const char* host;
    };
    const Case cases[] = {
        {"220 mx.example ESMTP Postfix", "mx.example "}, {"220 mx.example", ""}, {"220 ", ""}, {"220", ""},
        {"220-mx.example ESMTP", "mx.example "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SMTPReplyText::CheckFQDN(c.greeting), c.host) << c.greeting;
    }
}

TEST(SMTPReplyTextTest, TheGreetingIsOneLineInTheMTAsNameOrTheMTAsOwn)
{
    struct Case {
        const char* mtaGreeting;
        bool showMtaGreeting;
        const char* greeting;
    };
    const Case cases[] = {
        {"220 mx.example ESMTP Postfix", false, "220 mx.example Brevanta Enterprise Server (ZARN) version 9.1"},
        // Only the first line names the host: the client's greeting stays
        // one line.
        {"220-mx.example ESMTP\r\n220 second.example", false,
         "220 mx.example Brevanta Enterprise Server (ZARN) version 9.1"},
        {"220 mx.example", false, "220 Brevanta Enterprise Server (ZARN) version 9.1"},
        {"220 mx.example ESMTP Postfix", true, "220 mx.example ESMTP Postfix (KD)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SMTPReplyText::Greeting(c.mtaGreeting, c.showMtaGreeting, "9.1"), c.greeting) << c.mtaGreeting;
    }
}

TEST(SMTPReplyTextTest, ACutNeverSplitsACharacter)
{
    struct Case {
        std::string text;
        size_t room;
        std::string cut;
    };
    const Case cases[] = {
        {"abc", 3, "abc"},
        {"abcd", 3, "abc"},
        {"", 0, ""},
        // "é" is two bytes: a cut inside it keeps the text before it.
        {"a\u00e9", 2, "a"},
        {"a\u00e9", 3, "a\u00e9"},
        // "€" is three bytes.
        {"\u20ac\u20ac", 5, "\u20ac"},
        {"\u20ac", 1, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SMTPReplyText::CutAtCharacter(c.text, c.room), c.cut) << c.text << " in " << c.room;
    }
}

TEST(SMTPReplyTextTest, TheRefusalLineFitsOneReplyLine)
{
    const std::string reason = "Black Listing From (S): IP(203.0.113.7)";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> reason;
        std::string line;  // "" where only the bounds are known
    };
    const Case cases[] = {
        {"short, no reason", "Rejected", std::nullopt, "554 Rejected"},
        {"short with reason", "Rejected", reason, "554 Rejected [" + reason + "]"},
        {"exactly the room", std::string(506, 'x'), std::nullopt, "554 " + std::string(506, 'x')},
        {"too long", std::string(600, 'y'), std::nullopt, "554 " + std::string(506, 'y')},
        {"cut before a character", "\u00e9" + std::string(509, 'z') + "\u00e9", std::nullopt,
         "554 \u00e9" + std::string(504, 'z')},
        // A long text leaves a short reason whole.
        {"long text, short reason", std::string(600, 't'), reason,
         "554 " + std::string(kReplyRoom - 4 - 3 - reason.size(), 't') + " [" + reason + "]"},
        {"both long", std::string(600, 't'), std::string(600, 'r'), ""},
        {"both long in accents", Repeated("\u00e9", 300), Repeated("\u00e8", 300), ""},
    };
    for (const Case& c : cases) {
        const std::string line = SMTPReplyText::RefusalLine(c.text, c.reason);
        EXPECT_LE(line.size(), kReplyRoom) << c.name;
        EXPECT_EQ(line.rfind("554 ", 0), 0U) << c.name;
        if (!c.line.empty()) {
            EXPECT_EQ(line, c.line) << c.name;
            continue;
        }
        // Each keeps at least half the room it shares with the other.
        const size_t open = line.find(" [");
        ASSERT_NE(open, std::string::npos) << c.name;
        EXPECT_EQ(line.back(), ']') << c.name;
        const size_t shared = kReplyRoom - 4 - 3;
        EXPECT_GE(open - 4 + 1, shared / 2) << c.name;
        EXPECT_GE(line.size() - open - 3 + 1, shared / 2) << c.name;
    }
}

}  // namespace
