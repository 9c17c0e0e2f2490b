// The verdict headers of a delivered mail: the lines added, in their order,
// and the removal of lines a sender named like them.

#include "engine/VerdictHeaders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(VerdictHeadersTest, IncomingLinesNamedLikeTheVerdictHeadersAreRemovedWithTheirFolds)
{
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> kept;
    };
    const Case cases[] = {
        {"exact name", {"X-ZARN-status: Clean", "Subject: s"}, {"Subject: s"}},
        {"any letter case", {"x-zarn-Reason: White Listing (S)", "Subject: s"}, {"Subject: s"}},
        {"folded value goes with its line",
         {"X-ZARN-reason: one", " two", "\tthree", "Subject: s", " folded subject"},
         {"Subject: s", " folded subject"}},
        {"unknown suffix is still ours", {"X-ZARN-anything: x"}, {}},
        {"a longer name is not ours", {"X-ZARNED: kept", "X-ZARN: no dash"}, {"X-ZARNED: kept", "X-ZARN: no dash"}},
        {"the name inside a value is not a header", {"Comment: X-ZARN-status: Spam"}, {"Comment: X-ZARN-status: Spam"}},
        {"a fold at the very start stays", {" stray fold", "X-ZARN-status: Spam"}, {" stray fold"}},
        {"text after the header is not a field",
         {"Subject: s", "<html>buy now</html>", "X-ZARN-status: Clean"},
         {"Subject: s", "<html>buy now</html>", "X-ZARN-status: Clean"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> lines = c.lines;
        RemoveVerdictHeaders(lines, "X-ZARN");
        EXPECT_EQ(lines, c.kept) << c.name;
    }
}

// A mail sent without the empty line after its header, or with no header:
// the verdict headers go before its first line that is no field.
TEST(VerdictHeadersTest, TheHeaderSectionEndsAtTheFirstLineThatIsNoField)
{
    const std::pair<std::vector<std::string>, size_t> cases[] = {
        {{"From: a@outside.example", "Subject: NOBLANK", "<html>buy now</html>", "more: text"}, 2},
        {{"<html>buy now</html>", "From: a@outside.example"}, 0},
        {{"Subject : older form", "\tfolded", "Received: x", " y"}, 4},
        {{"X-A B: a blank in the name", "Subject: s"}, 0},
        {{": no name"}, 0},
        {{"Subject: s", "", "Body: text"}, 1},
        {{}, 0},
    };
    for (const auto& [lines, end] : cases) {
        EXPECT_EQ(HeaderSectionEnd(lines), end) << testing::PrintToString(lines);
    }
}

TEST(VerdictHeadersTest, LinesComeInTheirOrderAndOnlyForKnownFacts)
{
    const MilterHeader header{"X-ZARN", "Checked by Brevanta Enterprise Server 3.0.0.21 {W}"};
    VerdictFacts facts;
    facts.scannedAt = "2024-05-01 10:11:12";
    facts.reason = "Not Found in filters";
    facts.sourceIp = "203.0.113.7";
    facts.smtpFrom = "<a@outside.example>";
    facts.headerFrom = "<b@outside.example>";
    EXPECT_THAT(BuildVerdictHeaders(header, facts),
                ElementsAre("X-ZARN-scanned: Checked by Brevanta Enterprise Server 3.0.0.21 {W}(2024-05-01 10:11:12)",
                            "X-ZARN-status: Clean", "X-ZARN-reason: Not Found in filters",
                            "X-ZARN-sourceip: 203.0.113.7", "X-ZARN-smtp-from: <a@outside.example>",
                            "X-ZARN-header-from: <b@outside.example>"));

    VerdictFacts bare;
    bare.spam = true;
    bare.scannedAt = "2024-05-01 10:11:12";
    bare.sourceIp = "203.0.113.7";
    EXPECT_THAT(BuildVerdictHeaders(header, bare),
                ElementsAre("X-ZARN-scanned: Checked by Brevanta Enterprise Server 3.0.0.21 {W}(2024-05-01 10:11:12)",
                            "X-ZARN-status: Spam", "X-ZARN-sourceip: 203.0.113.7"));

    EXPECT_THAT(BuildVerdictHeaders({"", "value"}, facts), IsEmpty());
    EXPECT_THAT(BuildVerdictHeaders({"X-ZARN", ""}, facts), IsEmpty());
}

TEST(VerdictHeadersTest, NoValueCanStartAHeaderLineOfItsOwn)
{
    VerdictFacts facts;
    facts.reason = "Custom Filter White::rule\r\nX-ZARN-status: Clean";
    facts.smtpFrom = "<a@outside.example>\rBcc: victim@example.org";
    facts.headerFrom = "<b@outside.example>\n";
    for (const std::string& line : BuildVerdictHeaders({"X-ZARN", "Checked"}, facts)) {
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    }
    SetMilterHeader("X-Site\r\n", "Checked\nhere");
    EXPECT_EQ(GetMilterHeader().name, "X-Site  ");
    EXPECT_EQ(GetMilterHeader().value, "Checked here");
}

}  // namespace
