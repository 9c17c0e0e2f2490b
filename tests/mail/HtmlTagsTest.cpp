#include "mail/HtmlTags.h"

#include <gtest/gtest.h>
#include <sstream>
#include <string>

TEST(HtmlTagsTest, BlockTagsBreakWords)
{
    std::istringstream names(
        "applet blockquote body br button caption center dd dir div dl dt embed fieldset form frame "
        "frameset h1 h2 h3 h4 h5 h6 head hr html iframe ilayer img input layer legend li map marquee "
        "menu object ol optgroup option p plaintext pre q select spacer table tbody td textarea tfoot "
        "th thead title tr ul xmp");
    int count = 0;
    for (std::string name; names >> name; ++count) {
        EXPECT_TRUE(IsWordBreakingTag(name)) << name;
    }
    EXPECT_EQ(count, 57);
}

TEST(HtmlTagsTest, InlineUnknownAndUpperCaseTagsDoNotBreakWords)
{
    std::istringstream names(
        "a abbr acronym address area b base basefont bdo bgsound big blink cite code col colgroup "
        "comment del dfn em font i ins isindex kbd keygen label link listing meta multicol nobr "
        "noembed noframes noscript param s samp script small span strike strong style sub sup tt u "
        "var wbr h7 section brr BR DIV");
    for (std::string name; names >> name;) {
        EXPECT_FALSE(IsWordBreakingTag(name)) << name;
    }
    EXPECT_FALSE(IsWordBreakingTag(""));
}
