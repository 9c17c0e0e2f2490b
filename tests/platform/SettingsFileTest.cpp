/*
 * Checks how settings text becomes values and sections, where the settings path comes from and
 * what reading a missing file does. The parsing cases hand text straight to Parse, then read
 * GetValues for lines that stand before the first section and GetSubkey for lines inside one. The
 * last case compares the work done for different numbers of sections.
 */
#include "platform/SettingsFile.h"
#include "tests/support/WorkGrowth.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

using platform::SettingsFile;
using Values = SettingsFile::Values;
using testing::ElementsAre;
using testing::Pair;

TEST(SettingsFileTest, ParsesNamesValuesCommentsAndSections)
{
    // The input mixes CRLF and LF line ends and has no line end after "again=3", so the last line
    // must count without one.
    const SettingsFile file = SettingsFile::Parse(
        "# a comment\r\n"
        "  name = value with blanks \r\n"
        "\n"
        "equals=a=b\n"
        "no separator line\n"
        "=nameless\n"
        "  # indented comment\n"
        "[Sub]\n"
        "inner=1\n"
        "[ other ]\n"
        "x=2\n"
        "[sub]\n"
        "again=3");
    // The name loses the blanks around it, while the value keeps its own and loses only the
    // carriage return. A line splits at its first equals sign, so "equals=a=b" gives "equals" and
    // "a=b".
    EXPECT_THAT(file.GetValues(), ElementsAre(Pair("name", " value with blanks "), Pair("equals", "a=b")));
    ASSERT_NE(file.GetSubkey("SUB"), nullptr);
    // "[Sub]" and "[sub]" are one section whose values keep their order, and lookup ignores case
    // as well.
    EXPECT_THAT(*file.GetSubkey("sub"), ElementsAre(Pair("inner", "1"), Pair("again", "3")));
    ASSERT_NE(file.GetSubkey("other"), nullptr);
    EXPECT_THAT(*file.GetSubkey("other"), ElementsAre(Pair("x", "2")));
    EXPECT_EQ(file.GetSubkey("missing"), nullptr);
}

TEST(SettingsFileTest, EmptySectionNamesAreOneSection)
{
    // "[ \t]" trims to the empty name, so it joins the two "[]" sections.
    const SettingsFile file = SettingsFile::Parse("[]\na=1\n[]\nb=2\n[ \t]\nc=3\n[x]\nd=4\n");
    ASSERT_NE(file.GetSubkey(""), nullptr);
    EXPECT_THAT(*file.GetSubkey(""), ElementsAre(Pair("a", "1"), Pair("b", "2"), Pair("c", "3")));
    // A default string_view has a null data pointer, unlike "", and must find the same section.
    ASSERT_NE(file.GetSubkey(std::string_view()), nullptr);
    EXPECT_THAT(*file.GetSubkey("X"), ElementsAre(Pair("d", "4")));
}

TEST(SettingsFileTest, MissingFileThrows)
{
    EXPECT_THROW(SettingsFile::Read("/nonexistent/zarn.conf"), std::system_error);
}

TEST(SettingsFileTest, PathComesFromTheEnvironment)
{
    unsetenv(SettingsFile::kPathVariable);
    EXPECT_EQ(SettingsFile::DefaultPath(), "/etc/zarn/zarn.conf");
    setenv(SettingsFile::kPathVariable, "/tmp/x.conf", 1);
    EXPECT_EQ(SettingsFile::DefaultPath(), "/tmp/x.conf");
    // The environment belongs to the whole process, so the variable is cleared again for tests
    // that run later.
    unsetenv(SettingsFile::kPathVariable);
}

TEST(SettingsFileTest, ReadingGrowsLinearlyWithTheSections)
{
    // Every section is new, and each name differs from the others only
    // near its end, as a generated file's would.
    const auto work = [](size_t sections) {
        std::string text;
        for (size_t i = 0; i < sections; ++i) {
            text += "[Site-" + std::to_string(i) + "]\n";
        }
        const SettingsFile file = SettingsFile::Parse(text);
        ASSERT_NE(file.GetSubkey("site-" + std::to_string(sections - 1)), nullptr);
    };
    EXPECT_LT(testsupport::GrowthFactor(work, 5000), testsupport::kLinearGrowthLimit);
}
