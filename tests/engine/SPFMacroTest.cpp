// The macros of an SPF domain argument: the examples of RFC 7208 section
// 7.4, the escapes, the cut of a long name, and the letters it does not
// expand.

#include "engine/SPFMacro.h"

#include <gtest/gtest.h>

namespace {

TEST(SPFMacroTest, TheRFCsExamplesExpandAsItShows)
{
    const SPFMacro::Facts facts{"strong-bad@email.example.com", "192.0.2.3", "mx.example.org"};
    const std::string domain = "email.example.com";
    struct Case {
        const char* text;
        const char* expanded;
    };
    const Case cases[] = {
        {"%{s}", "strong-bad@email.example.com"},
        {"%{o}", "email.example.com"},
        {"%{d}", "email.example.com"},
        {"%{d4}", "email.example.com"},
        {"%{d3}", "email.example.com"},
        {"%{d2}", "example.com"},
        {"%{d1}", "com"},
        {"%{dr}", "com.example.email"},
        {"%{d2r}", "example.email"},
        {"%{l}", "strong-bad"},
        {"%{l-}", "strong.bad"},
        {"%{lr}", "strong-bad"},
        {"%{lr-}", "bad.strong"},
        {"%{l1r-}", "strong"},
        {"%{ir}.%{v}._spf.%{d2}", "3.2.0.192.in-addr._spf.example.com"},
        {"%{lr-}.lp._spf.%{d2}", "bad.strong.lp._spf.example.com"},
        {"%{lr-}.lp.%{ir}.%{v}._spf.%{d2}", "bad.strong.lp.3.2.0.192.in-addr._spf.example.com"},
        {"%{ir}.%{v}.%{l1r-}.lp._spf.%{d2}", "3.2.0.192.in-addr.strong.lp._spf.example.com"},
        {"%{d2}.trusted-domains.example.net", "example.com.trusted-domains.example.net"},
        {"%{h}.%{i}", "mx.example.org.192.0.2.3"},
        {"a%%b%_c%-d", "a%b c%20d"},
        {"%{S}", "strong-bad%40email.example.com"},
        {"%{d999}.x", "email.example.com.x"},
        {"%{d9999999999999999999}.x", "email.example.com.x"},
        {"plain.example.com", "plain.example.com"},
    };
    for (const Case& c : cases) {
        std::string error;
        const std::optional<std::string> expanded = SPFMacro::Expand(c.text, facts, domain, error);
        ASSERT_TRUE(expanded.has_value()) << c.text << ": " << error;
        EXPECT_EQ(*expanded, c.expanded) << c.text;
    }
}

TEST(SPFMacroTest, ANameOver253BytesLosesLabelsFromItsLeft)
{
    const SPFMacro::Facts facts{std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c') + "@x.test",
                                "192.0.2.3", "helo.test"};
    std::string error;
    // 374 bytes: the first two labels go, and whole labels only.
    const std::optional<std::string> expanded = SPFMacro::Expand("%{l}.%{l}.spf.test", facts, "x.test", error);
    ASSERT_TRUE(expanded.has_value()) << error;
    const std::string local = std::string(60, 'a') + "." + std::string(60, 'b') + "." + std::string(60, 'c');
    EXPECT_EQ(*expanded, std::string(60, 'c') + "." + local + ".spf.test");
    EXPECT_LE(expanded->size(), SPFMacro::kMaximumName);
}

TEST(SPFMacroTest, LettersItDoesNotExpandGiveNoName)
{
    const SPFMacro::Facts facts{"user@example.com", "192.0.2.3", "helo.test"};
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"%{p}.x.test", "%{p} asks for the client's validated host name, which is not looked up"},
        {"%{c}.x.test", "%{c} belongs to an explanation only"},
        {"%{r}.x.test", "%{r} belongs to an explanation only"},
        {"%{t}.x.test", "%{t} belongs to an explanation only"},
        {"%{d0}.x.test", "a macro that keeps 0 parts"},
        {"%{x}.x.test", "an unknown macro letter x"},
        {"%{d2!}.x.test", "a macro in a wrong form"},
        {"%{}.x.test", "an empty macro"},
        {"%x.test", "a \"%\" that begins no macro"},
        {"x.test%", "a \"%\" that begins no macro"},
        {"%{d", "a \"%\" that begins no macro"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(SPFMacro::Expand(c.text, facts, "example.com", error).has_value()) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

}  // namespace
